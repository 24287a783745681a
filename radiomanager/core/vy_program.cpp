/*
 * Runs the program without its dialog: it checks the folders, claims the single running place,
 * loads the device library, and passes traffic between the radio side and the back office. Start
 * builds the objects in the order they depend on each other, Run then creates the packet link and
 * starts the threads, and Stop takes it all down. Packets from the device library reach the link
 * through live_link_, and window messages from the back office go through OnMessage. What the
 * dialog should show leaves through events_.
 */
#include "radiomanager/core/vy_program.h"

#include <exception>

#include "platform/files.h"
#include "radiomanager/core/download_tables.h"
#include "radiomanager/core/reply_pages.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace radiomanager {

namespace {

constexpr int kSyncTries = 3;

}  // namespace

VyProgram::VyProgram(fs::path program_folder, std::vector<std::string> args, VyProgramOptions options)
    : folder_(std::move(program_folder)),
      exchange_(shared::ExchangeFolder(folder_)),
      options_(options),
      clock_(options.clock ? *options.clock : platform::RealClock()),
      settings_(folder_),
      log_(folder_, kDailyLogPattern, false),
      program_([&] {
        // This runs while the members are being initialised. It may use folder_ because that
        // member is declared before program_, an order the header has to keep.
        shared::DeviceProgramOptions o;
        o.second_start = shared::SecondStart::kTakesOver;
        o.takeover_name = kTakeoverName;
        o.takeover_wait = options.takeover_wait;
        // The whole command line is the handle; none, or no number, is 0.
        o.back_office = args.empty() ? 0 : platform::ParseHandle(args.front()).value_or(0);
        o.stop_on_signals = true;
        o.clock = options.clock;
        o.program_folder = folder_;
        o.written_folders = {"", "TXT", "TXT/SWAP", std::string("TXT/") + kSwapTableFolder};
        return o;
      }()) {
  // Both handlers are in place before Start calls Listen. They look up events_ when called, so
  // before SetEvents the calls end in no_events_, which does nothing.
  program_.SetMessageHandler([this](const platform::WindowMessage& m) { OnMessage(m); });
  program_.SetCloseHandler([this] { events_->CloseRequested(); });
}

VyProgram::~VyProgram() {
  Stop();
}

VyProgram::StartResult VyProgram::Start(std::string* failure) {
  settings_.Load();
  // Every request, reply page and setting is a file in the program folder: without them VY cannot serve.
  // A start that cannot run leaves the running copy alone.
  if (const auto unwritable = UnwritableFolder()) return Fail(*unwritable, failure);
  Prepare();
  try {
    // Claim comes after the folder check, so a start that cannot write its files has not yet
    // displaced a running copy.
    if (program_.Claim() != shared::DeviceProgram::StartResult::kRunning)
      return StartResult::kSecondStartEnds;
    // The devices come before the tables, because LoadTables counts queued messages through
    // messages_ and reports them to sdk_. StartDevices has already logged its own failure and
    // stopped everything.
    if (const StartResult devices = StartDevices(failure); devices != StartResult::kRunning) return devices;
    LoadTables();
    // Messages waited in the window until now: what they reach (the short-message queue, the link) exists.
    program_.Listen();
  } catch (const std::exception& error) {
    return Fail(std::string("启动失败: ") + error.what(), failure);
  }
  return StartResult::kRunning;
}

// Stop acts only once per object, so a failed program is not started again: a new attempt needs a
// new VyProgram.
VyProgram::StartResult VyProgram::Fail(const std::string& utf8, std::string* failure) {
  Log(utf8);
  if (failure) *failure = utf8;
  Stop();
  return StartResult::kFailed;
}

std::optional<std::string> VyProgram::UnwritableFolder() {
  const auto unwritable = [](const fs::path& folder) -> std::optional<std::string> {
    const std::error_code error = platform::CheckWritableFolder(folder);
    if (!error) return std::nullopt;
    return "程序目录不能写入: " + folder.string() + " (" + error.message() + ")";
  };
  if (auto failure = unwritable(folder_)) return failure;
  const fs::path swap = SwapFolder(exchange_);
  std::error_code ec;
  // The error code is not looked at here, since a folder that could not be made is caught by the
  // check in the loop below, which also supplies the reason.
  fs::create_directories(swap, ec);
  for (const fs::path& folder : {exchange_, swap}) {
    if (auto failure = unwritable(folder)) return failure;
  }
  return std::nullopt;
}

