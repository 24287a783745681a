/*
 * Runs HTTP GET requests through libcurl, either as one blocking call or on a reusable client
 * whose request Abort can cut short, and picks single values out of a query string. Both kinds of
 * request share the same steps: Configure sets up the handle, OnData gathers the body up to a
 * limit, and Finish turns curl's result and the HTTP status into ok or an error text.
 */
#include "platform/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t limit;
  bool too_long = false;
};

// curl calls this for each piece of the body. A piece that would pass the limit is dropped whole:
// with a limit of 10 and 8 bytes held, 3 more would make 11, so the body stays at 8. A body of
// exactly the limit passes.
std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer with an error
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

HttpClient::HttpClient() {
  GlobalInitOnce();
  handle_ = curl_easy_init();
  multi_ = curl_multi_init();
}

HttpClient::~HttpClient() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The caller must keep the returned list and the sink alive until the transfer ends, since curl
// holds only pointers to them. The options are set again for each request because HttpClient
// reuses its handle.
HeaderList Configure(CURL* h, const std::string& url, const std::vector<std::string>& headers,
                     const HttpLimits& limits, Sink& sink) {
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  HeaderList header_list(list, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed back as the answer, so Finish reports a 302 as an error.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  return header_list;
}

void Finish(CURL* h, CURLcode result, const Sink& sink, const HttpLimits& limits, HttpResponse& response) {
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Checked before the curl result: the 0 from OnData makes curl report a plain write error, which
  // would hide the cause.
  if (sink.too_long) {
    response.error = "body over " + std::to_string(limits.max_body) + " bytes";
  } else if (result == CURLE_ABORTED_BY_CALLBACK) {
    response.error = "aborted";
  } else if (result != CURLE_OK) {
    response.error = curl_easy_strerror(result);
  } else if (response.status < 200 || response.status > 299) {
    response.error = "HTTP status " + std::to_string(response.status);
  } else {
    response.ok = true;
  }
}

}  // namespace

HttpResponse HttpGet(const std::string& url, const std::vector<std::string>& headers,
                     const HttpLimits& limits) {
  // One request that nobody aborts: the plain blocking transfer.
  GlobalInitOnce();
  HttpResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) {
    response.error = "no HTTP handle";
    return response;
  }
  Sink sink{&response.body, limits.max_body};
  const HeaderList header_list = Configure(easy.get(), url, headers, limits, sink);
  Finish(easy.get(), curl_easy_perform(easy.get()), sink, limits, response);
  return response;
}

HttpResponse HttpClient::Get(const std::string& url, const std::vector<std::string>& headers,
                             const HttpLimits& limits) {
  HttpResponse response;
  CURL* h = static_cast<CURL*>(handle_);
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (!h || !multi) {
    response.error = "no HTTP handle";
    return response;
  }
  if (aborted_) {
    response.error = "aborted";
    return response;
  }
  Sink sink{&response.body, limits.max_body};
  const HeaderList header_list = Configure(h, url, headers, limits, sink);
  // Through the multi interface, whose wait Abort can wake; curl caps each wait at its own time-outs.
  curl_multi_add_handle(multi, h);
  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    // A transfer that finished in this round keeps its result even if Abort was called meanwhile.
    if (done) break;
    if (aborted_) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // The multi handle remembers a wake-up, so an Abort that comes after the check above still
    // ends this wait at once.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi, h);
  Finish(h, result, sink, limits, response);
  return response;
}

// The flag is set before the wake-up so that the woken loop in Get sees it. Get does not clear it.
void HttpClient::Abort() {
  aborted_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Takes a URL or a bare query and returns the decoded value of the first pair with that key:
// "/x?a=1%2B2+3" with key "a" gives "1+2 3". The key is compared as written, without decoding. A
// missing key and an empty value both give an empty string.
std::string FormValue(std::string_view query, std::string_view key) {
  if (const std::size_t question = query.find('?'); question != std::string_view::npos) {
    query.remove_prefix(question + 1);
  }
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(pos, end - pos);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
      const std::string_view raw = pair.substr(key.size() + 1);
      std::string out;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // An escape that is cut short or not hex is copied as it stands.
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

}  // namespace platform
