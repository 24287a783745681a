/*
 * Encodes and decodes byte strings with a small LZW dictionary that both sides build alike from
 * the codes themselves. The encoder looks up (prefix code, byte) pairs in a hash table and emits
 * the longest known string; the decoder keeps the same pairs in arrays indexed by code and walks
 * them backwards. The decoder adds each entry one code later than the encoder, which is why it
 * must accept a code it has not stored yet. A reset code makes both start over, and all state is
 * local to a call.
 */
#include "radiomanager/core/lzw_codec.h"

#include <array>

namespace radiomanager {

namespace {

// A prime well above the 254 strings the dictionary can hold, so a probe visits every slot and
// always meets a match or a free one.
constexpr int kTableSize = 577;
constexpr int kWidth = 9;
constexpr std::size_t kCheckpointStep = 100;

// Whole bytes leave from the top of a 32-bit accumulator; a new code goes just below the waiting bits.
class BitWriter {
 public:
  explicit BitWriter(std::span<std::uint8_t> out) : out_(out) {}
  void Put(unsigned code, int width) {
    // At most 7 bits wait between calls, so even a 10-bit code fits. Code 257 at 9 bits sends 0x80
    // and leaves a single 1 bit waiting.
    accumulator_ |= static_cast<std::uint32_t>(code) << (32 - width - waiting_);
    waiting_ += width;
    while (waiting_ >= 8) {
      out_[length_++] = static_cast<std::uint8_t>(accumulator_ >> 24);
      accumulator_ <<= 8;
      waiting_ -= 8;
      ++written_since_reset_;
    }
  }
  std::size_t length() const { return length_; }
  // Read and zeroed by LzwEncode to measure compression since the last reset.
  std::size_t written_since_reset_ = 0;

 private:
  std::span<std::uint8_t> out_;
  std::uint32_t accumulator_ = 0;
  int waiting_ = 0;
  std::size_t length_ = 0;
};

struct Entry {
  std::int16_t code;
  std::int16_t prefix;
  std::uint8_t byte;
};

class Dictionary {
 public:
  void Clear() {
    // Must run before the first Find. Prefix and byte may stay stale, since Find looks at them
    // only when the code is not -1.
    for (Entry& e : entries_) e.code = -1;
  }
  // The slot holding (prefix, byte), or the free slot where it belongs.
  int Find(int prefix, std::uint8_t byte) const {
    // The probe start is reduced to the table, so codes above 288 never index past it.
    int index = (prefix ^ (static_cast<int>(byte) << 1)) % kTableSize;
    // Prefix 65 with byte 66 starts at 197 and steps by 380, so the next slot is 197 - 380 + 577 =
    // 394.
    const int step = index == 0 ? 1 : kTableSize - index;
    while (entries_[index].code != -1 && (entries_[index].prefix != prefix || entries_[index].byte != byte)) {
      index -= step;
      if (index < 0) index += kTableSize;
    }
    return index;
  }
  Entry& operator[](int index) { return entries_[index]; }

