/*
 * Compresses an RGB picture to JPEG bytes in memory with libjpeg. EncodeJpeg checks the dimensions
 * and the pixel buffer, then lets EncodeInto drive the library, whose fatal errors come back
 * through setjmp as a false return. The caller gets the bytes, or nullopt with the reason in error
 * when that pointer is given.
 */
#include "shared/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "shared/jpeg_errors.h"

namespace shared {
namespace {

struct MemoryOut {
  unsigned char* data = nullptr;
  unsigned long size = 0;
};

// Kept apart from any C++ object with a destructor: longjmp must not skip one.
bool EncodeInto(const RgbPicture& picture, int quality, JpegErrors& errors, MemoryOut& out) {
  jpeg_compress_struct info{};
  info.err = &errors.manager;
  // A libjpeg failure jumps back here with a nonzero value, so the jump target must be set before
  // the first library call.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out.data, &out.size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is non-const, though compression only reads the pixels.
    auto row = const_cast<JSAMPROW>(picture.rgb.data() + info.next_scanline * picture.stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<std::string> EncodeJpeg(const RgbPicture& picture, int quality, std::string* error) {
  const auto width = static_cast<std::size_t>(std::max(picture.width, 0));
  const auto height = static_cast<std::size_t>(std::max(picture.height, 0));
  // The last row needs no padding: at width 2, height 2 and stride 8, 8 + 6 = 14 bytes are enough.
  if (width == 0 || height == 0 || picture.stride < width * 3 ||
      picture.rgb.size() < picture.stride * (height - 1) + width * 3) {
    if (error) *error = "empty or inconsistent picture";
    return std::nullopt;
  }
  JpegErrors errors{};
  InitJpegErrors(errors);
  MemoryOut out;
  const bool ok = EncodeInto(picture, std::clamp(quality, 1, 100), errors, out);
  std::optional<std::string> bytes;
  if (ok) bytes.emplace(reinterpret_cast<const char*>(out.data), out.size);
  std::free(out.data);
  if (!ok && error) *error = errors.message;
  return bytes;
}

}  // namespace shared
