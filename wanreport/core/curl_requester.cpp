/*
 * Copies the configured limits into every GET and returns the receiver's own result for an ok
 * response; a failed transfer returns 0 before Receive is reached.
 */
#include "wanreport/core/curl_requester.h"

namespace wanreport {

CurlRequester::CurlRequester(CurlLimits limits) : limits_(limits) {}

int CurlRequester::GetUrl(const std::string& url, n_cst_internet& receiver) {
  platform::HttpLimits limits;
  limits.connect_timeout = limits_.connect_timeout;
  limits.total_timeout = limits_.total_timeout;
  limits.max_body = limits_.max_body;
  const platform::HttpResponse response = client_.Get(url, {}, limits);
  if (!response.ok) return 0;
  return receiver.Receive(response.body);
}

}  // namespace wanreport
