// The texts of the payment web service: query strings with the service's form encoding, the order text
// (goodinfo), and the JSON replies.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "platform/http_get.h"

namespace gateway {

// Keys in the order added; every value (GBK) is sent as UTF-8, form-encoded.
class PaymentQuery {
 public:
  PaymentQuery& Add(std::string_view key, std::string_view gbk_value);
  PaymentQuery& AddUtf8(std::string_view key, std::string_view utf8_value);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Keeps A-Z a-z 0-9 and ! $ ' ( ) * - . @ _, a blank becomes "+", every other byte "%XX" (upper case).
std::string FormEncode(std::string_view bytes);
// Escapes '"', '\' and control bytes for a JSON string.
std::string JsonEscape(std::string_view utf8);

// The order description (UTF-8) from GBK shop id, title and amount, valid from `now` for 0.1 day. The pieces
// are escaped as JSON on their UTF-8 form; the fixed text keeps its comma before the closing brace.
std::string GoodInfo(std::string_view shop_id, std::string_view title, std::string_view amount, std::tm now);

// The keys of a JSON object reply with their values as GBK text (a number as its text); empty for a body
// that is not a JSON object.
using PaymentReply = std::map<std::string, std::string>;
PaymentReply ParsePaymentReply(std::string_view utf8_body);

// Time-outs and body limit of the payment calls (tests shorten them).
void SetPaymentLimitsForTesting(const platform::HttpLimits& limits);

}  // namespace gateway
