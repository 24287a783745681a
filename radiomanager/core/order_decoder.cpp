#include "radiomanager/core/order_decoder.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "radiomanager/core/lzw_codec.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace radiomanager {

namespace {

// Reads fixed fields from the record; every read is checked against its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Once a read runs past the end every later read fails too, so checking the last read of a group is
  // enough.
  bool Has(std::size_t n) {
    failed_ = failed_ || bytes_.size() - at_ < n;
    return !failed_;
  }
  std::optional<std::string> Text(std::size_t n) {
    if (!Has(n)) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    // A field never starts a line of its own in the request file.
    return shared::BlankControlBytes(out);
  }
  std::optional<int> Byte() {
    if (!Has(1)) return std::nullopt;
    return bytes_[at_++];
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

std::string RightAlignQuantity(const std::string& quantity) {
  std::string kept;
  for (char c : quantity) {
    if (c != ' ' && c != '\0') kept += c;
  }
  return std::string(quantity.size() - kept.size(), ' ') + kept;
}

}  // namespace

std::optional<std::string> OrderRecordToRequest(std::span<const std::uint8_t> record, int terminal,
                                                int dish_num_align) {
  // Zero bytes inside the record read as blanks (they count as control bytes), so a quantity's
  // padding with zeros is dropped before it is aligned.
  Reader in(record);
  const auto table = in.Text(7);
  const auto hour = in.Byte(), minute = in.Byte(), second = in.Byte(), count = in.Byte();
  const auto repeated = in.Text(2);
  const auto width = in.Byte(), header_length = in.Byte();
  if (!header_length) return std::nullopt;
  if (*width > kMaxNameWidth || *hour > 99 || *minute > 99 || *second > 99) return std::nullopt;
  const auto header = in.Text(static_cast<std::size_t>(*header_length));
  const auto a = in.Text(4), b = in.Text(4), c = in.Text(2);
  if (!c) return std::nullopt;
  const std::size_t w = static_cast<std::size_t>(*width);

  char time[40];
  std::snprintf(time, sizeof time, "%.2d:%.2d:%.2d", *hour, *minute, *second);
  std::string out = shared::TerminalRequestHeader("DC", terminal) + "\r\n";
  out += *table + " " + *a + "       " + shared::GbkPadRight(*header, w) + "      " + time + " " + *b + " " +
         *c + "  \r\n";
  for (int i = 0; i < *count; ++i) {
    const auto code = in.Text(5), quantity = in.Text(4), d = in.Text(2), e = in.Text(1);
    const auto extra9 = in.Byte(), extra33 = in.Byte();
    const auto f = in.Text(4), g = in.Text(1), h = in.Text(2);
    const auto name_length = in.Byte();
    if (!name_length) return std::nullopt;
    const auto name = in.Text(static_cast<std::size_t>(*name_length));
    if (!name) return std::nullopt;
    std::string extra;
    if (*extra33) {
      const auto x = in.Text(9), y = in.Text(20), z = in.Text(4);
      if (!z) return std::nullopt;
      extra = " " + *x + " " + *y + " " + *z;
    } else if (*extra9) {
      const auto x = in.Text(9);
      if (!x) return std::nullopt;
      extra = " " + *x + std::string(26, ' ');
    } else {
      extra = std::string(36, ' ');
    }
    const std::string qty = dish_num_align == 1 ? RightAlignQuantity(*quantity) : *quantity;
    out += *table + " " + *code + " " + qty + " " + shared::GbkPadRight(*name, w) + " " + *d + " " + *e +
           " " + time + " " + *f + " " + *repeated + " " + *g + " " + *h + extra + "\r\n";
  }
  return out;
}

std::optional<std::string> DecodeOrderPacket(std::span<const std::uint8_t> stream, int terminal,
                                             int dish_num_align) {
  std::array<std::uint8_t, kMaxOrderBytes> record;
  const auto length = LzwDecode(stream, record);
  if (!length) return std::nullopt;
  return OrderRecordToRequest(std::span<const std::uint8_t>(record.data(), *length), terminal,
                              dish_num_align);
}

}  // namespace radiomanager
