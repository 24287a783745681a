// Serial lines: an interface the protocol code uses, and the termios port behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace platform {

class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes received and not yet read.
  virtual std::size_t BytesWaiting() = 0;
  // Reads until `out` is full or `timeout` has passed. Returns how many bytes were read.
  virtual std::size_t Read(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) = 0;
  // Waits up to `timeout` for the first byte, then returns what has arrived (up to out.size()).
  virtual std::size_t ReadSome(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) = 0;
  // Writes every byte; false when the line fails or stays blocked.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Drops what is waiting in both directions.
  virtual void Purge() = 0;
};

// A serial device opened exclusively, raw, 8 data bits, no parity, 1 stop bit, with DTR and RTS raised.
class SerialPort final : public SerialLine {
 public:
  // nullptr with `error` set when the device cannot be opened, is in use, or `baud` is not a standard rate.
  static std::unique_ptr<SerialPort> Open(const std::string& device, unsigned baud, std::error_code& error);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) override;
  std::size_t ReadSome(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Purge() override;
  int fd() const { return fd_; }

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
