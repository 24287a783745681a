// One HTTP GET over libcurl, for the programs that ask a web service: bounded in time and in body size,
// no redirects, http and https only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{10000};
  std::size_t max_body = 1u << 20;  // a longer body is a failed request
};

struct HttpResponse {
  bool ok = false;    // transfer completed, status 200-299, body within the limit
  long status = 0;    // 0 when no answer came
  std::string body;   // as received
  std::string error;  // why it failed (curl's text, the status, or the body limit); never the address
};

// Keeps one connection handle for all its requests, so a service asked several times in a row is reached
// over the connection already open. One thread at a time makes requests; Abort may come from any other.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `headers` are complete header lines ("Content-Type: ...").
  HttpResponse Get(const std::string& url, const std::vector<std::string>& headers = {},
                   const HttpLimits& limits = {});

  // Any thread: ends the request under way at once (it fails with "aborted") and makes every later one
  // fail the same way. For a program's stop, which must not wait out a slow service.
  void Abort();

 private:
  void* handle_ = nullptr;  // CURL*
  void* multi_ = nullptr;   // CURLM*: the request's wait, which Abort wakes
  std::atomic<bool> aborted_{false};
};

// One request on a connection of its own.
HttpResponse HttpGet(const std::string& url, const std::vector<std::string>& headers = {},
                     const HttpLimits& limits = {});

// The value of `key` in a form-encoded query ("a=1&b=x+y%21", or a request target with the query after
// "?"), with "+" and "%XX" decoded to bytes; empty when the key is missing.
std::string FormValue(std::string_view query, std::string_view key);

}  // namespace platform
