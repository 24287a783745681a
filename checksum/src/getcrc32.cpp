/*
 * Exported C entry point; each call starts from register 0, independent of earlier ones.
 */
#include "ambrel.h"
#include "crc32.h"

extern "C" __attribute__((visibility("default"))) uint32_t getcrc32(const void* data, uint32_t length) {
  if (length == 0) return 0;
  return checksum::Crc32(0, static_cast<const uint8_t*>(data), length);
}
