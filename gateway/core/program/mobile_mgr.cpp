/*
 * Holds the registered handhelds in devices_ next to the parsed XML document they were read from.
 * Load or LoadBytes fills the document, turns its rows into devices and then takes a small locked
 * copy for UidOfName. SelectDevice sets current_, an index into devices_, and the dish counter,
 * open_uid and save methods work on that device. Changes stay in memory until UpdateDeviceRow
 * copies them into the device's XML row, which FileBytes then serializes with the rest of the
 * document. The mutex guards lookup_ alone, not the devices, the selection or the document.
 */
#include "gateway/core/program/mobile_mgr.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;

std::string ToGbk(const char* utf8) {
  return shared::Utf8ToGbk(utf8);
}

// The whole trimmed text must be a number: "12" gives 12, while "12a", "+5", an empty text or a
// value outside int gives 0.
int IntOrZero(std::string_view text) {
  text = shared::TrimBytes(text);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A leading zero byte or a byte-order mark is skipped; an odd last byte is ignored.
std::string Utf16FileToUtf8(std::string_view bytes) {
  return shared::Utf16leToUtf8(shared::Utf16leText(bytes, true));
}

// Compares whole entries, so "1" is not found inside "11,". For gaps "3,14," and entry "14" it
// sets *at to 2, the offset NoteDishUid erases from.
bool ContainsGap(std::string_view gaps, std::string_view entry, std::size_t* at) {
  for (std::size_t pos = 0; pos < gaps.size();) {
    std::size_t comma = gaps.find(',', pos);
    if (comma == std::string_view::npos) comma = gaps.size();
    if (gaps.substr(pos, comma - pos) == entry) {
      *at = pos;
      return true;
    }
    pos = comma + 1;
  }
  return false;
}

pugi::xml_attribute Attribute(pugi::xml_node node, const char* name) {
  pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? attribute : node.append_attribute(name);
}

// Replaces only the text and CDATA children; other children of the row stay. An empty text leaves
// the row without a text node.
void SetText(pugi::xml_node node, const std::string& text) {
  for (pugi::xml_node child = node.first_child(); child;) {
    // Taken before the removal, because a removed node can no longer be asked for its sibling.
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) node.remove_child(child);
    child = next;
  }
  if (!text.empty()) node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

}  // namespace

std::string LocalDateText() {
  return shared::FormatLocalTime("%Y%m%d");
}

std::string SettingItem(std::string_view setting, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    std::size_t comma = setting.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  // From the fourth item on, the rest is taken with its commas, so a password containing a comma
  // stays whole: item 4 of "a,b,c,d,e" is "d,e".
  if (n >= 4) return std::string(setting.substr(start));
  std::size_t end = setting.find(',', start);
  return std::string(setting.substr(start, end == std::string_view::npos ? end : end - start));
}

TMobileMgr::TMobileMgr(std::filesystem::path file, Today today)
    : file_(std::move(file)),
      today_(today ? std::move(today) : Today(LocalDateText)),
      document_(std::make_unique<pugi::xml_document>()) {
  CreateEmptyDocument();
}

// Defined here, where pugi::xml_document is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TMobileMgr::~TMobileMgr() = default;

std::filesystem::path TMobileMgr::DeviceListFile(const std::filesystem::path& program_folder,
                                                 long long account) {
  return platform::ResolveNoCase(program_folder, "vylist" + std::to_string(account) + ".dat");
}

// Builds the pivorad/data path that LoadRows and UpdateDeviceRow walk, so an empty registry has
// the same shape as a loaded one.
void TMobileMgr::CreateEmptyDocument() {
  document_->reset();
  auto declaration = document_->append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "GBK";
  document_->append_child("pivorad").append_child("data");
}

void TMobileMgr::ParseFile(std::string_view bytes) {
  const std::string utf8 = Utf16FileToUtf8(bytes);
  document_->reset();
  // The declaration names GBK, but the bytes are UTF-16: the text is converted before parsing. Comments and
  // processing instructions are kept: the file is written back whole.
  pugi::xml_parse_result result =
      document_->load_buffer(utf8.data(), utf8.size(), pugi::parse_full, pugi::encoding_utf8);
  if (!result) {
    throw std::runtime_error(file_.filename().string() + ": " + result.description());
  }
}

