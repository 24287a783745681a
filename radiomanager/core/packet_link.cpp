/*
 * Moves work between the radio terminals and the back office through three queues. OnPacket puts a
 * packet on its station's slot, and that slot's dispatcher answers it directly or turns it into a
 * Note on the shared queue. The notifier sends a note once its slot has nothing outstanding and
 * turns the back office's reply into a ReplyJob, which the slot's reply sender stores as a page
 * file before sending page 1. A slot's mutex guards its packet and reply queues, notify_mutex_
 * guards the notes, and both are released before radio sends and notice callbacks.
 */
#include "radiomanager/core/packet_link.h"

#include <algorithm>

#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/device_number_field.h"
#include "radiomanager/core/order_decoder.h"
#include "radiomanager/core/reply_pages.h"
#include "radiomanager/core/second_model.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace radiomanager {

namespace {

constexpr std::size_t kRequestHeadBytes = 4;  // 'T', kind, page, page-request flag

}  // namespace

std::optional<std::string> RequestText(std::span<const std::uint8_t> packet, int terminal, int dish_num_align,
                                       int dev_id_setting) {
  // subspan needs the 4 head bytes to be there; a packet of exactly 4 passes with an empty body.
  if (packet.size() < kRequestHeadBytes) return std::nullopt;
  const int kind = packet[1];
  const std::span<const std::uint8_t> body = packet.subspan(kRequestHeadBytes);
  // Kind 8 is packed binary, so it has to branch off before the body is viewed as text.
  if (kind == kOrderKind) return DecodeOrderPacket(body, terminal, dish_num_align);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (IsSecondModelText(text)) return SecondModelRequestText(text);
  return ApplyDevIdSetting(text, kind, dev_id_setting);
}

std::vector<std::uint8_t> PowerOnAnswer(const std::tm& now, const std::string& name_field) {
  // tm_year counts from 1900, so 2025 is held as 125 and goes out as 25; tm_mon counts from 0,
  // hence the + 1.
  std::vector<std::uint8_t> q = {'Q',
                                 static_cast<std::uint8_t>(now.tm_year % 100),
                                 static_cast<std::uint8_t>(now.tm_mon + 1),
                                 static_cast<std::uint8_t>(now.tm_mday),
                                 static_cast<std::uint8_t>(now.tm_hour),
                                 static_cast<std::uint8_t>(now.tm_min),
                                 static_cast<std::uint8_t>(now.tm_sec)};
  std::string name = name_field;
  // Pads with spaces or cuts, so the field has a fixed width and the closing 1 keeps its offset.
  name.resize(kNameFieldBytes, ' ');
  q.insert(q.end(), name.begin(), name.end());
  q.push_back(1);
  return q;
}

// clock_ is bound from context_, not from the moved-from parameter, which works because context_
// is declared first. A clock passed in must outlive the link. slots_ is filled only here, which
// lets Find walk it without a lock.
PacketLink::PacketLink(PacketLinkContext context, const std::vector<std::uint8_t>& station_ids)
    : context_(std::move(context)), clock_(context_.clock ? *context_.clock : platform::RealClock()) {
  for (std::uint8_t id : station_ids) {
    if (slots_.size() >= static_cast<std::size_t>(kMaxStations)) break;
    slots_.push_back(std::make_unique<StationSlot>(id, context_.exchange_folder, clock_));
    // Wake takes notify_mutex_, so an exchange call that can fire this waker must not be made with
    // that mutex held.
    slots_.back()->exchange.SetWaker([this] { Wake(); });
  }
}

// The threads use this object's members, and destroying a joinable std::thread terminates the
// program, so they are joined first.
PacketLink::~PacketLink() {
  Stop();
}

// Blocks the caller for two pauses per slot: 3 slots at 200 ms take 1.2 s before the notifier
// starts. A second call does nothing, even after Stop, since neither started_ nor stopping_ is
// reset.
void PacketLink::Start(std::chrono::milliseconds pause) {
  if (started_) return;
  started_ = true;
  for (auto& slot : slots_) {
    // The threads keep this pointer; it stays valid because slots_ owns each slot through a
    // unique_ptr.
    StationSlot* s = slot.get();
    s->dispatcher = std::thread([this, s] { DispatchLoop(*s); });
    clock_.SleepFor(pause);
    s->reply_sender = std::thread([this, s] { ReplyLoop(*s); });
    clock_.SleepFor(pause);
  }
  notifier_ = std::thread([this] { NotifyLoop(); });
}

