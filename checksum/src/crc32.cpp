/*
 * Sends each CRC call to one kernel, chosen by probing the CPU in table order; the portable entry
 * always passes, so the search cannot come up empty.
 */
#include "crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include "crc32_x86.h"
#endif

namespace checksum {
namespace {

bool Always() {
  return true;
}

constexpr Crc32Kernel kKernels[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"avx512-vpclmulqdq", HasAvx512Clmul, Crc32Avx512},
    {"pclmulqdq", HasClmul, Crc32Clmul},
#endif
    {"slicing-by-16", Always, Crc32Portable},
};

Crc32Fn Fastest() {
  for (const auto& kernel : kKernels)
    if (kernel.available()) return kernel.fn;
  return Crc32Portable;
}

}  // namespace

std::span<const Crc32Kernel> Crc32Kernels() {
  return kKernels;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t length) {
  // The probes run on the first call only; the language serialises concurrent first calls.
  static const Crc32Fn fastest = Fastest();
  return fastest(crc, data, length);
}

}  // namespace checksum
