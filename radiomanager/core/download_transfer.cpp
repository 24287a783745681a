/*
 * Two threads share one mutex and one condition variable to carry a download. The control thread
 * loads the packed tables, greets the terminals, raises send_start_ and sleeps until the sender
 * raises send_done_, then collects the end reports. Packets arrive through OnPacket on the
 * caller's thread and fill a single answer slot, which Arm opens before a packet is sent and
 * WaitAnswer closes. The callback post_ is called with the mutex free, so a handler may ask for
 * Progress or Terminals. Start has to run before a run can send its blocks.
 */
#include "radiomanager/core/download_transfer.h"

#include <algorithm>

#include "platform/files.h"

namespace radiomanager {

namespace {

// A packed file opens with two bytes of record count, high byte first, and one byte of record
// length; the records follow directly.
constexpr std::size_t kSwapHeadBytes = 3;
// The largest size that head can describe: 65535 records of 255 bytes and the 3 head bytes,
// 16711428 in all.
constexpr std::size_t kMaxPackedFileBytes = kSwapHeadBytes + 65535u * 255u;
constexpr int kRetryTimesRunning = 1;
constexpr int kRetryTimesIdle = 5;
// These minimum lengths cover the highest index OnPacket reads: byte 7 of a Y or an end answer,
// byte 1 of a channel switch answer.
constexpr std::size_t kMinYBytes = 8;
constexpr std::size_t kMinEndAnswerBytes = 8;
constexpr std::size_t kMinSwitchAnswerBytes = 2;

std::vector<std::uint8_t> One(std::uint8_t byte) {
  return {byte};
}

}  // namespace

// Eight fixed bytes, then one byte per table code. For terminal 5 and codes 1 and 7 a start is
// 'V', 1, 1, 0, 1, 0, 5, 2, 1, 7. The count and the codes are cut to one byte, so both must stay
// below 256.
std::vector<std::uint8_t> DownloadHandshake(char letter, std::uint8_t terminal,
                                            const std::vector<int>& codes) {
  std::vector<std::uint8_t> out = {
      static_cast<std::uint8_t>(letter),      1, 0x01, 0x00, 0x01, 0x00, terminal,
      static_cast<std::uint8_t>(codes.size())};
  for (int code : codes) out.push_back(static_cast<std::uint8_t>(code));
  return out;
}

DownloadTransfer::DownloadTransfer(RadioDevice& device, platform::Clock& clock, Post post)
    : device_(device), clock_(clock), post_(std::move(post)) {}

// The threads use the members through `this`, and destroying a joinable std::thread terminates the
// program, so both are joined here first.
DownloadTransfer::~DownloadTransfer() {
  Shutdown();
}

void DownloadTransfer::Start() {
  if (sender_.joinable()) return;
  sender_ = std::thread([this] { SendThread(); });
}

// quit_ is set under the mutex so that a thread about to sleep cannot miss the wake-up. It is
// never cleared: afterwards Run refuses and a restarted sender returns at once. Neither thread may
// call this, for example from inside post_, because it would join itself.
void DownloadTransfer::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  if (control_.joinable()) control_.join();
  if (sender_.joinable()) sender_.join();
}

// The join happens without the lock because the ending thread still needs the mutex to set ended_.
// A Run called directly inside post_ on the control thread would join itself, so a handler has to
// pass the restart to another thread.
bool DownloadTransfer::Run(DownloadPlan plan) {
  {
    std::lock_guard lock(mutex_);
    if (running_ || quit_) return false;
  }
  // The last run's thread has posted its end; it is joined before the new run's state is set.
  if (control_.joinable()) control_.join();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    ended_ = false;
    plan_ = std::move(plan);
    tables_.clear();
    current_table_ = 0;
    send_done_ = false;
  }
  // Cleared before the thread exists, so a stop meant for the last run does not end this one.
  stop_ = false;
  control_ = std::thread([this] { ControlThread(); });
  return true;
}

// The waits for an answer do not test stop_, so one in progress still lasts until its answer or
// timeout; the flag takes effect at the next Stopping() check.
void DownloadTransfer::Stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

bool DownloadTransfer::Running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// Waits for ended_ and not for running_, which falls before the last message is posted. Before the
// first run ended_ is already true and the call returns at once.
void DownloadTransfer::WaitRunEnded() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

std::vector<SelectedTerminal> DownloadTransfer::Terminals() const {
  std::lock_guard lock(mutex_);
  return plan_.terminals;
}