void VyProgram::Prepare() {
  version_text_ = std::string("   VY版本：") + kVersionLabel + "CBLN";
  std::error_code ec;
  for (const char* name : {"DebugLog.txt", "PacketLog.txt"}) fs::remove(folder_ / name, ec);
}

VyProgram::StartResult VyProgram::StartDevices(std::string* failure) {
  std::string reason;
  sdk_ = DeviceSdk::Load(
      folder_, program_.Window(),
      [this](Packet packet) {
        // The library can deliver packets as soon as it is loaded, but the link is made only in
        // Run. Until then the pointer is null and the packet is dropped.
        if (PacketLink* link = live_link_.load()) link->OnPacket(std::move(packet));
      },
      &reason);
  if (!sdk_) return Fail("LoadVYSDK Fail: " + DeviceLibraryPath(folder_).string() + ": " + reason, failure);
  messages_ = std::make_unique<ShortMessageQueue>(exchange_, *sdk_, clock_);
  radio_ = std::make_unique<SdkRadioDevice>(*sdk_);
  download_ = std::make_unique<DownloadTransfer>(
      *radio_, clock_,
      [this](std::uint32_t m, std::int64_t w, std::int64_t l) { events_->DownloadMessage(m, w, l); });
  link_test_ = std::make_unique<LinkTest>(
      *radio_, clock_,
      [this](std::uint32_t m, std::int64_t w, std::int64_t l) { events_->LinkTestMessage(m, w, l); },
      kMaxTerminals);
  station_ids_ = ReadStationIds(
      exchange_, [this](const std::string& line) { events_->StationSkipped(shared::GbkToUtf8(line)); });
  for (std::uint8_t id : station_ids_) {
    const auto version = sdk_->StationVersion(id);
    version_text_ +=
        "\n基站" + std::to_string(id) + "版本：" + (version ? shared::GbkToUtf8(*version) : "未知");
  }
  if (station_ids_.size() > 1) {
    for (std::uint8_t id : station_ids_) {
      // The condition does all the work: it sends until one SendCMD succeeds or kSyncTries
      // attempts have failed. A single station skips this step.
      for (int i = 0; i < kSyncTries && !sdk_->SendCMD(id, kSdkCmdSync, {}, 4); ++i) {
      }
    }
  }
  return StartResult::kRunning;
}

void VyProgram::LoadTables() {
  stations_ = ReadStationTable(exchange_);
  terminals_.Load(ReadTerminalEntries(exchange_));
  if (!sdk_) return;
  for (const TerminalEntry& entry : terminals_.Snapshot()) {
    // Queue files survive a restart, so the library is told at once what still waits for each
    // terminal, 0 included.
    sdk_->SetSMS(static_cast<std::uint8_t>(entry.id), messages_->Count(entry.id));
  }
}

void VyProgram::Run() {
  if (!sdk_) return;
  sdk_->SetRetryTimes(5);
  sdk_->StartBeacon();
  PacketLinkContext c;
  c.exchange_folder = exchange_;
  c.sdk = sdk_.get();
  c.terminals = &terminals_;
  c.messages = messages_.get();
  c.clock = &clock_;
  c.back_office = [this] { return program_.BackOffice(); };
  c.row_changed = [this](int row) { events_->TerminalRowChanged(row); };
  // The name is read once and copied into the callback, so a change in the file shows only after a
  // restart. The two settings callbacks below ask settings_ on each call instead.
  const std::string name = RestaurantNameField(exchange_);
  c.restaurant_name = [name] { return name; };
  c.dish_num_align = [this] { return settings_.dish_num_align(); };
  c.dev_id_setting = [this] { return settings_.dev_id_setting(); };
  c.local_time = LocalNow;
  c.notice = [this](const std::string& text) {
    Log(text);
    events_->Notice(text);
  };
  c.other_packet = [this](const Packet& packet) {
    // Packets handed on here are split by their first byte: ']' is an echo for the link test, and
    // the rest belong to the download.
    if (packet.bytes[0] == ']') {
      link_test_->OnEcho(packet);
    } else {
      download_->OnPacket(packet);
    }
  };
  // The slots take packets from now on; their threads start after the greeting, as the stations expect.
  link_ = std::make_unique<PacketLink>(std::move(c), station_ids_);
  // Published only when the link is fully built, and before Hello, so that a packet or reply
  // arriving during the greeting already finds it.
  live_link_ = link_.get();
  program_.Hello();
  link_->Start(options_.thread_start_pause);
  link_test_->Start();
  download_->Start();
}

