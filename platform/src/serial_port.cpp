#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "fd_util.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A write that makes no progress for this long has failed.
constexpr int kWriteStallMs = 5000;

struct BaudRate {
  unsigned baud;
  speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

std::error_code LastError() {
  return {errno, std::generic_category()};
}

bool Configure(int fd, speed_t speed) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0 &&
         ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Pseudo-terminals refuse modem-line requests; a real port takes them.
void RaiseModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  [[maybe_unused]] const int rc = ::ioctl(fd, TIOCMBIS, &lines);
}

bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30)));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

// Reads what is there now without waiting.
std::size_t ReadNow(int fd, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device, unsigned baud,
                                             std::error_code& error) {
  const auto* rate = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                  [baud](const BaudRate& r) { return r.baud == baud; });
  if (rate == std::end(kBaudRates)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    error = LastError();
    return nullptr;
  }
  // TIOCEXCL keeps other openers out (root excepted); the lock also tells our own programs apart.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.get(), TIOCEXCL) != 0) {
    error = errno == EWOULDBLOCK ? std::make_error_code(std::errc::device_or_resource_busy) : LastError();
    return nullptr;
  }
  if (!Configure(fd.get(), rate->speed)) {
    error = LastError();
    return nullptr;
  }
  RaiseModemLines(fd.get());
  ::tcflush(fd.get(), TCIOFLUSH);
  error.clear();
  return std::unique_ptr<SerialPort>(new SerialPort(fd.release()));
}

SerialPort::~SerialPort() {
  ::close(fd_);
}

std::size_t SerialPort::BytesWaiting() {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

std::size_t SerialPort::Read(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t got = 0;
  while (got < out.size() && WaitReadable(fd_, deadline)) {
    const std::size_t n = ReadNow(fd_, out.subspan(got));
    if (n == 0) break;  // hung up
    got += n;
  }
  return got;
}

std::size_t SerialPort::ReadSome(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) {
  if (out.empty() || !WaitReadable(fd_, Clock::now() + timeout)) return 0;
  return ReadNow(fd_, out);
}

bool SerialPort::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd pfd{fd_, POLLOUT, 0};
    if (::poll(&pfd, 1, kWriteStallMs) <= 0) return false;
  }
  return true;
}

void SerialPort::Purge() {
  ::tcflush(fd_, TCIOFLUSH);
}

}  // namespace platform
