// Dish photos and thumbnails: JPEG through libjpeg (an error ends the one picture, never the program),
// resizing through QImage, thumbnails as 24-bit Windows bitmaps. Every decode is capped so a forged header
// cannot make us allocate gigabytes.
#pragma once

#include <QImage>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

class PictureCodec {
 public:
  static constexpr long long kMaxPixels = 64LL * 1000 * 1000;
  static constexpr int kMinWidth = 16;
  static constexpr int kMaxWidth = 4096;

  // JPEG bytes to an RGB image; nullopt (with the reason in `error`) for anything that is not a JPEG
  // libjpeg can read, or that holds more than kMaxPixels. With `min_width`, libjpeg may decode at a
  // reduced scale that is still at least that wide; `original` then receives the full size.
  static std::optional<QImage> DecodeJpeg(std::string_view bytes, std::string* error = nullptr,
                                          int min_width = 0, QSize* original = nullptr);
  // Any picture: JPEG through DecodeJpeg, other formats through Qt's readers, under the same cap.
  static std::optional<QImage> Decode(std::string_view bytes, std::string* error = nullptr, int min_width = 0,
                                      QSize* original = nullptr);

  static std::optional<std::string> EncodeJpeg(const QImage& image, int quality,
                                               std::string* error = nullptr);
  static std::string EncodeBmp24(const QImage& image);

  // `width` clamped to kMinWidth..kMaxWidth, the height width * h / w (at least 1), smoothly scaled;
  // nullopt when the result would exceed kMaxPixels.
  static std::optional<QImage> Resized(const QImage& image, int width);
  // The same with the height taken from the proportions of `proportions` (the original of `image`).
  static std::optional<QImage> Resized(const QImage& image, int width, QSize proportions);
  static int ClampWidth(int width);
};

}  // namespace gateway