// Until LoadTables has stored its result tables_ is empty, and the block fields and path keep
// their defaults.
DownloadProgress DownloadTransfer::Progress() const {
  std::lock_guard lock(mutex_);
  DownloadProgress p;
  p.table_count = static_cast<int>(tables_.size());
  p.table_index = static_cast<int>(current_table_);
  if (current_table_ < tables_.size()) {
    const LoadedTable& t = tables_[current_table_];
    p.block = t.progress;
    p.blocks = t.blocks;
    p.packed = t.packed;
  }
  return p;
}

void DownloadTransfer::PostMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
  if (post_) post_(message, wparam, lparam);
}

// Call this before sending: an answer can arrive before WaitAnswer is entered, and it would be
// dropped if the slot were not open yet.
void DownloadTransfer::Arm(Awaited what, std::uint8_t terminal) {
  std::lock_guard lock(mutex_);
  awaited_ = what;
  asked_ = terminal;
  answered_ = false;
}

// Empty means timeout or shutdown; a value of 0 is a real answer that reports failure, so callers
// test the two apart. Closing the slot on the way out makes OnPacket ignore late answers and keeps
// request_block_ and request_code_ unchanged until the next Arm.
std::optional<int> DownloadTransfer::WaitAnswer(Awaited what, std::uint8_t terminal,
                                                platform::Clock::Duration timeout) {
  std::unique_lock lock(mutex_);
  const bool got = clock_.WaitFor(lock, changed_, timeout, [&] {
    return quit_ || (answered_ && awaited_ == what && asked_ == terminal);
  });
  const bool answered = got && answered_ && awaited_ == what;
  awaited_ = Awaited::kNone;
  if (!answered) return std::nullopt;
  return answer_value_;
}

void DownloadTransfer::OnPacket(const Packet& packet) {
  if (packet.bytes.empty()) return;
  std::optional<std::size_t> resend_index;
  {
    std::lock_guard lock(mutex_);
    const std::uint8_t kind = packet.bytes[0];
    // Answers count only from the download station and the terminal asked: a late answer of another
    // terminal never passes for this one's.
    const bool from_asked = packet.base_id == plan_.station && packet.terminal_id == asked_;
    if (kind == 'W' && awaited_ == Awaited::kHandshake && from_asked) {
      answered_ = true;
      answer_value_ = 1;
    } else if (kind == '[' && awaited_ == Awaited::kEnd && from_asked &&
               packet.bytes.size() >= kMinEndAnswerBytes) {
      answered_ = true;
      answer_value_ = packet.bytes[7];
    } else if (kind == kChannelSwitchAnswer && awaited_ == Awaited::kSwitch && from_asked &&
               packet.bytes.size() >= kMinSwitchAnswerBytes) {
      answered_ = true;
      answer_value_ = packet.bytes[1];
    } else if (kind == 'Y' && packet.bytes.size() >= kMinYBytes) {
      // A Y is taken from any terminal, since blocks go to all of them, and its resend is counted
      // even when no block request is awaited.
      const std::uint8_t terminal = packet.bytes[6];
      for (std::size_t i = 0; i < plan_.terminals.size(); ++i) {
        if (plan_.terminals[i].id == terminal) {
          ++plan_.terminals[i].resends;
          resend_index = i;
          break;
        }
      }
      if (awaited_ == Awaited::kBlockRequest) {
        answered_ = true;
        // High byte first: 0x01, 0x02 is block 258. If several requests come in during one wait,
        // the last one taken before the sender wakes wins.
        request_block_ = (packet.bytes[4] << 8) | packet.bytes[5];
        request_code_ = packet.bytes[7];
        answer_value_ = 1;
      }
    } else {
      return;
    }
    changed_.notify_all();
  }
  // Posted after the lock is released, because the mutex is not recursive and the handler may call
  // back into this object.
  if (resend_index) PostMessage(kDownloadResend, static_cast<std::int64_t>(*resend_index));
}

void DownloadTransfer::Restore() {
  device_.SetRetryTimes(kRetryTimesIdle);
  device_.SetUpdateFlag(0);
}

void DownloadTransfer::EndStopped() {
  EndHandshake();
  PostMessage(kDownloadStopped);
}

