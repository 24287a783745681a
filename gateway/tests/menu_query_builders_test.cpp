// The table queries write their rows as text; the reply must stay byte for byte what the reply document
// gives for the same rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_data/demo_data.h"
#include "gateway/core/request_path/back_office_exchange.h"
#include "gateway/core/request_path/reply_body.h"
#include "gateway/tests/menu_handler_fixture.h"
#include "platform/files.h"

namespace gateway {
namespace {

using testing::Columns;
using testing::DishLine;
using testing::G;
using testing::kTabletUid;
using testing::MenuHandlerTest;

// Attributes are a vector of pairs because their order is part of the bytes compared; a map would
// sort them.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
};

// Makes the same calls whichever way the body works, so a difference in the result comes from the
// body itself. Attributes go between Open and Close, and the text is handed over last.
void Write(ReplyBody& body, const std::vector<Element>& elements) {
  for (const Element& e : elements) {
    body.Open(e.name);
    for (const auto& [name, value] : e.attributes) body.Attribute(name, value);
    body.Close(e.text);
  }
}

// The serialised reply with `elements` after `before` (built in the document), both ways.
std::pair<std::string, std::string> BothWays(const std::vector<Element>& elements, bool before) {
  // With in_document set, the rows become nodes under data before it is serialised, and
  // body.Text() must add nothing or they would appear twice. Otherwise the document is serialised
  // without rows, split, and the text put in between. The `before` element tries a data element
  // that already has a child as well as an empty one.
  auto build = [&](bool in_document) {
    XmlDoc doc;
    XmlNode data = doc.Create("GBK", "pivorad").append_child("data");
    if (before) AddChildText(data, "table", "t");
    ReplyBody body;
    if (in_document) body.AppendTo(data);
    Write(body, elements);
    const ReplyEnvelope envelope = SplitForBody(doc.Serialize());
    return envelope.head + body.Text() + envelope.tail;
  };
  return {build(false), build(true)};
}

TEST(ReplyBodyTest, WritesEveryByteAsTheDocumentDoes) {
  std::vector<Element> elements;
  // Each byte stands at both ends of the value, where blanks and escapes are easiest to get wrong.
  // From 0x81 to 0xFE the first byte and the x read as one GBK character, and the last byte is
  // left without a partner. Zero is left to the edge cases, as it ends a C string.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string value =
        std::string(1, static_cast<char>(byte)) + "x" + std::string(1, static_cast<char>(byte));
    elements.push_back({"row", {{"f1", value}, {"f2", ""}}, value});
  }
  for (bool before : {false, true}) {
    const auto [text, document] = BothWays(elements, before);
    EXPECT_EQ(text, document);
  }
}

TEST(ReplyBodyTest, EdgeElements) {
  // The explicit lengths keep the zero bytes in: "cut\0here" has 3 + 1 + 4 = 8 bytes, and without
  // the 8 the string would end after cut.
  const std::vector<std::vector<Element>> cases = {
      {},
      {{"row", {}, ""}},
      {{"deskid", {}, ""}, {"user", {}, "u"}},
      {{"ShopName", {}, G("好味酒家") + "\r\nTel 1\r\n"}},
      {{"htmcx", {{"p1", "a&b"}, {"url", "http://x/?a=1&b=<2>\"'"}}, "q  "}},
      {{"row", {{"f1", std::string("cut\0here", 8)}}, std::string("\0gone", 5)}},
      {{"row", {{"f4", G("宫保鸡丁") + "\x01\t"}}, "   "}},
  };
  for (const auto& elements : cases) {
    for (bool before : {false, true}) {
      const auto [text, document] = BothWays(elements, before);
      EXPECT_EQ(text, document);
    }
  }
}

// CaseName uses these values as indexes into its list of names, so both must keep the same order.
enum class Tables { kDemo, kGolden, kEdge, kEmpty };

// An empty param1 means that the request has no such attribute at all.
struct BuilderCase {
  Tables tables;
  std::string table;
  std::string param1;
};

class QueryBuildersTest : public MenuHandlerTest, public ::testing::WithParamInterface<BuilderCase> {
 protected:
  void WriteTables(Tables tables) {
    switch (tables) {
      case Tables::kDemo:
        ASSERT_TRUE(demo_data::WriteDemoRestaurant(folder_.txt()));
        break;
      case Tables::kGolden:
        WriteGoldenTables();
        break;
      case Tables::kEdge:
        WriteEdgeTables();
        break;
      case Tables::kEmpty:
        // The table files exist but have no lines, which is a different case from missing files.
        for (const std::string& name : demo_data::DemoTableFiles()) folder_.Table(name, {});
        break;
    }
  }

