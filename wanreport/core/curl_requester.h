// CurlRequester: the HTTP requester over libcurl (platform::HttpClient). One handle serves every request of
// its life, so the connection to the service is kept open between the requests of a cycle.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/http_get.h"
#include "wanreport/core/http_requester.h"

namespace wanreport {

struct CurlLimits {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{15000};
  // A longer body is a failed request: the service's answers are a few bytes.
  std::size_t max_body = 64 * 1024;
};

class CurlRequester final : public HttpRequester {
 public:
  explicit CurlRequester(CurlLimits limits = {});
  CurlRequester(const CurlRequester&) = delete;
  CurlRequester& operator=(const CurlRequester&) = delete;

  // GET only; no header, cookie or body of our own. A failure to connect, a time-out, an answer that is
  // not 2xx or a body over the limit all report 0; the receiver then gets nothing.
  int GetUrl(const std::string& url, n_cst_internet& receiver) override;
  void Abort() override { client_.Abort(); }

 private:
  CurlLimits limits_;
  platform::HttpClient client_;
};

}  // namespace wanreport
