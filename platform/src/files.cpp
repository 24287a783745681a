/*
 * Finds files regardless of ASCII case, reads them whole up to a limit and replaces them
 * atomically. The lookups walk a name component by component through FindEntry. Writing goes to a
 * temporary file in the same folder, which is then renamed over the target, so a reader sees the
 * old content or the new, not a mixture. RemoveStaleTempFiles clears leftovers by recognising the
 * temporary names, so its pattern and CreateTempBeside must change together.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "fd_util.h"
#include "path_override.h"
#include "platform/ascii.h"

namespace platform {
namespace {

detail::PathOverride folder_override;

// One path component: exact spelling first, then the first entry equal ignoring ASCII case.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path exact = folder / name;
  // symlink_status does not follow links, so a dangling link counts as an existing entry.
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  if (name == "." || name == "..") return std::nullopt;
  // Directory order is unspecified: when two entries differ only in case and neither is spelled
  // exactly as asked, either may be returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (EqualsAsciiNoCase(entry, name)) return it->path();
  }
  return std::nullopt;
}

std::vector<std::string> Components(std::string_view name) {
  std::vector<std::string> parts;
  for (const auto& part : fs::path(name)) {
    // Dropping the root and empty parts keeps the lookup relative: "/a/b/" gives "a" and "b",
    // where appending "/" to a path would restart it at the root.
    if (!part.empty() && part != "/") parts.push_back(part.string());
  }
  return parts;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the data, so the loop goes on with the rest; an interrupted call
    // is simply repeated.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates a fresh file beside `path`; its mode follows the umask as an ordinary new file would.
std::pair<UniqueFd, fs::path> CreateTempBeside(const fs::path& path) {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = path;
    temp += ".tmp" + std::to_string(gen() % 1000000000u);
    // O_EXCL makes the open fail if the name exists, so two writers never share a temporary file.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return {std::move(fd), temp};
    // Only a name collision is worth another random number; a missing folder or lack of permission
    // would fail the same way again.
    if (errno != EEXIST) break;
  }
  return {};
}

void SyncFolder(const fs::path& folder) {
  // The parent path of a bare file name is empty and stands for the current folder.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given explicitly because the set contains a NUL, at which a plain C string would
  // end.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

fs::path ProgramFolder() {
  if (auto folder = folder_override.Get()) return *folder;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

void SetProgramFolderForTesting(const fs::path& folder) {
  folder_override.Set(folder);
}

std::optional<fs::path> FindNoCase(const fs::path& folder, std::string_view name) {
  const auto parts = Components(name);
  if (parts.empty()) return std::nullopt;
  fs::path current = folder;
  for (const auto& part : parts) {
    auto next = FindEntry(current, part);
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return current;
}

fs::path ResolveNoCase(const fs::path& folder, std::string_view name) {
  fs::path current = folder;
  bool found = true;
  for (const auto& part : Components(name)) {
    // After the first missing component the rest is appended as spelled. If the folder has "data"
    // but nothing inside matches "New", then "Data/New/x.txt" resolves to "data/New/x.txt", ready
    // to be created.
    std::optional<fs::path> next = found ? FindEntry(current, part) : std::nullopt;
    found = next.has_value();
    current = found ? std::move(*next) : current / part;
  }
  return current;
}

std::optional<std::string> ReadWholeFile(const fs::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  // Refuses an oversized file before reading any of it or reserving memory.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));  // one allocation: large files stay one copy
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    // The file may have grown since fstat.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    bytes.append(buf, static_cast<std::size_t>(n));
    // A short read that brought the whole size fstat saw is the end: no second read to learn it (a small
    // file takes one). Some file systems also read short before the end, hence the size.
    if (S_ISREG(st.st_mode) && static_cast<std::size_t>(n) < sizeof buf &&
        bytes.size() >= static_cast<std::size_t>(st.st_size)) {
      return bytes;
    }
  }
}

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, Durability durability,
                     timespec* modified) {
  auto [fd, temp] = CreateTempBeside(path);
  if (!fd) return false;
  const bool durable = durability == Durability::kDurable;
  struct stat st {};
  // The order matters: content is written, and synced if durable, before the rename makes it
  // visible. close is checked too, since some file systems report write errors only there;
  // release() gives up ownership first so that the descriptor is not closed twice.
  const bool ok = WriteAll(fd.get(), bytes) && (!durable || ::fsync(fd.get()) == 0) &&
                  (!modified || ::fstat(fd.get(), &st) == 0) && ::close(fd.release()) == 0 &&
                  ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    fd.Reset();
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is an entry in the folder, so it needs its own sync to survive a power loss. A
  // failure here does not change the result.
  if (durable) SyncFolder(path.parent_path());
  // Taken from the open descriptor before the rename, so it belongs to this content even if
  // another process replaces the file straight afterwards.
  if (modified) *modified = st.st_mtim;
  return true;
}

std::error_code CheckWritableFolder(const fs::path& folder) {
  // Creating a real file tests what permission bits alone do not show, such as a read-only mount.
  auto [fd, temp] = CreateTempBeside(folder / "write-check");
  if (!fd) return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  fd.Reset();
  ::unlink(temp.c_str());
  return {};
}

namespace {

// "<name>.tmp<digits>" with a name before the suffix: the pattern of CreateTempBeside.
bool IsTempName(std::string_view name) {
  // The last ".tmp" counts: "a.txt.tmp123" matches, while ".tmp123", "a.tmp" and "a.tmp12x" do
  // not.
  const std::size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at == 0 || at + 4 == name.size()) return false;
  for (const char c : name.substr(at + 4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::size_t RemoveStaleTempFiles(const fs::path& folder, fs::file_time_type::duration min_age) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Separate from the loop's own error, so a file that vanishes meanwhile is skipped without
    // ending the scan.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || !IsTempName(it->path().filename().string())) continue;
    const auto written = it->last_write_time(entry_ec);
    // The age limit spares temporary files that another writer may still be filling.
    if (entry_ec || now - written < min_age) continue;
    if (fs::remove(it->path(), entry_ec)) ++removed;
  }
  return removed;
}

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    // CR LF counts as one line end, a lone CR or LF as one each: "a\r\n\rb\n" gives "a", "" and
    // "b".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end is a line of its own, but a final line end adds no empty one.
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

std::string JoinLinesCrlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    // The last line is terminated too, so SplitLines returns the same list, provided no line
    // contains a CR or LF.
    out += "\r\n";
  }
  return out;
}

}  // namespace platform
