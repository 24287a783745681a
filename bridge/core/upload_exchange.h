// The request and reply bridge: a terminal's upload becomes the request T1.txt for the back office through
// the one exchange cycle on slot 1; the back office's R1.TXT goes back to the terminal as a reply frame,
// resent until the terminal confirms it; the terminal gets a canned text when the back office stays silent.
//
// The cycle is driven by timer continuations: a reply notice is looked at 20 + 100 ms after it came, then
// R1.TXT is looked for every 10 ms until it is there or the exchange with the terminal has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/core/bridge_events.h"
#include "bridge/core/exchange_log.h"
#include "bridge/core/frame_sum16.h"
#include "bridge/core/monitor_log.h"
#include "bridge/core/station_poller.h"
#include "bridge/core/timer_queue.h"
#include "bridge/core/upload_assembler.h"
#include "platform/winmsg.h"
#include "shared/exchange_cycle.h"

namespace bridge {

class UploadExchange {
 public:
  UploadExchange(const std::filesystem::path& exchange_folder, TimerQueue& timers, StationPoller& poller,
                 BridgeEvents& events, MonitorLog& monitor);
  UploadExchange(const UploadExchange&) = delete;
  UploadExchange& operator=(const UploadExchange&) = delete;

  void SetBackOffice(platform::Hwnd handle) { cycle_.SetBackOffice(handle); }
  platform::Hwnd back_office() const { return cycle_.BackOffice(); }
  const shared::ExchangeRules& rules() const { return cycle_.rules(); }
  // At start: the exchange log written empty.
  bool ResetLog() { return exchange_log_.Reset(); }
  const std::filesystem::path& log_file() const { return exchange_log_.file(); }

  // From the link.
  void PollTick();
  void Attention();
  void UploadComplete(const UploadRecord& record);
  void ReplyTaken();
  void StationAnswered();
  void Interrupt();  // the download takes the stations: no resending, no time-out
  // The upload time-out, 11.5 s after the attention, and the link's giving up on a silent terminal.
  void Timer4Timer();

  // A reply-ready notice from the back office (its handle known).
  void OnReplyNotice(std::int64_t lparam);
  // The registration box was closed: the next unregistered terminal may show it again.
  void RegistrationBoxClosed() { registration_box_open_ = false; }

  bool request_written() const { return request_written_; }
  bool reply_taken() const { return reply_taken_; }

 private:
  void RequestToT1(const UploadRecord& record);
  bool IsTerminalRegistered(const std::string& station, const std::string& terminal) const;
  void LogFailure(const shared::ExchangeResult& result);
  void ProcessReplyFile();
  void LookForReply(std::uint64_t generation);
  void AnswerTerminal(const shared::ExchangeResult& reply);
  void SendReplyFrame(int op_index, const std::string& text);
  void ResendReplyFrame();
  void StopReplyResending();
  void Timer3Timer();

  TimerQueue& timers_;
  StationPoller& poller_;
  BridgeEvents& events_;
  MonitorLog& monitor_;
  shared::ExchangeCycle cycle_;
  ExchangeLog exchange_log_;
  bool registration_box_open_ = false;

  std::optional<UploadRecord> upload_;  // the last one; a later notice answers it again
  bool request_written_ = false;
  bool reply_taken_ = false;
  Bytes reply_frame_;
  int reply_interval_ms_ = 0;
  int reply_elapsed_ms_ = 0;
  std::uint64_t reply_generation_ = 0;
  bool reply_wait_active_ = false;
  std::uint64_t reply_wait_generation_ = 0;

  Timer reply_resend_timer_;
  Timer upload_timeout_timer_;
};

}  // namespace bridge