// The files are read without the lock, so Progress is not held up by the disk. A file that cannot
// be read stays in the list with no blocks, which keeps table indexes equal to those of the plan.
void DownloadTransfer::LoadTables() {
  std::vector<LoadedTable> loaded;
  {
    std::lock_guard lock(mutex_);
    for (const DownloadTable& t : plan_.tables) {
      LoadedTable table;
      table.code = t.code;
      table.packed = t.packed;
      // At least 1, because the block count below divides by it.
      table.records_per_block = std::max(1, t.records_per_block);
      loaded.push_back(std::move(table));
    }
  }
  std::vector<int> codes;
  for (LoadedTable& table : loaded) {
    // Record count from the head (high byte first); a file cut short counts only its whole records.
    const auto bytes = platform::ReadWholeFile(table.packed, kMaxPackedFileBytes);
    if (bytes && bytes->size() >= kSwapHeadBytes) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->data());
      table.unit = b[2];
      const std::size_t available = table.unit ? (bytes->size() - kSwapHeadBytes) / table.unit : 0;
      // A head that promises 100 records of 38 bytes over only 1900 bytes of data gives 50
      // records. At 15 per block that makes (50 + 14) / 15 = 4 blocks.
      table.records = static_cast<int>(std::min<std::size_t>((b[0] << 8) | b[1], available));
      table.bytes = bytes->substr(kSwapHeadBytes, static_cast<std::size_t>(table.records) * table.unit);
    }
    table.blocks = (table.records + table.records_per_block - 1) / table.records_per_block;
    codes.push_back(table.code);
  }
  std::lock_guard lock(mutex_);
  tables_ = std::move(loaded);
  codes_ = std::move(codes);
}

// The order matters: running_ falls first, so that whoever receives the message can already start
// a new run; ended_ rises last, so WaitRunEnded returns only after the message was posted.
void DownloadTransfer::Finish(std::optional<std::uint32_t> message, std::int64_t wparam) {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }
  if (message) PostMessage(*message, wparam);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void DownloadTransfer::ControlThread() {
  LoadTables();
  device_.SetRetryTimes(kRetryTimesRunning);
  device_.SetUpdateFlag(1);

  if (!Search()) return Finish(kDownloadStopped);
  bool all_found = false;
  bool move = false;
  {
    std::lock_guard lock(mutex_);
    all_found = std::all_of(plan_.terminals.begin(), plan_.terminals.end(), [](auto& t) { return t.found; });
    // Moving helps only if a terminal is missing, there is another station to look on, and the
    // channel to move to is known; kNoChannel (255) fails the range test.
    move = !all_found && plan_.stations.size() > 1 && plan_.channel >= 0 && plan_.channel <= 7;
  }
  if (move) {
    switch (MoveChannels()) {
      case MoveResult::kFailed:
        return Finish(failure_.first, failure_.second);
      case MoveResult::kStopped:
        EndHandshake();
        return Finish(kDownloadStopped);
      case MoveResult::kDone:
        break;
    }
    // The second search asks only terminals still not found, as Search skips the others.
    if (!Search()) return Finish(kDownloadStopped);
  }
  bool any_found = false;
  {
    std::lock_guard lock(mutex_);
    any_found = std::any_of(plan_.terminals.begin(), plan_.terminals.end(), [](auto& t) { return t.found; });
  }
  if (!any_found) return Finish(kDownloadProgress, 0);
  if (Stopping()) {
    EndHandshake();
    return Finish(kDownloadStopped);
  }
  {
    std::unique_lock lock(mutex_);
    current_table_ = 0;
    clock_.WaitFor(lock, changed_, kSendPause, [this] { return quit_.load(); });
    // The old done mark is cleared before the start is raised, otherwise the wait below could end
    // at once. That wait does not test stop_: the sender notices the stop itself and then sets
    // send_done_.
    send_done_ = false;
    send_start_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return send_done_ || quit_; });
    send_done_ = false;
  }
  EndHandshake();
  if (Stopping()) return Finish(kDownloadStopped);
  Restore();
  Finish(kDownloadFinished);
}

// The ids keep the plan's order and the terminal list is not resized during a run, so an index
// into ids also serves for plan_.terminals.
DownloadTransfer::HandshakeRound DownloadTransfer::CurrentRound() {
  HandshakeRound round;
  std::lock_guard lock(mutex_);
  for (const auto& t : plan_.terminals) round.ids.push_back(t.id);
  round.codes = codes_;
  round.station = plan_.station;
  return round;
}

// A silent terminal costs five tries of 120 ms, 600 ms in all. A stop returns before
// kDownloadSearched is posted.
bool DownloadTransfer::Search() {
  const auto [ids, codes, station] = CurrentRound();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    {
      std::lock_guard lock(mutex_);
      if (plan_.terminals[i].found) continue;
    }
    bool found = false;
    for (int attempt = 0; attempt < kHandshakeTries && !found; ++attempt) {
      if (Stopping()) return false;
      Arm(Awaited::kHandshake, ids[i]);
      device_.SendData(ids[i], DownloadHandshake('V', ids[i], codes), station);
      found = WaitAnswer(Awaited::kHandshake, ids[i], kHandshakeWait).has_value();
    }
    int row = 0;
    {
      std::lock_guard lock(mutex_);
      plan_.terminals[i].found = found;
      row = plan_.terminals[i].row;
    }
    PostMessage(kDownloadOnline, row, found ? 1 : 0);
  }
  PostMessage(kDownloadSearched);
  return true;
}

