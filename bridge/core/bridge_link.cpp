// Start-up, back-office messages, the frame link to the base stations: station start, polling, receive
// dispatch and acknowledgements.
#include <algorithm>

#include "bridge/core/bridge.h"
#include "platform/files.h"
#include "platform/serial_port.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

// ComTimerTimer polls one station at each of these ticks, so with three stations in the rotation a
// given station gets its turn every 240 ms.
constexpr milliseconds kPollInterval{80};
constexpr milliseconds kAckInterval{300};
// Timed from the attention that opens an exchange. It covers the upload and the wait for the back
// office together, because the timer is not restarted when the upload is complete.
constexpr milliseconds kUploadTimeout{11500};
// Counted in Timer7Timer. Tick 11 still sends its frame and then gives up, so a silent terminal is
// dropped after about 3.3 s, well before the upload time-out.
constexpr int kMaxAckRepeats = 10;
// A memo line quoting outside bytes is cut to this.
constexpr std::size_t kMaxMonitorLineBytes = 4096;

std::string Hex(std::span<const std::uint8_t> bytes) {
  return StrToHexText(bytes);
}

bool StartsWith(const Bytes& buffer, std::uint8_t head) {
  return !buffer.empty() && buffer[0] == head;
}

}  // namespace

// The timers get their callbacks here but none is started. timer3_ has no interval yet because
// SendReplyFrame derives it from the length of each reply frame.
Bridge::Bridge(std::filesystem::path program_folder, TimerQueue& timers, StationPorts& ports,
               BridgeEvents& events)
    : program_folder_(std::move(program_folder)),
      exchange_(shared::ExchangeFolder(program_folder_)),
      timers_(timers),
      ports_(ports),
      events_(events),
      exchange_log_(platform::ResolveNoCase(exchange_, "logfile.txt")),
      com_timer_(timers, [this] { ComTimerTimer(); }),
      timer3_(timers, [this] { Timer3Timer(); }),
      timer4_(timers, [this] { Timer4Timer(); }),
      timer5_(timers, [this] { Timer5Timer(); }),
      timer6_(timers, [this] { AnnounceDownload(); }),
      timer7_(timers, [this] { Timer7Timer(); }),
      timer8_(timers, [this] { Timer8Timer(); }) {
  com_timer_.SetInterval(kPollInterval);
  timer4_.SetInterval(kUploadTimeout);
  timer7_.SetInterval(kAckInterval);
  timer8_.SetInterval(milliseconds(1000));
}

Bridge::~Bridge() = default;

// Returns before any port is open: LoadStations goes on through timers. Polling is not started
// here either; it begins once a station answers its channel query, or when the monitor page is
// shown.
bool Bridge::Start() {
  poll_pending_ = false;
  reply_elapsed_ms_ = 0;
  ack_repeat_count_ = 0;
  channel_answer_ = false;
  SetButtons({Button::kRefresh}, false);
  events_.ShowPage(Page::kMonitor);
  std::error_code ec;
  if (!std::filesystem::is_directory(exchange_, ec)) {
    events_.ShowMessage("找不到交换文件夹 " + exchange_.string(), MessageKind::kPlain);
    return false;
  }
  // The lookup ignores case, so a file already present in another spelling is kept and no second
  // one is made beside it.
  for (std::string_view name : {kStationFile, kTerminalFile}) {
    if (!platform::FindNoCase(exchange_, name)) platform::WriteFileAtomic(exchange_ / std::string(name), "");
  }
  exchange_log_.Reset();
  port_names_ = platform::ListSerialPorts();
  for (StationSlot& s : slots_) s.round_robin = 0;
  rotation_.clear();
  rotation_index_ = 1;
  current_station_ = 0;
  current_terminal_ = 0;
  LoadStations({});
  return true;
}

// --- back office -------------------------------------------------------------------------------------

