/*
 * Turns a table or picture file into the padded container of numbered segments, and parses such a
 * container back. A table is first cut into equal records, then PackSegments compresses them piece
 * by piece, SwapFileBytes adds the header and padding, and the result is written out. A picture
 * skips the record step and the decode check. ReadSwapSegments undoes only the container; segment
 * data stays as stored.
 */
#include "radiomanager/core/lzw_swap_file.h"

#include <array>
#include <span>

#include "platform/files.h"
#include "radiomanager/core/lzw_codec.h"
#include "shared/back_office.h"

namespace radiomanager {

namespace {

constexpr int kPictureSegmentSize = 3072;
constexpr std::size_t kPictureUnitLength = 100;
constexpr std::size_t kMaxTableBytes = 64u << 20;
// 3000 appears twice on purpose of position: only the last entry stores a failing segment raw,
// while the earlier one still gives up and moves on.
constexpr std::array<int, 6> kFallbackSizes = {2000, 1024, 3000, 2500, 1500, 3000};

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void AppendSegment(std::string& out, std::size_t count, std::size_t number, int kind, std::string_view data) {
  out += "#*#";
  // Only the low byte is kept, so 300 segments are written as 44.
  out += static_cast<char>(count & 0xFF);
  out += static_cast<char>(number & 0xFF);
  out += static_cast<char>(kind);
  // High byte first: 3000 becomes 0x0B 0xB8.
  out += static_cast<char>((data.size() >> 8) & 0xFF);
  out += static_cast<char>(data.size() & 0xFF);
  out += data;
}

bool RoundTrips(std::string_view piece, const std::vector<std::uint8_t>& stream,
                std::vector<std::uint8_t>& scratch) {
  const auto decoded = LzwDecode(stream, scratch);
  // The length is compared first, because scratch may still hold bytes of the previous segment.
  return decoded && *decoded == piece.size() &&
         std::equal(piece.begin(), piece.end(), scratch.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// One pass at `size`; nullopt when a segment fails its check and `raw_on_failure` is off.
std::optional<std::string> TryPack(std::string_view records, std::size_t size, bool verify,
                                   bool raw_on_failure) {
  // Rounded up: 7000 bytes at size 3000 make three segments, the last of 1000. Each segment
  // carries this count, so a change of size means building the stream anew.
  const std::size_t count = (records.size() + size - 1) / size;
  std::string out;
  std::vector<std::uint8_t> scratch(size);
  for (std::size_t number = 1, at = 0; at < records.size(); ++number, at += size) {
    const std::string_view piece = records.substr(at, size);
    const std::vector<std::uint8_t> stream = LzwEncode(Bytes(piece));
    // A stream that saves nothing is stored raw. With `verify` it is still checked, and a mismatch
    // counts as a failure even here.
    bool raw = stream.size() >= piece.size();
    if (verify && !RoundTrips(piece, stream, scratch)) {
      if (!raw_on_failure) return std::nullopt;
      raw = true;
    }
    if (raw) {
      AppendSegment(out, count, number, 0, piece);
    } else {
      AppendSegment(out, count, number, 1,
                    std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
    }
  }
  return out;
}

}  // namespace

int ClampSegmentSize(int pk) {
  // A value out of range is not moved to the nearest bound: 500 and 5000 both give 3000.
  return pk > 3072 || pk < 1024 ? kDefaultSegmentSize : pk;
}

std::optional<std::string> TableRecords(std::string_view table, std::size_t* record_length) {
  const std::vector<std::string> lines = platform::SplitLines(table);
  // LzwPackFile uses this length as the unit length, which has a single byte in the file.
  if (lines.empty() || lines[0].empty() || lines[0].size() > 255) return std::nullopt;
  const std::size_t length = lines[0].size();
  std::string records;
  records.reserve(lines.size() * length);
  for (const std::string& line : lines) {
    // A short line is blank-padded, so a line end never enters a record.
    std::string record = line.substr(0, length);
    record.resize(length, ' ');
    records += record;
  }
  *record_length = length;
  return records;
}

std::string PackSegments(std::string_view records, int segment_size, bool verify) {
  // segment_size must be above zero. Without `verify` no segment can fail, so this first pass
  // always returns; the fallback sizes serve verified packing only.
  if (auto packed = TryPack(records, static_cast<std::size_t>(segment_size), verify, !verify)) return *packed;
  for (std::size_t i = 0; i < kFallbackSizes.size(); ++i) {
    const bool last = i + 1 == kFallbackSizes.size();
    if (auto packed = TryPack(records, static_cast<std::size_t>(kFallbackSizes[i]), verify, last)) {
      return *packed;
    }
  }
  return {};  // not reached: the last size always packs
}

std::optional<std::string> SwapFileBytes(std::string_view stream, std::size_t unit_length) {
  if (unit_length == 0 || unit_length > 255) return std::nullopt;
  // 250 bytes in units of 100 take 3 units, so the file is 3 + 300 bytes with 50 blanks at the
  // end.
  const std::size_t units = (stream.size() + unit_length - 1) / unit_length;
  if (units > 0xFFFF) return std::nullopt;
  std::string out;
  out += static_cast<char>(units >> 8);
  out += static_cast<char>(units & 0xFF);
  out += static_cast<char>(unit_length);
  out += stream;
  out.resize(3 + units * unit_length, ' ');
  return out;
}

bool LzwPackFile(const std::filesystem::path& table, const std::filesystem::path& packed, int segment_size) {
  const auto bytes = platform::ReadWholeFile(table, kMaxTableBytes);
  if (!bytes) return false;
  // Handled before TableRecords, which refuses a table without a first line.
  if (bytes->empty()) return shared::WriteExchangeFile(packed, "");
  std::size_t length = 0;
  const auto records = TableRecords(*bytes, &length);
  if (!records) return false;
  const auto file = SwapFileBytes(PackSegments(*records, ClampSegmentSize(segment_size), true), length);
  return file && shared::WriteExchangeFile(packed, *file);
}

bool PackPictureFile(const std::filesystem::path& picture, const std::filesystem::path& packed) {
  const auto bytes = platform::ReadWholeFile(picture, kMaxTableBytes);
  if (!bytes) return false;
  if (bytes->empty()) return shared::WriteExchangeFile(packed, "");
  // Picture bytes have no records, so a fixed unit length takes the place of the record length.
  const auto file = SwapFileBytes(PackSegments(*bytes, kPictureSegmentSize, false), kPictureUnitLength);
  return file && shared::WriteExchangeFile(packed, *file);
}

std::optional<std::vector<SwapSegment>> ReadSwapSegments(std::string_view swap_file) {
  if (swap_file.size() < 3) return std::nullopt;
  // Goes through unsigned, or bytes from 0x80 up could turn negative in the sums below.
  const auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(swap_file[i]); };
  const std::size_t units = (std::size_t{u(0)} << 8) | u(1);
  const std::size_t length = u(2);
  // The size must match the header exactly, so a cut or extended file is refused before any
  // segment is read.
  if (swap_file.size() != 3 + units * length) return std::nullopt;
  std::vector<SwapSegment> segments;
  std::size_t at = 3;
  // Moves on by the stated data size, so "#*#" inside the data is not taken for a new segment. The
  // first place without a marker must begin the blank padding.
  while (at + 8 <= swap_file.size() && swap_file.substr(at, 3) == "#*#") {
    SwapSegment s;
    s.count = u(at + 3);
    s.number = u(at + 4);
    s.kind = u(at + 5);
    const std::size_t size = (std::size_t{u(at + 6)} << 8) | u(at + 7);
    if (at + 8 + size > swap_file.size()) return std::nullopt;
    s.data = std::string(swap_file.substr(at + 8, size));
    segments.push_back(std::move(s));
    at += 8 + size;
  }
  for (; at < swap_file.size(); ++at) {
    if (swap_file[at] != ' ') return std::nullopt;
  }
  return segments;
}

}  // namespace radiomanager