// For each other station, the download station is set to that station's channel, and the missing
// terminals are told from there to switch to the download channel. The sync command follows even
// after a stop, and its failure is then reported in place of the stop.
DownloadTransfer::MoveResult DownloadTransfer::MoveChannels() {
  std::vector<std::uint8_t> stations;
  std::uint8_t station = 0;
  int channel = kNoChannel;
  {
    std::lock_guard lock(mutex_);
    stations = plan_.stations;
    station = plan_.station;
    channel = plan_.channel;
  }
  // Repeats until the device returns a reply, at most ten times. An empty reply also ends the
  // tries, so callers check the content themselves.
  const auto command = [this](std::uint8_t base, std::uint8_t cmd, std::span<const std::uint8_t> input) {
    std::optional<std::vector<std::uint8_t>> out;
    for (int attempt = 0; attempt < kStationCommandTries && !out; ++attempt) {
      out = device_.SendCMD(base, cmd, input, 4);
    }
    return out;
  };
  for (std::uint8_t other : stations) {
    if (other == station) continue;
    const auto read = command(other, kSdkCmdGetChannel, {});
    if (!read || read->empty()) {
      failure_ = {kDownloadChannelReadFailed, other};
      return MoveResult::kFailed;
    }
    const std::vector<std::uint8_t> wanted = One((*read)[0]);
    const auto set = command(station, kSdkCmdSetChannel, wanted);
    // The setting counts as accepted when either of the first two reply bytes is nonzero: 0, 1
    // passes, while 0, 0 or an empty reply fails.
    if (!set || std::none_of(set->begin(), set->begin() + std::min<std::size_t>(2, set->size()),
                             [](std::uint8_t b) { return b != 0; })) {
      failure_ = {kDownloadChannelSetFailed, other};
      return MoveResult::kFailed;
    }
    std::vector<std::uint8_t> ids;
    {
      std::lock_guard lock(mutex_);
      for (const auto& t : plan_.terminals) ids.push_back(t.id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      {
        std::lock_guard lock(mutex_);
        if (plan_.terminals[i].found || plan_.terminals[i].switched) continue;
      }
      for (int attempt = 0; attempt < kChannelSwitchTries && !Stopping(); ++attempt) {
        Arm(Awaited::kSwitch, ids[i]);
        const std::vector<std::uint8_t> packet = {kCmdChannelSwitch, static_cast<std::uint8_t>(channel)};
        device_.SendData(ids[i], packet, station);
        const auto answer =
            WaitAnswer(Awaited::kSwitch, ids[i], kHandshakeWait + std::chrono::milliseconds(10 * attempt));
        if (answer) {
          std::lock_guard lock(mutex_);
          // A zero answer ends the tries at this station but leaves the terminal unswitched, so it
          // is asked again at the next station. Silence is retried with waits growing from 120 to
          // 160 ms.
          plan_.terminals[i].switched = *answer != 0;
          break;
        }
      }
    }
    if (Stopping()) break;
  }
  if (!command(station, kSdkCmdSync, {})) {
    failure_ = {kDownloadSyncFailed, 0};
    return MoveResult::kFailed;
  }
  return Stopping() ? MoveResult::kStopped : MoveResult::kDone;
}

// The loop tests quit_ and not stop_, so after a stop the terminals still get their Z and can
// report. Those that never answered the start, or already reported success, are skipped; no answer
// counts as failure.
void DownloadTransfer::EndHandshake() {
  const auto [ids, codes, station] = CurrentRound();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    {
      std::lock_guard lock(mutex_);
      if (!plan_.terminals[i].found || plan_.terminals[i].result) continue;
    }
    std::optional<int> answer;
    for (int attempt = 0; attempt < kHandshakeTries && !answer && !quit_; ++attempt) {
      Arm(Awaited::kEnd, ids[i]);
      device_.SendData(ids[i], DownloadHandshake('Z', ids[i], codes), station);
      answer = WaitAnswer(Awaited::kEnd, ids[i], kHandshakeWait);
    }
    std::lock_guard lock(mutex_);
    plan_.terminals[i].result = answer && *answer != 0;
  }
}

