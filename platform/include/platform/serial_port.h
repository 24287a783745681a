// Serial lines: an interface the protocol code uses, the termios port behind it, the port names of the
// programs' settings and the list of the machine's ports. FakeSerialLine (fake_serial_line.h) stands in
// for a port in tests; SerialChunker (serial_chunker.h) hands received bytes on in chunks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/clock.h"

namespace platform {

// Every wait of a line runs on its clock, so a test drives a protocol's time-outs and silence gaps with a
// ManualClock. A line is used by one reader at a time; Write may come from another thread.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Bytes received and not yet read.
  virtual std::size_t BytesWaiting() = 0;
  // Reads until `out` is full or `timeout` has passed. Returns how many bytes were read.
  virtual std::size_t Read(std::span<std::uint8_t> out, Clock::Duration timeout) = 0;
  // Waits up to `timeout` for the first byte, then returns what has arrived (up to out.size()) without
  // waiting further.
  virtual std::size_t ReadSome(std::span<std::uint8_t> out, Clock::Duration timeout) = 0;
  // Writes every byte; false when the line fails or stays blocked.
  virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
  // Drops what is waiting in both directions.
  virtual void Purge() = 0;
  // Drops the received bytes not yet read.
  virtual void PurgeInput() = 0;
  // Raises (true) or drops the DTR line. Lines without modem lines (pseudo-terminals) ignore it.
  virtual void SetDtr(bool on) = 0;
  // From any thread: a read blocked now, and every later one, returns at once with what has arrived. A
  // reader thread's stop; the line is closed afterwards.
  virtual void StopReads() = 0;
  // The clock the reads wait on.
  virtual Clock& clock() const = 0;
};

// The device a port name of the settings stands for:
// - `COMn` (any case, n from 1) is $SERIAL_PORT_DIR/COMn when that variable is set, else /dev/ttyS<n-1>;
//   the Windows device-namespace form \\.\COMn is the same port;
// - a name holding a '/' is a path and is used as it stands;
// - any other name is taken under /dev (ttyUSB0 -> /dev/ttyUSB0).
// An empty name gives an empty path.
std::filesystem::path SerialDevicePath(std::string_view port_name);

// The machine's serial ports as the settings pages offer them: first COMn for every COM<n> entry of
// $SERIAL_PORT_DIR (when set), by number; then the devices /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* by name
// and number. A ttyS device whose driver reports no UART behind it is left out.
std::vector<std::string> ListSerialPorts();
// The same with the folders given (tests): `port_dir` empty for none, `dev` in place of /dev and `sys_tty`
// in place of /sys/class/tty, where a ttyS device's `type` file reads 0 when no UART is behind it.
std::vector<std::string> ListSerialPorts(const std::filesystem::path& port_dir,
                                         const std::filesystem::path& dev,
                                         const std::filesystem::path& sys_tty);

// A serial device opened exclusively, raw, 8 data bits, no parity, 1 stop bit, with DTR and RTS raised.
class SerialPort final : public SerialLine {
 public:
  // `port` is a port name or a device path (SerialDevicePath). nullptr with `error` set when the device
  // cannot be opened or configured, is in use, or `baud` is not a standard rate. Throws std::system_error
  // only when the machine fails (no descriptor left). Reads wait on `clock`.
  static std::unique_ptr<SerialPort> Open(std::string_view port, unsigned baud, std::error_code& error,
                                          Clock& clock = RealClock());
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  std::size_t BytesWaiting() override;
  std::size_t Read(std::span<std::uint8_t> out, Clock::Duration timeout) override;
  std::size_t ReadSome(std::span<std::uint8_t> out, Clock::Duration timeout) override;
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Purge() override;
  void PurgeInput() override;
  void SetDtr(bool on) override;
  void StopReads() override;
  Clock& clock() const override { return clock_; }
  int fd() const { return fd_; }

 private:
  SerialPort(int fd, int stop_fd, Clock& clock) : fd_(fd), stop_fd_(stop_fd), clock_(clock) {}
  // True when the port became readable before `deadline`; false at the deadline or once reads are stopped.
  bool WaitReadable(Clock::TimePoint deadline);
  int fd_;
  int stop_fd_;  // an eventfd, readable once reads are stopped
  Clock& clock_;
};

}  // namespace platform
