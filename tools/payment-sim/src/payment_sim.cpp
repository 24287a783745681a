#include "payment_sim/payment_sim.h"

namespace payment_sim {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

PaymentSim::PaymentSim() {
  server_.Script(kAliCode, {Json(R"({"GoodID":"ALI0001","URL":"https://pay.example/ali/ALI0001"})")});
  server_.Script(kWxCode, {Json(R"({"GoodID":"WX0001","URL":"weixin://pay.example/WX0001"})")});
  server_.Script(kAliFinish, {Json(R"({"res":"wait"})")});
  server_.Script(kWxFinish, {Json(R"({"res":"wait"})")});
}

std::string PaymentSim::QueryOf(const RequestRecord& record) {
  const std::string& line = record.request_line;
  const auto question = line.find('?');
  if (question == std::string::npos) return {};
  const auto blank = line.find(' ', question);
  return line.substr(question + 1, blank == std::string::npos ? std::string::npos : blank - question - 1);
}

std::string PaymentSim::Decoded(const std::string& query, const std::string& key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(pos, end - pos);
    if (pair.rfind(key + "=", 0) == 0) {
      std::string out;
      const std::string raw = pair.substr(key.size() + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
          out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
          i += 2;
        } else {
          out += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return out;
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace payment_sim
