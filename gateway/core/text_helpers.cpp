/*
 * Helpers for byte-counted GBK text, for converting between encodings, and for starting programs
 * and writing logs. Text positions and widths count bytes, not characters. LocalNow and Format
 * supply the clock texts and the month in the default log name, and AppendLog falls back on that
 * name. Failure is reported in different ways: some functions return an empty or default value,
 * while reading a UTF-16 file and writing a log throw.
 */
#include "gateway/core/text_helpers.h"

#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/files.h"
#include "shared/gbk.h"

extern char** environ;

namespace gateway {

namespace fs = std::filesystem;

std::string Gbk(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

// `from` counts from 1. A start outside the text or a count below 1 gives an empty string, and a
// copy that covers the whole text skips GbkSubstr.
std::string GbkCopy(std::string_view text, int from, int count) {
  if (count <= 0 || from < 1 || static_cast<std::size_t>(from) > text.size()) return {};
  if (from == 1 && static_cast<std::size_t>(count) >= text.size()) return std::string(text);
  return shared::GbkSubstr(text, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
}

// The filler is added whole, so a longer one can pass the width: "abc" filled with "xy" to width 4
// gives "abcxy".
std::string PadRight(std::string_view text, std::string_view filler, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  std::string out = text.size() > w ? GbkCopy(text, 1, width) : std::string(text);
  if (filler.empty()) return out;
  const bool was_cut = text.size() > w;
  while (out.size() < w && !was_cut) out += filler;
  // Matters only for text that was cut: if the cut came back shorter than the width, one filler
  // tops it up.
  if (out.size() < w) out += filler;
  return out;
}

std::string PadRight(std::string_view text, int width) {
  return PadRight(text, " ", width);
}

// Unlike PadRight, this never cuts: text already wider than `width` comes back whole, and a
// negative width counts as 0.
std::string PadLeft(std::string_view text, std::string_view filler, int width) {
  std::string out(text);
  if (filler.empty()) return out;
  while (out.size() < static_cast<std::size_t>(std::max(width, 0))) out.insert(0, filler);
  return out;
}

// Pieces are appended to `list`, which is not cleared first. "a,,b" gives three pieces with
// keep_empty and two without; empty text with keep_empty gives one empty piece.
void SplitText(std::string_view text, char separator, std::vector<std::string>& list, bool keep_empty) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (keep_empty || !piece.empty()) list.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

double FloatOrDefault(std::string_view text, double default_value) {
  std::string_view t = shared::TrimBytes(text);
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text must be a number: "12.5x" gives the default, not 12.5.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return default_value;
  return value;
}

// Bytes are replaced one for one, so the length and any column positions stay as they were. The
// second byte of a GBK pair is at least 0x40 and is never touched.
std::string BlankControlBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

std::string Utf16ToAnsi(std::string_view bytes) {
  // A leading zero byte is dropped on its own and the rest is read as little-endian pairs: 00 41
  // 00 becomes 41 00, the letter A. Otherwise a byte order mark is removed.
  if (!bytes.empty() && bytes[0] == '\0') {
    bytes.remove_prefix(1);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
             static_cast<unsigned char>(bytes[1]) == 0xFE) {
    bytes.remove_prefix(2);
  }
  // An odd last byte is half a UTF-16 unit and is dropped before the conversion.
  bytes = bytes.substr(0, bytes.size() & ~std::size_t{1});
  return shared::Utf16leToGbk(bytes);
}

std::string AnsiToUtf16(std::string_view text) {
  return shared::GbkToUtf16le(text);
}

std::vector<std::string> ReadUtf16File(const fs::path& file) {
  auto bytes = platform::ReadWholeFile(file);
  if (!bytes) throw std::runtime_error("cannot read " + file.string());
  std::string_view b = *bytes;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
    b.remove_prefix(2);
  }
  b = b.substr(0, b.size() & ~std::size_t{1});
  return platform::SplitLines(shared::Utf16leToGbk(b));
}

// The encoded length from libsodium counts a terminating zero: three bytes need a buffer of 5 and
// give 4 characters.
std::string Base64Encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Blanks, tabs and line ends are skipped. With no end pointer passed, leftover characters count
  // as an error, and the result is then empty, just as for empty input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// A missing path, a folder and a failed query all give 0, so callers cannot tell them from an
// empty file.
std::uintmax_t FileSizeOf(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

namespace {

// Quotes group blanks and are themselves dropped: "a b" c gives the two arguments a b and c. `any`
// records that an argument has begun, so an empty pair of quotes still yields an empty argument.
std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) args.push_back(std::move(current));
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) args.push_back(std::move(current));
  return args;
}

// Seconds and milliseconds come from one clock reading, so TimeMs cannot pair the milliseconds of
// one second with the text of another.
std::tm LocalNow(int* millis = nullptr) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (millis) {
    *millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  }
  return tm;
}

std::string Format(const char* pattern, const std::tm& tm) {
  char buffer[64];
  // strftime returns 0 when the result does not fit, which makes this an empty string.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, pattern, &tm));
}

fs::path DefaultLogFile() {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).stem().string();
  const fs::path folder = platform::ResolveNoCase(platform::ProgramFolder(), "Log");
  return folder / (exe + Format("%Y%m", LocalNow()) + ".log");
}

}  // namespace

// True means the program was started, not that it succeeded. No shell is involved, so only the
// quotes handled by SplitCommandLine have a meaning.
bool RunProgram(const std::string& command_line) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return false;
  std::vector<char*> argv;
  // argv points into the strings of `args`, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the standard streams are inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // The gateway never waits for it; a reaper thread keeps it from lingering as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool AppendLog(const fs::path& file, std::string_view text) {
  if (text.empty()) return false;
  // A name without a folder is not used at all; the text then goes to the monthly default log.
  const fs::path path = file.has_parent_path() ? file : DefaultLogFile();
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text << "\r\n";
  // Flushing first brings a failed write to light before the stream is checked.
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return true;
}

std::string TimeMs() {
  int ms = 0;
  const std::tm tm = LocalNow(&ms);
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, ".%03d", ms);
  return Format("%H:%M:%S", tm) + buffer;
}

std::string LongTime() {
  return Format("%H:%M:%S", LocalNow());
}
std::string DateTimeText() {
  return Format("%Y-%m-%d %H:%M:%S", LocalNow());
}

}  // namespace gateway
