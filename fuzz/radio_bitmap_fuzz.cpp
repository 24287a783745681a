// The boot-picture reader: any file named 开机画面.bmp gives the full pixel set or a refusal code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "radiomanager/core/download_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pixels;
  const int result = radiomanager::BootPicturePixels({reinterpret_cast<const char*>(data), size}, &pixels);
  if (result == radiomanager::kPictureDone && pixels.size() != 240u * 320u * 2u) std::abort();
  if (result != radiomanager::kPictureDone && result != radiomanager::kPictureNotBitmap &&
      result != radiomanager::kPictureCompressed && result != radiomanager::kPictureWrongSize) {
    std::abort();
  }
  return 0;
}
