/*
 * Converts text between GBK, UTF-8 and UTF-16LE through iconv, and cuts, pads, trims and folds GBK
 * text byte by byte without splitting a two-byte character. The conversions share one path,
 * Convert, which fetches a converter, resets it and feeds it the input, with '?' put in for what
 * iconv refuses. The cutting and folding helpers step with GbkCharLength, because a trail byte can
 * have the value of an ASCII letter. The only state kept between calls is the converter table, one
 * for each thread, so threads need no lock here.
 */
#include "shared/gbk.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace shared {

namespace {

// The values index Converter's 3 by 3 table, so a further encoding needs a larger table as well.
enum class Encoding { kGbk, kUtf8, kUtf16le };

const char* IconvName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGbk:
      return "CP936";
    case Encoding::kUtf8:
      return "UTF-8";
    case Encoding::kUtf16le:
      return "UTF-16LE";
  }
  return "UTF-8";
}

// The sv suffix keeps the zero byte: UTF-16LE gets two bytes, where a plain C string would end
// after '?' and shift every later code unit by one byte.
std::string_view Replacement(Encoding encoding) {
  using namespace std::string_view_literals;
  return encoding == Encoding::kUtf16le ? "?\0"sv : "?"sv;
}

bool IsUtf8Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// How many input bytes make up the character iconv refused, so that it becomes one '?'.
std::size_t BadCharLength(Encoding from, std::string_view rest) {
  switch (from) {
    case Encoding::kGbk:
      return rest.empty() ? 0 : GbkCharLength(rest, 0);
    case Encoding::kUtf16le:
      return rest.size() >= 2 ? 2 : rest.size();
    case Encoding::kUtf8: {
      // Starts at 1 so that a stray continuation byte still moves the input on. E4 B8 followed by
      // 'A' gives 2: one '?' for the broken character, and the 'A' survives.
      std::size_t n = 1;
      while (n < rest.size() && n < 4 && IsUtf8Continuation(static_cast<unsigned char>(rest[n]))) ++n;
      return n;
    }
  }
  return 1;
}

struct IconvCloser {
  void operator()(void* cd) const {
    if (cd != nullptr) iconv_close(static_cast<iconv_t>(cd));
  }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

// One converter per direction and thread: opening one costs far more than a short conversion.
iconv_t Converter(Encoding from, Encoding to) {
  thread_local IconvHandle table[3][3];
  IconvHandle& slot = table[static_cast<int>(from)][static_cast<int>(to)];
  if (!slot) {
    iconv_t cd = iconv_open(IconvName(to), IconvName(from));
    // A failed open is not stored: (iconv_t)-1 is not null, so the slot would look filled and the
    // closer would later pass it to iconv_close.
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    slot.reset(cd);
  }
  return static_cast<iconv_t>(slot.get());
}

// Converts `input` and appends it to `out`; a character iconv refuses becomes one '?'.
void AppendConverted(iconv_t cd, std::string_view input, Encoding from, Encoding to, std::string& out) {
  std::size_t used = out.size();
  // Twice the input covers the usual growth, such as 2 GBK bytes becoming 3 in UTF-8; the E2BIG
  // branch handles the rest. Until the final resize, only the first `used` bytes are text.
  out.resize(used + input.size() * 2 + 16);
  while (!input.empty()) {
    char* in_ptr = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out_ptr = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // Saved at once, since the string calls below may change errno.
    const int error = errno;
    // Progress is booked even when iconv fails: it stops at the refused character, and what it
    // converted before that must be kept and not fed again.
    used = out.size() - out_left;
    input.remove_prefix(input.size() - in_left);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL (a truncated last character): one '?' for the bad character, then go on.
    const std::string_view replacement = Replacement(to);
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
    input.remove_prefix(BadCharLength(from, input));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
}

bool IsAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}

std::string Convert(std::string_view input, Encoding from, Encoding to) {
  std::string out;
  iconv_t cd = Converter(from, to);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // The converter is reused, so state left by an earlier conversion is cleared first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (from == Encoding::kUtf16le || to == Encoding::kUtf16le) {
    AppendConverted(cd, input, from, to, out);
    return out;
  }
  // GBK and UTF-8 share ASCII, and replies are mostly markup and digits: ASCII runs are copied, and only
  // the runs between them (whole characters: a GBK trail byte can look like ASCII) go through iconv.
  out.reserve(input.size() + input.size() / 2);
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t other = static_cast<std::size_t>(
        std::find_if_not(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end(), IsAscii) -
        input.begin());
    out.append(input.substr(pos, other - pos));
    std::size_t end = other;
    // For GBK bytes 41 81 41 42, the first 41 is copied, then the run takes 81 41 as one character
    // and stops at 42. Stepping by one would stop at the second 41 and cut the pair. UTF-8 can
    // step by one, as its multibyte characters hold no ASCII bytes.
    while (end < input.size() && !IsAscii(input[end]))
      end += from == Encoding::kGbk ? GbkCharLength(input, end) : 1;
    if (end > other) AppendConverted(cd, input.substr(other, end - other), from, to, out);
    pos = end;
  }
  return out;
}