void DownloadTransfer::SendThread() {
  for (;;) {
    std::size_t count = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return send_start_ || quit_; });
      if (quit_) return;
      send_start_ = false;
      // The count holds for the whole pass, because tables_ is replaced only by a later run, which
      // starts after this one has ended.
      count = tables_.size();
    }
    std::size_t table = 0;
    int block = 0;
    // A table's long first wait is for its start, when the sender moves on to it; blocks asked for again
    // and the resends at the end wait the block time.
    bool starting = true;
    while (count > 0 && !Stopping()) {
      const bool answered = SendDownloadBlock(table, block, starting);
      starting = false;
      // The request has already set table and block, and sending goes on from there: if block 3 is
      // asked for while 10 is out, then 3, 4, 5 and so on follow again.
      if (answered) continue;
      int blocks = 0;
      {
        std::lock_guard lock(mutex_);
        blocks = tables_[table].blocks;
      }
      if (blocks > 0 && block < blocks - 1) {
        ++block;
        continue;
      }
      if (table + 1 < count) {
        ++table;
        block = 0;
        starting = true;
        continue;
      }
      // The last block goes out again until a terminal asks for something or ten tries pass.
      bool asked = false;
      // Each resend waits 300 ms, so about 3 seconds of silence end the pass. A request here
      // returns to the main loop at the block asked for.
      for (int i = 0; i < kLastBlockResends && !asked && !Stopping(); ++i)
        asked = SendDownloadBlock(table, block, false);
      if (!asked) break;
    }
    std::lock_guard lock(mutex_);
    send_done_ = true;
    changed_.notify_all();
  }
}

bool DownloadTransfer::SendDownloadBlock(std::size_t& table, int& block, bool starting) {
  std::vector<std::uint8_t> packet;
  std::uint8_t station = 0;
  bool first = false;
  bool empty = false;
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    LoadedTable& t = tables_[table];
    if (t.blocks > 0 && block >= t.blocks) return false;
    current_table_ = table;
    station = plan_.station;
    code = t.code;
    // The last block carries the rest: 50 records at 15 per block leave 50 - 45 = 5 for block
    // index 3. A table without records still goes out once, as a bare 9-byte head.
    const int records =
        t.blocks == 0 ? 0 : std::min(t.records_per_block, t.records - block * t.records_per_block);
    // Block numbers on the air count from 1 and both counts go high byte first, so 300 blocks are
    // sent as 0x01, 0x2C.
    packet = {'X',
              1,
              static_cast<std::uint8_t>(t.blocks >> 8),
              static_cast<std::uint8_t>(t.blocks),
              static_cast<std::uint8_t>((block + 1) >> 8),
              static_cast<std::uint8_t>(block + 1),
              0xFF,
              static_cast<std::uint8_t>(t.code),
              static_cast<std::uint8_t>(records)};
    const std::size_t from = static_cast<std::size_t>(block) * t.records_per_block * t.unit;
    // The start is capped at the data's length because substr throws when it lies beyond the end.
    const auto data = std::string_view(t.bytes).substr(std::min(from, t.bytes.size()),
                                                       static_cast<std::size_t>(records) * t.unit);
    packet.insert(packet.end(), data.begin(), data.end());
    t.progress = block + 1;
    first = starting && block == 0;
    empty = t.blocks == 0;
  }
  Arm(Awaited::kBlockRequest, kSdkAllTerminals);
  device_.SendData(kSdkAllTerminals, packet, station);
  platform::Clock::Duration wait = kBlockWait;
  if (first) {
    // Table code 1 with data gets 5000 ms after its first block, other first blocks 1500 ms.
    wait = code == 1 && !empty ? kFirstDishBlockWait : kFirstBlockWait;
    PostMessage(kDownloadProgress, static_cast<std::int64_t>(table));
  }
  const bool answered = WaitAnswer(Awaited::kBlockRequest, kSdkAllTerminals, wait).has_value();
  PostMessage(kDownloadProgress, static_cast<std::int64_t>(table));
  if (!answered) return false;
  std::lock_guard lock(mutex_);
  // A request for a code outside this run falls back to the table being sent.
  std::size_t target = table;
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    if (tables_[i].code == request_code_) {
      target = i;
      break;
    }
  }
  // A block the table does not have is no request: the sender goes on as if nobody had asked.
  if (request_block_ >= tables_[target].blocks) return false;
  table = target;
  // The requested number is used as an index from 0, so a request for 4 sends the block numbered
  // 5.
  block = request_block_;
  return true;
}

}  // namespace radiomanager
