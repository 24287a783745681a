// Every CRC kernel this CPU runs must agree with the byte-at-a-time loop, from any starting register.
#include <cstdint>
#include <cstring>

#include "crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = 0;
  if (size >= sizeof seed) {
    std::memcpy(&seed, data, sizeof seed);
    data += sizeof seed;
    size -= sizeof seed;
  }
  const uint32_t expected = checksum::Crc32Reference(seed, data, size);
  for (const auto& kernel : checksum::Crc32Kernels())
    if (kernel.available() && kernel.fn(seed, data, size) != expected) __builtin_trap();
  return 0;
}
