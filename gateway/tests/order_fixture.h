// A gateway with a small GBK table folder, one registered handheld and the protocol object, for the table
// and dish handler tests: requests go in as XML, request lines come out as T1.TXT bytes, and canned
// back-office replies come back as parsed XML.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/settings_store.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/xml_doc.h"
#include "gateway/core/services/service_text.h"
#include "gateway/tests/gateway_fixture.h"
#include "gateway/tests/menu_fixture.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/table_file.h"
#include "testsupport/local_time_at.h"

namespace gateway::testing {

inline constexpr const char* kPdaUid = "PDA0001";

class OrderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDayOfMonthForTesting([] { return 16; });
    WriteTables();
    WriteDevice();
    Start();
  }
  void TearDown() override {
    SetDayOfMonthForTesting(nullptr);
    SetLocalTimeForTesting(nullptr);
  }

  // The local time of the service texts stands at 2026-12-17 10:20:31 until TearDown.
  static void FixLocalTime() {
    SetLocalTimeForTesting([] { return testsupport::LocalTimeAt(2026, 12, 17, 10, 20, 31); });
  }

  // Dishes, set meals, rooms, extra units and requirements shared by the tests.
  void WriteTables() {
    folder_.Table("菜品表.TXT",
                  {DishLine({.code = "01001", .name = "宫保鸡丁", .price = "38.00", .unit = "份"}),
                   DishLine({.code = "01002", .name = "鱼香肉丝", .price = "28.00", .unit = "份"}),
                   DishLine({.code = "01003", .name = "清蒸鱼", .price = "68.00", .unit = "斤"}),
                   DishLine({.code = "09001", .name = "商务套餐", .price = "88.00", .unit = "套"})});
    folder_.Table("菜品套餐表.TXT", {Columns({{1, "01"}, {3, "商务套餐"}, {23, "A"}})});
    folder_.Table("菜品套餐内容表.TXT", {Columns({{1, "01"}, {3, "01001"}, {8, "1"}}),
                                         Columns({{1, "01"}, {3, "01002"}, {8, "1"}})});
    folder_.Table("包房名称表.TXT",
                  {Columns({{1, "A01"}, {5, "大厅一"}}), Columns({{1, "0005"}, {5, "五号"}}),
                   Columns({{1, "B02"}, {5, "包房二"}})});
    folder_.Table("多单位.TXT", {Columns({{1, "01003"}, {6, "两"}, {14, "6.80"}})});
    folder_.Table("客户要求表.TXT",
                  {Columns({{1, "101"}, {4, "少辣"}}), Columns({{1, "102"}, {4, "不要葱"}})});
  }

  void WriteDevice() {
    WriteDeviceList(TMobileMgr::DeviceListFile(folder_.path(), 0), DeviceRow(kPdaUid, "P01,5,w1,pw"));
  }

  void Start() {
    gateway_.Open(folder_.path());
    client_ = std::make_unique<TPDAClient>(context_);
  }

  // vyqen.ini section MORLUND with the given lines ("NewAddDish=YES"), UTF-8 here, GBK in the file.
  void Settings(const std::vector<std::string>& lines) {
    std::string text = "[MORLUND]\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    TempFolder::File(folder_.path() / "vyqen.ini", G(text));
    // As the running program does when the file changes.
    RefreshEachUseSettings(context_.settings, ReadGatewaySettings(SettingsFile(folder_.path())));
  }

  // Sends a request (data element children in UTF-8); true when the gateway answered it itself.
  bool Ask(const std::string& cmd, const std::string& data, const std::string& uid = kPdaUid) {
    return client_->ProcessRequest(G(XmlRequest(cmd, data, uid)));
  }

  // The request file as the exchange writes it.
  std::string T1() const { return platform::JoinLinesCrlf(client_->RequestLines()); }

  // The back office answers with these lines (UTF-8).
  void Answer(const std::vector<std::string>& utf8_lines) {
    std::vector<std::string> lines;
    for (const std::string& line : utf8_lines) lines.push_back(G(line));
    client_->SetReplyLines(std::move(lines));
    client_->ProcessBackOfficeReply();
  }

  // The reply's data element, parsed from the finished reply text.
  XmlNode Data() {
    reply_.Parse(client_->ReplyText());
    return reply_.Root().child("data");
  }
  // The error reply's message, empty for a reply that is no error.
  std::string ErrorMessage() {
    XmlNode data = Data();
    if (std::string(data.first_child().text().get()) != "errorflag") return {};
    return shared::GbkToUtf8(data.child("describe").text().get());
  }
  static std::string Text(XmlNode node) { return shared::GbkToUtf8(node.text().get()); }
  static std::string Attr(XmlNode node, const char* name) {
    return shared::GbkToUtf8(node.attribute(name).value());
  }
  std::string LogText() { return shared::GbkToUtf8(client_->LogText()); }

  TempFolder folder_;
  GatewayTestContext gateway_;
  GatewayContext& context_ = gateway_.context;
  std::unique_ptr<TPDAClient> client_;
  XmlDoc reply_;
};

}  // namespace gateway::testing
