#include "wanreport/core/curl_requester.h"

#include <curl/curl.h>

#include <mutex>

namespace wanreport {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlRequester::CurlRequester(CurlLimits limits) : limits_(limits) {
  GlobalInitOnce();
  handle_ = curl_easy_init();
}

CurlRequester::~CurlRequester() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::size_t CurlRequester::OnData(char* data, std::size_t size, std::size_t count, void* self) {
  auto* me = static_cast<CurlRequester*>(self);
  const std::size_t bytes = size * count;
  if (me->body_.size() + bytes > me->limits_.max_body) {
    me->too_long_ = true;
    return 0;  // ends the transfer with an error
  }
  me->body_.append(data, bytes);
  return bytes;
}

int CurlRequester::GetUrl(const std::string& url, n_cst_internet& receiver) {
  auto* curl = static_cast<CURL*>(handle_);
  if (!curl) return 0;
  body_.clear();
  too_long_ = false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlRequester::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK || too_long_ || status < 200 || status > 299) return 0;
  return receiver.Receive(body_);
}

}  // namespace wanreport
