// Payments by QR code through the outside payment web service, answered by the gateway itself: prepay asks
// both services for a payment code, checkpay asks whether one has been paid. Every call is one GET with the
// values in the query string; the answers are UTF-8 JSON objects.
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "gateway/core/menu/zuot_list.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/services/payment_query.h"
#include "gateway/core/services/service_text.h"
#include "platform/http_get.h"
#include "shared/gbk.h"

namespace gateway {

namespace {

platform::HttpLimits& Limits() {
  static platform::HttpLimits limits;
  return limits;
}

constexpr const char* kContentType = "Content-Type: application/x-www-form-urlencoded;charset=utf-8";

// One call of the service. A transport failure, a time-out or a status outside 200-299 ends the request
// with no answer; the log names the path only, since the query holds the merchant keys.
PaymentReply Call(const TPDAClient& c, std::string_view path, const PaymentQuery& query) {
  const platform::HttpResponse response = platform::HttpGet(
      c.Settings().payment_address + std::string(path) + "?" + query.Text(), {kContentType}, Limits());
  if (!response.ok)
    throw std::runtime_error(Gbk("支付服务无应答：") + std::string(path) + " " + response.error);
  return ParsePaymentReply(response.body);
}

std::string TableName(TPDAClient& c, const std::string& code) {
  if (TZuotList* rooms = c.Context().zuots) {
    const int index = rooms->Find(code);
    if (index >= 0) return rooms->Items(index).Name;
  }
  return code;
}

}  // namespace

void SetPaymentLimitsForTesting(const platform::HttpLimits& limits) {
  Limits() = limits;
}

void PrepayRequest(TPDAClient& c) {
  const std::string table = c.Child(2);
  c.SetLogText(Gbk("请求在线支付,") + table);
  const GatewaySettings& s = c.Settings();
  const std::string desk = TableName(c, table);
  const std::string bill = c.Child(3);
  const std::string push = c.Param("pushid");
  const std::string amount = c.Param("addamt");
  XmlNode data = c.ReplyElement();

  PaymentQuery ali;
  ali.Add("pushid", push).Add("shopid", s.ali_shop_id).Add("shopkey", s.ali_shop_key).Add("deskname", desk);
  ali.Add("xiaofid", bill)
      .AddUtf8("goodinfo", GoodInfo(s.local_shopid, s.order_title, amount, LocalTimeNow()));
  const PaymentReply ali_reply = Call(c, "/ipadpay/getaliewm.do", ali);
  if (ali_reply.contains("GoodID")) {
    AddChildText(data, "AliGoodID", ali_reply.at("GoodID"));
    AddChildText(data, "AliURL", ali_reply.contains("URL") ? ali_reply.at("URL") : std::string());
  }

  PaymentQuery wx;
  wx.Add("pushid", push).Add("appid", s.wx_app_id).Add("shopid", s.wx_shop_id).Add("shopkey", s.wx_shop_key);
  wx.Add("deskname", desk).Add("xiaofid", bill);
  wx.AddUtf8("goodinfo", GoodInfo(s.local_shopid, s.order_title, amount, LocalTimeNow()));
  const PaymentReply wx_reply = Call(c, "/ipadpay/getwxewm.do", wx);
  if (wx_reply.contains("GoodID")) {
    AddChildText(data, "WXGoodID", wx_reply.at("GoodID"));
    AddChildText(data, "WXURL", wx_reply.contains("URL") ? wx_reply.at("URL") : std::string());
  }
}

void CheckpayRequest(TPDAClient& c) {
  c.SetLogText(Gbk("等待支付完成,") + c.Child(2));
  std::string status, mode, buyer, order;
  const auto value = [](const PaymentReply& reply, const char* key) {
    return reply.contains(key) ? reply.at(key) : std::string();
  };
  if (const std::string id = c.Param("aligoodid"); !id.empty()) {
    const PaymentReply reply = Call(c, "/ipadpay/alipayfinish.do", PaymentQuery().Add("goodid", id));
    if (reply.contains("res")) {
      if (reply.at("res") == "success") {
        status = "1";
        mode = "AliPay";
        buyer = value(reply, "alibuyer");
        order = value(reply, "aliorderid");
        c.LogText() += Gbk("->已完成->支付宝") + buyer;
      } else {
        status = "0";
      }
    }
  }
  if (const std::string id = c.Param("wxgoodid"); !id.empty()) {
    const PaymentReply reply = Call(c, "/ipadpay/wxpayfinish.do", PaymentQuery().Add("goodid", id));
    if (reply.contains("res") && reply.at("res") == "success") {
      status = "1";
      mode = "WeiXin";
      buyer = value(reply, "wxbuyer");
      order = value(reply, "wxorderid");
      c.LogText() += Gbk("->已完成->微信") + buyer;
    }
  }
  XmlNode data = c.ReplyElement();
  AddChildText(data, "status", status);
  AddChildText(data, "PayMode", mode);
  AddChildText(data, "buyer", buyer);
  AddChildText(data, "oid", order);
}

}  // namespace gateway
