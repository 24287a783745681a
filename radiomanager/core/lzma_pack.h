// LZMA blocks of the second terminal model in the stand-alone layout: 5 bytes of coder properties (the
// lc/lp/pb byte and the dictionary size), the unpacked size as 8 bytes little-endian, then the LZMA data.
// The coding itself is liblzma's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace radiomanager {

inline constexpr std::size_t kLzmaHeaderBytes = 13;
// Orders unpack to at most this many bytes; a block announcing more is refused.
inline constexpr std::size_t kMaxUnpackedOrderBytes = 1048576;
// A packed reply body (header included) never exceeds this.
inline constexpr std::size_t kMaxPackedReplyBytes = 5000;

// The header the terminals expect: the coder defaults lc 3, lp 0, pb 2 (0x5D) and a 16 MiB dictionary,
// then `size`.
std::string LzmaHeader(std::uint64_t size);

// LzmaEncodeMemory: `input` packed into a block without an end marker. The coder's dictionary is sized to
// the input (at least 4 KiB); the header keeps the default bytes, which a reader takes only as an upper
// bound. nullopt when the block would exceed `max_output` bytes.
std::optional<std::string> LzmaEncodeMemory(std::string_view input,
                                            std::size_t max_output = kMaxPackedReplyBytes);

// LzmaDecodeMemory: the bytes of a block whose size is known from its header; an end marker right after
// them is allowed. nullopt on a short or bad header, a size above `max_output`, or a data error. The
// dictionary is held between 4 KiB and 1 MiB whatever the header says.
std::optional<std::string> LzmaDecodeMemory(std::string_view block,
                                            std::size_t max_output = kMaxUnpackedOrderBytes);

}  // namespace radiomanager
