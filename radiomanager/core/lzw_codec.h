// LzwCodec: the small LZW coder the radio terminals speak. 9-bit codes written most significant bit first;
// 0-255 stand for bytes, 256 resets the dictionary, 257 ends the stream, 258-511 are dictionary strings.
// The terminals read what the encoder writes, so its bits are fixed, odd corners included (the encoder's
// end codes go out 10 bits wide when the dictionary stopped at 511, which the decoder then refuses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace radiomanager {

// Codes of the stream.
inline constexpr int kLzwReset = 256;
inline constexpr int kLzwEnd = 257;
inline constexpr int kLzwFirstString = 258;
inline constexpr int kLzwMaxCode = 511;
// A decoded string longer than this is a corrupt stream.
inline constexpr int kLzwMaxChain = 2048;

// Room the encoder may need for `input_length` bytes: one code per byte, a reset code per 100 bytes
// read, and the end code with its three flush codes at 10 bits.
std::size_t LzwEncodeBound(std::size_t input_length);

// Encodes into `out`, which holds at least LzwEncodeBound(input.size()) bytes; returns the stream length.
// Allocates nothing.
std::size_t LzwEncode(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);
std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> input);

// Decodes into `out`; the number of bytes written, or nullopt for a corrupt stream: the output does not
// fit, no end code, a first code (after the start or a reset) of 256 or more, a code above the next code,
// or a string longer than kLzwMaxChain. Allocates nothing.
std::optional<std::size_t> LzwDecode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out);

}  // namespace radiomanager