Bridge::WindowAction Bridge::OnBackOffice(std::int64_t lparam) {
  if (lparam == shared::BO_SHOW) return WindowAction::kShow;
  if (lparam == shared::BO_CLOSING) {
    // With no back office left, a following RequestClose decides at once and does not wait for its
    // window to disappear.
    back_office_ = 0;
    close_allowed_ = true;
    return WindowAction::kClose;
  }
  // BO_DOWNLOAD_DATA is the echo of our own post before a download.
  if (!shared::CountsAsReply(shared::ReplyNotice::kAnyButOwnerCodes, kSlot, lparam))
    return WindowAction::kNone;
  Monitor("收到用户消息。。。");
  if (back_office_ == 0) {
    // The first message that gets this far only teaches us the back office's window and starts no
    // reply. A value outside the range leaves back_office_ at 0, so the next message is tried in
    // the same way.
    if (lparam > 0 && lparam < (std::int64_t{1} << 31)) back_office_ = static_cast<platform::Hwnd>(lparam);
    return WindowAction::kNone;
  }
  timers_.After(milliseconds(20), [this] {
    // The back office has answered, so Timer4Timer must no longer tell the terminal that there is
    // no reply data.
    request_written_ = false;
    ProcessReplyFile();
  });
  return WindowAction::kNone;
}

void Bridge::RequestClose(std::function<void(bool)> decide) {
  CloseAttempt(0, std::move(decide));
}

// Looks every 500 ms, at most ten times, whether the back office's window is gone, so the answer
// can take about 5 s. BO_CLOSING during the wait clears back_office_, and the next look then
// allows the close. If the window outlives all ten waits, close_allowed_ alone decides.
void Bridge::CloseAttempt(int waits, std::function<void(bool)> decide) {
  if (waits < 10 && back_office_ != 0 && platform::IsWindow(back_office_)) {
    timers_.After(milliseconds(500), [this, waits, decide] { CloseAttempt(waits + 1, decide); });
    return;
  }
  if (back_office_ != 0 && !platform::IsWindow(back_office_)) close_allowed_ = true;
  const bool may_close = close_allowed_ || back_office_ == 0 || !platform::IsWindow(back_office_);
  if (may_close) {
    // Polling ends before the ports close, so no later tick writes to a closed port.
    StopPolling();
    for (int port = 1; port <= kStationSlots; ++port) ports_.Close(port);
  }
  decide(may_close);
}

// --- monitor and buttons -----------------------------------------------------------------------------

void Bridge::Monitor(const std::string& utf8) {
  // The memo is emptied before it grows past its limit, whoever adds the line.
  if (monitor_lines_ >= kMaxMonitorLines) {
    monitor_lines_ = 0;
    events_.MonitorCleared();
  }
  ++monitor_lines_;
  events_.MonitorLine(utf8.size() > kMaxMonitorLineBytes ? utf8.substr(0, kMaxMonitorLineBytes) : utf8);
}

void Bridge::SetButtons(std::initializer_list<Button> which, bool enabled) {
  // The enum value is the index into buttons_. The window is told once for the whole group.
  for (Button b : which) buttons_[static_cast<std::size_t>(b)] = enabled;
  events_.ButtonsChanged();
}

void Bridge::MessageClosed(MessageKind kind) {
  // Until this runs, RequestToT1 drops requests from unregistered terminals without showing
  // another box.
  if (kind == MessageKind::kNotRegistered) registration_box_open_ = false;
}

void Bridge::ShowMonitorPage() {
  events_.ShowPage(Page::kMonitor);
  StartPolling();
}

void Bridge::ShowDownloadPage() {
  events_.ShowPage(Page::kDownload);
  SetButtons({Button::kMonitor, Button::kSettings}, false);
  download_status_ = "请选择手持和文件! ! !";
  countdown_visible_ = false;
  block_line_visible_ = false;
  events_.DownloadStatusChanged();
}

void Bridge::ShowSettingsPage() {
  events_.ShowPage(Page::kSettings);
  SetButtons({Button::kMonitor, Button::kDownload}, false);
}

// --- station start-up --------------------------------------------------------------------------------

