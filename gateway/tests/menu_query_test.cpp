/*
 * Sends query requests through a client over a temporary folder of table files and compares the
 * reply, flattened by Describe() to one string per element, with the expected strings. A test
 * writes its files first, then calls Start(), then Serve(); those that change a file after Start()
 * check when the tables are read again. The parameterised test covers the tables one by one. The
 * others cover missing lists, shop settings, logs, a ready-made reply and the scrambled tablet
 * form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway/tests/menu_handler_fixture.h"
#include "platform/files.h"

namespace gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::G;
using testing::MenuHandlerTest;

// One query and its whole answer. An empty param1 means the request carries no such attribute, and
// an empty elements list means that nothing but the table name comes back. The views point at
// string literals, so they stay valid for the whole run.
struct QueryCase {
  std::string_view table;
  std::string_view param1;
  std::vector<std::string> elements;
};

// Describe() puts commas between attributes without escaping those inside values: f11 here is
// "001,002" and f13 is a single comma. Attributes without a value can be missing altogether, as
// f10 and f16 are in the rows below, which differs from an empty one such as f5.
const std::string kRow1 =
    "row{f1=00001,f2=00001,f3=GBJD,f4=宫保鸡丁,f5=,f6=份,f7=12.5,f8=0901,f9=0,f10=1,f11=001,002,f12=0,f13=,,"
    "f16=Kung "
    "Pao}";
const std::string kRow2 = "row{f1=00002,f2=00002,f3=,f4=啤酒,f5=,f6=瓶,f7=8,f8=0902,f9=1,f11=,f12=24,f13=}";
const std::string kRowSet = "row{f1=01,f2=01,f3=,f4=午餐套餐,f5=,f6=份,f7=30,f8=0903,f9=0,f11=,f12=257,f13=}";
const std::string kRowOpen = "row{f1=199999,f2=199999,f3=,f4=★,f5=,f6=,f7=0,f8=,f9=1,f11=,f12=18,f13=}";
// Set 02 has no dish in the dish table: the set-meal pass makes one.
const std::string kRowMadeSet = "row{f1=02,f2=02,f3=,f4=晚餐,f5=,f6=,f7=0,f8=,f9=1,f11=,f12=17,f13=}";

// The fixture is already a test class, so only the parameter interface is added to it.
class QueryTableTest : public MenuHandlerTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTableTest, AnswersFromTheGoldenTables) {
  const QueryCase& c = GetParam();
  WriteGoldenTables();
  Start();
  // With param1 "1" the request element becomes <t param1="1">; with none the attribute is left
  // out, not sent empty.
  std::string param = c.param1.empty() ? "" : " param1=\"" + std::string(c.param1) + "\"";
  auto data = Serve(Request("query", "<t" + param + ">" + std::string(c.table) + "</t>"));
  // The name comes back in the spelling of the request, "CAIP" as "CAIP", and also for a table
  // that does not exist.
  EXPECT_EQ(std::string(data.child("table").text().get()), c.table);
  // Order and number of the elements count too, so an extra row fails the case.
  EXPECT_THAT(Describe(data), ElementsAreArray(c.elements));
}

// Spelling matters for some names: "CAIP" is answered like "caip", but "Zuot" gets no records
// where "zuot" gets one. A param1 of "7" or with a relative path gives the same rows as no param1.
// For "1" the dish list shrinks to kRow2 and kRowOpen; kRowMadeSet is left out although its f9 is
// 1 as well, so f9 alone does not decide.
INSTANTIATE_TEST_SUITE_P(
    Tables, QueryTableTest,
    ::testing::Values(
        QueryCase{"caip", "", {kRow1, kRow2, kRowSet, kRowOpen, kRowMadeSet}},
        QueryCase{"CAIP", "1", {kRow2, kRowOpen}},
        QueryCase{"caip", "7", {kRow1, kRow2, kRowSet, kRowOpen, kRowMadeSet}},
        QueryCase{"caip", "../菜谱1", {kRow1, kRow2, kRowSet, kRowOpen, kRowMadeSet}},
        QueryCase{"zuot", "", {"record{f1=A01,f2=牡丹厅,f3=01,f4=,f5=,f6=8}"}}, QueryCase{"Zuot", "", {}},
        QueryCase{"zuotlx", "", {"record{f1=01,f2=大厅台,f3=}"}},
        QueryCase{"stCategory",
                  "",
                  {"record{f1=0901,f2=热菜,f3=0901,f4=0}", "record{f1=0902,f2=酒水,f3=0902,f4=1}"}},
        QueryCase{"stCategory", "1", {"record{f1=0921,f2=午市,f3=9902,f4=0}"}},
        QueryCase{"stCategory",
                  "../txt/1",
                  {"record{f1=0901,f2=热菜,f3=0901,f4=0}", "record{f1=0902,f2=酒水,f3=0902,f4=1}"}},
        QueryCase{"yonghxx", "", {"record{f1=001,f2=张三,f3=pw,f4=经理,f5=备注}"}},
        QueryCase{"kehu", "", {"record{f1=C1,f2=李四,f3=长安街1号,f4=13800000000,f5=VIP,f6=常客}"}},
        QueryCase{"kouw", "", {"record{f1=101,f2=微辣,f3=0}"}},
        QueryCase{"ssdept", "", {"record{f1=01,f2=餐厅}"}},
        QueryCase{"stUnits", "", {"record{f1=,f2=大份,f3=00001,f4=30.00}"}},
        // The placeholder of set 02 (no contents) is left out.
        QueryCase{"stBom", "", {"record{f1=01,f2=00001,f3=1,f4=1,f5=0,f6=,f7=12.5}"}},
        QueryCase{"TuiDYY", "", {"record{f1=01,f2=太咸,f3=}"}}, QueryCase{"nosuch", "", {}}));

// A context without the catalogue and lookup lists (a runner that attached none): the tables that read them
// get the error reply, the tables read straight from files still answer.
TEST_F(MenuHandlerTest, TablesWithoutTheirListsAnswerWithAnError) {
  WriteGoldenTables();
  context_.program_folder = folder_.path();
  context_.exchange_folder = folder_.txt();
  // Made by hand in place of Start(), from a context in which just the two folders have been set.
  client_ = std::make_unique<TPDAClient>(context_);
  for (std::string_view table :
       {"caip", "zuot", "stCategory", "kouw", "ssdept", "stUnits", "stBom", "tuidyy"}) {
    auto data = Serve(Request("query", "<t>" + std::string(table) + "</t>"));
    EXPECT_EQ(std::string(data.child("error").text().get()), "errorflag") << table;
    EXPECT_EQ(std::string(data.child("successful").text().get()), "0") << table;
  }
  EXPECT_THAT(Describe(Serve(Request("query", "<t>zuotlx</t>"))), ElementsAre("record{f1=01,f2=大厅台,f3=}"));
  // The same thirteen elements that ShopSettingsAndMenus spells out.
  EXPECT_EQ(Describe(Serve(Request("query", "<t>caipu</t>"))).size(), 13u);
  // Without a catalogue to fill, the rebuild reports failure through its result.
  EXPECT_FALSE(RebuildCatalogue(context_));
}

TEST_F(MenuHandlerTest, ShopSettingsAndMenus) {
  WriteGoldenTables();
  testing::TempFolder::File(folder_.path() / "vyqen.ini",
                            "[MORLUND]\r\nBillTimeOut=20\r\nSelfOrderDish=1\r\n");
  Start();
  auto data = Serve(Request("query", "<t>caipu</t>"));
  // BillTimeOut=20 is answered as 1200, which is 20 times 60, and SelfOrderDish=1 as 2. The
  // settings in the ini file must be written before Start().
  EXPECT_THAT(Describe(data),
              ElementsAre("deskid{}", "user{}", "pass{}", "idle{}60", "billtime{}1200", "SelfOrderDish{}2",
                          "showdetailprice{}YES", "enabledecimalqty{}NO", "ShopPhoneNum{}", "WeiXinUrl{}",
                          "ShopName{}好味酒家\nTel 1\n", "htmcx{p1=p1,p2=p2,url=http://x/a b}营业额",
                          "caipu{id=00001,name=午市菜谱}00001午市菜谱"));
  // Parsing XML turns CR LF into a single LF, so the parsed value above cannot show which line end
  // was sent. The raw reply text can.
  EXPECT_THAT(reply_text_, ::testing::HasSubstr("Tel 1\r\n</ShopName>"));
}

TEST_F(MenuHandlerTest, LogTextAndDebugLog) {
  WriteGoldenTables();
  Start();
  Serve(Request("query", "<t>ssdept</t>"));
  EXPECT_EQ(client_->LogText(), G("初始化,ssdept同步数据[ssdept]完成!"));
  // A request without a txt element must not create the debug log; the next one, which has it,
  // does.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "vydebug.log"));
  Serve(Request("query", "<t>ssdept</t><txt>" + G("同步") + "</txt>"));
  auto log = platform::ReadWholeFile(folder_.path() / "vydebug.log");
  ASSERT_TRUE(log);
  EXPECT_THAT(*log, ::testing::EndsWith(" " + G("同步") + "\r\n"));
  // The two characters take 4 bytes in GBK (in UTF-8 it would be 6), so the file is 26 bytes long.
  // The exact size also proves that it holds one entry only.
  EXPECT_EQ(log->size(), 19 + 1 + 4 + 2);  // "yyyy-mm-dd hh:nn:ss " + text + CR LF
}

TEST_F(MenuHandlerTest, ReadyMadeDishListIsSentInstead) {
  WriteGoldenTables();
  // Dish X is in none of the golden rows, so it can reach the reply only from this file.
  testing::TempFolder::File(
      folder_.txt() / "caip.dat",
      "<?xml version=\"1.0\" encoding=\"GB2312\"?><pivorad ack=\"0\" cmd=\"query\"><data>"
      "<table>caip</table><row f1=\"X\"/></data></pivorad>");
  Start();
  auto data = Serve(Request("query", "<t>caip</t>"));
  EXPECT_THAT(Describe(data), ElementsAre("row{f1=X}"));
  EXPECT_EQ(client_->LogText(), "=");
}

TEST_F(MenuHandlerTest, TabletReplyIsScrambledBase64OfUtf8) {
  WriteGoldenTables();
  Start();
  // A tablet sends even the command name scrambled with its own uid and then Base64 encoded; the
  // reply is undone below in the reverse order with the same uid.
  std::string cmd = Base64Encode(client_->ScrambleText("query", testing::kTabletUid));
  ASSERT_TRUE(client_->ProcessRequest(Request(cmd, "<t>ssdept</t>", testing::kTabletUid, "ipad")));
  std::string text = client_->ReplyText();
  ASSERT_THAT(text, ::testing::EndsWith("</pivorad>"));
  // The closing tag follows the Base64 text in the clear. Its 10 characters must come off before
  // decoding.
  std::string xml =
      client_->UnscrambleText(Base64Decode(text.substr(0, text.size() - 10)), testing::kTabletUid);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  EXPECT_THAT(Describe(doc.document_element().child("data"), true), ElementsAre("record{f1=01,f2=餐厅}"));
}

TEST_F(MenuHandlerTest, DishQueryPicksUpAChangedTable) {
  WriteGoldenTables();
  Start();
  // The golden table has a dish for set 01 (kRowSet) but this one has not, so both sets now get a
  // made dish: 1 new + 1 open-price + 2 made = 4 rows.
  folder_.Table("菜品表.TXT", {testing::DishLine({.code = "00009", .name = "新菜"})});
  auto data = Serve(Request("query", "<t>caip</t>"));
  auto rows = Describe(data);
  ASSERT_EQ(rows.size(), 4u);  // the new dish, the open-price dish and the two made set dishes
  EXPECT_THAT(rows[0], ::testing::StartsWith("row{f1=00009,"));
}

TEST_F(MenuHandlerTest, DishQueryReadsTheTablesAgainOnlyWhenAFileChanged) {
  WriteGoldenTables();
  Start();
  const auto rows = Describe(Serve(Request("query", "<t>caip</t>")));
  namespace fs = std::filesystem;
  const fs::path table = folder_.txt() / "菜品表.TXT";
  const auto time = fs::last_write_time(table);
  std::string bytes = *platform::ReadWholeFile(table);
  bytes[0] = bytes[0] == '9' ? '8' : '9';  // another dish code, the same size
  // Rewritten in place with its old time: to the query it is the table it read, so it is not read again.
  folder_.File(table, bytes);
  // Must come after the write, which gives the file a new time.
  fs::last_write_time(table, time);
  EXPECT_EQ(Describe(Serve(Request("query", "<t>caip</t>"))), rows);
  // Replaced whole (another file, even at the same size and time): read at the next query.
  ASSERT_TRUE(platform::WriteFileAtomic(table, bytes));
  // With size and time equal again, the replaced file itself is the only sign of a change.
  fs::last_write_time(table, time);
  EXPECT_NE(Describe(Serve(Request("query", "<t>caip</t>"))), rows);
}

}  // namespace
}  // namespace gateway
