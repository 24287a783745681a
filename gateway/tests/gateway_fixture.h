// The test builders every gateway test shares: XML requests as handhelds send them, device lists as the
// gateway keeps them, and a gateway context wired to a device registry, the menu tables, a daily log and an
// event sink.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/sibling_program.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway::testing {

// A request envelope around `body` (the root element's content), as given (no conversion); `extra` holds
// further attributes of the root (" lantype=\"1\"").
inline std::string XmlEnvelope(std::string_view cmd, std::string_view uid, std::string_view body,
                               std::string_view dev = "pda", std::string_view encoding = "GBK",
                               std::string_view extra = {}) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?><pivorad UID=\"" +
         std::string(uid) + "\" cmd=\"" + std::string(cmd) + "\" seq=\"1\" dev=\"" + std::string(dev) + "\"" +
         std::string(extra) + ">" + std::string(body) + "</pivorad>";
}

// A request with `data` inside its data element.
inline std::string XmlRequest(std::string_view cmd, std::string_view data, std::string_view uid,
                              std::string_view dev = "pda", std::string_view encoding = "GBK",
                              std::string_view extra = {}) {
  return XmlEnvelope(cmd, uid, "<data>" + std::string(data) + "</data>", dev, encoding, extra);
}

// One row of the device list; `setting` is "name,table,user,password". Empty `date`: today.
inline std::string DeviceRow(std::string_view uid, std::string_view setting, int dish_count = 1,
                             std::string_view date = {}, std::string_view gaps = {}) {
  const std::string day = date.empty() ? LocalDateText() : std::string(date);
  return "<row id=\"1\" uid=\"" + std::string(uid) + "\" name=\"" + std::string(setting) + "\" DishCount=\"" +
         std::to_string(dish_count) + "\" Date=\"" + day + "\"" +
         (gaps.empty() ? "/>" : ">" + std::string(gaps) + "</row>");
}

// Rows (UTF-8) written as the gateway keeps the device list: UTF-16LE without a mark, declared GBK.
inline void WriteDeviceList(const std::filesystem::path& file, std::string_view rows) {
  ASSERT_TRUE(platform::WriteFileAtomic(
      file, shared::Utf8ToUtf16le("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<pivorad><data>" +
                                  std::string(rows) + "</data></pivorad>\n")));
}

// A gateway context; Open wires it over a program folder with its TXT folder: the device registry loaded
// from the device list of account 0, the menu tables (when asked for), a daily log, the look for Harbelt.exe
// (a test that adds or removes it calls harbelt->Refresh(), as the program's tick would), and `events` (or
// none).
class GatewayTestContext {
 public:
  void Open(const std::filesystem::path& program_folder, bool menu_tables = true,
            GatewayEvents* events = nullptr) {
    mobiles = std::make_unique<TMobileMgr>(TMobileMgr::DeviceListFile(program_folder, 0));
    log = std::make_unique<DailyLog>(program_folder, false);
    mobiles->Load();
    context.program_folder = program_folder;
    context.exchange_folder = platform::ResolveNoCase(program_folder, "TXT");
    context.mobiles = mobiles.get();
    context.devices = mobiles.get();
    context.events = events ? events : &null_events;
    context.log = log.get();
    harbelt = std::make_unique<SiblingProgram>(program_folder, kHarbelt);
    context.harbelt = harbelt.get();
    if (menu_tables) {
      tables = std::make_unique<MenuTables>(context.exchange_folder);
      tables->Attach(context);
    }
  }

  std::unique_ptr<TMobileMgr> mobiles;
  std::unique_ptr<MenuTables> tables;
  std::unique_ptr<DailyLog> log;
  std::unique_ptr<SiblingProgram> harbelt;
  NullGatewayEvents null_events;
  GatewayContext context;
};

}  // namespace gateway::testing