void Bridge::LoadStations(std::function<void()> done) {
  // Shared because the load goes on in timer callbacks after this method has returned, and each of
  // them holds the configuration.
  auto config = std::make_shared<LoadedConfig>(LoadStationConfig(exchange_));
  for (const std::string& note : config->skipped) Monitor("配置行无效,已跳过: " + note);
  registered_.clear();
  for (const TerminalLine& line : config->terminals) registered_.push_back(line.whole);
  // -1 equals no station byte (0 to 255), so unused places cannot match in
  // PortOfConfiguredStation.
  configured_ids_.fill(-1);
  for (std::size_t k = 0; k < config->stations.size(); ++k) {
    // Nine digits at most give 999999999, which still fits an int.
    configured_ids_[k] = std::stoi(config->stations[k].station_id.substr(0, 9));
  }
  // PollStation skips a slot without terminals, so each station stays out of polling until its own
  // load step has filled its list again.
  for (StationSlot& s : slots_) s.terminals.clear();
  events_.StationsChanged();
  // The new generation number makes callbacks still pending from an earlier load return without
  // effect; that load's `done` is then not called.
  LoadStationStep(0, std::move(config), ++load_generation_, std::move(done));
}

void Bridge::LoadStationStep(std::size_t k, std::shared_ptr<LoadedConfig> config, std::uint64_t generation,
                             std::function<void()> done) {
  if (generation != load_generation_) return;  // a later refresh took over
  if (k >= config->stations.size()) {
    events_.StationsChanged();
    if (done) done();
    return;
  }
  const int n = static_cast<int>(k) + 1;
  const StationLine& line = config->stations[k];
  StationSlot& s = slot(n);
  s.port_name = shared::GbkToUtf8(line.port_name);  // a hand-edited file may hold any bytes
  s.channel = shared::GbkToUtf8(line.channel);
  s.station_id = line.station_id;
  ports_.Close(n);
  timers_.After(milliseconds(30), [this, k, n, config, generation, done] {
    if (generation != load_generation_) return;
    StationSlot& s = slot(n);
    // This mark keeps PollStation away until SetStationChannel replaces it with a channel number.
    // Being non-empty, it also lets the channel query through SendFrame, which drops frames for a
    // slot with an empty status.
    s.status = std::string(kNotConnected);
    events_.StationsChanged();
    // Runs whether or not the port opened, so one dead port does not keep the stations after it
    // from loading.
    auto finish = [this, k, n, config, generation, done] {
      if (generation != load_generation_) return;
      ports_.SetDtr(n, true);
      ports_.SetDtr(n, false);
      StationSlot& s = slot(n);
      for (const TerminalLine& t : config->terminals) {
        if (t.station_id == s.station_id) s.terminals.push_back(t.terminal);
      }
      events_.StationsChanged();
      LoadStationStep(k + 1, config, generation, done);
    };
    if (ports_.Open(n, s.port_name)) {
      QueryStation(n, finish);
    } else {
      Monitor(s.port_name + "打开失败!");
      finish();
    }
  });
}

// Does not wait for the answer itself: that arrives through OnReceive and Dispatch, which call
// SetStationChannel. `then` runs after 200 ms with or without it. With the 30 ms after closing, a
// station whose port opens takes about 330 ms to load.
void Bridge::QueryStation(int n, std::function<void()> then) {
  timers_.After(milliseconds(100), [this, n, then] {
    buffer_.clear();
    ports_.SetDtr(n, false);
    ports_.SetDtr(n, true);
    SendFrame(StationQueryFrame(), n);
    timers_.After(milliseconds(200), then);
  });
}

void Bridge::SetStationChannel(int channel, int n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", channel);
  StationSlot& s = slot(n);
  s.status = digits;
  s.channel = digits;
  // A station that answers again, for example after a refresh, keeps its one place in the
  // rotation; a second entry would poll it twice a round.
  if (std::find(rotation_.begin(), rotation_.end(), n) == rotation_.end() &&
      rotation_.size() < kStationSlots) {
    rotation_.push_back(n);
  }
  events_.StationsChanged();
}

