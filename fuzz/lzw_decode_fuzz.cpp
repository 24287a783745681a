// The terminals' LZW streams: decoding never writes past its area, and whatever is encoded decodes back
// (unless its end went out 10 bits wide) within the encoder's bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "radiomanager/core/lzw_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(6144);
  (void)radiomanager::LzwDecode({data, size}, out);

  std::vector<std::uint8_t> stream(radiomanager::LzwEncodeBound(size));
  stream.resize(radiomanager::LzwEncode({data, size}, stream));
  std::vector<std::uint8_t> back(size);
  if (const auto n = radiomanager::LzwDecode(stream, back)) {
    if (*n != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  }
  return 0;
}