  // Texts the serialiser escapes, control bytes, GBK, blanks before a closing tag, a zero byte.
  void WriteEdgeTables() {
    // The five characters for which XML has predefined entities, after a plain letter.
    const std::string odd = "A&<>\"'";
    // The third dish is joined by hand because a view made from a plain literal would stop at the
    // zero byte. The code fills columns 1-5, the category 6-7 and the name 8-15, and 80 blanks
    // take the line to column 95, leaving price and unit blank.
    folder_.Table(
        "菜品表.TXT",
        {DishLine({.code = "00001",
                   .name = "鱼&<香>\"肉'",
                   .price = "12.50",
                   .unit = "例",
                   .unit2 = "例",
                   .flag = "9",
                   .methods = "001002003",
                   .quick = "A<B"}),
         DishLine({.code = "00002", .name = "tab\there", .price = "x", .unit = "斤", .unit2 = "两"}),
         std::string("00003", 5) + "01" + std::string("nul\0name", 8) + std::string(80, ' ')});
    folder_.Table("菜品表扩展.txt", {"[00001]", "Eng=Fish & <Pork>", "memo=\"hot\" & sour"});
    folder_.Table("包房名称表.TXT", {Columns({{1, "A&1"}, {5, "牡丹<厅>"}, {29, "8"}})});
    folder_.Table("桌台类型表.TXT", {Columns({{1, "0\x01"}, {5, odd}})});
    folder_.Table("用户表.TXT", {Columns({{1, "001"}, {6, odd}, {26, "p\"w"}, {46, "<&>"}, {76, "\x1f"}})});
    folder_.Table("客户表.TXT", {Columns({{1, "C1"}, {6, odd}, {116, "常客&\"VIP\""}})});
    folder_.Table("菜品类别表.TXT", {Columns({{1, "01"}, {3, "热&菜"}})});
    folder_.Table("客户要求表.TXT", {Columns({{1, "101"}, {4, "<微辣>"}})});
    folder_.Table("多单位.TXT", {Columns({{1, "00001"}, {6, "大\"份"}, {14, "30.00"}})});
    folder_.Table("退菜理由表.TXT", {Columns({{1, "01"}, {3, "太咸&"}})});
    folder_.Table("酒店名称.TXT", {G("好味&酒家 "), "Tel <1>   ", ""});
    folder_.Table("查询.TXT",
                  {Columns({{1, "营业额&"}, {13, "p<1"}, {23, "p\"2"}, {33, "http://x/?a=1&b=2"}})});
    folder_.Table("菜谱表.TXT", {Columns({{1, "00001"}, {6, "午<市>菜谱"}})});
    context_.settings.scale_mid = "1";
  }

  // The reply to `request` as the peer gets it in `mode`, rows written as text or built in the document.
  std::string Reply(const std::string& request, TextMode mode, bool in_document) {
    // Both ways get a new client on the same context, so no state in a client carries over from
    // one reply to the next. The way of building rows is chosen before the request is handled.
    TPDAClient client(context_);
    client.BuildRowsInDocument(in_document);
    BackOfficeExchange exchange(context_, client);
    std::string log_line;
    return exchange.ExchangeWithBackOffice(request, "127.0.0.1", mode, log_line);
  }
};

TEST_P(QueryBuildersTest, TextRowsAreTheDocumentsBytes) {
  const BuilderCase& c = GetParam();
  // The tables have to be on disk before Start opens the gateway on the folder.
  WriteTables(c.tables);
  Start();
  // With param1 set to 1 the body reads <t param1="1">CAIP</t>.
  const std::string param = c.param1.empty() ? "" : " param1=\"" + c.param1 + "\"";
  const std::string data = "<t" + param + ">" + c.table + "</t>";
  const std::string tablet_cmd = Base64Encode(client_->ScrambleText("query", kTabletUid));
  // Covers a PDA in both encodings and a tablet with a scrambled command. With two text modes that
  // makes six comparisons for each case.
  for (const std::string& request :
       {Request("query", data, "u1", "pda", "GB2312"), Request("query", data, "u1", "pda", "UTF-8"),
        Request(tablet_cmd, data, kTabletUid, "ipad")}) {
    for (TextMode mode : {TextMode::kAnsi, TextMode::kUtf16}) {
      const std::string text = Reply(request, mode, false);
      // Two empty replies would be equal and prove nothing, so the first one must have content.
      ASSERT_FALSE(text.empty()) << request;
      EXPECT_EQ(text, Reply(request, mode, true)) << request;
    }
  }
}

// Each table set gets 13 plain queries and two with param1, 15 in all, or 60 over the four sets.
// nosuch checks that an unknown table also gives the same bytes both ways.
std::vector<BuilderCase> AllTables() {
  std::vector<BuilderCase> cases;
  for (Tables tables : {Tables::kDemo, Tables::kGolden, Tables::kEdge, Tables::kEmpty}) {
    for (const char* table : {"caip", "zuot", "zuotlx", "stCategory", "yonghxx", "kehu", "caipu", "kouw",
                              "ssdept", "stUnits", "stBom", "tuidyy", "nosuch"}) {
      cases.push_back({tables, table, ""});
    }
    cases.push_back({tables, "CAIP", "1"});
    cases.push_back({tables, "stCategory", "1"});
  }
  return cases;
}

// GoogleTest needs a unique name for each case. Without the suffix, stCategory with and without
// param1 would both be Golden_stCategory; with it the second is Golden_stCategory_menu1.
std::string CaseName(const ::testing::TestParamInfo<BuilderCase>& info) {
  static constexpr const char* kTables[] = {"Demo", "Golden", "Edge", "Empty"};
  return std::string(kTables[static_cast<int>(info.param.tables)]) + "_" + info.param.table +
         (info.param.param1.empty() ? "" : "_menu" + info.param.param1);
}

INSTANTIATE_TEST_SUITE_P(AllTables, QueryBuildersTest, ::testing::ValuesIn(AllTables()), CaseName);

}  // namespace
}  // namespace gateway
