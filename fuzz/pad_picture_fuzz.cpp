// Dish photos as libjpeg reads them, on arbitrary bytes: a bad file ends in an error (never in exit()), and
// no decode grows past the pixel cap. The first byte picks the smallest width a reduced decode may give.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/core/pad_tools/picture_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  QSize original;
  auto image = gateway::PictureCodec::DecodeJpeg(bytes, nullptr, 1 + data[0] * 16, &original);
  if (image) {
    if (static_cast<long long>(original.width()) * original.height() > gateway::PictureCodec::kMaxPixels ||
        image->width() > original.width() || image->height() > original.height())
      __builtin_trap();
    if (auto thumb = gateway::PictureCodec::Resized(*image, 32, original))
      gateway::PictureCodec::EncodeBmp24(*thumb);
  }
  return 0;
}
