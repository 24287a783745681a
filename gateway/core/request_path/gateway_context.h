// What the protocol object, the connection server and the exchange reach their collaborators through.
// The program (window or headless runner) fills one GatewayContext at start; it outlives every request.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "gateway/core/program/gateway_settings.h"

namespace gateway {

class TMobileMgr;  // device registry (core/mobile_mgr.h)
class TMenuList;   // dish catalogue
class TDeptList;   // lookup lists
class TCategoryList;
class TCanbList;
class TZuotList;
class TUnitList;
class TStoreList;
class TKouwMgr;        // customer requirements (core/kouw_mgr.h)
class DailyLog;        // core/daily_log.h
class SiblingProgram;  // core/program/sibling_program.h

// What the request path needs of the device registry; TMobileMgr implements it. Called under the request
// lock only.
class DeviceDirectory {
 public:
  virtual ~DeviceDirectory() = default;
  // Item 1 of the device's setting text; empty when the uid is unknown.
  virtual std::string DeviceName(const std::string& uid) = 0;
  // The reply last sent to the device (null when none), shared with the connection that sends it: a reply
  // can be megabytes.
  virtual std::shared_ptr<const std::string> LastReply(const std::string& uid) = 0;
  virtual void StoreLastReply(const std::string& uid, std::shared_ptr<const std::string> text) = 0;
};

// Window updates from the core. Texts are GBK bytes (the window converts them). Called from any thread:
// the window posts them to its own thread in arrival order; tests record them.
class GatewayEvents {
 public:
  enum class Memo { kUpper, kLower };  // Memo1, Memo2
  virtual ~GatewayEvents() = default;
  virtual void MemoLine(Memo memo, const std::string& line) = 0;
  // Connection list lvClient: a new row "设备：" + address (shown "活动"), and its "活动" mark on or off.
  virtual void ConnectionRowAdded(int row, const std::string& peer_address) = 0;
  virtual void ConnectionRowActive(int row, bool active) = 0;
  virtual void ClockText(const std::string& text) = 0;  // lbTime
  virtual bool ShowLog() const = 0;                     // cbShowLog ticked
  // The fatal flag was seen with a watchdog present: end the program now.
  virtual void EndProgram() = 0;
};

// Does nothing; used where no window is attached.
class NullGatewayEvents final : public GatewayEvents {
 public:
  void MemoLine(Memo, const std::string&) override {}
  void ConnectionRowAdded(int, const std::string&) override {}
  void ConnectionRowActive(int, bool) override {}
  void ClockText(const std::string&) override {}
  bool ShowLog() const override { return false; }
  void EndProgram() override {}
};

struct GatewayContext {
  std::filesystem::path program_folder;   // folder of the executable
  std::filesystem::path exchange_folder;  // TXT below it
  GatewaySettings settings;

  DeviceDirectory* devices = nullptr;  // usually the same object as `mobiles`
  TMobileMgr* mobiles = nullptr;
  TMenuList* menu = nullptr;
  TDeptList* depts = nullptr;
  TCategoryList* categories = nullptr;
  TCanbList* canbs = nullptr;
  TZuotList* zuots = nullptr;
  TUnitList* units = nullptr;
  TStoreList* stores = nullptr;
  TKouwMgr* kouws = nullptr;

  // Harbelt.exe in the program folder, kept up to date by the program's tick; null: not there.
  const SiblingProgram* harbelt = nullptr;

  GatewayEvents* events = nullptr;  // never null once the core runs (NullGatewayEvents at least)
  DailyLog* log = nullptr;          // daily log; never null once the core runs
};

}  // namespace gateway