// An unreadable file throws before anything is cleared, so the previous registry remains. A parse
// error comes later, from LoadBytes, when the devices are already gone.
void TMobileMgr::Load() {
  if (std::filesystem::exists(file_)) {
    std::optional<std::string> bytes = platform::ReadWholeFile(file_, kMaxFileBytes);
    if (!bytes) throw std::runtime_error(file_.filename().string() + ": cannot be read");
    LoadBytes(*bytes);
    return;
  }
  devices_.clear();
  current_.reset();
  CreateEmptyDocument();
  LoadRows();
  RefreshLookupCopy();
}

void TMobileMgr::LoadBytes(std::string_view bytes) {
  devices_.clear();
  // current_ indexes devices_, so it must not outlive the rows it was chosen from.
  current_.reset();
  ParseFile(bytes);
  LoadRows();
  RefreshLookupCopy();
}

// Asks for the date once, so that every row is judged against the same day even if midnight passes
// during the load.
void TMobileMgr::LoadRows() {
  const std::string today = today_();
  pugi::xml_node data = document_->child("pivorad").child("data");
  for (pugi::xml_node row : data.children("row")) {
    if (devices_.size() >= kMaxDevices) break;
    Mobile device;
    device.id = row.attribute("id").as_int();
    device.uid = ToGbk(row.attribute("uid").value());
    device.prouid = ToGbk(row.attribute("prouid").value());
    device.setting = ToGbk(row.attribute("name").value());
    device.dish_count = row.attribute("DishCount").as_int();
    device.date = row.attribute("Date").value();
    device.gaps = row.text().get();
    // A counter from another day starts again at 1 without gaps. Only the device changes here; the
    // XML row keeps its old values until UpdateDeviceRow.
    if (device.date != today) {
      device.dish_count = 1;
      device.gaps.clear();
      device.date = today;
    }
    if (device.setting.empty()) continue;
    bool duplicate = false;
    // The first row with a given setting text wins; later ones are dropped from the registry but
    // stay in the document.
    for (const Mobile& known : devices_) duplicate = duplicate || known.setting == device.setting;
    if (!duplicate) devices_.push_back(std::move(device));
  }
}

// The copy is built before the lock is taken, and the old entries are freed after it is released,
// so UidOfName waits only for the swap.
void TMobileMgr::RefreshLookupCopy() {
  std::vector<std::pair<std::string, std::string>> copy;
  copy.reserve(devices_.size());
  for (const Mobile& device : devices_) copy.emplace_back(device.setting, device.uid);
  std::lock_guard lock(lookup_mutex_);
  lookup_.swap(copy);
}

std::optional<std::size_t> TMobileMgr::FindDevice(std::string_view uid) const {
  // Without this check an empty uid would match the first device whose uid or prouid is empty.
  if (uid.empty()) return std::nullopt;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].uid == uid || devices_[i].prouid == uid) return i;
  }
  return std::nullopt;
}

// The name, setting item and last reply methods all pass through here, so asking about one device
// also changes which one NoteDishUid and SaveDevice act on.
std::optional<std::size_t> TMobileMgr::SelectDevice(std::string_view uid) {
  current_ = FindDevice(uid);
  return current_;
}

std::string TMobileMgr::DeviceName(const std::string& uid) {
  return SelectDevice(uid) ? SettingItem(devices_[*current_].setting, 1) : std::string();
}
std::string TMobileMgr::SettingItem2(std::string_view uid) {
  return SelectDevice(uid) ? SettingItem(devices_[*current_].setting, 2) : std::string();
}
std::string TMobileMgr::SettingItem3(std::string_view uid) {
  return SelectDevice(uid) ? SettingItem(devices_[*current_].setting, 3) : std::string();
}
std::string TMobileMgr::SettingItem4(std::string_view uid) {
  return SelectDevice(uid) ? SettingItem(devices_[*current_].setting, 4) : std::string();
}

std::shared_ptr<const std::string> TMobileMgr::LastReply(const std::string& uid) {
  return SelectDevice(uid) ? devices_[*current_].last_reply : nullptr;
}

void TMobileMgr::StoreLastReply(const std::string& uid, std::shared_ptr<const std::string> text) {
  if (SelectDevice(uid)) devices_[*current_].last_reply = std::move(text);
}

// The pointer leads into devices_ and is valid only until the next load.
const Mobile* TMobileMgr::Current() const {
  return current_ ? &devices_[*current_] : nullptr;
}
Mobile* TMobileMgr::CurrentMutable() {
  return current_ ? &devices_[*current_] : nullptr;
}

