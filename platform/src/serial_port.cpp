/*
 * Finds, lists and opens serial ports and moves raw bytes over them. Port names are turned into
 * device paths first; Open then takes the device for this process, sets the line up and makes an
 * eventfd next to it. Reads wait on both descriptors, so StopReads can end a wait from outside,
 * and they take what has arrived without blocking. Writes wait on the device alone and give up
 * only when it stalls.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <tuple>

#include "fd_util.h"
#include "platform/ascii.h"
#include "platform/files.h"

namespace platform {
namespace {

// A write that makes no progress for this long has failed.
constexpr int kWriteStallMs = 5000;

struct BaudRate {
  unsigned baud;
  speed_t speed;
};

// A speed_t constant is a code and need not equal the baud number, so the rates are paired here.
// Open refuses a rate that is not in the table.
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
  // Eight data bits, no parity, one stop bit and no hardware flow control. CSIZE masks all the
  // size bits, so it is cleared before CS8 is set.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // With software flow control off, XON and XOFF bytes come through as data.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at zero a read returns at once with what is there; the waiting is left to
  // WaitReadable.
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

// The number after `prefix` at the start of `name` when the rest of the name is all digits (no sign, not
// empty), ignoring the case of the prefix.
std::optional<unsigned> NumberAfter(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || !StartsWithAsciiNoCase(name, prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Zero is refused because SerialDevicePath subtracts one from the number, and an unsigned 0 would
// wrap.
std::optional<unsigned> ComNumber(std::string_view name) {
  auto n = NumberAfter(name, "COM");
  if (!n || *n == 0) return std::nullopt;
  return n;
}

std::filesystem::path SerialPortDir() {
  const char* dir = std::getenv("SERIAL_PORT_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Families of device names in the order the list shows them.
constexpr std::string_view kDeviceFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

// The serial core reports type 0 (PORT_UNKNOWN) for the ttyS placeholders of UARTs that are not there.
bool NoUartBehind(const std::filesystem::path& sys_tty, const std::string& name) {
  const auto type = ReadWholeFile(sys_tty / name / "type", 64);
  // A type that cannot be read does not count as a missing UART, so the port stays in the list.
  return type && (*type == "0" || *type == "0\n");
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

// COM3 becomes COM3 in the folder from SERIAL_PORT_DIR when that is set, else /dev/ttyS2, as COM
// numbers start at 1 and ttyS numbers at 0. A name with a slash is taken as a path, another name
// as one in /dev. An empty name gives an empty path.
std::filesystem::path SerialDevicePath(std::string_view port_name) {
  if (port_name.substr(0, 4) == "\\\\.\\") port_name.remove_prefix(4);
  if (port_name.empty()) return {};
  if (const auto n = ComNumber(port_name)) {
    const auto dir = SerialPortDir();
    if (!dir.empty()) return dir / ("COM" + std::to_string(*n));
    return "/dev/ttyS" + std::to_string(*n - 1);
  }
  if (port_name.find('/') != std::string_view::npos) return std::filesystem::path(port_name);
  return std::filesystem::path("/dev") / port_name;
}

std::vector<std::string> ListSerialPorts() {
  return ListSerialPorts(SerialPortDir(), "/dev", "/sys/class/tty");
}

std::vector<std::string> ListSerialPorts(const std::filesystem::path& port_dir,
                                         const std::filesystem::path& dev,
                                         const std::filesystem::path& sys_tty) {
  // Sorting by number rather than by name puts ttyS2 before ttyS10. Family 0 is for the COM
  // entries, so they come first.
  std::vector<std::tuple<std::size_t, unsigned, std::string>> found;  // family, number, name
  std::error_code ec;
  if (!port_dir.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(port_dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (const auto n = ComNumber(name); n && name.starts_with("COM")) found.emplace_back(0, *n, name);
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dev, ec)) {
    const std::string name = entry.path().filename().string();
    for (std::size_t family = 0; family < std::size(kDeviceFamilies); ++family) {
      const std::string_view prefix = kDeviceFamilies[family];
      const auto n = NumberAfter(name, prefix);
      // NumberAfter ignores case but device names do not, so "ttys0" is not listed as a ttyS port.
      if (!n || !name.starts_with(prefix)) continue;
      if (family == 0 && NoUartBehind(sys_tty, name)) continue;
      found.emplace_back(family + 1, *n, (dev / name).string());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [family, number, name] : found) names.push_back(std::move(name));
  return names;
}

// Returns null with error set when the rate is not in the table or the device cannot be opened,
// locked or configured. Failing to make the eventfd throws instead.
std::unique_ptr<SerialPort> SerialPort::Open(std::string_view port, unsigned baud, std::error_code& error,
                                             Clock& clock) {
  const auto* rate = std::find_if(std::begin(kBaudRates), std::end(kBaudRates),
                                  [baud](const BaudRate& r) { return r.baud == baud; });
  if (rate == std::end(kBaudRates)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  const std::filesystem::path device = SerialDevicePath(port);
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
  // becoming the controlling terminal.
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
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) throw std::system_error(LastError(), "eventfd");
  RaiseModemLines(fd.get());
  ::tcflush(fd.get(), TCIOFLUSH);
  error.clear();
  // From here the port owns both descriptors, and its destructor closes them.
  return std::unique_ptr<SerialPort>(new SerialPort(fd.release(), stop.release(), clock));
}

SerialPort::~SerialPort() {
  ::close(fd_);
  ::close(stop_fd_);
}

bool SerialPort::WaitReadable(Clock::TimePoint deadline) {
  pollfd pfds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  // What has arrived is still handed over once reads are stopped; only the waiting ends.
  return clock_.Poll(pfds, deadline) > 0 && pfds[0].revents != 0;
}

std::size_t SerialPort::BytesWaiting() {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

// Tries to fill all of out, with one deadline for the whole call however many pieces arrive. A
// short count means a time-out, a stop or a hang-up.
std::size_t SerialPort::Read(std::span<std::uint8_t> out, Clock::Duration timeout) {
  const auto deadline = clock_.DeadlineAfter(timeout);
  std::size_t got = 0;
  while (got < out.size() && WaitReadable(deadline)) {
    const std::size_t n = ReadNow(fd_, out.subspan(got));
    if (n == 0) break;  // hung up
    got += n;
  }
  return got;
}

// Returns after a single read, however little it brings. A result of 0 can be a time-out, a stop,
// a hang-up or an error.
std::size_t SerialPort::ReadSome(std::span<std::uint8_t> out, Clock::Duration timeout) {
  if (out.empty() || !WaitReadable(clock_.DeadlineAfter(timeout))) return 0;
  return ReadNow(fd_, out);
}

// True means the kernel has taken all the bytes, not that they have left the port. On false, some
// of them may already have gone out.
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
    // The wait starts afresh after each write that makes progress, so the limit is on a stall and
    // not on the whole transfer.
    if (::poll(&pfd, 1, kWriteStallMs) <= 0) return false;
  }
  return true;
}

void SerialPort::Purge() {
  ::tcflush(fd_, TCIOFLUSH);
}

// Output that is still queued goes out, unlike with Purge.
void SerialPort::PurgeInput() {
  ::tcflush(fd_, TCIFLUSH);
}

void SerialPort::SetDtr(bool on) {
  // The requests change only the bits set here, so RTS keeps its state.
  int line = TIOCM_DTR;
  // A pseudo-terminal has no modem lines and refuses the request; the line goes on as it is.
  [[maybe_unused]] const int rc = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
}

// Nothing here reads the eventfd back, so it stays readable: later reads no longer wait either,
// and return only what has already arrived.
void SerialPort::StopReads() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

}  // namespace platform
