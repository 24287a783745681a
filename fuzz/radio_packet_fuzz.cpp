// VY's outside input from the terminals and the back office: a request packet turned into its request
// file (packed orders included), and a reply turned into the page file and its pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "radiomanager/core/order_decoder.h"
#include "radiomanager/core/packet_link.h"
#include "radiomanager/core/reply_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)radiomanager::RequestText(rest, 5, data[0] & 4 ? 1 : 0, (data[0] >> 3) % 3);
      break;
    case 1:
      if (const auto text = radiomanager::OrderRecordToRequest(rest, 5, data[0] & 4 ? 1 : 0)) {
        // Every line the decoder writes ends where it should: no field starts a line of its own.
        if (platform::SplitLines(*text).size() < 2) std::abort();
      }
      break;
    default: {
      const std::string_view reply(reinterpret_cast<const char*>(rest.data()), rest.size());
      const auto lines = platform::SplitLines(radiomanager::ReplyToPageText(platform::SplitLines(reply)));
      for (const auto& line : lines) {
        if (line.size() != radiomanager::kPageLineBytes) std::abort();
      }
      for (int page = 0; page < 4; ++page) {
        if (const auto packet = radiomanager::BuildReplyPage(lines, page, 3);
            packet && packet->size() > 144) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
