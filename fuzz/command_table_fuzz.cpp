// The gateway's real command table on arbitrary requests, against the demo restaurant's tables: envelope,
// every handler's request half, and the reply half on reply lines taken from the input (after a NUL byte).
// The program folder lives in memory (/dev/shm where there is one), so what a handler writes, such as the
// device list after an order, costs no disk.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "demo_data/demo_data.h"
#include "gateway/core/menu/menu_tables.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/xml_doc.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace {

namespace fs = std::filesystem;

fs::path MemoryFolder() {
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "command_table_fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) __builtin_trap();
  return pattern;
}

// Two handhelds the registry knows: a PDA and a phone, both on "today" so their counters run.
std::string DeviceList() {
  const std::string today = gateway::LocalDateText();
  return shared::Utf8ToUtf16le(
      "<?xml version=\"1.0\" encoding=\"GBK\"?><pivorad><data>"
      "<row id=\"1\" uid=\"PDA01\" name=\"P01,0101,w1,pw\" DishCount=\"1\" Date=\"" +
      today +
      "\"/>"
      "<row id=\"2\" uid=\"PHONE02\" prouid=\"x\" name=\"#T02,0102,w2,pw\" DishCount=\"3\" Date=\"" +
      today + "\">5,</row></data></pivorad>");
}

struct Gateway {
  Gateway() : folder(MemoryFolder()) {
    if (!demo_data::WriteDemoRestaurant(shared::ExchangeFolder(folder))) __builtin_trap();
    mobiles = std::make_unique<gateway::TMobileMgr>(gateway::TMobileMgr::DeviceListFile(folder, 0));
    mobiles->LoadBytes(DeviceList());
    tables = std::make_unique<gateway::MenuTables>(shared::ExchangeFolder(folder));
    log = std::make_unique<gateway::DailyLog>(folder, false);
    context.program_folder = folder;
    context.exchange_folder = shared::ExchangeFolder(folder);
    context.mobiles = mobiles.get();
    context.devices = mobiles.get();
    context.events = &events;
    context.log = log.get();
    tables->Attach(context);
    client = std::make_unique<gateway::TPDAClient>(context);
  }
  ~Gateway() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path folder;
  std::unique_ptr<gateway::TMobileMgr> mobiles;
  std::unique_ptr<gateway::MenuTables> tables;
  std::unique_ptr<gateway::DailyLog> log;
  gateway::NullGatewayEvents events;
  gateway::GatewayContext context;
  std::unique_ptr<gateway::TPDAClient> client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Gateway gateway;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view request = input.substr(0, split);
  gateway::TPDAClient& client = *gateway.client;
  // The exchange catches what a handler throws and logs it; the handlers must not do worse.
  try {
    if (!client.ProcessRequest(request)) {
      client.SetReplyLines(split == input.npos ? std::vector<std::string>{}
                                               : shared::ParseExchangeLines(input.substr(split + 1)));
      client.ProcessBackOfficeReply();
    }
    (void)client.ReplyText();
  } catch (const std::exception&) {
  }
  return 0;
}