void PacketLink::Stop() {
  stopping_ = true;
  for (auto& slot : slots_) {
    // Taking the mutex closes the gap between a thread's test of stopping_ and its sleep; a notify
    // falling into that gap would be lost and the join below would hang.
    std::lock_guard lock(slot->mutex);
    slot->packet_arrived.notify_all();
    slot->reply_ready.notify_all();
  }
  Wake();
  for (auto& slot : slots_) {
    // Threads that never started, or were joined by an earlier Stop, are not joinable and are
    // skipped.
    if (slot->dispatcher.joinable()) slot->dispatcher.join();
    if (slot->reply_sender.joinable()) slot->reply_sender.join();
  }
  if (notifier_.joinable()) notifier_.join();
}

StationSlot* PacketLink::Find(int base_id) const {
  for (const auto& slot : slots_) {
    if (slot->base_id == base_id) return slot.get();
  }
  return nullptr;
}

std::vector<std::uint8_t> PacketLink::StationIds() const {
  std::vector<std::uint8_t> ids;
  for (const auto& slot : slots_) ids.push_back(slot->base_id);
  return ids;
}

std::size_t PacketLink::QueuedNotes() const {
  std::lock_guard lock(notify_mutex_);
  return queue_.size();
}

bool PacketLink::Outstanding(int base_id) const {
  std::lock_guard lock(notify_mutex_);
  const StationSlot* slot = Find(base_id);
  return slot && slot->outstanding;
}

bool PacketLink::Idle() const {
  // In the order work flows: packets make notes, notes and notices make replies.
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    // `dispatching` drops only after Handle has queued its note, so work leaving this stage is
    // already visible to the next check.
    if (slot->dispatching || !slot->packets.empty()) return false;
  }
  {
    std::lock_guard lock(notify_mutex_);
    // Sleeping alone is not enough: a note pushed a moment ago has raised generation_ while the
    // notifier may not have woken yet.
    if (!notifier_waiting_ || waited_generation_ != generation_) return false;
  }
  for (const auto& slot : slots_) {
    if (slot->exchange.NoticeWaiting()) return false;
    std::lock_guard lock(slot->mutex);
    if (slot->replying || !slot->replies.empty()) return false;
  }
  return true;
}

void PacketLink::Notice(const std::string& text) const {
  if (context_.notice) context_.notice(text);
}

bool PacketLink::OnPacket(Packet packet) {
  StationSlot* slot = Find(packet.base_id);
  // Handle reads bytes[0] unchecked, so an empty packet must stop here. These refusals raise no
  // notice, unlike a full queue.
  if (!slot || packet.bytes.empty() || packet.bytes.size() > kMaxPacketBytes) return false;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->packets.size() < StationSlot::kMaxQueuedPackets) {
      slot->packets.push_back(std::move(packet));
      slot->packet_arrived.notify_one();
      return true;
    }
  }
  // Outside the lock, which the dispatcher needs to drain the queue meanwhile.
  Notice("队列已满，数据包已丢弃");
  return false;
}

void PacketLink::DispatchLoop(StationSlot& slot) {
  for (;;) {
    Packet packet;
    {
      std::unique_lock lock(slot.mutex);
      slot.packet_arrived.wait(lock, [&] { return stopping_ || !slot.packets.empty(); });
      // Stopping wins over queued work: packets still waiting are left unhandled.
      if (stopping_) return;
      packet = std::move(slot.packets.front());
      slot.packets.pop_front();
      // Set under the same lock as the pop, so Idle cannot find the packet neither queued nor in
      // progress.
      slot.dispatching = true;
    }
    Handle(slot, packet);
    std::lock_guard lock(slot.mutex);
    slot.dispatching = false;
    ++handled_packets_;
  }
}

void PacketLink::Handle(StationSlot& slot, const Packet& packet) {
  switch (packet.bytes[0]) {
    case 'P':
      AnswerPowerOn(slot, packet);
      break;
    case 'T':
      HandleRequestPacket(slot, packet);
      break;
    case 'W':
    case 'Y':
    case '[':
    case ']':
    case 0x91:
      // Runs on this station's dispatcher thread, so a slow handler holds up the station's later
      // packets.
      if (context_.other_packet) context_.other_packet(packet);
      break;
    default:
      break;
  }
}

void PacketLink::AnswerPowerOn(StationSlot& slot, const Packet& packet) {
  const std::vector<std::uint8_t> answer = PowerOnAnswer(
      context_.local_time ? context_.local_time() : LocalNow(),
      context_.restaurant_name ? context_.restaurant_name() : std::string(kNameFieldBytes, ' '));
  // The answer is built before this pause, so the time it carries is about 30 ms old when sent.
  clock_.SleepFor(kPowerOnPause);
  context_.sdk->SendData(packet.terminal_id, answer, slot.base_id);
  if (context_.terminals) {
    for (int row : context_.terminals->MarkPowered(packet.terminal_id, slot.base_id)) {
      if (context_.row_changed) context_.row_changed(row);
    }
  }
  // `awaited` stays false, and power_on later makes SendReply store the reply without sending a
  // page.
  Note note;
  note.base_id = slot.base_id;
  note.terminal = packet.terminal_id;
  note.power_on = true;
  note.kind = kPowerOnKind;
  note.text = shared::TerminalRequestHeader("KJ", packet.terminal_id) + "\r\n";
  Enqueue(std::move(note));
}