std::string TMobileMgr::DishCountText() const {
  const Mobile* device = Current();
  return device ? std::to_string(device->dish_count) : std::string();
}

std::string TMobileMgr::OpenUid() const {
  const Mobile* device = Current();
  return device ? device->open_uid : std::string();
}

void TMobileMgr::SetOpenUid(std::string text) {
  if (Mobile* device = CurrentMutable()) device->open_uid = std::move(text);
}

// Sorts a number against the next one expected. With the counter at 5, "5" moves it to 6; then "8"
// records gaps "6,7," and moves it to 9; then "6" fills its gap, leaving "7,"; a second "6" is a
// repeat.
DishNote TMobileMgr::NoteDishUid(std::string_view number) {
  Mobile* device = CurrentMutable();
  if (!device) return DishNote::kNoDevice;
  const int n = IntOrZero(number);
  // The counter moves past n, so n must leave it room.
  const bool no_room = n == std::numeric_limits<int>::max();
  if (n == device->dish_count && !no_room) {
    ++device->dish_count;
    return DishNote::kCounted;
  }
  if (n >= device->dish_count) {
    // Widened first, because the counter comes from the file and may be negative, where an int
    // subtraction could overflow.
    const long long jump = static_cast<long long>(n) - device->dish_count;
    const auto gap_count =
        static_cast<std::size_t>(std::count(device->gaps.begin(), device->gaps.end(), ','));
    // A jump of exactly 1000 passes and 1001 does not, and the old and new gaps together may reach
    // 4000. A refusal leaves counter and gaps as they were.
    if (no_room || jump > kMaxDishJump || gap_count + jump > kMaxGaps) {
      if (log_)
        log_(device->uid + " dish number " + std::to_string(n) + " too far ahead of " +
             std::to_string(device->dish_count) + ": no gaps recorded");
      return DishNote::kTooFarAhead;
    }
    for (int k = device->dish_count; k < n; ++k) device->gaps += std::to_string(k) + ",";
    device->dish_count = n + 1;
    return DishNote::kGapsAdded;
  }
  std::size_t at = 0;
  const std::string entry = std::to_string(n);
  if (!ContainsGap(device->gaps, entry, &at)) return DishNote::kRepeated;
  // The extra character is the comma that follows each entry.
  device->gaps.erase(at, entry.size() + 1);
  return DishNote::kGapFilled;
}

bool TMobileMgr::SaveDevice() {
  return UpdateDeviceRow() && platform::WriteFileAtomic(file_, FileBytes());
}

// Finds the row by uid, converted back to UTF-8 as the document holds it. The result tells only
// whether a device is current: with no matching row it is still true and the document is
// unchanged.
bool TMobileMgr::UpdateDeviceRow() {
  const Mobile* device = Current();
  if (!device) return false;
  const std::string uid = shared::GbkToUtf8(device->uid);
  pugi::xml_node row =
      document_->child("pivorad").child("data").find_child_by_attribute("row", "uid", uid.c_str());
  if (row) {
    Attribute(row, "DishCount").set_value(device->dish_count);
    Attribute(row, "Date").set_value(device->date.c_str());
    SetText(row, device->gaps);
  }
  return true;
}

std::string TMobileMgr::FileBytes() const {
  std::ostringstream out;
  document_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return shared::Utf8ToUtf16le(out.str());
}

// Reads only lookup_, never devices_. The whole setting text must match: "A1" finds "#A1" but not
// "#A1,2".
std::string TMobileMgr::UidOfName(std::string_view name) const {
  const std::string wanted = "#" + std::string(name);
  std::lock_guard lock(lookup_mutex_);
  for (const auto& [setting, uid] : lookup_) {
    if (setting == wanted) return uid;
  }
  return {};
}

void TMobileMgr::AddLocalAddress(std::string address) {
  local_addresses_.push_back(std::move(address));
}

std::vector<std::string> TMobileMgr::LocalAddresses() const {
  return local_addresses_;
}

// Compares the text before the last dot, so addresses that differ only in their final part match.
// Equal dot positions mean both prefixes have the same length.
bool TMobileMgr::SameSubnet(std::string_view address) const {
  const std::size_t dot = address.rfind('.');
  if (dot == std::string_view::npos) return false;
  for (const std::string& local : local_addresses_) {
    if (local.rfind('.') == dot && address.substr(0, dot) == std::string_view(local).substr(0, dot))
      return true;
  }
  return false;
}

}  // namespace gateway
