// Ports and window events that take everything and keep nothing: a bridge core with no one around it,
// for benchmarks and fuzzers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bridge/core/bridge.h"

namespace bridge {

class NullPorts : public StationPorts {
 public:
  bool Open(int, const std::string&) override { return true; }
  void Close(int) override {}
  bool IsOpen(int) const override { return true; }
  void SetDtr(int, bool) override {}
  void Write(int, std::span<const std::uint8_t>) override {}
};

class NullEvents : public BridgeEvents {
 public:
  void MonitorLine(const std::string&) override {}
  void MonitorCleared() override {}
  void ShowMessage(const std::string&, MessageKind) override {}
  void ShowPage(Page) override {}
  void ButtonsChanged() override {}
  void StationsChanged() override {}
  void RowsChanged() override {}
  void DownloadStatusChanged() override {}
  void ShowRequested() override {}
  void CloseRequested() override {}
  void EndRequested() override {}
};

}  // namespace bridge
