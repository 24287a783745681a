/*
 * Turns the three calls of the directory service into GETs and their replies into plain texts.
 * Every call goes through Request, which empties and refills one shared reply buffer, so calls on
 * one object must not overlap and a reply has to be read before the next request. A failed
 * transfer gives the account calls the same text as reply code -100, while the address probe gives
 * an empty string.
 */
#include "wanreport/core/n_http.h"

#include <utility>

#include "shared/gbk.h"

namespace wanreport {
namespace {

std::string Gbk(const char* utf8) {
  return shared::Utf8ToGbk(utf8);
}

// Only the blank counts: tabs and line ends stay part of the text.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // For "  1   " both searches give 2, so the length is 2 - 2 + 1 = 1. An all-blank text has
  // already left above, so the second search finds something.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte but the unreserved ASCII ones as %XX, so "&", "+", "#" or a blank cannot change the query.
std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : bytes) {
    // Where char is signed, a GBK byte such as 0xD6 would be negative and the shift below would
    // index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

n_http::n_http(std::unique_ptr<HttpRequester> requester, std::string base_address)
    : inv_inet(std::move(requester)), base_address_(std::move(base_address)) {
  while (!base_address_.empty() && base_address_.back() == '/') base_address_.pop_back();
}

std::string n_http::of_errtext(std::string_view code) {
  if (code == "-2") return Gbk("服务密码不正确");
  if (code == "-3") return Gbk("服务已过期");
  if (code == "-4") return Gbk("非法加软件加密狗号或服务密码不正确");
  if (code == "-100") return Gbk("网络错误");
  return Gbk("未知错误");
}

std::string n_http::AccountQuery(std::string_view dogid, std::string_view pass) {
  return "dogid=" + PercentEncode(dogid) + "&pass=" + PercentEncode(pass);
}

int n_http::Request(const std::string& path_and_query) {
  // A failed request must not leave the previous reply behind to be read as this one's.
  inv_result.is_data.clear();
  if (base_address_.empty() || !inv_inet) return 0;
  return inv_inet->GetUrl(base_address_ + path_and_query, inv_result);
}

void n_http::Abort() {
  if (inv_inet) inv_inet->Abort();
}

std::string n_http::of_getip() {
  if (Request("/GetIp.aspx") != 1) return {};
  return inv_result.is_data;
}

std::string n_http::of_postupdate(const std::string& dogid, const std::string& pass) {
  if (Request("/PostUpdate.aspx?" + AccountQuery(dogid, pass)) != 1) return of_errtext("-100");
  const std::string& body = inv_result.is_data;
  // Blanks are forgiven only around the success reply. The untrimmed body goes to of_errtext, so "
  // -3" ends as the unknown error.
  if (TrimBlanks(body) == "1") return "1";
  return of_errtext(body);
}

std::string n_http::of_getipfordogid(const std::string& dogid, const std::string& pass) {
  if (Request("/GetIpfordogid.aspx?" + AccountQuery(dogid, pass)) != 1) return of_errtext("-100");
  const std::string& body = inv_result.is_data;
  // A dot anywhere marks the reply as an address; its form is not checked, so "-1.5" comes back as
  // it is.
  if (body.find('.') != std::string::npos) return std::string(TrimBlanks(body));
  return of_errtext(body);
}

}  // namespace wanreport