// --- polling -----------------------------------------------------------------------------------------

void Bridge::StartPolling() {
  // A download owns the stations until it is left; nothing in the link may start polling meanwhile.
  if (download_active_) return;
  com_timer_.Start();
}

void Bridge::StopPolling() {
  com_timer_.Stop();
}

// Each tick drops whatever the last exchange left behind and polls one station. total_ and seq_ at
// 1 with ack_is_ok_ false are the values the first acknowledgement of an attention carries.
void Bridge::ComTimerTimer() {
  buffer_.clear();
  ack_is_ok_ = false;
  request_written_ = false;
  StopReplyResending();  // also a resend start still pending from the reply's first send
  timer4_.Stop();
  timer7_.Stop();
  poll_pending_ = true;
  assembler_.Reset();
  ack_repeat_count_ = 0;
  total_ = 1;
  seq_ = 1;
  if (rotation_.empty()) return;
  // rotation_index_ counts from 1. With slots 1 and 3 in the rotation, the ticks poll 1, 3, 1, 3.
  if (rotation_index_ < 1 || rotation_index_ > rotation_.size()) rotation_index_ = 1;
  PollStation(rotation_[rotation_index_ - 1]);
  ++rotation_index_;
  if (rotation_index_ > rotation_.size()) rotation_index_ = 1;
}

// Polls one terminal per visit and moves on to the next, so two stations with three terminals each
// reach a given terminal every 6 ticks, or 480 ms. A skipped station still uses up its tick.
void Bridge::PollStation(int n) {
  StationSlot& s = slot(n);
  if (s.terminals.empty() || s.status == kNotConnected) return;
  if (s.round_robin >= s.terminals.size()) s.round_robin = 0;
  // The frame has one byte for the station and one for the terminal, so only the low eight bits of
  // each number are kept.
  current_station_ = static_cast<std::uint8_t>(std::atoi(s.station_id.c_str()) & 0xFF);
  current_terminal_ = static_cast<std::uint8_t>(std::atoi(s.terminals[s.round_robin].c_str()) & 0xFF);
  SendFrame(PollFrame(current_station_, current_terminal_), n);
  Monitor(s.terminals[s.round_robin] + s.port_name);
  ++s.round_robin;
  if (s.round_robin >= s.terminals.size()) s.round_robin = 0;
}

void Bridge::SendFrame(const Bytes& frame, int port) {
  if (port >= 1 && port <= kStationSlots && slot(port).status.empty()) return;  // never started
  ports_.Write(port, frame);
}

// Searches the ids as last loaded from the file, not the slots' current texts. Returns the port
// counted from 1, or 0 when no station has this id; with duplicates the first one wins.
int Bridge::PortOfConfiguredStation(std::uint8_t station) const {
  for (int k = 0; k < kStationSlots; ++k) {
    if (configured_ids_[static_cast<std::size_t>(k)] == station) return k + 1;
  }
  return 0;
}

// --- receive dispatch --------------------------------------------------------------------------------

void Bridge::OnReceive(int port, std::span<const std::uint8_t> bytes) {
  // Answers on the channel port stay out of buffer_. They only set the flag that SetChannel reads
  // 300 ms after sending its frame.
  if (port == kChannelPort) {
    Monitor(Hex(bytes));
    if (bytes.size() >= 2 && bytes[0] == 0xAA && bytes[1] == 0x4F) channel_answer_ = true;
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Bytes that match no frame wait for the next poll tick; the oldest go first when they pile up.
  if (buffer_.size() > kMaxReceiveBuffer) {
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(kMaxReceiveBuffer));
  }
  timer6_.Stop();
  Dispatch(port);
}