void VyProgram::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Cleared first, so that callbacks starting from here on find no link. The download and the link
  // test end before the link, and program_ goes last. The null checks let this run after a Start
  // that stopped halfway.
  live_link_ = nullptr;
  if (download_) download_->Shutdown();
  if (link_test_) link_test_->Shutdown();
  if (link_) link_->Stop();
  program_.Stop();
}

void VyProgram::OnMessage(const platform::WindowMessage& message) {
  if (message.message == WM_VY_RESTORE) return events_->RestoreRequested();
  if (message.message == WM_VY_DOWNLOAD_PAGE) return events_->DownloadPageRequested();
  if (message.message != shared::WM_BACKOFFICE) return;
  const std::int64_t code = message.lparam;
  if (code == shared::BO_SHORT_MESSAGE) {
    if (messages_) messages_->QueueFromExchange(LocalNow());
  } else if (shared::IsSlot(code)) {
    // For a slot message the code itself is the slot number, and it is dropped while there is no
    // link.
    if (PacketLink* link = live_link_.load()) link->OnReplyReady(static_cast<int>(code));
  } else if (code == shared::BO_LOGIN) {
    events_->LoginAnswered();
  } else if (code == shared::BO_DOWNLOAD_DATA) {
    tables_ready_.Set();
  } else if (code == shared::BO_SHOW) {
    events_->ShowRequested();
  }
}

void VyProgram::Log(const std::string& utf8) {
  log_.WriteLog(shared::FormatLocalTime("%Y-%m-%d %H:%M:%S ") + shared::Utf8ToGbk(utf8));
}

bool VyProgram::SubmitLogin(const std::string& user_gbk, const std::string& password_gbk) {
  const auto line = LoginLine(user_gbk, password_gbk);
  if (!line) return false;
  {
    // The line is stored before the file is written and the login posted, so TakeLoginAnswer can
    // already tell it from an answer when the back office reacts quickly.
    std::lock_guard lock(login_mutex_);
    login_line_ = *line;
    login_pending_ = true;
  }
  // A file that cannot be written still posts the login: the back office's answer decides.
  shared::WriteExchangeFile(shared::LoginFile(exchange_), *line);
  shared::PostLogin(program_.BackOffice());
  return true;
}

VyProgram::LoginAnswer VyProgram::TakeLoginAnswer() {
  std::lock_guard lock(login_mutex_);
  if (!login_pending_) return LoginAnswer::kNone;
  const auto path = platform::FindNoCase(exchange_, "DL.TXT");
  if (!path) return LoginAnswer::kNone;
  auto bytes = platform::ReadWholeFile(*path, 1u << 16);
  // While the file still holds our own line the login stays pending, so a later call can find the
  // answer. Once other content is found the pending mark is cleared, and the same answer is not
  // taken twice.
  if (!bytes || *bytes == login_line_) return LoginAnswer::kNone;
  login_pending_ = false;
  bytes->resize(std::min<std::size_t>(bytes->size(), 49));
  return shared::LoginAccepted(*bytes) ? LoginAnswer::kAccepted : LoginAnswer::kRefused;
}

void VyProgram::CancelLogin() {
  std::lock_guard lock(login_mutex_);
  login_pending_ = false;
}

}  // namespace radiomanager
