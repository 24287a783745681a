// The device list (vylist<account>.dat, UTF-16LE XML) on arbitrary bytes, parsed from memory: every device
// is looked up and counts a dish, and what the registry would write loads back to the same devices.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gateway/core/program/mobile_mgr.h"

namespace {

std::string Today() {
  return "20240601";
}

bool SameDevices(const gateway::TMobileMgr& a, const gateway::TMobileMgr& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const gateway::Mobile &x = a.device(i), &y = b.device(i);
    if (x.uid != y.uid || x.prouid != y.prouid || x.setting != y.setting || x.id != y.id) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Never read or written: the registry is loaded from bytes and its file's bytes taken back.
  static const auto file = gateway::TMobileMgr::DeviceListFile("/nonexistent", 1);
  gateway::TMobileMgr devices(file, Today);
  try {
    devices.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string uid = devices.device(i).uid;
    (void)devices.DeviceName(uid);
    (void)devices.SettingItem2(uid);
    (void)devices.SettingItem4(uid);
    (void)devices.UidOfName(devices.device(i).setting);
    if (!devices.SelectDevice(uid)) continue;
    // The next dish, one ahead of the counter leaving a gap, then the gap filled.
    const long long next = devices.Current()->dish_count;
    devices.NoteDishUid(std::to_string(next));
    devices.NoteDishUid(std::to_string(next + 2));
    devices.NoteDishUid(std::to_string(next + 1));
    if (!devices.UpdateDeviceRow()) __builtin_trap();
  }
  gateway::TMobileMgr reloaded(file, Today);
  try {
    reloaded.LoadBytes(devices.FileBytes());
  } catch (const std::runtime_error&) {
    __builtin_trap();  // a saved file always loads
  }
  if (devices.size() > 0 && !SameDevices(devices, reloaded)) __builtin_trap();
  return 0;
}