void Bridge::Dispatch(int port) {
  // While a poll is unanswered, only a station's channel answer or a terminal's attention is
  // taken; other bytes stay in the buffer. Later frames are recognised by head byte and length, so
  // a partial one waits here for the next chunk.
  if (poll_pending_) {
    if (StationAnswerChannel(buffer_)) {
      // falls through to the station answer below
    } else if (StartsWith(buffer_, kAttentionHead)) {
      if (buffer_.size() < 3) return;  // the rest of the attention is still on its way
      // Polling must stop for the whole exchange, since a poll tick would empty the buffer and
      // reset the upload assembler between packets.
      StopPolling();
      StopReplyResending();
      timer4_.Stop();
      timer4_.Start();
      poll_pending_ = false;
      request_written_ = false;
      // Set before Timer7Timer runs, which addresses its frame from these two members.
      current_station_ = buffer_[1];
      current_terminal_ = buffer_[2];
      // Sends the first acknowledgement at once instead of 300 ms later. The call counts as a
      // repeat, so the counter is set back to 0 afterwards.
      Timer7Timer();
      ack_repeat_count_ = 0;
      timer7_.Start();
      buffer_.clear();
      return;
    } else {
      return;
    }
  }
  if (StartsWith(buffer_, kUploadHead) && buffer_.size() == kUploadPacketBytes) {
    HandleUploadPacket(port);
  } else if (StartsWith(buffer_, kReplyTakenHead) && buffer_.size() == kReplyTakenBytes) {
    poll_pending_ = false;
    request_written_ = false;
    timer3_.Stop();
    timer4_.Stop();
    ack_is_ok_ = false;
    timer7_.Stop();
    // Ends resending for good: a resend start still pending from SendReplyFrame sees this flag and
    // does nothing.
    reply_taken_ = true;
    Monitor(Hex(buffer_));
    StartPolling();
  } else if (StartsWith(buffer_, kDownloadHead) && buffer_.size() % kBlockAckBytes == 0) {
    HandleBlockAcks();
  } else if (const auto channel = StationAnswerChannel(buffer_)) {
    StopPolling();
    poll_pending_ = false;
    timer4_.Stop();
    timer7_.Stop();
    // The port the answer came in on decides which slot gets the channel.
    SetStationChannel(*channel, port);
    Monitor(Hex(buffer_));
    for (StationSlot& s : slots_) s.round_robin = 0;
    StartPolling();
  }
}

void Bridge::HandleUploadPacket(int port) {
  timer7_.Stop();
  poll_pending_ = false;
  ack_repeat_count_ = 0;
  Monitor(Hex(buffer_));
  total_ = buffer_[3];
  seq_ = buffer_[4];
  // A packet with a bad sum is answered too, with a negative acknowledgement that timer7_ repeats
  // until another packet comes or the repeats run out.
  const bool good = HasValidSum16(buffer_);
  const Bytes ack = AckFrame(buffer_[1], buffer_[2], total_, seq_, good);
  SendFrame(ack, port);
  Monitor(Hex(ack));
  ack_is_ok_ = good;
  if (!good) {
    ack_repeat_count_ = 0;
    timer7_.Start();
    buffer_.clear();
    return;
  }
  const Bytes packet = std::move(buffer_);
  // A moved-from vector has unspecified contents; the clear makes sure the next packet starts at
  // index 0.
  buffer_.clear();
  switch (assembler_.Add(packet)) {
    case UploadAssembler::Outcome::kPartial:
      ack_repeat_count_ = 0;
      timer7_.Start();
      break;
    case UploadAssembler::Outcome::kAfterComplete:
      break;  // acknowledged again; the request was written once
    case UploadAssembler::Outcome::kBadLength:
      Monitor("上传数据长度错误: " + Hex(assembler_.assembly()));
      break;
    case UploadAssembler::Outcome::kComplete:
      // Must come before the request goes out. If it were still true from the last exchange,
      // AwaitReplyFile would stop looking for R1.TXT and the reply would be sent only once.
      reply_taken_ = false;
      timer7_.Stop();
      Monitor(Hex(assembler_.assembly()));
      RequestToT1(assembler_.record());
      break;
  }
}

