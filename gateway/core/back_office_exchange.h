// The gateway's side of the back-office exchange on slot 1: T1.TXT out, BO_SLOT posted, the wait for
// WM_BACKOFFICE, R1.TXT (or a canned <cmd>_R1.TXT) back; the one-second tick with the watchdog and the
// relay of online-shop orders t0.txt -> R0.TXT.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/gateway_context.h"
#include "platform/winmsg.h"

namespace gateway {

class TPDAClient;

enum class TextMode { kAnsi, kUtf16 };

// Limits of the waits on the back office, in pauses of the original polling design.
struct WaitLimits {
  std::chrono::milliseconds pause{50};
  int pauses = 3001;      // about 150 s
  int short_pauses = 61;  // with AUTOREADR1: about 3 s
  std::chrono::milliseconds relay_pause{500};
  int relay_pauses = 301;  // about 150 s
  int relay_short_pauses = 61;
};

class BackOfficeExchange {
 public:
  BackOfficeExchange(GatewayContext& context, TPDAClient& client, WaitLimits limits = {});

  void SetBackOfficeWindow(platform::Hwnd handle) { back_office_ = handle; }
  void SetWatchdogWindow(platform::Hwnd handle) { watchdog_ = handle; }
  platform::Hwnd BackOfficeWindow() const { return back_office_; }

  // Called under the request lock. Returns the reply text (empty when nothing is to be sent) and appends
  // this exchange's part of the request's log line to `log_line`.
  std::string ExchangeWithBackOffice(std::string_view request, const std::string& peer_address, TextMode mode,
                                     std::string& log_line);

  // A WM_BACKOFFICE message reached the gateway's window (any thread).
  void OnBackOfficeMessage(const platform::WindowMessage& message);
  // The once-a-second tick. The relay takes `request_lock` only when it is free; otherwise the order
  // waits for a later tick.
  void Tick(std::mutex& request_lock);
  bool Fatal() const { return fatal_; }
  // Ends any wait at once (program stop).
  void Stop();

 private:
  struct WaitResult {
    bool notified;
    std::chrono::milliseconds waited;
  };
  WaitResult WaitForReply(std::chrono::milliseconds pause, int pauses);
  void Announce();
  std::string Exchange(std::string_view request, TextMode mode, std::string& part);
  std::string ReplyForMode(TextMode mode) const;
  std::filesystem::file_time_type WriteRequestFile(const std::vector<std::string>& lines);
  std::vector<std::string> ReadReply(const WaitResult& wait, std::filesystem::file_time_type request_time);
  std::filesystem::path ReplyPath(bool* canned) const;
  void RelayOnlineOrder();
  // Sets the fatal flag for a failure text in `text` that `sent_by_handheld` does not carry itself.
  void NoteFatalTexts(std::string_view text, std::string_view sent_by_handheld = {});

  GatewayContext& context_;
  TPDAClient& client_;
  WaitLimits limits_;
  std::atomic<platform::Hwnd> back_office_{0};
  std::atomic<platform::Hwnd> watchdog_{0};
  std::mutex flag_mutex_;
  std::condition_variable flag_cv_;
  bool reply_ready_ = false;
  bool stopping_ = false;
  std::atomic<bool> fatal_{false};
};

// The request with the login password and card passwords masked, for logs.
std::string MaskedRequestForLog(std::string_view request, const TPDAClient& client);
// The request lines with passwords masked: DL line 2 columns 17-24, ZTDK line 3.
std::vector<std::string> MaskedRequestLines(std::vector<std::string> lines);

}  // namespace gateway
