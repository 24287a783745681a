/*
 * Runs the station link as a state machine driven by timer ticks and received chunks. Loading
 * opens and queries the stations in turn, and a station that answers joins the rotation that the
 * poll tick walks. Received bytes gather in one buffer, and Dispatch acts on them by head byte and
 * length; while a poll is pending it accepts just an attention or a station answer. An attention
 * stops polling and starts the repeated acks that accompany an upload. The current station and
 * terminal, the packet numbers and the ack result are shared between these steps, so the order in
 * which they are set matters.
 */
#include "bridge/core/station_poller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{80};
constexpr milliseconds kAckInterval{300};
constexpr int kMaxAckRepeats = 10;

std::string Hex(std::span<const std::uint8_t> bytes) {
  return StrToHexText(bytes);
}

bool StartsWith(const Bytes& buffer, std::uint8_t head) {
  return !buffer.empty() && buffer[0] == head;
}

}  // namespace

StationPoller::StationPoller(std::filesystem::path exchange_folder, TimerQueue& timers, StationPorts& ports,
                             BridgeEvents& events, MonitorLog& monitor, LinkListener& listener)
    : exchange_(std::move(exchange_folder)),
      timers_(timers),
      ports_(ports),
      events_(events),
      monitor_(monitor),
      listener_(listener),
      poll_timer_(timers, [this] { ComTimerTimer(); }),
      ack_repeat_timer_(timers, [this] { Timer7Timer(); }) {
  poll_timer_.SetInterval(kPollInterval);
  ack_repeat_timer_.SetInterval(kAckInterval);
}

// Touches neither the timers nor the ports, and keeps the loaded station and terminal lists.
void StationPoller::Reset() {
  poll_pending_ = false;
  ack_repeat_count_ = 0;
  for (StationSlot& s : slots_) s.round_robin = 0;
  rotation_.clear();
  rotation_index_ = 1;
  current_station_ = 0;
  current_terminal_ = 0;
}

// --- station start-up --------------------------------------------------------------------------------

void StationPoller::LoadStations(std::function<void()> done) {
  // Shared because the timer continuations of the load still need the lists after this call has
  // returned.
  auto config = std::make_shared<LoadedConfig>(LoadStationConfig(exchange_));
  for (const std::string& note : config->skipped) monitor_.Add("配置行无效,已跳过: " + note);
  registered_.clear();
  for (const TerminalLine& line : config->terminals) registered_.push_back(line.whole);
  // An unused slot keeps -1, which no station byte from 0 to 255 can equal.
  configured_ids_.fill(-1);
  for (std::size_t k = 0; k < config->stations.size(); ++k) {
    configured_ids_[k] = std::stoi(config->stations[k].station_id.substr(0, 9));
  }
  for (StationSlot& s : slots_) s.terminals.clear();
  events_.StationsChanged();
  // Raising the generation cancels a load still under way: its waiting steps return at their next
  // check, and its `done` is not called.
  LoadStationStep(0, std::move(config), ++load_generation_, std::move(done));
}

// Handles station k and then calls itself for k + 1 from a continuation. A port that opens takes
// 30 + 100 + 200 = 330 ms, so four stations need about 1.3 s; one that fails to open costs just
// the 30 ms.
void StationPoller::LoadStationStep(std::size_t k, std::shared_ptr<LoadedConfig> config,
                                    std::uint64_t generation, std::function<void()> done) {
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
    // A status that is not empty lets SendFrame pass the query, while this particular text keeps
    // PollStation away until the station has answered.
    s.status = std::string(kNotConnected);
    events_.StationsChanged();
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
      // `finish` runs after the fixed wait whether or not an answer came; the answer itself
      // arrives through OnReceive and Dispatch.
      QueryStation(n, finish);
    } else {
      monitor_.Add(s.port_name + "打开失败!");
      finish();
    }
  });
}

// Polling stays off here and comes back when a station answers its query, through the last branch
// of Dispatch.
void StationPoller::Restart(std::function<void()> done) {
  for (StationSlot& s : slots_) s.terminals.clear();
  StopPolling();
  for (int port = 1; port <= kChannelPort; ++port) ports_.Close(port);
  rotation_.clear();
  rotation_index_ = 1;
  current_station_ = 0;
  current_terminal_ = 0;
  LoadStations(std::move(done));
}

void StationPoller::QueryStation(int n, std::function<void()> then) {
  timers_.After(milliseconds(100), [this, n, then] {
    // Bytes left from earlier traffic would stand in front of the answer and could keep it from
    // being recognised.
    buffer_.clear();
    ports_.SetDtr(n, false);
    ports_.SetDtr(n, true);
    SendFrame(StationQueryFrame(), n);
    timers_.After(milliseconds(200), then);
  });
}

