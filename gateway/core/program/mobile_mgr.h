// The device registry: handhelds known by their identifier, with their setting text, the day's dish counter
// and its gaps, loaded from vylist<account>.dat (UTF-16LE XML) and written back row by row.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/core/request_path/gateway_context.h"

namespace pugi {
class xml_document;
}

namespace gateway {

// One registered device. Texts are GBK bytes.
struct Mobile {
  int id = 0;
  std::string uid;
  std::string prouid;
  std::string setting;  // "name,desk,user,password"
  int dish_count = 1;   // next dish sequence number expected today
  std::string gaps;     // skipped numbers, each followed by ","
  std::string date;     // yyyymmdd of the counter
  std::string open_uid;
  std::shared_ptr<const std::string> last_reply;
};

// What NoteDishUid did with a dish sequence number.
enum class DishNote { kCounted, kGapsAdded, kGapFilled, kRepeated, kTooFarAhead, kNoDevice };

class TMobileMgr final : public DeviceDirectory {
 public:
  static constexpr std::size_t kMaxDevices = 256;
  // A dish number further ahead than this is refused: one request must not make the gap list huge.
  static constexpr int kMaxDishJump = 1000;
  static constexpr std::size_t kMaxGaps = 4000;

  using Today = std::function<std::string()>;  // "yyyymmdd"

  explicit TMobileMgr(std::filesystem::path file, Today today = {});
  ~TMobileMgr() override;
  TMobileMgr(const TMobileMgr&) = delete;
  TMobileMgr& operator=(const TMobileMgr&) = delete;

  // vylist<account>.dat in the program folder.
  static std::filesystem::path DeviceListFile(const std::filesystem::path& program_folder, long long account);

  // Where refused dish numbers are reported (the daily log).
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Re-reads the file (an empty registry when it is missing). Throws std::runtime_error when it does not
  // parse or cannot be read.
  void Load();
  // The same from the file's bytes (UTF-16LE XML, as on disk); nothing is read or written.
  void LoadBytes(std::string_view bytes);
  const std::filesystem::path& file() const { return file_; }

  // Lookups by identifier; an empty identifier never matches.
  std::optional<std::size_t> FindDevice(std::string_view uid) const;
  // Makes the device current; an unknown identifier leaves no current device.
  std::optional<std::size_t> SelectDevice(std::string_view uid);
  std::string DeviceName(const std::string& uid) override;
  std::string SettingItem2(std::string_view uid);
  std::string SettingItem3(std::string_view uid);
  std::string SettingItem4(std::string_view uid);
  std::shared_ptr<const std::string> LastReply(const std::string& uid) override;
  void StoreLastReply(const std::string& uid, std::shared_ptr<const std::string> text) override;

  // Of the current device; empty or no effect when there is none.
  const Mobile* Current() const;
  std::string DishCountText() const;
  std::string OpenUid() const;
  void SetOpenUid(std::string text);
  DishNote NoteDishUid(std::string_view number);
  // Writes the current device's counter, date and gaps into its row and the whole file, atomically.
  // False when there is no current device or the write failed.
  bool SaveDevice();
  // Writes the current device's counter, date and gaps into its row; false when there is no current device.
  bool UpdateDeviceRow();
  // The whole file as SaveDevice writes it.
  std::string FileBytes() const;

  // The uid of the first device whose setting text is "#" + name; thread-safe (reads a copy taken at Load).
  std::string UidOfName(std::string_view name) const;

  void AddLocalAddress(std::string address);
  bool SameSubnet(std::string_view address) const;
  std::vector<std::string> LocalAddresses() const;

  std::size_t size() const { return devices_.size(); }
  const Mobile& device(std::size_t index) const { return devices_.at(index); }

 private:
  void CreateEmptyDocument();
  void ParseFile(std::string_view bytes);
  void LoadRows();
  void RefreshLookupCopy();
  Mobile* CurrentMutable();

  std::filesystem::path file_;
  Today today_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<pugi::xml_document> document_;
  std::vector<Mobile> devices_;
  std::optional<std::size_t> current_;
  std::vector<std::string> local_addresses_;
  mutable std::mutex lookup_mutex_;
  std::vector<std::pair<std::string, std::string>> lookup_;  // setting text, uid
};

// Today's local date as "yyyymmdd".
std::string LocalDateText();
// The n-th comma-separated item of a setting text (1-based); the last item asked for runs to the end.
std::string SettingItem(std::string_view setting, int n);

}  // namespace gateway
