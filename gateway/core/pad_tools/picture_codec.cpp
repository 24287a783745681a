/*
 * Turns the bytes of a picture into a QImage and a QImage back into JPEG or 24-bit bitmap bytes,
 * and scales images to a wanted width. The first three bytes decide the path: JPEG goes to
 * libjpeg, everything else to Qt's readers, and both paths compare the size given in the header
 * with kMaxPixels before the pixels are decoded. Either path hands back Format_RGBX8888, while
 * both encoders convert to RGB888 first, so they take an image of another format too. No state is
 * kept between calls.
 */
#include "gateway/core/pad_tools/picture_codec.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shared/jpeg_errors.h"
#include "shared/jpeg_writer.h"

namespace gateway {

namespace {

using shared::JpegErrors;

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// A JPEG opens with the marker FF D8, and the next marker begins with FF again. The casts matter
// where char is signed: there the byte FF would compare as -1 and never equal 0xFF.
bool LooksLikeJpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// Kept apart from any C++ object with a destructor: longjmp must not skip one.
bool DecodeInto(std::string_view bytes, JpegErrors& errors, int min_width, std::unique_ptr<QImage>& out,
                QSize& original, std::string& reason) {
  // Zeroed, so the memory manager pointer is null until libjpeg sets one up, and
  // jpeg_destroy_decompress has nothing to free if the jump comes earlier than that.
  jpeg_decompress_struct info{};
  info.err = &errors.manager;
  // setjmp returns 0 on the first pass; a libjpeg error in any call below comes back here with a
  // nonzero value. It must therefore stand before the first libjpeg call that can fail.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    reason = std::string("JPEG 解码失败：") + errors.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // The cap applies to the full size even when a reduced scale would be decoded. 8000 x 8000 is
  // exactly 64,000,000 and still passes.
  if (static_cast<long long>(info.image_width) * info.image_height > PictureCodec::kMaxPixels) {
    jpeg_destroy_decompress(&info);
    reason = "图片太大（" + std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
             " 像素）";
    return false;
  }
  original = QSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
  // DCT scaling: the smallest scale n/8 that still gives at least the wanted width.
  if (min_width > 0) {
    // For a width of 4000 and min_width 1000, n = 1 gives 500 and n = 2 gives 1000, so 2/8 is
    // used. With min_width 3900 even n = 7 gives only 3500, and the full scale stays. The division
    // here rounds down while libjpeg rounds its output size up, so the result is not narrower than
    // tested.
    for (unsigned n = 1; n < 8; ++n) {
      if (static_cast<long long>(info.image_width) * n / 8 >= min_width) {
        info.scale_num = n;
        info.scale_denom = 8;
        break;
      }
    }
  }
  // Four bytes per pixel in the layout of Format_RGBX8888, which lets libjpeg write straight into
  // the image's rows.
  info.out_color_space = JCS_EXT_RGBX;
  // Settles output_width and output_height for the chosen scale, so the image can only be sized
  // after this call.
  jpeg_start_decompress(&info);
  *out = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                QImage::Format_RGBX8888);
  if (out->isNull()) {
    jpeg_destroy_decompress(&info);
    reason = "内存不足";
    return false;
  }
  // jpeg_read_scanlines advances output_scanline itself; that both selects the next row and ends
  // the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Lowest byte first: 54 in 4 bytes becomes 36 00 00 00 in hex. `bytes` may be at most 4, as a
// 32-bit value must not be shifted by 32.
void PutLe(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// Objects with destructors live here, outside the function that longjmp leaves. `original` is
// written only on success.
std::optional<QImage> PictureCodec::DecodeJpeg(std::string_view bytes, std::string* error, int min_width,
                                               QSize* original) {
  if (!LooksLikeJpeg(bytes)) {
    SetError(error, "不是 JPEG 图片");
    return std::nullopt;
  }
  JpegErrors errors;
  shared::InitJpegErrors(errors);
  auto image = std::make_unique<QImage>();
  std::string reason;
  auto size = std::make_unique<QSize>();
  if (!DecodeInto(bytes, errors, min_width, image, *size, reason)) {
    SetError(error, reason);
    return std::nullopt;
  }
  if (original) *original = *size;
  return std::move(*image);
}

std::optional<QImage> PictureCodec::Decode(std::string_view bytes, std::string* error, int min_width,
                                           QSize* original) {
  if (LooksLikeJpeg(bytes)) return DecodeJpeg(bytes, error, min_width, original);
  // fromRawData does not copy, so `bytes` has to stay alive until the reader is done, which is
  // within this call.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Taken from the header without decoding. A format whose reader cannot tell its size this way is
  // refused, since the cap could not be applied to it.
  const QSize size = reader.size();
  if (!size.isValid()) {
    SetError(error, "不是图片");
    return std::nullopt;
  }
  if (static_cast<long long>(size.width()) * size.height() > kMaxPixels) {
    SetError(error, "图片太大");
    return std::nullopt;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    SetError(error, reader.errorString().toStdString());
    return std::nullopt;
  }
  // min_width has no effect on these formats: the image is decoded at full size, which is also its
  // original size.
  if (original) *original = image.size();
  return image.convertToFormat(QImage::Format_RGBX8888);
}

std::optional<std::string> PictureCodec::EncodeJpeg(const QImage& source, int quality, std::string* error) {
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) {
    SetError(error, "空图片");
    return std::nullopt;
  }
  shared::RgbPicture picture;
  picture.width = image.width();
  picture.height = image.height();
  // QImage pads its rows to 4 bytes: 5 pixels take 15 bytes but 16 in memory, so the stride cannot
  // be worked out from the width alone.
  picture.stride = static_cast<std::size_t>(image.bytesPerLine());
  picture.rgb = {image.constBits(), static_cast<std::size_t>(image.sizeInBytes())};
  return shared::EncodeJpeg(picture, quality, error);
}

std::string PictureCodec::EncodeBmp24(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  const auto width = static_cast<std::size_t>(image.width());
  const auto height = static_cast<std::size_t>(image.height());
  // Bitmap rows are padded to a multiple of 4 bytes: width 5 gives 15 + 3 = 18, masked down to 16.
  const std::size_t stride = (width * 3 + 3) & ~std::size_t{3};
  constexpr std::size_t kHeader = 14 + 40;
  // The zero fill already supplies the row padding and the header fields not set below, among them
  // the compression field, where 0 means uncompressed.
  std::string out(kHeader + stride * height, '\0');
  out[0] = 'B';
  out[1] = 'M';
  PutLe(out, 2, static_cast<std::uint32_t>(out.size()), 4);
  PutLe(out, 10, kHeader, 4);
  PutLe(out, 14, 40, 4);
  PutLe(out, 18, static_cast<std::uint32_t>(width), 4);
  PutLe(out, 22, static_cast<std::uint32_t>(height), 4);  // positive: rows bottom-up
  PutLe(out, 26, 1, 2);
  PutLe(out, 28, 24, 2);
  PutLe(out, 34, static_cast<std::uint32_t>(stride * height), 4);
  PutLe(out, 38, 3780, 4);  // 96 dpi
  PutLe(out, 42, 3780, 4);
  for (std::size_t y = 0; y < height; ++y) {
    const uchar* rgb = image.constScanLine(static_cast<int>(height - 1 - y));
    char* row = out.data() + kHeader + y * stride;
    for (std::size_t x = 0; x < width; ++x) {
      // Bitmaps store blue, green, red, so the first and third byte of each pixel change places.
      row[3 * x] = static_cast<char>(rgb[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(rgb[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(rgb[3 * x]);
    }
  }
  return out;
}

int PictureCodec::ClampWidth(int width) {
  return std::clamp(width, kMinWidth, kMaxWidth);
}

std::optional<QImage> PictureCodec::Resized(const QImage& image, int width) {
  return Resized(image, width, image.size());
}

std::optional<QImage> PictureCodec::Resized(const QImage& image, int width, QSize proportions) {
  if (image.isNull() || proportions.width() <= 0) return std::nullopt;
  const long long w = ClampWidth(width);
  // 1600 x 1200 at width 400 gives a height of 300. A 4096 x 1 strip at width 16 would come to 0,
  // hence the lower bound of 1.
  const long long h = std::max(1LL, w * proportions.height() / proportions.width());
  // Clamping the width does not bound the height: at width 4096 a height of 15625 just fits, and a
  // taller result is refused.
  if (w * h > kMaxPixels) return std::nullopt;
  return image.scaled(static_cast<int>(w), static_cast<int>(h), Qt::IgnoreAspectRatio,
                      Qt::SmoothTransformation);
}

}  // namespace gateway
