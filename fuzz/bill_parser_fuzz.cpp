// The bill parser over a back-office reply: any bytes, split into lines as R1.TXT is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/orders/bill_parser.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = platform::SplitLines(bytes);
  // Names that start with an even byte are known dishes, so both row forms are walked.
  const gateway::BillParser parser(
      [](std::string_view name) {
        return !name.empty() && static_cast<unsigned char>(name.front()) % 2 == 0 ? std::string(name)
                                                                                  : std::string();
      },
      "199999");
  const gateway::Bill bill = parser.Parse(lines);
  volatile std::size_t rows = bill.rows.size();
  (void)rows;
  return 0;
}