 private:
  std::array<Entry, kTableSize> entries_;
};

}  // namespace

std::size_t LzwEncodeBound(std::size_t input_length) {
  const std::size_t codes = input_length + input_length / kCheckpointStep + 1 + 4;
  // Every code is counted at 10 bits and rounded up: 100 bytes give 106 codes, 133 bytes.
  return (codes * 10 + 7) / 8;
}

std::size_t LzwEncode(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
  BitWriter writer(out);
  if (input.empty()) {
    writer.Put(kLzwEnd, kWidth);
    // Put releases whole bytes only; the zeros push the last bits of the end code out.
    for (int i = 0; i < 3; ++i) writer.Put(0, kWidth);
    return writer.length();
  }
  Dictionary table;
  table.Clear();
  int next_code = kLzwFirstString;
  std::size_t bytes_read = 0;
  std::size_t checkpoint = kCheckpointStep;
  std::size_t last_ratio = 100;
  int current = input[0];
  for (std::size_t i = 1; i < input.size(); ++i) {
    const std::uint8_t c = input[i];
    ++bytes_read;
    const int index = table.Find(current, c);
    if (table[index].code != -1) {
      current = table[index].code;
      continue;
    }
    // Once 511 is assigned the dictionary is frozen, and later strings are coded with what it
    // holds.
    if (next_code <= kLzwMaxCode) {
      table[index] = Entry{static_cast<std::int16_t>(next_code), static_cast<std::int16_t>(current), c};
      ++next_code;
    }
    writer.Put(static_cast<unsigned>(current), kWidth);
    if (next_code > kLzwMaxCode && bytes_read > checkpoint) {
      // Output as a percentage of input. With 60 at one checkpoint and 64 at the next, compression
      // is getting worse and the dictionary is dropped; otherwise the new value becomes the mark
      // to beat.
      const std::size_t ratio = writer.written_since_reset_ * 100 / bytes_read;
      if (ratio > last_ratio) {
        writer.Put(kLzwReset, kWidth);
        table.Clear();
        next_code = kLzwFirstString;
        bytes_read = 0;
        writer.written_since_reset_ = 0;
        last_ratio = 100;
      } else {
        last_ratio = ratio;
      }
      checkpoint = bytes_read + kCheckpointStep;
    }
    current = c;
  }
  writer.Put(static_cast<unsigned>(current), kWidth);
  // next_code is 511 here only when 510 was the last code assigned; after 511 itself it is 512.
  const int end_width = next_code == kLzwMaxCode ? 10 : kWidth;
  writer.Put(kLzwEnd, end_width);
  for (int i = 0; i < 3; ++i) writer.Put(0, end_width);
  return writer.length();
}

std::vector<std::uint8_t> LzwEncode(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out(LzwEncodeBound(input.size()));
  out.resize(LzwEncode(input, std::span<std::uint8_t>(out)));
  return out;
}

std::optional<std::size_t> LzwDecode(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
  std::array<std::int16_t, kLzwMaxCode + 1> prefix{};
  std::array<std::uint8_t, kLzwMaxCode + 1> append{};
  std::array<std::uint8_t, kLzwMaxChain + 1> stack{};
  std::uint32_t accumulator = 0;
  int held = 0;
  std::size_t in = 0;
  std::size_t length = 0;
  int next_code = kLzwFirstString;
  bool first = true;
  int old_code = 0;
  std::uint8_t last_first = 0;

  // Expands `code` (with `tail` after it when asked) onto the stack, reversed; 0 on a chain too long.
  auto expand = [&](int code, std::optional<std::uint8_t> tail) -> int {
    int depth = 0;
    if (tail) stack[depth++] = *tail;
    while (code > 255) {
      if (depth >= kLzwMaxChain) return 0;
      stack[depth++] = append[code];
      code = prefix[code];
    }
    if (depth >= kLzwMaxChain + 1) return 0;
    stack[depth++] = static_cast<std::uint8_t>(code);
    return depth;
  };

  for (;;) {
    while (held <= 24 && in < stream.size()) {
      accumulator |= static_cast<std::uint32_t>(stream[in++]) << (24 - held);
      held += 8;
    }
    if (held < kWidth) return std::nullopt;  // the stream ends before its end code
    const int code = static_cast<int>(accumulator >> (32 - kWidth));
    accumulator <<= kWidth;
    held -= kWidth;

    if (code == kLzwEnd) return length;
    if (code == kLzwReset) {
      // The arrays need no clearing: codes at or above next_code are never looked up, and each
      // prefix is lower than its own code, so chains end.
      next_code = kLzwFirstString;
      first = true;
      continue;
    }
    if (first) {
      if (code > 255) return std::nullopt;
      if (length >= out.size()) return std::nullopt;
      out[length++] = static_cast<std::uint8_t>(code);
      old_code = code;
      last_first = static_cast<std::uint8_t>(code);
      first = false;
      continue;
    }
    if (code > next_code) return std::nullopt;
    // A code equal to next_code means the previous string plus its own first byte. "AAAA" arrives
    // as 65, 258, 65, 257: at 258 nothing is stored yet, so 65 with tail 65 gives "AA".
    const int depth = code < next_code ? expand(code, std::nullopt) : expand(old_code, last_first);
    if (depth == 0) return std::nullopt;
    if (out.size() - length < static_cast<std::size_t>(depth)) return std::nullopt;
    for (int i = depth - 1; i >= 0; --i) out[length++] = stack[i];
    // The stack is reversed, so its top is the string's first byte, which completes the entry
    // begun by the previous code.
    last_first = stack[depth - 1];
    if (next_code <= kLzwMaxCode) {
      prefix[next_code] = static_cast<std::int16_t>(old_code);
      append[next_code] = last_first;
      ++next_code;
    }
    old_code = code;
  }
}

}  // namespace radiomanager