void StationPoller::SetStationChannel(int channel, int n) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", channel);
  StationSlot& s = slot(n);
  // Replacing the not-connected text is what opens the slot to PollStation; channel 7 is stored as
  // "07".
  s.status = digits;
  s.channel = digits;
  // A station that answers again keeps its single place in the rotation, which is ordered by first
  // answer.
  if (std::find(rotation_.begin(), rotation_.end(), n) == rotation_.end() &&
      rotation_.size() < kStationSlots) {
    rotation_.push_back(n);
  }
  events_.StationsChanged();
}

// --- polling -----------------------------------------------------------------------------------------

void StationPoller::StartPolling() {
  if (held_) return;
  poll_timer_.Start();
}

void StationPoller::StopPolling() {
  poll_timer_.Stop();
}

void StationPoller::Hold() {
  buffer_.clear();
  StopPolling();
  // Release clears this flag but does not restart the timer, so polling needs a StartPolling call
  // afterwards.
  held_ = true;
  ack_repeat_timer_.Stop();
  poll_pending_ = false;
  listener_.StationsTaken();
}

// Each tick discards the buffer, the partial upload and the ack state, so polling has to be
// stopped while an upload is running. The pending flag is set even when the rotation is empty and
// no poll goes out.
void StationPoller::ComTimerTimer() {
  buffer_.clear();
  ack_is_ok_ = false;
  listener_.PollTick();
  ack_repeat_timer_.Stop();
  poll_pending_ = true;
  assembler_.Reset();
  ack_repeat_count_ = 0;
  total_ = 1;
  seq_ = 1;
  if (rotation_.empty()) return;
  // The index counts from 1. With rotation {2, 4} the ticks poll slot 2, then slot 4, then slot 2
  // again; a rotation that was emptied or shortened brings the index back to 1.
  if (rotation_index_ < 1 || rotation_index_ > rotation_.size()) rotation_index_ = 1;
  PollStation(rotation_[rotation_index_ - 1]);
  ++rotation_index_;
  if (rotation_index_ > rotation_.size()) rotation_index_ = 1;
}

void StationPoller::PollStation(int n) {
  StationSlot& s = slot(n);
  // A slot passed over here still uses up its tick, because the caller advances the rotation
  // anyway.
  if (s.terminals.empty() || s.status == kNotConnected) return;
  if (s.round_robin >= s.terminals.size()) s.round_robin = 0;
  current_station_ = static_cast<std::uint8_t>(std::atoi(s.station_id.c_str()) & 0xFF);
  current_terminal_ = static_cast<std::uint8_t>(std::atoi(s.terminals[s.round_robin].c_str()) & 0xFF);
  SendFrame(PollFrame(current_station_, current_terminal_), n);
  monitor_.Add(s.terminals[s.round_robin] + s.port_name);
  ++s.round_robin;
  if (s.round_robin >= s.terminals.size()) s.round_robin = 0;
}

void StationPoller::SendFrame(std::span<const std::uint8_t> frame, int port) {
  // The check covers the four station slots; the channel port has no slot and goes straight to the
  // write.
  if (port >= 1 && port <= kStationSlots && slot(port).status.empty()) return;  // never started
  ports_.Write(port, frame);
}

int StationPoller::SlotOfStationBox(std::string_view station_id) const {
  for (int n = 1; n <= kStationSlots; ++n) {
    if (shared::TrimBytes(slot(n).station_id) == station_id) return n;
  }
  return 0;
}

// Matches the ids read from the file at the last load, unlike SlotOfStationBox, so a change in a
// settings box does not redirect acks.
int StationPoller::PortOfConfiguredStation(std::uint8_t station) const {
  for (int k = 0; k < kStationSlots; ++k) {
    if (configured_ids_[static_cast<std::size_t>(k)] == station) return k + 1;
  }
  return 0;
}

// --- receive dispatch --------------------------------------------------------------------------------

void StationPoller::OnReceive(int port, std::span<const std::uint8_t> bytes) {
  // Appended because a frame can arrive in several chunks; Dispatch looks at the whole buffer each
  // time.
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // Bytes that match no frame wait for the next poll tick; the oldest go first when they pile up.
  if (buffer_.size() > kMaxReceiveBuffer) {
    buffer_.erase(buffer_.begin(), buffer_.end() - static_cast<std::ptrdiff_t>(kMaxReceiveBuffer));
  }
  listener_.StationData();
  Dispatch(port);
}

