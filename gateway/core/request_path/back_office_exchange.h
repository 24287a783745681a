// The gateway's side of the back-office exchange on slot 1 (the shared exchange cycle under the gateway's
// rules, driven from the serving thread: T1.TXT out, BO_SLOT posted, the wait for any WM_BACKOFFICE, R1.TXT
// back), with what is the gateway's own: its log lines, the fatal texts, the canned <cmd>_R1.TXT replies of
// the debug mode, and the one-second tick with the watchdog and the relay of online-shop orders
// t0.txt -> R0.TXT.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_path/gateway_context.h"
#include "platform/clock.h"
#include "platform/winmsg.h"
#include "shared/exchange_cycle.h"

namespace gateway {

class TPDAClient;

enum class TextMode { kAnsi, kUtf16 };

// How long the gateway waits for the back office's notice. The relay's waits are the request's in steps
// of 500 ms instead of 50 ms.
struct WaitLimits {
  std::chrono::milliseconds reply{3001 * 50};       // about 150 s
  std::chrono::milliseconds short_reply{61 * 50};   // with AUTOREADR1: about 3 s
  std::chrono::milliseconds relay{301 * 500};       // about 150 s
  std::chrono::milliseconds short_relay{61 * 500};  // with AUTOREADR1: about 30 s
};

class BackOfficeExchange {
 public:
  // The waits run on `clock` (platform::RealClock() when null).
  BackOfficeExchange(GatewayContext& context, TPDAClient& client, WaitLimits limits = {},
                     platform::Clock* clock = nullptr);

  void SetBackOfficeWindow(platform::Hwnd handle) { cycle_.SetBackOffice(handle); }
  void SetWatchdogWindow(platform::Hwnd handle) { watchdog_ = handle; }
  platform::Hwnd BackOfficeWindow() const { return cycle_.BackOffice(); }

  // Called under the request lock. Returns the reply text (empty when nothing is to be sent) and appends
  // this exchange's part of the request's log line to `log_line`.
  std::string ExchangeWithBackOffice(std::string_view request, const std::string& peer_address, TextMode mode,
                                     std::string& log_line);
  // The size of the reply file the last exchange read (0: none); its lines were as many allocations.
  std::size_t LastReplyFileBytes() const { return last_reply_file_bytes_; }

  // A WM_BACKOFFICE message reached the gateway's window (the message-receive thread): a waiting request
  // goes on at once.
  void OnBackOfficeMessage(const platform::WindowMessage& message);
  // The once-a-second tick. The relay takes `request_lock` only when it is free; otherwise the order
  // waits for a later tick.
  void Tick(std::mutex& request_lock);
  bool Fatal() const { return fatal_; }
  // Ends any wait at once (program stop).
  void Stop();

 private:
  std::string Exchange(std::string_view request, TextMode mode, std::string& part);
  std::string ReplyForMode(TextMode mode);
  // The options of one request: the wait (short with AUTOREADR1) and what is read without the notice.
  shared::RequestOptions Options(std::chrono::milliseconds limit,
                                 std::chrono::milliseconds short_limit) const;
  // Sends the request; throws when it did not reach the back office (the text says why).
  void SendRequest(const std::vector<std::string>& lines, const shared::RequestOptions& options);
  // Waits for the reply; throws when there is none (the text says why).
  shared::ExchangeResult WaitForReply();
  std::optional<std::filesystem::path> CannedReplyPath() const;
  void RelayOnlineOrder();
  // Sets the fatal flag for a failure text in `text` that `sent_by_handheld` does not carry itself.
  void NoteFatalTexts(std::string_view text, std::string_view sent_by_handheld = {});

  GatewayContext& context_;
  TPDAClient& client_;
  WaitLimits limits_;
  shared::ExchangeCycle cycle_;
  shared::BlockingExchange waiter_;
  std::size_t last_reply_file_bytes_ = 0;
  bool order_not_sent_ = false;  // an online order waits for a back office that is not running (logged once)
  std::atomic<platform::Hwnd> watchdog_{0};
  std::atomic<bool> fatal_{false};
};

// The request with the login password and card passwords masked, for logs.
std::string MaskedRequestForLog(std::string_view request, const TPDAClient& client);
// The request lines with passwords masked: DL line 2 columns 17-24, ZTDK line 3.
std::vector<std::string> MaskedRequestLines(std::vector<std::string> lines);

}  // namespace gateway
