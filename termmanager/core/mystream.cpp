/*
 * Keeps settings as lines of text in a file whose bytes are negated, and builds the handling of
 * the no-answer interval on top. The Tmystream constructor loads the lines into memory, ReadKey
 * searches them, and WriteKey changes one and writes the file back whole. LoadInterval,
 * SaveInterval and EditInterval each work through a short-lived stream or through one another, so
 * no file stays open between calls.
 */
#include "termmanager/core/mystream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/files.h"
#include "shared/gbk.h"

namespace termmanager {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxSettingsBytes = 1u << 20;

std::string IntervalKey() {
  return shared::Utf8ToGbk("点菜机无应答间隔时间");
}

}  // namespace

// The negation is its own inverse, so one function serves reading and writing: 91 becomes 165 and
// 165 becomes 91, while 0 gives 256, which the cast brings back to 0.
std::string Tmystream::Negate(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(static_cast<std::uint8_t>(256 - static_cast<std::uint8_t>(c)));
  return out;
}

Tmystream::Tmystream(fs::path path, Mode mode) : path_(std::move(path)) {
  if (mode == Mode::kCreate) {
    ok_ = platform::WriteFileAtomic(path_, "");
    return;
  }
  auto bytes = platform::ReadWholeFile(path_, kMaxSettingsBytes);
  if (bytes) {
    lines_ = platform::SplitLines(Negate(*bytes));
    ok_ = true;
  } else if (mode == Mode::kReadWrite) {
    std::error_code ec;
    // Only a file not found to exist is created. One that exists but cannot be read keeps its
    // content, and ok() stays false.
    ok_ = !fs::exists(path_, ec) && platform::WriteFileAtomic(path_, "");
  }
}

// The first line holding the tag decides, even when it has no "==" and so yields an empty value.
// The value starts after the first "==" and may contain another.
std::string Tmystream::ReadKey(std::string_view key) const {
  const std::string tag = "[" + std::string(key) + "]";
  for (const std::string& line : lines_) {
    if (line.find(tag) == std::string::npos) continue;
    const std::size_t eq = line.find("==");
    return eq == std::string::npos ? std::string() : line.substr(eq + 2);
  }
  return {};
}

bool Tmystream::WriteKey(std::string_view key, std::string_view value) {
  const std::string tag = "[" + std::string(key) + "]";
  bool found = false;
  for (std::string& line : lines_) {
    if (line.find(tag) == std::string::npos) continue;
    const std::size_t eq = line.find("==");
    // The text up to and including "==" is kept: "[k] ==60" with the value 30 becomes "[k] ==30".
    // The value must hold no line break, or it would be split at the next load.
    line = (eq == std::string::npos ? line + "==" : line.substr(0, eq + 2)) + std::string(value);
    found = true;
    break;
  }
  if (!found) lines_.push_back(tag + " ==" + std::string(value));
  std::string text;
  // CR LF goes between lines, not after the last one.
  for (std::size_t i = 0; i < lines_.size(); ++i) text += (i ? "\r\n" : "") + lines_[i];
  return platform::WriteFileAtomic(path_, Negate(text));
}

fs::path SettingsFilePath(const fs::path& folder, std::string_view program) {
  // stem() drops the folder and the last extension: "bin/manager.exe" gives "manager.dat".
  return folder / (fs::path(std::string(program)).stem().string() + ".dat");
}

std::optional<int> LoadInterval(const fs::path& settings_file) {
  Tmystream stream(settings_file, Tmystream::Mode::kRead);
  if (!stream.ok()) return std::nullopt;
  const std::string text(shared::TrimBytes(stream.ReadKey(IntervalKey())));
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "60ms"; a number too large for int arrives here as
  // an error code.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

bool SaveInterval(const fs::path& settings_file, int interval) {
  // kReadWrite loads the existing lines first, so the other settings survive the rewrite.
  Tmystream stream(settings_file, Tmystream::Mode::kReadWrite);
  return stream.ok() && stream.WriteKey(IntervalKey(), std::to_string(interval));
}

std::optional<std::string> SettingsReadError(const fs::path& settings_file) {
  std::error_code ec;
  const fs::file_status status = fs::status(settings_file, ec);
  // Tested before ec, because status() reports a missing file through ec as well.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (ec) return ec.message();
  if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory).message();
  // From here on the read has failed, and the steps below only look for the reason: size, then the
  // error of a plain open, and a general I/O error when the open succeeds.
  if (platform::ReadWholeFile(settings_file, kMaxSettingsBytes)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(settings_file, ec);
  if (!ec && size > kMaxSettingsBytes) return std::make_error_code(std::errc::file_too_large).message();
  const int fd = ::open(settings_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  return std::make_error_code(std::errc::io_error).message();
}

IntervalEdit EditInterval(std::string_view text, int& setting, const fs::path& settings_file, bool* saved) {
  if (text.empty()) return IntervalEdit::kEmpty;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The edit takes digits only; a value past the range is refused like a short one.
  if (ec != std::errc() || end != text.data() + text.size() || value < kMinEditedInterval || value > 65535)
    return IntervalEdit::kBelowMinimum;
  if (value == setting) return IntervalEdit::kSame;
  // The new value takes effect before the save, so it holds even when the file cannot be written.
  // An unchanged value returns earlier without touching the file, and *saved is set on this path
  // only.
  setting = value;
  const bool written = SaveInterval(settings_file, value);
  if (saved) *saved = written;
  return IntervalEdit::kStored;
}

}  // namespace termmanager
