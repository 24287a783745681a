#include "payment_sim/payment_sim.h"

#include "platform/http_get.h"

namespace payment_sim {

PaymentSim::PaymentSim() {
  server_.Script(kAliCode, {Json(R"({"GoodID":"ALI0001","URL":"https://pay.example/ali/ALI0001"})")});
  server_.Script(kWxCode, {Json(R"({"GoodID":"WX0001","URL":"weixin://pay.example/WX0001"})")});
  server_.Script(kAliFinish, {Json(R"({"res":"wait"})")});
  server_.Script(kWxFinish, {Json(R"({"res":"wait"})")});
}

// "GET /p?a=1 HTTP/1.1" gives "a=1"; a line without "?" gives an empty string.
std::string PaymentSim::QueryOf(const RequestRecord& record) {
  const std::string& line = record.request_line;
  const auto question = line.find('?');
  if (question == std::string::npos) return {};
  const auto blank = line.find(' ', question);
  return line.substr(question + 1, blank == std::string::npos ? std::string::npos : blank - question - 1);
}

std::string PaymentSim::Decoded(const std::string& query, const std::string& key) {
  return platform::FormValue(query, key);
}

}  // namespace payment_sim
