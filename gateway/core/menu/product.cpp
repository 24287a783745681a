/*
 * Copies dishes, captions their price kind and streams their values. One table of member pointers
 * fixes the stream order, and saving and loading both walk it, with Writer and Reader picking the
 * encoding from the member's type. Each value is a type tag followed by its bytes, so the two
 * visitors must change together.
 */
#include "gateway/core/menu/product.h"

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

namespace {

using Member = std::variant<std::string TProduct::*, Currency TProduct::*, bool TProduct::*, int TProduct::*>;

// A stream holds no text longer than this; anything longer is a damaged stream.
constexpr std::uint32_t kMaxStreamText = 1u << 20;

void PutBytes(std::ostream& out, const void* data, std::size_t size) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void GetBytes(std::istream& in, void* data, std::size_t size) {
  if (!in.read(static_cast<char*>(data), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("dish stream ends early");
  }
}

// Little-endian fixed-width integers; a one-byte type tag before each value.
template <class Int>
void PutInt(std::ostream& out, Int value) {
  // The low byte goes first whatever the machine's own byte order: 300 as a 32-bit value becomes
  // 2C 01 00 00.
  std::array<unsigned char, sizeof(Int)> bytes{};
  auto u = static_cast<std::make_unsigned_t<Int>>(value);
  for (auto& b : bytes) {
    b = static_cast<unsigned char>(u & 0xFF);
    u = static_cast<decltype(u)>(u >> 8);
  }
  PutBytes(out, bytes.data(), bytes.size());
}

template <class Int>
Int GetInt(std::istream& in) {
  std::array<unsigned char, sizeof(Int)> bytes{};
  GetBytes(in, bytes.data(), bytes.size());
  std::make_unsigned_t<Int> u = 0;
  // Rebuilds the value from the highest byte down, so 2C 01 00 00 gives 0, 0, 1 and then 300. The
  // test runs before the decrement, which lets the unsigned index end after 0.
  for (std::size_t i = bytes.size(); i-- > 0;) u = static_cast<decltype(u)>((u << 8) | bytes[i]);
  return static_cast<Int>(u);
}

// These numbers are part of the stream format; renumbering them makes streams already saved
// unreadable.
enum Tag : unsigned char { kText = 1, kMoney = 2, kFlag = 3, kNumber = 4 };

// Consumes one byte. A mismatch means the stream was written with another field order or is
// damaged, so reading stops before the bytes are taken for the wrong type.
void ExpectTag(std::istream& in, Tag tag) {
  if (GetInt<unsigned char>(in) != tag) throw std::runtime_error("dish stream holds another type");
}

// Visitor for saving; overload resolution on the member's type picks the encoding. The text "AB"
// becomes tag 1, length 02 00 00 00 and then its two bytes.
struct Writer {
  std::ostream& out;
  void operator()(const std::string& v) const {
    PutInt<unsigned char>(out, kText);
    PutInt<std::uint32_t>(out, static_cast<std::uint32_t>(v.size()));
    PutBytes(out, v.data(), v.size());
  }
  void operator()(Currency v) const {
    PutInt<unsigned char>(out, kMoney);
    // Money travels as a whole count of ten-thousandths, so nothing is rounded: 12.5 goes out as
    // 125000.
    PutInt<std::int64_t>(out, v.ten_thousandths());
  }
  void operator()(bool v) const {
    PutInt<unsigned char>(out, kFlag);
    PutInt<unsigned char>(out, v ? 1 : 0);
  }
  void operator()(int v) const {
    PutInt<unsigned char>(out, kNumber);
    PutInt<std::int32_t>(out, v);
  }
};

struct Reader {
  std::istream& in;
  void operator()(std::string& v) const {
    ExpectTag(in, kText);
    auto size = GetInt<std::uint32_t>(in);
    // Checked before the allocation, since a damaged length could otherwise ask for almost 4 GB.
    if (size > kMaxStreamText) throw std::runtime_error("dish stream text too long");
    v.assign(size, '\0');
    GetBytes(in, v.data(), size);
  }
  void operator()(Currency& v) const {
    ExpectTag(in, kMoney);
    v = Currency::FromTenThousandths(GetInt<std::int64_t>(in));
  }
  void operator()(bool& v) const {
    ExpectTag(in, kFlag);
    v = GetInt<unsigned char>(in) != 0;
  }
  void operator()(int& v) const {
    ExpectTag(in, kNumber);
    v = GetInt<std::int32_t>(in);
  }
};

}  // namespace

// Nested in TProduct so that the table can name the private `price_`, and defined here so that the
// header needs no variant.
struct TProduct::StreamField {
  Member member;
};

// The streamed values in their order; Price is the first.
const TProduct::StreamField TProduct::kStreamFields[] = {
    {&TProduct::price_},     {&TProduct::Cost},           {&TProduct::Units},        {&TProduct::Size},
    {&TProduct::Category},   {&TProduct::Name1},          {&TProduct::Name2},        {&TProduct::Name3},
    {&TProduct::Name4},      {&TProduct::ParentCategory}, {&TProduct::Factory},      {&TProduct::Container},
    {&TProduct::PID},        {&TProduct::GdsCode},        {&TProduct::QCode},        {&TProduct::Category4},
    {&TProduct::Category3},  {&TProduct::Category2},      {&TProduct::VariantPrice}, {&TProduct::PriceFlag},
    {&TProduct::MaxRebate},  {&TProduct::Custom},         {&TProduct::MultiZuof},    {&TProduct::ZuofID},
    {&TProduct::LocalPrint}, {&TProduct::IsSet},          {&TProduct::IsVarQty},     {&TProduct::InStock},
    {&TProduct::ManuDept},   {&TProduct::IsTime},         {&TProduct::Conv},         {&TProduct::TimeUnit},
    {&TProduct::Digits},     {&TProduct::MemberPrice},    {&TProduct::ZuofPrice},
};

void TProduct::Assign(const TProduct* source) {
  if (source != nullptr) source->AssignTo(this);
}

// Copying onto itself or onto null does nothing. The assignment copies only TProduct's own fields,
// also when the destination is a derived class.
void TProduct::AssignTo(TProduct* destination) const {
  if (destination == nullptr || destination == this) return;
  *destination = *this;
  // The assignment has already set `price_`; this call gives a derived class's SetPrice the chance
  // to react to the new price.
  destination->SetPrice(price_);
}

std::string TProduct::PriceFlagStr() const {
  static const std::pair<const char*, const char*> kCaptions[] = {
      {"S", "特"}, {"T", "时"}, {"C", "变"}, {"A", "标"}, {"Z", "赠"}, {"M", "会员"}, {"R", "开单"},
  };
  for (const auto& [flag, caption] : kCaptions) {
    // The comparison is exact, and the default flag "G" has no entry, so it ends in the empty
    // caption.
    if (PriceFlag == flag) return Gbk(caption);
  }
  return {};
}

void TProduct::SaveToStream(std::ostream& out) const {
  for (const auto& field : kStreamFields) {
    std::visit([&](auto member) { Writer{out}(this->*member); }, field.member);
  }
}

void TProduct::LoadFromStream(std::istream& in) {
  // Reading goes into a copy: an exception midway leaves this dish untouched, and Units2-Units4,
  // which the stream lacks, keep their present values.
  TProduct loaded(*this);
  for (const auto& field : kStreamFields) {
    std::visit([&](auto member) { Reader{in}(loaded.*member); }, field.member);
  }
  Currency price = loaded.price_;
  *this = loaded;
  SetPrice(price);
}

}  // namespace gateway
