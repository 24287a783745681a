// What the report cycle asks of the directory web service. Every failure comes back as text.
#pragma once

#include <string>

namespace wanreport {

class DirectoryClient {
 public:
  virtual ~DirectoryClient() = default;
  // The reply body, or "" when the request failed.
  virtual std::string of_getip() = 0;
  // "1" when the service stored the caller's address, else a text of the code table.
  virtual std::string of_postupdate(const std::string& dogid, const std::string& pass) = 0;
  // The address the service holds for the account, else a text of the code table.
  virtual std::string of_getipfordogid(const std::string& dogid, const std::string& pass) = 0;
  // Any thread: ends the request under way at once and fails every later one (the program is stopping).
  virtual void Abort() {}
};

}  // namespace wanreport
