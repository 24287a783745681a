// One order as a terminal packs it: table A01, time 12:05:09, one dish (00012, 2 portions) with a note, for
// the tests that follow an order from the radio to the back office's request file.
#pragma once

#include <string>

namespace radiomanager::testing {

inline std::string PackedOrderRecord() {
  std::string record = "A01    ";
  record += std::string{12, 5, 9, 1};
  record += "XY";
  record += std::string{10, 0};
  record += "AAAABBBBCC00012";
  record += "2   DDE";
  record += std::string{0, 0};
  record += "FFFFGHH";
  record += std::string{4};
  record += "fish";
  return record;
}

}  // namespace radiomanager::testing
