// Compile-time tables for the MSB-first CRC with polynomial 0x04C11DB7.
#pragma once

#include <array>
#include <cstdint>

namespace checksum {

inline constexpr uint32_t kPolynomial = 0x04C11DB7;
inline constexpr int kSlices = 16;

using ByteTable = std::array<uint32_t, 256>;

constexpr ByteTable MakeByteTable() {
  ByteTable table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i << 24;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    table[i] = reg;
  }
  return table;
}

// Slice k maps a byte to its contribution when k more bytes follow it in the same step.
constexpr std::array<ByteTable, kSlices> MakeSliceTables() {
  std::array<ByteTable, kSlices> slices{};
  slices[0] = MakeByteTable();
  for (int k = 1; k < kSlices; ++k)
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = slices[k - 1][i];
      slices[k][i] = (prev << 8) ^ slices[0][prev >> 24];
    }
  return slices;
}

// x^n mod P, for the folding constants of the carry-less kernels.
constexpr uint32_t XPowMod(unsigned n) {
  uint64_t v = 1;
  for (unsigned i = 0; i < n; ++i) {
    v <<= 1;
    if (v & 0x100000000ull) v ^= 0x100000000ull | kPolynomial;
  }
  return static_cast<uint32_t>(v);
}

inline constexpr auto kSliceTables = MakeSliceTables();

static_assert(kSliceTables[0][1] == 0x04C11DB7);
static_assert(kSliceTables[0][255] == 0xB1F740B4);

}  // namespace checksum