void PacketLink::HandleRequestPacket(StationSlot& slot, const Packet& packet) {
  const auto& b = packet.bytes;
  if (b.size() < kRequestHeadBytes) return;
  const int kind = b[1];
  const int page = b[2];
  // A non-zero flag asks for a page of something already held here, so no note is made: short
  // messages come from their own queue, other kinds from the terminal's page file.
  if (b[3] != 0) {
    if (kind == kShortMessageKind) {
      if (context_.messages) context_.messages->SendPages(page, slot.base_id, packet.terminal_id);
    } else {
      SendReplyPage(*context_.sdk, context_.exchange_folder, page, slot.base_id, packet.terminal_id, kind);
    }
    return;
  }
  Note note;
  note.base_id = slot.base_id;
  note.terminal = packet.terminal_id;
  note.kind = kind;
  note.awaited = kind != kUnawaitedKind;
  // Without the callbacks, quantities are right-aligned (1) and the machine number setting is 2.
  auto text = RequestText(b, packet.terminal_id, context_.dish_num_align ? context_.dish_num_align() : 1,
                          context_.dev_id_setting ? context_.dev_id_setting() : 2);
  if (!text) {
    Notice("点菜单无法解包，已丢弃");
    return;
  }
  note.text = std::move(*text);
  Enqueue(std::move(note));
}

void PacketLink::Enqueue(Note note) {
  {
    std::lock_guard lock(notify_mutex_);
    // The push and the generation change share one lock, so the notifier either finds the note in
    // its pass or sees a new generation and does not sleep.
    if (queue_.Push(std::move(note))) {
      ++generation_;
      notify_changed_.notify_all();
      return;
    }
  }
  Notice("通知队列已满，请求已丢弃");
}

void PacketLink::Wake() {
  std::lock_guard lock(notify_mutex_);
  ++generation_;
  notify_changed_.notify_all();
}

// The notification thread is the driver of every slot's exchange: it alone calls the cycles (but for the
// notice), and works without the notify lock, which guards the note queue and the slots' `outstanding`.
void PacketLink::NotifyLoop() {
  std::unique_lock lock(notify_mutex_);
  while (!stopping_) {
    // Taken before the pass, which runs unlocked. If it is 7 and a note arrives meanwhile,
    // generation_ becomes 8 and the loop goes round again instead of sleeping past the note.
    const std::uint64_t seen = generation_;
    lock.unlock();
    const bool progressed = DriveExchanges();
    lock.lock();
    if (progressed || stopping_ || generation_ != seen) continue;
    std::optional<platform::Clock::TimePoint> earliest;
    for (const auto& slot : slots_) {
      // Sleeps no longer than the nearest time-out: with 40 s left on one slot and 12 s on
      // another, it wakes after 12 s to free the second.
      if (const auto deadline = slot->exchange.Deadline(); deadline && (!earliest || *deadline < *earliest))
        earliest = deadline;
    }
    notifier_waiting_ = true;
    waited_generation_ = seen;
    const auto woken = [&] { return stopping_ || generation_ != seen; };
    if (earliest) {
      clock_.WaitUntil(lock, notify_changed_, *earliest, woken);
    } else {
      notify_changed_.wait(lock, woken);
    }
    notifier_waiting_ = false;
  }
}

// One pass: every slot's reply or time-out, then the first note whose slot is free. True when anything
// was done.
bool PacketLink::DriveExchanges() {
  bool progressed = false;
  for (auto& slot : slots_) progressed |= AdvanceExchange(*slot);
  std::optional<Note> note;
  {
    std::lock_guard lock(notify_mutex_);
    // TakeFirst tests the drop condition first, so Find cannot be null in this one. With notes A1,
    // A2, B1 queued and station A busy, B1 goes out now, while A1 stays ahead of A2.
    note = queue_.TakeFirst([&](const Note& n) { return !Find(n.base_id)->outstanding; },
                            [&](const Note& n) { return Find(n.base_id) == nullptr; });
  }
  if (!note) return progressed;
  SendNote(*Find(note->base_id), std::move(*note));
  return true;
}

bool PacketLink::AdvanceExchange(StationSlot& slot) {
  std::optional<shared::ExchangeResult> result = slot.exchange.Advance();
  if (!result) return false;
  // Comes before paging and also covers a time-out; the true returned below brings another pass,
  // which can send the slot's next note.
  SetOutstanding(slot);
  // A wait that ran out frees the slot; a late reply still finds the request's note.
  if (result->answered()) PageReply(slot, std::move(*result));
  return true;
}

