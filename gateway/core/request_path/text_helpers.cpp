/*
 * Supplies the gateway's GBK text operations, UTF-16 conversion, log writing and program start.
 * Texts stay GBK bytes: cuts go through the shared GBK routines, and paths and captions are
 * converted from UTF-8 before they join an error message. The functions keep no state between
 * calls. Text that cannot be used gives an empty or default result, while ReadUtf16File and
 * AppendLog throw when their file fails them.
 */
#include "gateway/core/request_path/text_helpers.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/process.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace fs = std::filesystem;

std::string Gbk(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

std::string GbkCopy(std::string_view text, int from, int count) {
  if (count <= 0 || from < 1 || static_cast<std::size_t>(from) > text.size()) return {};
  if (from == 1 && static_cast<std::size_t>(count) >= text.size()) return std::string(text);
  return shared::GbkSubstr(text, static_cast<std::size_t>(from - 1), static_cast<std::size_t>(count));
}

std::string PadRight(std::string_view text, std::string_view filler, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  std::string out = text.size() > w ? GbkCopy(text, 1, width) : std::string(text);
  if (filler.empty()) return out;
  const bool was_cut = text.size() > w;
  while (out.size() < w && !was_cut) out += filler;
  // Only a cut can leave it short here: one single-byte and two two-byte characters, 5 bytes, cut
  // to 4 keep 3, and one blank makes 4 again.
  if (out.size() < w) out += filler;
  return out;
}

std::string PadRight(std::string_view text, int width) {
  return width <= 0 ? std::string() : shared::GbkPadRight(text, static_cast<std::size_t>(width));
}

// Never cuts: 7 filled with 0 to width 3 gives 007, a longer text stays whole, and a filler of
// several bytes can overshoot.
std::string PadLeft(std::string_view text, std::string_view filler, int width) {
  std::string out(text);
  if (filler.empty()) return out;
  while (out.size() < static_cast<std::size_t>(std::max(width, 0))) out.insert(0, filler);
  return out;
}

// Adds to what `list` already holds. Split at commas, a,,b gives a, an empty piece and b, or just
// a and b without `keep_empty`.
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
  // std::from_chars accepts no leading plus sign, so one is removed first. Anything left after the
  // number, as in 1.5kg, gives the default.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return default_value;
  return value;
}

std::string Utf16ToAnsi(std::string_view bytes) {
  return shared::Utf16leToGbk(shared::Utf16leText(bytes, true));
}

std::string AnsiToUtf16(std::string_view text) {
  return shared::GbkToUtf16le(text);
}

std::vector<std::string> ReadUtf16File(const fs::path& file) {
  auto bytes = platform::ReadWholeFile(file);
  if (!bytes) throw std::runtime_error(Gbk("无法读取 ") + shared::Utf8ToGbk(file.string()));
  return platform::SplitLines(shared::Utf16leToGbk(shared::Utf16leText(*bytes)));
}

std::uintmax_t FileSizeOf(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  const auto size = fs::file_size(path, ec);
  // A file that vanishes after the check above sets `ec` instead of throwing, and counts as 0.
  return ec ? 0 : size;
}

namespace {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false, any = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      // Quotes alone begin an argument, so an empty pair yields an empty argument while a run of
      // blanks yields none.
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

fs::path DefaultLogFile() {
  std::error_code ec;
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).stem().string();
  const fs::path folder = platform::ResolveNoCase(platform::ProgramFolder(), "Log");
  return folder / (exe + shared::FormatLocalTime("%Y%m") + ".log");
}

}  // namespace

bool RunProgram(const std::string& command_line) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return false;
  const std::string program = args.front();
  args.erase(args.begin());
  return platform::StartProcess(program, args).has_value();
}

bool AppendLog(const fs::path& file, std::string_view text) {
  if (text.empty()) return false;
  // A bare name only selects the default: its own text is not used, so err.log lands in the
  // monthly file too.
  const fs::path path = file.has_parent_path() ? file : DefaultLogFile();
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text << "\r\n";
  // The stream buffers, so a failed write may show only at the flush; the test has to follow it.
  out.flush();
  if (!out) throw std::runtime_error(Gbk("无法写入 ") + shared::Utf8ToGbk(path.string()));
  return true;
}

std::string TimeMs() {
  return shared::FormatLocalTime("%H:%M:%S.%f");
}

std::string LongTime() {
  return shared::FormatLocalTime("%H:%M:%S");
}

std::string DateTimeText() {
  return shared::FormatLocalTime("%Y-%m-%d %H:%M:%S");
}

}  // namespace gateway
