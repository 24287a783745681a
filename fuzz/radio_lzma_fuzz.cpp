// The second terminal model's LZMA block reader: any bytes from a terminal either unpack within the size
// bound or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "radiomanager/core/lzma_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const auto out = radiomanager::LzmaDecodeMemory(block);
  if (out && out->size() > radiomanager::kMaxUnpackedOrderBytes) std::abort();
  return 0;
}
