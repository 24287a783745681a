// n_cst_internet: receives the reply body of each request of the directory client.
#pragma once

#include <string>
#include <string_view>

namespace wanreport {

struct n_cst_internet {
  // The last body handed over, as GBK bytes (code page 936 text).
  std::string is_data;

  int Receive(std::string_view body) {
    is_data.assign(body);
    return 1;
  }
};

}  // namespace wanreport