void StationPoller::Dispatch(int port) {
  if (poll_pending_) {
    // A station answer is let through during a pending poll, since the start-up query may be
    // answered between ticks.
    if (StationAnswerChannel(buffer_)) {
      // falls through to the station answer below
    } else if (StartsWith(buffer_, kAttentionHead)) {
      // Bytes 1 and 2 carry the station and the terminal that the ack below is addressed to.
      if (buffer_.size() < 3) return;  // the rest of the attention is still on its way
      StopPolling();
      listener_.Attention();
      poll_pending_ = false;
      current_station_ = buffer_[1];
      current_terminal_ = buffer_[2];
      // Answers at once instead of waiting 300 ms for the timer. After a tick this frame carries
      // total 1, sequence 1 and a not-ok result. The count is then cleared, so this first frame is
      // not taken as a repeat.
      Timer7Timer();
      ack_repeat_count_ = 0;
      ack_repeat_timer_.Start();
      buffer_.clear();
      return;
    } else {
      return;
    }
  }
  // The length must match exactly, so a partial packet stays in the buffer until more bytes
  // complete it.
  if (StartsWith(buffer_, kUploadHead) && buffer_.size() == kUploadPacketBytes) {
    HandleUploadPacket(port);
  } else if (StartsWith(buffer_, kReplyTakenHead) && buffer_.size() == kReplyTakenBytes) {
    poll_pending_ = false;
    listener_.ReplyTaken();
    ack_is_ok_ = false;
    ack_repeat_timer_.Stop();
    monitor_.Add(Hex(buffer_));
    // Has no effect while a download holds the stations.
    StartPolling();
  } else if (StartsWith(buffer_, kDownloadHead) && buffer_.size() % kBlockAckBytes == 0) {
    poll_pending_ = false;
    ack_repeat_timer_.Stop();
    const Bytes records = std::move(buffer_);
    // A moved-from vector has no guaranteed content, and the buffer must be empty before the
    // listener is called.
    buffer_.clear();
    listener_.BlockAcks(records);
  } else if (const auto channel = StationAnswerChannel(buffer_)) {
    StopPolling();
    poll_pending_ = false;
    listener_.StationAnswered();
    ack_repeat_timer_.Stop();
    SetStationChannel(*channel, port);
    monitor_.Add(Hex(buffer_));
    // After an answer from one station, every station starts again at its first terminal.
    for (StationSlot& s : slots_) s.round_robin = 0;
    StartPolling();
  }
}

void StationPoller::HandleUploadPacket(int port) {
  ack_repeat_timer_.Stop();
  poll_pending_ = false;
  ack_repeat_count_ = 0;
  monitor_.Add(Hex(buffer_));
  // Kept in members so that acks repeated by the timer name the same packet as the one sent here.
  total_ = buffer_[3];
  seq_ = buffer_[4];
  const bool good = HasValidSum16(buffer_);
  const Bytes ack = AckFrame(buffer_[1], buffer_[2], total_, seq_, good);
  SendFrame(ack, port);
  monitor_.Add(Hex(ack));
  ack_is_ok_ = good;
  // A packet with a wrong sum never reaches the assembler; the negative ack is repeated until
  // another packet arrives or the repeats run out.
  if (!good) {
    ack_repeat_count_ = 0;
    ack_repeat_timer_.Start();
    buffer_.clear();
    return;
  }
  const Bytes packet = std::move(buffer_);
  buffer_.clear();
  switch (assembler_.Add(packet)) {
    case UploadAssembler::Outcome::kPartial:
      // More packets are due, so this ack is repeated every 300 ms until the next one stops the
      // timer at the top of this method.
      ack_repeat_count_ = 0;
      ack_repeat_timer_.Start();
      break;
    case UploadAssembler::Outcome::kAfterComplete:
      break;  // acknowledged again; the request was written once
    case UploadAssembler::Outcome::kBadLength:
      monitor_.Add("上传数据长度错误: " + Hex(assembler_.assembly()));
      break;
    case UploadAssembler::Outcome::kComplete:
      // The timer is stopped before the listener runs, so no repeat is left over from the finished
      // upload.
      ack_repeat_timer_.Stop();
      monitor_.Add(Hex(assembler_.assembly()));
      listener_.UploadComplete(assembler_.record());
      break;
  }
}

void StationPoller::Timer7Timer() {
  const Bytes frame = AckFrame(current_station_, current_terminal_, total_, seq_, ack_is_ok_);
  ++ack_repeat_count_;
  // Counting from 0, the eleventh firing makes the count 11 and gives up, about 3.3 s after the
  // timer started. That last frame is still sent.
  const bool give_up = ack_repeat_count_ > kMaxAckRepeats;
  monitor_.Add(Hex(frame));
  // A station that is not in the loaded file has port 0: its frame is logged but not sent.
  if (const int port = PortOfConfiguredStation(current_station_)) SendFrame(frame, port);
  buffer_.clear();
  if (give_up) listener_.UploadAbandoned();
}

}  // namespace bridge
