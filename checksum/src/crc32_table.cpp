/*
 * Table-driven CRC: sixteen bytes per step through the slice tables, then the byte loop for the
 * remaining 0 to 15.
 */
#include "crc32_table.h"

#include "crc32.h"

namespace checksum {
namespace {

uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint32_t Step16(uint32_t crc, const uint8_t* p) {
  const auto& t = kSliceTables;
  // The register is 32 bits wide, so it mixes into the first four bytes only.
  const uint32_t head = crc ^ LoadBigEndian32(p);
  uint32_t next =
      t[15][head >> 24] ^ t[14][(head >> 16) & 0xFF] ^ t[13][(head >> 8) & 0xFF] ^ t[12][head & 0xFF];
  // Byte i has 15 - i bytes after it in the step, which picks its slice: p[4] uses t[11], p[15]
  // uses t[0].
  for (int i = 4; i < kSlices; ++i) next ^= t[kSlices - 1 - i][p[i]];
  return next;
}

}  // namespace

const std::array<uint32_t, 256>& Crc32Table() {
  return kSliceTables[0];
}

uint32_t Crc32Reference(uint32_t crc, const uint8_t* data, size_t length) {
  const auto& table = kSliceTables[0];
  for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
  return crc;
}

uint32_t Crc32Portable(uint32_t crc, const uint8_t* data, size_t length) {
  for (; length >= kSlices; data += kSlices, length -= kSlices) crc = Step16(crc, data);
  return Crc32Reference(crc, data, length);
}

}  // namespace checksum
