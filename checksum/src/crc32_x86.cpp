// Folding with carry-less multiplication. A 128-bit block loaded byte-reversed holds its first byte in the
// highest bits, so bit i is the coefficient of x^i and no reflection is needed. Moving a remainder H*x^64 + L
// forward by n bits multiplies H by x^(n+64) mod P and L by x^n mod P: two 64x32-bit products that fit in
// 128 bits. The folded remainder is congruent to the data so far; the table finishes it and the tail.
#include "crc32_x86.h"

#include <immintrin.h>

#include "crc32.h"
#include "crc32_table.h"

#define CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#define AVX512_TARGET __attribute__((target("pclmul,ssse3,avx512f,avx512bw,vpclmulqdq")))

namespace checksum {
namespace {

constexpr size_t kBlock = 16;

template <unsigned Bits>
CLMUL_TARGET __m128i FoldConstant() {
  constexpr uint32_t high = XPowMod(Bits + 64);
  constexpr uint32_t low = XPowMod(Bits);
  return _mm_set_epi64x(high, low);
}

CLMUL_TARGET __m128i ByteReverse() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

CLMUL_TARGET __m128i LoadBlock(const uint8_t* p) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), ByteReverse());
}

CLMUL_TARGET __m128i Fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), _mm_clmulepi64_si128(acc, k, 0x00));
}

// The register value `crc` continues the data as if it had been exclusive-or-ed into its first four bytes.
CLMUL_TARGET __m128i SeedBlock(uint32_t crc) {
  return _mm_set_epi32(static_cast<int>(crc), 0, 0, 0);
}

// Four consecutive blocks into one remainder.
CLMUL_TARGET __m128i Merge4(__m128i b0, __m128i b1, __m128i b2, __m128i b3) {
  const __m128i folded = _mm_xor_si128(Fold(b0, FoldConstant<384>()), Fold(b1, FoldConstant<256>()));
  return _mm_xor_si128(_mm_xor_si128(folded, Fold(b2, FoldConstant<128>())), b3);
}

// Folds the remaining whole blocks, then lets the table reduce the remainder and run over the last bytes.
CLMUL_TARGET uint32_t Finish(__m128i acc, const uint8_t* p, size_t n) {
  for (; n >= kBlock; p += kBlock, n -= kBlock)
    acc = _mm_xor_si128(Fold(acc, FoldConstant<128>()), LoadBlock(p));
  alignas(16) uint8_t bytes[kBlock];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(acc, ByteReverse()));
  return Crc32Portable(Crc32Portable(0, bytes, kBlock), p, n);
}

// The 128-bit constants repeated in every lane (set4 rather than broadcast: GCC 12 warns on the latter).
template <unsigned Bits>
AVX512_TARGET __m512i FoldConstant4() {
  constexpr uint32_t high = XPowMod(Bits + 64);
  constexpr uint32_t low = XPowMod(Bits);
  return _mm512_set4_epi64(high, low, high, low);
}

AVX512_TARGET __m512i Load4Blocks(const uint8_t* p) {
  const __m512i reverse = _mm512_set4_epi32(0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F);
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// Fold(acc) ^ data in each 128-bit lane.
AVX512_TARGET __m512i Fold4(__m512i acc, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x11),
                                   _mm512_clmulepi64_epi128(acc, k, 0x00), data, 0x96);
}

}  // namespace

bool HasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

bool HasAvx512Clmul() {
  __builtin_cpu_init();
  return HasClmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("vpclmulqdq");
}

CLMUL_TARGET uint32_t Crc32Clmul(uint32_t crc, const uint8_t* data, size_t length) {
  constexpr size_t kStride = 4 * kBlock;
  if (length < kStride) return Crc32Portable(crc, data, length);
  __m128i x[4];
  for (int i = 0; i < 4; ++i) x[i] = LoadBlock(data + i * kBlock);
  x[0] = _mm_xor_si128(x[0], SeedBlock(crc));
  const __m128i k = FoldConstant<kStride * 8>();
  for (data += kStride, length -= kStride; length >= kStride; data += kStride, length -= kStride)
    for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(Fold(x[i], k), LoadBlock(data + i * kBlock));
  return Finish(Merge4(x[0], x[1], x[2], x[3]), data, length);
}

AVX512_TARGET uint32_t Crc32Avx512(uint32_t crc, const uint8_t* data, size_t length) {
  constexpr size_t kLane = 4 * kBlock;
  constexpr size_t kStride = 4 * kLane;
  if (length < kStride) return Crc32Clmul(crc, data, length);
  __m512i x[4];
  for (int i = 0; i < 4; ++i) x[i] = Load4Blocks(data + i * kLane);
  x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(SeedBlock(crc)));
  const __m512i k = FoldConstant4<kStride * 8>();
  for (data += kStride, length -= kStride; length >= kStride; data += kStride, length -= kStride)
    for (int i = 0; i < 4; ++i) x[i] = Fold4(x[i], k, Load4Blocks(data + i * kLane));
  __m512i acc = Fold4(x[0], FoldConstant4<3 * kLane * 8>(), x[3]);
  acc = Fold4(x[1], FoldConstant4<2 * kLane * 8>(), acc);
  acc = Fold4(x[2], FoldConstant4<kLane * 8>(), acc);
  for (; length >= kLane; data += kLane, length -= kLane)
    acc = Fold4(acc, FoldConstant4<kLane * 8>(), Load4Blocks(data));
  alignas(64) __m128i lanes[4];  // a store, not extracts: GCC 12 warns on those
  _mm512_store_si512(lanes, acc);
  return Finish(Merge4(lanes[0], lanes[1], lanes[2], lanes[3]), data, length);
}

}  // namespace checksum