void PacketLink::SendNote(StationSlot& slot, Note note) {
  // A notice that came meanwhile answers the request before this one.
  AdvanceExchange(slot);
  // Asked for again with each request, so a back office window that has changed is picked up.
  slot.exchange.SetBackOffice(context_.back_office ? context_.back_office() : 0);
  shared::RequestOptions options;
  options.awaited = note.awaited;
  const std::optional<shared::ExchangeResult> result = slot.exchange.SendBytes(note.text, options);
  if (result) {
    // The request file could not be written, or the back office is not running.
    if (const std::string failure = shared::ExchangeFailureText(slot.exchange, *result); !failure.empty())
      Notice(failure);
    // An unwritten request is not notified: the slot's reply still goes to the note before.
    if (result->status == shared::ExchangeStatus::kCannotWrite) return;
  }
  // Reached also when the request was written but the back office is not running, so a reply that
  // turns up later goes to this terminal.
  slot.current = std::move(note);
  SetOutstanding(slot);
  if (context_.request_written) context_.request_written(slot.base_id, slot.current->text);
}

void PacketLink::SetOutstanding(StationSlot& slot) {
  // Copies the exchange's state into a flag that Outstanding and the note selection can read under
  // notify_mutex_.
  const bool pending = slot.exchange.Pending();
  std::lock_guard lock(notify_mutex_);
  slot.outstanding = pending;
}

void PacketLink::PageReply(StationSlot& slot, shared::ExchangeResult result) {
  if (!slot.current) return;  // no request was ever announced on this slot
  ReplyJob job;
  // Copied into the job, since slot.current may already belong to the next request when the reply
  // sender gets to it.
  job.terminal = slot.current->terminal;
  job.kind = slot.current->kind;
  job.power_on = slot.current->power_on;
  job.reply = std::move(result.bytes);
  job.cut = result.cut;
  if (job.cut) {
    Notice(result.reply_file.filename().string() + " 超过 " +
           std::to_string(slot.exchange.rules().max_reply_bytes) + " 字节，已截短后发给点菜机 " +
           std::to_string(job.terminal));
  }
  {
    std::lock_guard lock(slot.mutex);
    if (slot.replies.size() < StationSlot::kMaxQueuedReplies) {
      slot.replies.push_back(std::move(job));
      slot.reply_ready.notify_one();
      return;
    }
  }
  Notice("回复队列已满，回复已丢弃");
}

void PacketLink::OnReplyReady(int base_id) {
  if (StationSlot* slot = Find(base_id)) slot->exchange.OnBackOfficeMessage(base_id);
}

void PacketLink::ReplyLoop(StationSlot& slot) {
  for (;;) {
    ReplyJob job;
    {
      std::unique_lock lock(slot.mutex);
      slot.reply_ready.wait(lock, [&] { return stopping_ || !slot.replies.empty(); });
      // As in DispatchLoop, replies still queued at Stop are not sent.
      if (stopping_) return;
      job = std::move(slot.replies.front());
      slot.replies.pop_front();
      slot.replying = true;
    }
    SendReply(slot, job);
    std::lock_guard lock(slot.mutex);
    slot.replying = false;
  }
}

void PacketLink::SendReply(StationSlot& slot, const ReplyJob& job) {
  // The file comes first because page 1 below, and later pages the terminal asks for, are read
  // back from it.
  const std::optional<int> pages = ReplyToSwapFile(context_.exchange_folder, job.reply, job.terminal);
  if (!pages) {
    Notice("页面文件无法写入，回复已丢弃: " + PageFile(context_.exchange_folder, job.terminal).string());
    return;
  }
  if (*pages > kMaxPages) {
    Notice("点菜机 " + std::to_string(job.terminal) + " 的回复共 " + std::to_string(*pages) + " 页，只发前 " +
           std::to_string(kMaxPages) + " 页");
  }
  // Power-on and kind 21 replies end as a stored page file; no page is sent unasked.
  if (!job.power_on && job.kind != kUnawaitedKind) {
    SendReplyPage(*context_.sdk, context_.exchange_folder, 1, slot.base_id, job.terminal, job.kind);
  }
  if (job.kind != kLoginKind || !context_.terminals) return;
  const auto lines = ReadPageLines(context_.exchange_folder, job.terminal);
  // The operator is set only when the reply's second line starts with '1' and has a second token,
  // which is the value passed on.
  if (lines.size() < 2 || lines[1].empty() || lines[1][0] != '1') return;
  const auto tokens = LineTokens(lines[1]);
  if (tokens.size() < 2) return;
  for (int row : context_.terminals->SetOperator(job.terminal, slot.base_id, tokens[1])) {
    if (context_.row_changed) context_.row_changed(row);
  }
}

}  // namespace radiomanager
