/*
 * Converts between the gateway's GBK texts and the UTF-8 of the payment service. On the way out,
 * PaymentQuery turns values into UTF-8 and form-encodes them into one growing string. GoodInfo
 * already returns UTF-8, so its result belongs in AddUtf8; Add would convert it a second time. On
 * the way back, ParsePaymentReply flattens a JSON object into a map of GBK texts.
 */
#include "gateway/core/services/payment_query.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace {

// Six ints of at most 11 characters and five separators make 71, so the buffer holds any field
// values.
std::string TimeText(const std::tm& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// 0.1 day (2 h 24 min) later, in local time.
std::tm Later(std::tm now) {
  // -1 lets mktime work out whether daylight saving applies. Adding 8640 seconds to the time value
  // carries over midnight: 22:30:00 becomes 00:54:00 the next day.
  now.tm_isdst = -1;
  return shared::LocalTime(std::mktime(&now) + 8640);
}

}  // namespace

std::string FormEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // "&", "=", "+" and "%" are not kept, so a value cannot end its pair or pass for an escape.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("!$'()*-.@_").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // `c` is unsigned, so the shift gives 0 to 15 for bytes from 0x80 up too: 0xE4 becomes
      // "%E4".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Needs UTF-8 input: in GBK the second byte of a character can equal a backslash and would be
// escaped by mistake.
std::string JsonEscape(std::string_view utf8) {
  std::string out;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += ch;
    }
  }
  return out;
}

PaymentQuery& PaymentQuery::AddUtf8(std::string_view key, std::string_view utf8_value) {
  if (!text_.empty()) text_ += '&';
  // Only the value is encoded; the key goes in as it is.
  text_.append(key).append("=").append(FormEncode(utf8_value));
  return *this;
}

PaymentQuery& PaymentQuery::Add(std::string_view key, std::string_view gbk_value) {
  return AddUtf8(key, shared::GbkToUtf8(gbk_value));
}

std::string GoodInfo(std::string_view shop_id, std::string_view title, std::string_view amount, std::tm now) {
  const auto piece = [](std::string_view gbk) { return JsonEscape(shared::GbkToUtf8(gbk)); };
  const std::string price = piece(amount);
  return "{\"id\":\"" + piece(shop_id) + "\", \"name\": \"" + piece(title) + "\", \"price\": \"" + price +
         "\", \"expiry_date\": \"" + TimeText(now) + "|" + TimeText(Later(now)) +
         "\", \"desc\": \"您一共消费了" + price + "元\",}";
}

PaymentReply ParsePaymentReply(std::string_view utf8_body) {
  PaymentReply reply;
  // With exceptions turned off, malformed text gives a discarded value, which is no object and so
  // ends in an empty reply.
  const nlohmann::json json = nlohmann::json::parse(utf8_body, nullptr, false);
  if (!json.is_object()) return reply;
  for (const auto& [key, value] : json.items()) {
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      // Numbers and booleans become their JSON spelling, so 12.50 arrives as "12.5".
      text = value.dump();
    } else if (value.is_null()) {
      // A null keeps its key with an empty text, whereas arrays and nested objects are left out,
      // key included.
      text.clear();
    } else {
      continue;
    }
    reply.emplace(shared::Utf8ToGbk(key), shared::Utf8ToGbk(text));
  }
  return reply;
}

}  // namespace gateway
