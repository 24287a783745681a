// Reply bodies of the directory web service, and account texts for its queries: whatever the bytes, the
// client answers with "1", an address without surrounding blanks or a text of the code table, and the
// query it builds holds no byte that could end or split it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wanreport/core/n_http.h"

namespace {

class OneBody final : public wanreport::HttpRequester {
 public:
  std::string body;
  std::string url;
  int GetUrl(const std::string& requested, wanreport::n_cst_internet& receiver) override {
    url = requested;
    return receiver.Receive(body);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto owned = std::make_unique<OneBody>();
  OneBody& requester = *owned;
  requester.body = input;
  wanreport::n_http client(std::move(owned), "http://directory");
  const std::string update = client.of_postupdate(input, input);
  if (update != "1" && update != wanreport::n_http::of_errtext(input)) __builtin_trap();
  for (const char c : requester.url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '#') __builtin_trap();
  }
  const std::string address = client.of_getipfordogid(input, input);
  if (!address.empty() && (address.front() == ' ' || address.back() == ' ') &&
      address != wanreport::n_http::of_errtext(input)) {
    __builtin_trap();
  }
  return 0;
}
