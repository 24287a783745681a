// LzwSwapFile: the packed form of one download table (or the boot picture) that the terminals read.
//   u16 unit count U (big-endian), u8 unit length L, then U x L bytes: the packed stream, the last unit
//   padded with blanks. The stream is a run of segments: "#*#", segment count N (low byte), segment
//   number from 1, kind (1 = LZW stream, 0 = raw bytes), u16 data length (big-endian), data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace radiomanager {

// VY.ini PK: segment size of the packed tables; outside 1024..3072 it is 3000.
inline constexpr int kDefaultSegmentSize = 3000;
int ClampSegmentSize(int pk);

// The records of a table: each line's first L bytes (L = the first line's length, blank-padded when a
// line is shorter), without line ends. nullopt when the first line is empty or longer than 255 bytes.
std::optional<std::string> TableRecords(std::string_view table, std::size_t* record_length);

// The packed stream of `records` in segments of `segment_size`. With `verify`, each segment is decoded
// again; a mismatch restarts the whole stream with the next size of the fallback list, and once the last
// size is in use a failing segment is stored raw.
std::string PackSegments(std::string_view records, int segment_size, bool verify);

// The whole swap file: header and stream padded to whole units. nullopt when the unit count does not fit
// its two bytes.
std::optional<std::string> SwapFileBytes(std::string_view stream, std::size_t unit_length);

// Packs a table file into a swap file. An empty table gives an empty packed file. False when the table
// cannot be read, is refused (see TableRecords) or the packed file cannot be written.
bool LzwPackFile(const std::filesystem::path& table, const std::filesystem::path& packed, int segment_size);

// The boot picture: segments of 3072 bytes, no verification, units of 100 bytes.
bool PackPictureFile(const std::filesystem::path& picture, const std::filesystem::path& packed);

// A parsed segment of a stream (for checks and for the terminals of the test equipment).
struct SwapSegment {
  int count = 0;
  int number = 0;
  int kind = 0;
  std::string data;
};
// Splits a swap file into its segments; nullopt when the layout does not hold.
std::optional<std::vector<SwapSegment>> ReadSwapSegments(std::string_view swap_file);

}  // namespace radiomanager
