/*
 * Brings the gateway up in a fixed order and stops it again. Folders, command line and settings
 * come first; the log, registry, menu tables and sibling program built from them are then linked
 * into context_, and the core that serves requests from that context starts last. From then on
 * this code changes the settings only under the core's request lock, from the core's tick or after
 * the settings window closes. An exception on the way up stops the core and the lookup and comes
 * out as StartupError.
 */
#include "gateway/core/program/gateway_program.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "gateway/core/program/settings_store.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shared/back_office.h"
#include "shared/command_line.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolders[] = {"log", "CaipPic", "Skins", "media", "txt"};
// Folders the gateway writes files whole into: settings and device list; exchange and menu files; set meals
// and dish media.
const std::vector<std::string> kWrittenFolders = {"", "TXT", "CaipPic"};
constexpr const char* kLoaderProgram = "Yarnsby.exe";
constexpr const char* kOnlineShopProgram = "qenSETUP.bin";

// The executable's date in the short date format, or empty when it is not known.
std::string ExecutableDate() {
  // One check covers both calls: if the link cannot be read, the empty path makes last_write_time
  // fail and set ec.
  std::error_code ec;
  const auto written = fs::last_write_time(fs::read_symlink("/proc/self/exe", ec), ec);
  if (ec) return {};
  const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written));
  return shared::FormatLocalTime("%Y-%m-%d", system);
}

