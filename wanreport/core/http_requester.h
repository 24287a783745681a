// The HTTP requester of the directory client: one GET, the whole body handed to a receiver.
#pragma once

#include <string>

#include "wanreport/core/n_cst_internet.h"

namespace wanreport {

class HttpRequester {
 public:
  virtual ~HttpRequester() = default;
  // GETs `url` and hands the body to `receiver`. 1 when the request succeeded, any other number when not.
  virtual int GetUrl(const std::string& url, n_cst_internet& receiver) = 0;
  // Any thread: ends the request under way at once and fails every later one.
  virtual void Abort() {}
};

}  // namespace wanreport
