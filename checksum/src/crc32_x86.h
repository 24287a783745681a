// Carry-less multiplication kernels; call only when the matching Has* reports true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace checksum {

bool HasClmul();
bool HasAvx512Clmul();

uint32_t Crc32Clmul(uint32_t crc, const uint8_t* data, size_t length);
uint32_t Crc32Avx512(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace checksum
