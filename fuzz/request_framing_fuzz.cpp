// Handheld bytes as they arrive on a connection: split into reads, framed up to the closing root tag, then
// turned into the request text with its control flags.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/core/request_path/request_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the read size, so requests split anywhere are covered.
  const std::size_t segment = data[0] % 64 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  gateway::RequestFramer framer(4096);
  while (!bytes.empty()) {
    const auto state = framer.Feed(bytes.substr(0, segment));
    bytes.remove_prefix(std::min(segment, bytes.size()));
    if (state == gateway::RequestFramer::State::kTooLarge) return 0;
    if (state == gateway::RequestFramer::State::kComplete) {
      const gateway::TextMode mode = framer.Mode();
      const auto request = gateway::PrepareRequest(framer.Take(), mode, "10.0.0.1", data[0] & 0x80);
      if (request.resume && !request.uid) __builtin_trap();
    }
  }
  return 0;
}
