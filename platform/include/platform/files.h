// Program folder, case-insensitive lookup, whole-file reads and atomic writes, line files.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

// A name that can only mean a file directly in the folder it is looked up in: not empty, not "." or "..",
// without '/' or '\' (a separator on either side of the exchange), ':' (a drive or stream there) or NUL.
// Names from outside (handhelds, settings) become paths only when they pass.
bool IsPlainName(std::string_view name);

// The folder of the running executable (/proc/self/exe). Tests may override it; an empty path ends the
// override.
fs::path ProgramFolder();
void SetProgramFolderForTesting(const fs::path& folder);

// Looks `name` up in `folder`: exact spelling first, then ignoring ASCII case. Returns the path on disk,
// or nullopt when there is none.
std::optional<fs::path> FindNoCase(const fs::path& folder, std::string_view name);
// The path to use for `name` in `folder`: an existing file of any ASCII case, else folder/name as given.
fs::path ResolveNoCase(const fs::path& folder, std::string_view name);

// Reads a whole file as bytes. nullopt when missing or unreadable, or when larger than `max_bytes`.
std::optional<std::string> ReadWholeFile(const fs::path& path, std::size_t max_bytes = 256u << 20);
// How long a file written by WriteFileAtomic must last.
//  kDurable:   files that must survive a power cut (device lists, settings, protected keys): the data and
//              the folder entry are synced before the call returns.
//  kTransient: files that live for one exchange with another process (T<n>.TXT, R0.TXT, DL.TXT, page
//              files): replaced whole all the same, so a reader never sees half a file, but not synced
//              (a sync costs more than the whole exchange, and after a power cut the request is void anyway).
enum class Durability { kDurable, kTransient };

// Writes a temporary file in the same folder, then renames it over `path`. Returns false on failure. When
// `modified` is given it receives the file's modification time as written (the rename keeps it).
bool WriteFileAtomic(const fs::path& path, std::string_view bytes,
                     Durability durability = Durability::kDurable, timespec* modified = nullptr);

// Whether files can be made in `folder`: a temporary file of WriteFileAtomic's pattern is created there and
// removed again. The error says why not (no such folder, not a folder, no permission, read-only).
std::error_code CheckWritableFolder(const fs::path& folder);

// Removes from `folder` (not below it) the temporary files that WriteFileAtomic leaves behind when its
// process dies between create and rename: "<name>.tmp<digits>", last written at least `min_age` ago (a
// younger one may belong to a write still under way). Returns how many went.
std::size_t RemoveStaleTempFiles(const fs::path& folder, fs::file_time_type::duration min_age);

// Splits at CR LF, LF or CR. A final line end does not make an empty last line.
std::vector<std::string> SplitLines(std::string_view bytes);
// Joins with CR LF after every line.
std::string JoinLinesCrlf(const std::vector<std::string>& lines);

}  // namespace platform
