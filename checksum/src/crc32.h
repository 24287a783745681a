// Internal CRC kernels behind getcrc32. Every kernel computes the same CRC (polynomial 0x04C11DB7, MSB
// first, no reflection, no final xor) continued from the register value `crc`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace checksum {

using Crc32Fn = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t length);

struct Crc32Kernel {
  const char* name;
  bool (*available)();  // true when this CPU can run `fn`
  Crc32Fn fn;
};

// The byte table: entry i is the register after shifting i << 24 left eight times.
const std::array<uint32_t, 256>& Crc32Table();

// One table lookup per byte, exactly the textbook loop; the yardstick for the other kernels.
uint32_t Crc32Reference(uint32_t crc, const uint8_t* data, size_t length);

// Slicing-by-16: the portable fallback.
uint32_t Crc32Portable(uint32_t crc, const uint8_t* data, size_t length);

// Every kernel, fastest first; the last one (portable) is always available.
std::span<const Crc32Kernel> Crc32Kernels();

// The fastest kernel this CPU runs.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace checksum
