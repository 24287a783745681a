// A program folder with the golden GBK tables and a protocol object that serves requests from it.
#pragma once

#include <memory>
#include <pugixml.hpp>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/gateway_fixture.h"
#include "gateway/tests/menu_fixture.h"

namespace gateway::testing {

// Serves both as the uid in a request and as the key for scrambling, so a tablet test must use it
// in both places.
inline const std::string kTabletUid(40, 'T');

// Holds the folder, the gateway and the client of one test. Start has to run before Serve, since
// it creates client_. Dish tables written after Start reach the shared catalogue only through a
// rebuild.
class MenuHandlerTest : public ::testing::Test {
 protected:
  // The tables every query expectation below is written against.
  void WriteGoldenTables() {
    // Dish 01 shares its code with the first set further down, so that set can mark a dish that is
    // already there. Set 02 has no dish line.
    folder_.Table(
        "菜品表.TXT",
        {DishLine({.code = "00001",
                   .name = "宫保鸡丁",
                   .price = "12.50",
                   .unit = "份",
                   .unit2 = "份",
                   .flag = "0",
                   .methods = "001002",
                   .quick = "GBJD"}),
         DishLine({.code = "00002",
                   .category = "02",
                   .name = "啤酒",
                   .price = "8.00",
                   .unit = "瓶",
                   .unit2 = "瓶",
                   .flag = "6"}),
         DishLine({.code = "01", .category = "03", .name = "午餐套餐", .price = "30.00", .unit = "份"})});
    folder_.Table("菜品表扩展.txt", {"[00001]", "Eng=Kung Pao"});
    // 99999 has no line in the dish table, so this menu also names a dish that can't be found.
    folder_.Table("菜谱1.TXT", {"00002", "99999"});
    folder_.Table("菜品套餐表.TXT",
                  {Columns({{1, "01"}, {3, "午餐套餐"}, {23, "S"}}), Columns({{1, "02"}, {3, "晚餐"}})});
    folder_.Table("菜品套餐内容表.TXT", {Columns({{1, "01"}, {3, "00001"}, {8, "1"}, {17, "12.5"}})});
    folder_.Table("包房名称表.TXT", {Columns({{1, "A01"}, {5, "牡丹厅"}, {29, "8"}})});
    folder_.Table("桌台类型表.TXT", {Columns({{1, "01"}, {5, "大厅台"}})});
    // The second user starts at column 6, which leaves the code columns blank.
    folder_.Table("用户表.TXT", {Columns({{1, "001"}, {6, "张三"}, {26, "pw"}, {46, "备注"}, {76, "经理"}}),
                                 Columns({{6, "无号"}})});
    folder_.Table(
        "客户表.TXT",
        {Columns(
            {{1, "C1"}, {6, "李四"}, {26, "长安街1号"}, {66, "13800000000"}, {96, "VIP"}, {116, "常客"}})});
    folder_.Table("菜品类别表.TXT", {Columns({{1, "01"}, {3, "热菜"}}), Columns({{1, "02"}, {3, "酒水"}})});
    folder_.Table("类别菜谱1.TXT", {Columns({{1, "0921"}, {5, "午市"}, {15, "9902"}})});
    folder_.Table("客户要求表.TXT", {Columns({{1, "101"}, {4, "微辣"}})});
    folder_.Table("多单位.TXT", {Columns({{1, "00001"}, {6, "大份"}, {14, "30.00"}})});
    folder_.Table("退菜理由表.TXT", {Columns({{1, "01"}, {3, "太咸"}})});
    folder_.Table("酒店名称.TXT", {G("好味酒家"), "Tel 1"});
    folder_.Table("查询.TXT", {Columns({{1, "营业额"}, {13, "p1"}, {23, "p2"}, {33, "http://x/a b"}})});
    folder_.Table("菜谱表.TXT", {Columns({{1, "00001"}, {6, "午市菜谱"}})});
  }

  void Start() {
    gateway_.Open(folder_.path());
    client_ = std::make_unique<TPDAClient>(context_);
  }

  static std::string Request(std::string_view cmd, std::string_view data, std::string_view uid = "u1",
                             std::string_view dev = "pda", std::string_view encoding = "GB2312") {
    return XmlRequest(cmd, data, uid, dev, encoding);
  }

  // The reply of a PDA request, parsed.
  pugi::xml_node Serve(const std::string& request) {
    EXPECT_TRUE(client_->ProcessRequest(request));
    reply_text_ = client_->ReplyText();
    // Declaring the buffer as UTF-8 makes pugixml keep the bytes as they are. Text of a GBK reply
    // therefore stays GBK in the tree and has to be converted before it is compared.
    EXPECT_TRUE(
        reply_.load_buffer(reply_text_.data(), reply_text_.size(), pugi::parse_default, pugi::encoding_utf8));
    // The node belongs to reply_, which the next call loads afresh, so read it before serving
    // another request. If the element is missing the node is null, and Describe gives an empty
    // list for it.
    return reply_.document_element().child("data");
  }

  // Elements of `data` after the `table` element as "name{attr=value,...}text", converted to UTF-8.
  static std::vector<std::string> Describe(pugi::xml_node data, bool utf8 = false) {
    // A row with code T1, an empty stat and the text 九折 becomes "row{code=T1,stat=}九折". Child
    // elements are not descended into.
    std::vector<std::string> out;
    for (pugi::xml_node e : data.children()) {
      if (std::string_view(e.name()) == "table") continue;
      std::string text = std::string(e.name()) + "{";
      bool first = true;
      for (pugi::xml_attribute a : e.attributes()) {
        text += (first ? "" : ",") + std::string(a.name()) + "=" + a.value();
        first = false;
      }
      text += "}" + std::string(e.text().get());
      // Pass true for a reply that is already UTF-8, as a second conversion would garble it.
      out.push_back(utf8 ? text : shared::GbkToUtf8(text));
    }
    return out;
  }

  TempFolder folder_;
  GatewayTestContext gateway_;
  // Refers into gateway_ and so must be declared after it. client_ comes later still and is
  // destroyed before the context it was given.
  GatewayContext& context_ = gateway_.context;
  std::unique_ptr<TPDAClient> client_;
  std::string reply_text_;
  pugi::xml_document reply_;
};

}  // namespace gateway::testing
