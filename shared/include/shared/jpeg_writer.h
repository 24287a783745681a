// JPEG encoding through libjpeg-turbo, free of any window toolkit: whoever holds pixels (a screen grab, a
// resized photo) hands them over as RGB rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace shared {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;             // bytes from one row to the next (at least width * 3)
  std::span<const std::uint8_t> rgb;  // height rows of width pixels, 3 bytes each (R, G, B)
};

// JPEG bytes at `quality` (1..100); nullopt (with libjpeg's reason in `error`) for an empty or inconsistent
// picture or an encoder failure. Never ends the program.
std::optional<std::string> EncodeJpeg(const RgbPicture& picture, int quality, std::string* error = nullptr);

}  // namespace shared