// The cast matters where char is signed: GBK bytes from 0x80 up would be negative and count as
// blank.
bool IsBlankByte(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

template <typename Fold>
std::string FoldAscii(std::string_view text, Fold fold) {
  std::string out(text);
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t length = GbkCharLength(out, pos);
    // Only single bytes are folded; in the pair 81 61 the second byte equals 'a' and must stay.
    if (length == 1) out[pos] = fold(out[pos]);
    pos += length;
  }
  return out;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  return Convert(gbk, Encoding::kGbk, Encoding::kUtf8);
}
std::string Utf8ToGbk(std::string_view utf8) {
  return Convert(utf8, Encoding::kUtf8, Encoding::kGbk);
}
std::string GbkToUtf16le(std::string_view gbk) {
  return Convert(gbk, Encoding::kGbk, Encoding::kUtf16le);
}
std::string Utf16leToGbk(std::string_view utf16le) {
  return Convert(utf16le, Encoding::kUtf16le, Encoding::kGbk);
}
std::string Utf8ToUtf16le(std::string_view utf8) {
  return Convert(utf8, Encoding::kUtf8, Encoding::kUtf16le);
}
std::string Utf16leToUtf8(std::string_view utf16le) {
  return Convert(utf16le, Encoding::kUtf16le, Encoding::kUtf8);
}

bool IsGbkLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// At most one lead is dropped, the zero byte or the byte-order mark, then an odd last byte: 7
// bytes left become 6.
std::string_view Utf16leText(std::string_view bytes, bool zero_lead) {
  if (zero_lead && !bytes.empty() && bytes[0] == '\0') {
    bytes.remove_prefix(1);
  } else if (bytes.starts_with(kUtf16leBom)) {
    bytes.remove_prefix(kUtf16leBom.size());
  }
  return bytes.substr(0, bytes.size() & ~std::size_t{1});
}

// This checks ranges only; a pair may pass and still be refused by iconv, which then costs both
// bytes and gives one '?'.
bool IsGbkPair(unsigned char lead, unsigned char trail) {
  return IsGbkLead(lead) && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

// Returns 0 only past the end, so loops over the text always advance; a lead byte without a valid
// trail counts as 1. `pos` must be at a character start, since a trail byte can also look like a
// lead.
std::size_t GbkCharLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  if (pos + 1 < text.size() &&
      IsGbkPair(static_cast<unsigned char>(text[pos]), static_cast<unsigned char>(text[pos + 1]))) {
    return 2;
  }
  return 1;
}

// `width` counts bytes. With two 2-byte characters and width 3, the second would end at 4, so 2
// bytes are returned. The result is a view into `text`.
std::string_view GbkPrefix(std::string_view text, std::size_t width) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = GbkCharLength(text, pos);
    if (pos + length > width) break;
    pos += length;
  }
  return text.substr(0, pos);
}

// The note with the full size comes on top of `max_bytes`, so a cut result can be longer than the
// limit.
std::string CutForLog(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string out(GbkPrefix(text, max_bytes));
  out += " ...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

// Offsets are bytes, and a character partly outside the window is dropped. For two 2-byte
// characters, from 1 and count 3, the first starts too early and the second fits exactly (2 + 2 -
// 1 = 3).
std::string GbkSubstr(std::string_view text, std::size_t from, std::size_t count) {
  const std::size_t end = count > text.size() ? text.size() : count;  // guards from + count overflow
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = GbkCharLength(text, pos);
    if (pos >= from && pos + length - from <= end) out.append(text.substr(pos, length));
    pos += length;
    if (pos >= from && pos - from >= end) break;
  }
  return out;
}

std::string GbkPadRight(std::string_view text, std::size_t width, char fill) {
  std::string out(GbkPrefix(text, width));
  // The prefix is never longer than `width`, so the subtraction cannot wrap. Three 2-byte
  // characters at width 5 keep 4 bytes and get one fill byte.
  out.append(width - out.size(), fill);
  return out;
}

std::string GbkPadLeft(std::string_view text, std::size_t width, char fill) {
  const std::string_view kept = GbkPrefix(text, width);
  std::string out(width - kept.size(), fill);
  out.append(kept);
  return out;
}

std::string_view TrimBytes(std::string_view text) {
  while (!text.empty() && IsBlankByte(text.front())) text.remove_prefix(1);
  return TrimRightBytes(text);
}

// Testing single bytes from the end is enough: a GBK trail byte is at least 0x40, so it is never
// taken for a blank.
std::string_view TrimRightBytes(std::string_view text) {
  while (!text.empty() && IsBlankByte(text.back())) text.remove_suffix(1);
  return text;
}

std::string GbkUpper(std::string_view text) {
  return FoldAscii(text, UpperAscii);
}
std::string GbkLower(std::string_view text) {
  return FoldAscii(text, LowerAscii);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Folding keeps the length, so texts of different sizes are ruled out before any copy is made.
  return a.size() == b.size() && GbkUpper(a) == GbkUpper(b);
}

std::string BlankControlBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    // Neither range occurs in a GBK pair, so no character is damaged and the length stays the
    // same.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace shared
