// DecodeOrderPacket: a terminal's packed order (request kind 8) turned into the request text "DC" that
// the back office reads: line 1 the header, line 2 the order, one line of 82 + W bytes per dish.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace radiomanager {

// An unpacked order is at most this long.
inline constexpr std::size_t kMaxOrderBytes = 6144;
inline constexpr int kMaxNameWidth = 50;

// The request text (CR LF after each line) for the packed `stream` (the packet after its 4-byte head)
// of `terminal`; nullopt when the stream does not unpack or the record does not hold together.
// `dish_num_align` 1 right-aligns each quantity in its 4 columns.
std::optional<std::string> DecodeOrderPacket(std::span<const std::uint8_t> stream, int terminal,
                                             int dish_num_align);
// The same from the unpacked record.
std::optional<std::string> OrderRecordToRequest(std::span<const std::uint8_t> record, int terminal,
                                                int dish_num_align);

}  // namespace radiomanager
