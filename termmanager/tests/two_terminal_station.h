// A program folder with one base station on COM1 and terminals 005 and 006, all simulated, and the manager
// options that run it: the station opens on a simulated line, the text-message server listens on a free
// loopback port, and posts to the owner go nowhere.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/terminal_manager.h"

namespace termmanager::testing {

inline ManagerOptions TwoTerminalStation(const std::filesystem::path& program_folder,
                                         terminal_sim::Station& station) {
  const std::filesystem::path txt = program_folder / "TXT";
  std::filesystem::create_directories(txt);
  shared::WriteExchangeLines(txt / std::filesystem::path("基站.TXT"), {"1 COM1"});
  shared::WriteExchangeLines(txt / std::filesystem::path("点菜机.TXT"), {"005 1", "006 1"});
  station.Add(5);
  station.Add(6);
  ManagerOptions options;
  options.program_folder = program_folder;
  options.msg_serv.address = "127.0.0.1";
  options.msg_serv.port = 0;
  options.open_port = [&station](const std::string&, std::string&) -> std::unique_ptr<platform::SerialLine> {
    return std::make_unique<terminal_sim::StationLine>(station, platform::RealClock());
  };
  options.post = [](platform::Hwnd, std::uint32_t, std::uint64_t, std::int64_t) {
    return platform::PostResult::kPosted;
  };
  return options;
}

}  // namespace termmanager::testing