void Bridge::HandleBlockAcks() {
  poll_pending_ = false;
  timer7_.Stop();
  // One burst may hold several acknowledgements back to back; each adds one to the progress of the
  // first row that matches.
  for (std::size_t at = 0; at + kBlockAckBytes <= buffer_.size(); at += kBlockAckBytes) {
    const int station = buffer_[at + 1];
    const int terminal = buffer_[at + 2];
    for (DownloadRow& row : rows_) {
      // The caption starts with two digits of station and ends with three of terminal: "01" in
      // front and "005" at the end mean station 1, terminal 5. A shorter caption would make the
      // substr below throw.
      if (row.caption.size() < 3) continue;
      const int row_station = std::atoi(row.caption.substr(0, 2).c_str());
      const int row_terminal = std::atoi(row.caption.substr(row.caption.size() - 3).c_str());
      if (row_station != station || row_terminal != terminal) continue;
      ++row.progress;
      for (int s = 0; s < kStationSlots; ++s) {
        if (downloads_[static_cast<std::size_t>(s)].station == station &&
            downloads_[static_cast<std::size_t>(s)].count > 0) {
          row.acked[static_cast<std::size_t>(s)] = true;
          break;
        }
      }
      break;
    }
  }
  buffer_.clear();
  events_.RowsChanged();
}

// Repeats the current acknowledgement, built from the members the last attention or packet set.
// Without a configured port nothing is sent, but the repeat still counts, so the exchange ends all
// the same.
void Bridge::Timer7Timer() {
  const Bytes frame = AckFrame(current_station_, current_terminal_, total_, seq_, ack_is_ok_);
  ++ack_repeat_count_;
  const bool give_up = ack_repeat_count_ > kMaxAckRepeats;
  Monitor(Hex(frame));
  if (const int port = PortOfConfiguredStation(current_station_)) SendFrame(frame, port);
  buffer_.clear();
  // Ends the exchange as the upload time-out does: timers stopped, the terminal told if a request
  // was written, polling started again.
  if (give_up) Timer4Timer();
}

// --- channel setting ---------------------------------------------------------------------------------

void Bridge::SetChannel(int tab) {
  SetButtons({Button::kChannelSet, Button::kSettingsExit, Button::kMonitor, Button::kDownload}, false);
  StopPolling();
  poll_pending_ = false;
  ports_.Close(kChannelPort);
  const StationSlot& s = slot(tab);
  const std::string port_name(shared::TrimBytes(s.port_name));
  if (port_name.empty() || shared::TrimBytes(s.station_id).empty() || shared::TrimBytes(s.channel).empty()) {
    events_.ShowMessage("请选择串口、输入基站ID、选择频道ID", MessageKind::kPlain);
    SetButtons({Button::kChannelSet}, true);
    return;
  }
  const Bytes frame = ChannelSetFrame(std::atoi(std::string(shared::TrimBytes(s.channel)).c_str()));
  // The same serial port is opened again as kChannelPort below, so the station's own hold on it
  // has to go first.
  ports_.Close(tab);
  timers_.After(milliseconds(30), [this, frame, port_name] {
    if (!ports_.Open(kChannelPort, port_name)) {
      events_.ShowMessage(port_name + "打开失败!", MessageKind::kPlain);
    }
    ports_.SetDtr(kChannelPort, false);
    ports_.SetDtr(kChannelPort, true);
    // Cleared just before sending, so that only an answer to this frame counts when the 300 ms are
    // over.
    channel_answer_ = false;
    SendFrame(frame, kChannelPort);
    timers_.After(milliseconds(300), [this] {
      events_.ShowMessage(channel_answer_ ? "频道设置成功,请重新给基站上电，进行硬件复位...... 然后【保存】"
                                          : "基站无应答，请检查基站连接情况",
                          MessageKind::kPlain);
      channel_answer_ = false;
      SetButtons({Button::kChannelSet}, true);
    });
  });
}

}  // namespace bridge
