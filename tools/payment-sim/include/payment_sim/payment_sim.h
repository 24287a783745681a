// The payment web service on loopback, for tests, benchmarks and trying the tablets' payments by hand. It is
// the scripted HTTP stand-in of directory-sim with the payment service's four paths answered by default:
// a payment code for each service, and "not paid yet" for both checks. A script replaces a path's answers
// call by call (a body, a status, a delay, or an answer that never comes).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "directory_sim/directory_sim.h"

namespace payment_sim {

using Answer = directory_sim::Answer;
using RequestRecord = directory_sim::RequestRecord;

inline constexpr const char* kAliCode = "/ipadpay/getaliewm.do";
inline constexpr const char* kWxCode = "/ipadpay/getwxewm.do";
inline constexpr const char* kAliFinish = "/ipadpay/alipayfinish.do";
inline constexpr const char* kWxFinish = "/ipadpay/wxpayfinish.do";

// An answer that does not come while the server runs (Stop cuts it short).
inline Answer Never() {
  Answer answer;
  answer.delay = std::chrono::hours(1);
  return answer;
}
inline Answer Json(std::string utf8_body, int status = 200) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(utf8_body);
  return answer;
}

class PaymentSim {
 public:
  PaymentSim();

  bool Start(int port = 0) { return server_.Start(port); }
  void Stop() { server_.Stop(); }
  int port() const { return server_.port(); }
  std::string base_address() const { return server_.base_address(); }

  void Script(const std::string& path, std::vector<Answer> answers) {
    server_.Script(path, std::move(answers));
  }
  std::vector<RequestRecord> requests() const { return server_.requests(); }
  int CallsOf(const std::string& path) const { return server_.CallsOf(path); }
  void ClearRequests() { server_.ClearRequests(); }
  void SetLog(std::function<void(const std::string&)> log) { server_.SetLog(std::move(log)); }

  // The raw query string of a recorded request line ("GET /p?<query> HTTP/1.1").
  static std::string QueryOf(const RequestRecord& record);
  // The value of `key` in a raw query, decoded ("+" a blank, "%XX" a byte).
  static std::string Decoded(const std::string& query, const std::string& key);

 private:
  directory_sim::DirectorySim server_;
};

}  // namespace payment_sim
