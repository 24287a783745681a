// The payment service's replies and the texts of its queries on arbitrary bytes: the JSON reader (a body
// that is no object has no keys), form encoding and the order text.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "gateway/core/services/payment_query.h"
#include "testsupport/local_time_at.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const gateway::PaymentReply reply = gateway::ParsePaymentReply(input);
  for (const auto& [key, value] : reply) {
    if (key.empty() && value.empty() && reply.size() > 1) break;
  }
  const std::string encoded = gateway::FormEncode(input);
  for (const char c : encoded) {
    // Only the kept bytes, "+" and "%XX" ever leave the encoder.
    if (c == ' ' || c == '&' || c == '=' || c == '?' || static_cast<unsigned char>(c) >= 0x80)
      __builtin_trap();
  }
  (void)gateway::GoodInfo(input, input, input, testsupport::LocalTimeAt(2026, 1, 1));
  return 0;
}
