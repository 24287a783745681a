// Member cards and guests at the table, through the back office: reading a card, settling a bill with
// cards, and a guest's login with a telephone number.
#include "gateway/core/orders/back_office_command.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/services/service_text.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

using enum FieldKind;

// Looks through the whole reply, so a failure word on a later line counts too.
bool ReportsFailure(const TPDAClient& c) {
  return GbkContainsAny(WholeReply(c), {"失败", "错误"});
}

// `from` counts from 1: Cols(line, 16, 9) reads columns 16 to 24.
std::string Cols(const std::string& line, int from, int width) {
  return shared::TableLine(line).Field({from, width});
}

}  // namespace

// Two lines go out: table, card number and user, then the password alone. The log text passed
// along names the table and the card but not the password.
void CardxiaofRequest(TPDAClient& c) {
  const std::string card = c.Param("cardid");
  SendLines(c, "ZTDK", Gbk("桌台:") + c.Child(2) + Gbk("  读卡:") + card,
            [&](std::vector<std::string>& lines) {
              lines.push_back(Pad(c.Child(2), 8) + Pad(card, 15, kNumber) + Pad(c.Uid(), 8));
              lines.push_back(Pad(c.Param("pass"), 0, kWhole));
            });
}

void CardxiaofReply(TPDAClient& c) {
  const std::string line2 = c.ReplyLine(2);
  const int status = !line2.empty() && line2[0] >= '0' && line2[0] <= '9' ? line2[0] - '0' : 0;
  if (status >= 1 && status <= 3) {
    const std::string message = line2.size() > 2 ? line2.substr(2) : std::string();
    c.LogText() += message;
    c.SetErrorReply(shared::Trimmed(message));
    return;
  }
  if (ReportsFailure(c) || c.ReplyLines().size() < 4) {
    c.SetLogText(ReplyLinesFrom2(c));
    c.SetErrorReply(c.LogText());
    return;
  }
  const std::string line3 = c.ReplyLine(3);
  const std::string line4 = c.ReplyLine(4);
  XmlNode data = c.ReplyElement();
  XmlNode card = AddChildText(data, "card", "");
  SetAttribute(card, "id", c.Param("cardid"));
  SetAttribute(card, "cardtype", "1");
  SetAttribute(card, "jine", Cols(line4, 16, 9));
  SetAttribute(card, "bonus", "0");
  SetAttribute(card, "type", Cols(line4, 25, 10));
  SetAttribute(card, "cust", Cols(line4, 35, 20));
  SetAttribute(card, "aid", "");
  XmlNode jies = AddChildText(data, "jies", "");
  SetAttribute(jies, "xiaofid", c.Child(3));
  SetAttribute(jies, "amt", Cols(line3, 9, 9));
  SetAttribute(jies, "rbt", "");
  SetAttribute(jies, "rbtamt", Cols(line3, 18, 9));
  SetAttribute(jies, "jine", Cols(line3, 27, 9));
  c.LogText() += Gbk("余额:") + Cols(line4, 16, 9);
  // Only 0 and 4 to 9 can arrive here, since 1 to 3 have returned above.
  AddChildText(data, "stat", std::to_string(status));
  // The table is sent back only when the request named none.
  if (c.Child(2).empty()) AddChildText(data, "deskid", Cols(line3, 1, 8));
}

// The first line names table and user; then comes one line per card found below the sixth element
// of the data node. Without that element the loop has nothing to visit and only the first line is
// added.
void JiesRequest(TPDAClient& c) {
  std::string log = Gbk("结账:") + c.Child(3);
  SendLines(c, "DKJZ", "", [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(c.Child(2), 8) + Pad(c.Uid(), 8));
    for (XmlNode card : ChildNode(c.DataNode(), 6).children()) {
      // Blanks and comments between the cards are nodes too and must not become payment lines.
      if (card.type() != pugi::node_element) continue;
      const std::string amount = AttrText(card, "fk");
      lines.push_back(Pad(AttrText(card, "uid"), 8) + Pad(amount, 9, kNumber) +
                      Pad(AttrText(card, "cardid"), 15, kNumber));
      log += Gbk(" 刷卡:") + amount;
    }
  });
  // The amounts are collected while SendLines runs the builder, so the log text can be set only
  // afterwards. Cards paying 50 and 30 add " 刷卡:50 刷卡:30".
  if (!c.RequestLines().empty()) c.SetLogText(log);
}

void JiesReply(TPDAClient& c) {
  const std::string lines = ReplyLinesFrom2(c);
  c.LogText() += lines;
  if (ReportsFailure(c)) {
    // The error carries the whole log text, including what stood there before these lines were
    // appended.
    c.SetErrorReply(c.LogText());
    return;
  }
  AddChildText(c.ReplyElement(), "html", lines);
}

void PhonenumberRequest(TPDAClient& c) {
  const std::string number = c.Param("number");
  SendLines(c, "ZTSJ", Gbk("手机登录[") + number + "]", [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(c.Child(2), 8) + Pad(number, 12) + Pad(c.Uid(), 8));
  });
}

void PhonenumberReply(TPDAClient& c) {
  const std::string line2 = c.ReplyLine(2);
  if (!line2.starts_with('1')) {
    c.LogText() += ReplyLinesFrom2(c);
    c.SetErrorReply(c.LogText());
    return;
  }
  XmlNode data = c.ReplyElement();
  XmlNode desk = AddChildText(data, "desk", Cols(line2, 3, 8));
  SetAttribute(desk, "rens", Cols(line2, 11, 2));
  SetAttribute(desk, "waiter", c.Child(1));
  SetAttribute(desk, "bill", "");
  SetAttribute(desk, "state", "6");
  const std::vector<std::string>& reply = c.ReplyLines();
  for (std::size_t i = 2; i < reply.size(); ++i) AddDishLineRow(data, reply[i], std::to_string(i));
  c.LogText() += Gbk("登录桌台");
}

}  // namespace gateway
