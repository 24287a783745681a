// A handheld on the gateway's XML protocol, for tests, the demo and the benchmarks: a PDA (GBK text),
// a tablet (scrambled command, scrambled query replies) or a UTF-16LE sender.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace handheld {

enum class Mode { kPda, kTablet, kUtf16 };

struct ClientOptions {
  std::string host = "127.0.0.1";
  int port = 7990;
  Mode mode = Mode::kPda;
  std::string uid = "PDA00001";  // a tablet's is 40 characters
  std::string dev = "pda";
  std::string key_text;  // the scrambler's key text; empty: the gateway's default
  std::chrono::milliseconds timeout{10000};
};

class HandheldClient {
 public:
  explicit HandheldClient(ClientOptions options);
  ~HandheldClient();
  HandheldClient(const HandheldClient&) = delete;
  HandheldClient& operator=(const HandheldClient&) = delete;

  // Throws std::system_error when the gateway cannot be reached.
  void Connect();
  void Close();
  const ClientOptions& options() const { return options_; }

  // A request (GBK) for `command` with `data` as the inner XML of <data> (GBK); a tablet's command is
  // scrambled.
  std::string BuildRequest(std::string_view command, std::string_view data,
                           std::string_view extra = "") const;
  // Sends a GBK request (as UTF-16LE in the UTF-16 mode), in writes of `segment` bytes when not 0.
  void Send(std::string_view request, std::size_t segment = 0);
  void SendBytes(std::string_view bytes, std::size_t segment = 0);
  // The next reply without its line end, as GBK text; a scrambled tablet reply comes back unscrambled.
  // Bytes without the reply's end (a raw file reply) are returned once the time-out has passed.
  // nullopt when nothing arrived or the gateway closed the connection.
  std::optional<std::string> ReadReply();
  std::optional<std::string> Exchange(std::string_view command, std::string_view data = "");
  // True once the gateway has closed the connection (within the time-out), any bytes before that dropped.
  bool WaitClosed();
  // The reply as UTF-8 for printing.
  static std::string ToUtf8(const std::string& reply);

 private:
  bool ReadMore(std::chrono::steady_clock::time_point deadline);
  std::string Unwrap(std::string bytes) const;

  ClientOptions options_;
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

}  // namespace handheld
