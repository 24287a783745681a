// Outside input of the manager's link test and short messages: an echo from a terminal, a DX.TXT line from
// the back office and a line of the text-message server. Every frame built from such input must stay a
// frame: 0x00 only at its start, 0xFF only at its end, L within 200.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shared/back_office.h"
#include "termmanager/core/link_test.h"
#include "termmanager/core/msg_serv.h"
#include "termmanager/core/short_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace termmanager;
  if (size < 2) return 0;  // address, sequence number, then the input
  const std::uint8_t address = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  const int code = RateTestAnswer(address, data[1], input);
  if (code != kTestEcho && code != kTestSentError && code != kTestReceivedError && code != kTestBothErrors &&
      code != kTestTimeout)
    std::abort();
  NudgedTerminal(input);

  if (const auto message = shared::ParseShortMessage(input)) {
    const Bytes frame = BuildShortMessageFrame(address % 253 + 1, message->sender, message->text);
    if (frame.size() < 9 || frame.front() != '\0' || frame.back() != '\xFF') std::abort();
    if (static_cast<std::uint8_t>(frame[5]) > 200 || frame.size() != static_cast<std::uint8_t>(frame[5]) + 8u)
      std::abort();
    for (std::size_t i = 1; i + 1 < frame.size(); ++i)
      if (frame[i] == '\0' || (frame[i] == '\xFF' && i != 2)) std::abort();  // byte 2: ~A of address 0
  }
  return 0;
}