std::string HostName() {
  // The zeroed array and the size less one keep the name terminated even if it is cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace

std::vector<std::string> LocalIpv4Addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* item = list; item; item = item->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family.
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if (ntohl(address->sin_addr.s_addr) >> 24 == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

ProgramOptions ProgramOptions::ForExecutable() {
  ProgramOptions options;
  options.stop_on_signals = true;
  // A variable that is set but empty counts as unset, for the port below too.
  if (const char* address = std::getenv("ORVANE_LISTEN_ADDRESS"); address && *address) {
    options.listen_address = address;
  }
  if (const char* port = std::getenv("ORVANE_PORT"); port && *port) options.port = std::atoi(port);
  return options;
}

GatewayProgram::GatewayProgram(fs::path program_folder, std::vector<std::string> args, GatewayEvents& events,
                               ProgramOptions options)
    : folder_(std::move(program_folder)),
      args_(std::move(args)),
      events_(events),
      options_(std::move(options)) {
  context_.program_folder = folder_;
  context_.events = &events_;
}

GatewayProgram::~GatewayProgram() {
  // Stopped before the members are destroyed, since requests and lookups reach the registry
  // through a pointer or reference that does not own it. Either may be null if Start failed early
  // or was not called.
  if (core_) core_->Stop();
  if (lookup_) lookup_->Stop();
}

void GatewayProgram::Start() {
  try {
    MakeFolders();
    ReadCommandLine();
    ReadSettings();
    // The log needs the debug setting and the registry file name needs the account, so both wait
    // for ReadSettings.
    log_ = std::make_unique<DailyLog>(folder_, context_.settings.debug);
    context_.log = log_.get();
    context_.exchange_folder = shared::ExchangeFolder(folder_);
    ShowVersion();
    registry_ = std::make_unique<TMobileMgr>(TMobileMgr::DeviceListFile(folder_, context_.settings.account));
    // The registry keeps a bare pointer to the log. This holds because log_ is declared before
    // registry_ and so is destroyed after it.
    registry_->SetLog([log = log_.get()](const std::string& line) { log->WriteLog(line); });
    context_.mobiles = registry_.get();
    context_.devices = registry_.get();
    // The dish table first, then the set meals, so set dishes are marked from the start.
    menu_ = std::make_unique<MenuTables>(context_.exchange_folder);
    menu_->Attach(context_);
    harbelt_ = std::make_unique<SiblingProgram>(folder_, kHarbelt);
    context_.harbelt = harbelt_.get();
    StartLookup();
    registry_->Load();
    // The addresses are in place before the first request can ask for them.
    AddLocalAddresses();
    GatewayCoreOptions core_options;
    core_options.listen_address = options_.listen_address;
    // An explicit port wins even when it is 0, which asks for any free port; only an absent one
    // falls back to the settings.
    core_options.port = options_.port.value_or(context_.settings.tcp_port);
    core_options.back_office = back_office_;
    core_options.watchdog = watchdog_;
    core_options.title = shared::GbkToUtf8(Caption());
    core_options.stop_on_signals = options_.stop_on_signals;
    core_options.written_folders = kWrittenFolders;
    core_ = std::make_unique<GatewayCore>(context_, core_options);
    // The handler is passed on here, so one given to SetCloseHandler later does not reach this
    // core.
    core_->SetCloseHandler(close_handler_);
    core_->SetTickHandler([this] { RefreshIfChanged(); });
    core_->Start();
  } catch (const std::exception& error) {
    // A failed start leaves nothing running: no window the back office could still post to, no server.
    if (core_) core_->Stop();
    if (lookup_) lookup_->Stop();
    const std::string text = "启动失败。\n" + std::string(error.what());
    // log_ is still null when the folders, command line or settings failed; the exception alone
    // then carries the text.
    if (log_) log_->WriteLog(shared::Utf8ToGbk(text));
    throw StartupError(text);
  }
  // Reached only after a successful start, so a failed one does not launch the loader.
  StartSiblingLoader();
}

void GatewayProgram::MakeFolders() {
  for (const char* name : kFolders) {
    const fs::path folder = platform::ResolveNoCase(folder_, name);
    // A file of that name fails the start as a folder that cannot be made does: the gateway would run on
    // without its log or exchange folder.
    if (!fs::is_directory(folder)) fs::create_directories(folder);
  }
}

void GatewayProgram::ReadCommandLine() {
  // The second argument is the watchdog and the first the back office. A missing or unreadable
  // handle becomes 0, for which ShowVersion prints a warning in the back office's case.
  if (args_.size() >= 2) watchdog_ = platform::ParseHandle(args_[1]).value_or(0);
  if (!args_.empty() && !args_[0].empty()) back_office_ = platform::ParseHandle(args_[0]).value_or(0);
}

namespace {

fs::file_time_type LastWriteTime(const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(file, ec);
  // A file that cannot be examined gets the default time, so one that stays missing looks
  // unchanged, while one that appears or vanishes looks changed.
  return ec ? fs::file_time_type{} : time;
}

}  // namespace

void GatewayProgram::ReadSettings() {
  // The time is taken before the content. If the file is saved between the two steps, the stored
  // time is the older one and RefreshIfChanged reads it again; the other order could miss that
  // edit.
  settings_time_ = LastWriteTime(SettingsFile(folder_));
  context_.settings = ReadGatewaySettings(SettingsFile(folder_));
}

std::string GatewayProgram::Caption() const {
  const GatewaySettings& s = context_.settings;
  // A TITLE key replaces the whole caption, even when empty, and the debug and self-test marks go
  // with it. Without it, port 7990 with auto_read_r1 gives "[7990]*" at the end.
  if (s.has_title) return s.title;
  std::string caption = Gbk("无线点菜应用服务[") + std::to_string(s.tcp_port) + "]";
  if (s.debug) caption += Gbk("  *调试日志*");
  if (s.auto_read_r1) caption += "*";
  return caption;
}

void GatewayProgram::Memo2(const std::string& gbk_line) {
  events_.MemoLine(GatewayEvents::Memo::kLower, gbk_line);
}

// Needs the command line, the settings and log_ in place. Only the version line goes to both memo
// and log; the warnings are shown in the memo alone.
void GatewayProgram::ShowVersion() {
  std::string line = shared::FormatLocalTime("%Y-%m-%d %H:%M") + Gbk("  电子菜谱接口 － 版本:") +
                     std::string(shared::ProgramVersion());
  if (const std::string date = ExecutableDate(); !date.empty()) line += " / " + date;
  line += " H:" + std::to_string(watchdog_) + " P:" + std::to_string(back_office_);
  Memo2(line);
  Memo2("");
  if (context_.settings.tablet_edition) Memo2(Gbk("-=IPAD接口=-"));
  if (context_.settings.auto_read_r1) {
    Memo2(Gbk("自测试模式！！仅供数据测试，恢复请删除vyqen.ini后重新启动！"));
  }
  if (back_office_ == 0) Memo2(Gbk("没有获得后台句柄，运行可能不正常！"));
  Memo2("");
  log_->WriteLog(line);
}

void GatewayProgram::StartLookup() {
  DeviceLookup::Options lookup_options;
  lookup_options.bind_address = options_.listen_address;
  // The same number as the core's TCP port, which does not clash because UDP and TCP ports are
  // separate. With 0 each picks its own free port, so LookupPort() and Port() can differ.
  lookup_options.port = options_.port.value_or(context_.settings.tcp_port);
  lookup_ = std::make_unique<DeviceLookup>(*registry_, events_, lookup_options);
  lookup_->Start();
  const std::vector<std::string> addresses = LocalIpv4Addresses();
  const std::string local = addresses.empty() ? "127.0.0.1" : addresses.front();
  // Written after Start because the port and buffer size are those of the open socket, not the
  // requested ones.
  log_->WriteLog(HostName() + "   " + local + "   " + std::to_string(lookup_->Port()) + "   " +
                 std::to_string(lookup_->ReceiveBufferSize()));
}

void GatewayProgram::AddLocalAddresses() {
  const std::vector<std::string> addresses = options_.local_addresses_for_testing.empty()
                                                 ? LocalIpv4Addresses()
                                                 : options_.local_addresses_for_testing;
  for (const std::string& address : addresses) {
    registry_->AddLocalAddress(address);
    Memo2(Gbk("          地址：") + address);
    log_->WriteLog(Gbk("                     地址：") + address);
  }
}

void GatewayProgram::StartSiblingLoader() {
  if (const auto loader = platform::FindNoCase(folder_, kLoaderProgram))
    platform::StartProcess(loader->string());
}

void GatewayProgram::StopServers() {
  // The UDP lookup keeps answering; the destructor stops it.
  if (core_) core_->Stop();
}

void GatewayProgram::LogClosing(const std::string& utf8_text) {
  if (log_) log_->WriteLog(DateTimeText() + Gbk(utf8_text));
}

platform::Hwnd GatewayProgram::WindowHandle() const {
  return core_ ? core_->WindowHandle() : 0;
}
int GatewayProgram::Port() const {
  return core_ ? core_->Port() : context_.settings.tcp_port;
}

void GatewayProgram::SetCloseHandler(std::function<void()> handler) {
  close_handler_ = std::move(handler);
}

bool GatewayProgram::TryReloadAfterSettings() {
  if (!core_) return false;
  // Tried rather than waited for, so a request in progress does not hold up the caller. The lock
  // then covers the registry and the settings together, and no request holding it sees one
  // reloaded without the other.
  std::unique_lock lock(core_->Server().RequestLock(), std::try_to_lock);
  if (!lock) return false;
  registry_->Load();
  // Noting the time here keeps the next RefreshIfChanged from reading the same file again.
  settings_time_ = LastWriteTime(SettingsFile(folder_));
  RefreshEachUseSettings(context_.settings, ReadGatewaySettings(SettingsFile(folder_)));
  return true;
}

void GatewayProgram::RefreshIfChanged() {
  // Done before the lock is tried, so a busy request path does not delay it.
  if (harbelt_) harbelt_->Refresh();
  if (!core_) return;
  std::unique_lock lock(core_->Server().RequestLock(), std::try_to_lock);
  // settings_time_ is still the old one here, so the change is noticed again at the next tick.
  if (!lock) return;
  const fs::file_time_type time = LastWriteTime(SettingsFile(folder_));
  // Compared for equality, not for being newer, so putting back an older copy of the file also
  // counts as a change.
  if (time == settings_time_) return;
  settings_time_ = time;
  RefreshEachUseSettings(context_.settings, ReadGatewaySettings(SettingsFile(folder_)));
}

bool GatewayProgram::OnlineShopPresent() const {
  return platform::FindNoCase(folder_, kOnlineShopProgram).has_value();
}

int GatewayProgram::StartOnlineShop(bool setup) const {
  const fs::path program = platform::ResolveNoCase(folder_, kOnlineShopProgram);
  // Cleared so that an error left by an earlier call is not reported as this one's. If the start
  // fails without setting errno, ENOENT stands in, because 0 would tell the caller it succeeded.
  errno = 0;
  if (platform::StartProcess(program.string(),
                             setup ? std::vector<std::string>{"Setup"} : std::vector<std::string>{}))
    return 0;
  return errno != 0 ? errno : ENOENT;
}

fs::path GatewayProgram::DailyLogFile(int days_ago) const {
  // The shared:: prefix is needed: inside the class the plain name finds this one-argument member
  // instead.
  return shared::DailyLogFile(folder_, kDailyLogPattern, days_ago);
}

fs::path GatewayProgram::DebugLogFile(int days_ago) const {
  return shared::DailyLogFile(folder_, "DEBUG%Y%m%d.log", days_ago);
}

}  // namespace gateway
