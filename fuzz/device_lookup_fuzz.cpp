// One device lookup datagram, as the UDP listener hands it over: the answer names the same request and
// carries the identifier of the device it names. Names starting with an even byte are registered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/core/program/device_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  std::string asked;
  bool was_asked = false;
  const auto answer = gateway::LookupAnswer(datagram, [&](std::string_view name) {
    was_asked = true;
    asked = name;
    return !name.empty() && static_cast<unsigned char>(name.front()) % 2 == 0 ? "U" + std::string(name)
                                                                              : std::string();
  });
  if (answer) {
    // The request up to its first '>' (nothing when it has none), then ":<uid>>".
    const std::string tail = ":U" + asked + ">";
    const std::size_t close = datagram.find('>');
    const std::string_view head =
        close == std::string_view::npos ? std::string_view() : datagram.substr(0, close);
    if (!was_asked || !answer->ends_with(tail) ||
        std::string_view(*answer).substr(0, answer->size() - tail.size()) != head) {
      __builtin_trap();
    }
  }
  // The sender's text as a dotted address.
  const std::string broadcast = gateway::SubnetBroadcast(datagram);
  if (broadcast.size() > datagram.size() + 3) __builtin_trap();
  return 0;
}
