// The device list file (vylist<account>.dat, UTF-16LE XML) on arbitrary bytes, loaded from a program
// folder: every device is looked up and counts a dish, and what SaveDevice writes loads back to the same
// devices.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "gateway/core/mobile_mgr.h"
#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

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
  static const testsupport::TempFolder folder("mobile_mgr_fuzz");
  const fs::path file = gateway::TMobileMgr::DeviceListFile(folder.path(), 1);
  if (!platform::WriteFileAtomic(file, std::string(reinterpret_cast<const char*>(data), size)))
    __builtin_trap();
  gateway::TMobileMgr devices(file, Today);
  try {
    devices.Load();
  } catch (const std::runtime_error&) {
    fs::remove(file);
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
    if (!devices.SaveDevice()) __builtin_trap();
  }
  gateway::TMobileMgr reloaded(file, Today);
  try {
    reloaded.Load();
  } catch (const std::runtime_error&) {
    __builtin_trap();  // a saved file always loads
  }
  if (devices.size() > 0 && !SameDevices(devices, reloaded)) __builtin_trap();
  fs::remove(file);
  return 0;
}
