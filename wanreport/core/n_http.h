// n_http: the client of the directory web service. Texts in and out are GBK bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "wanreport/core/directory_client.h"
#include "wanreport/core/http_requester.h"
#include "wanreport/core/n_cst_internet.h"

namespace wanreport {

class n_http final : public DirectoryClient {
 public:
  // `base_address` is the service's scheme and host ("http://host:port"); an empty one makes every
  // request fail.
  n_http(std::unique_ptr<HttpRequester> inv_inet, std::string base_address);

  std::string of_getip() override;
  std::string of_postupdate(const std::string& dogid, const std::string& pass) override;
  std::string of_getipfordogid(const std::string& dogid, const std::string& pass) override;
  void Abort() override;
  // The message text for a reply code; the whole code is compared exactly.
  static std::string of_errtext(std::string_view code);

  // The query of the two account requests: dogid and pass percent-encoded from their bytes.
  static std::string AccountQuery(std::string_view dogid, std::string_view pass);

 private:
  // Requests `path_and_query`; 1 when the requester succeeded.
  int Request(const std::string& path_and_query);

  std::unique_ptr<HttpRequester> inv_inet;
  n_cst_internet inv_result;
  std::string base_address_;
};

}  // namespace wanreport
