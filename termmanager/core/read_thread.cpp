/*
 * Drives the serial exchange byte by byte. Step runs a job or polls; PollRead takes a byte from
 * the current port, OnByte collects a frame, and HandleFrame joins upload parts until
 * CompleteRequest can act on the whole. Replies leave through SendAsReply, which sets PortState to
 * 1, so that the next valid frame counts as their acknowledgement. ReplyAcknowledged or NoAnswer
 * then ends the exchange through NextTerminal, which sends the next poll. Short-message counters
 * are shared under messages_mutex_, the monitor copy under monitor_mutex_.
 */
#include "termmanager/core/read_thread.h"

#include <algorithm>
#include <cstdio>

#include "shared/gbk.h"

namespace termmanager {
namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(1);
// Can be this long because SetState and SetPaused notify the queue; a wait that runs out merely
// goes round the loop again.
constexpr auto kBlockedWait = std::chrono::hours(1);

bool IsPageStatus(int s) {
  return s >= 1 && s <= 4;
}

}  // namespace

// Publishes at once, so that MonitorRows has rows before the first request completes.
TReadThread::TReadThread(WorkerDeps deps, std::vector<TMComDcj> ports)
    : deps_(deps), ports_(std::move(ports)) {
  PublishMonitor();
}

TReadThread::~TReadThread() {
  Stop();
}

// To be called once: assigning to a std::thread that is still joinable terminates the program.
void TReadThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TReadThread::Stop() {
  if (stopped_) return;
  stopped_ = true;
  deps_.queue.RequestStop();
  // The join comes before the ports close, because the worker uses the handles until its loop
  // ends.
  if (thread_.joinable()) thread_.join();
  for (TMComDcj& port : ports_) port.Handle.reset();  // ClosePorts
}

void TReadThread::SetState(WorkerState state) {
  // Stored before the notification, so that the woken worker finds the new state.
  state_ = state;
  deps_.queue.Notify();
}

void TReadThread::SetPaused(bool paused) {
  paused_ = paused;
  deps_.queue.Notify();
}

void TReadThread::SetIntervalSetting(int ms) {
  interval_setting_ = ms;
  deps_.link.SetInterval(ms);
}

std::vector<std::string> TReadThread::PortNames() const {
  std::vector<std::string> names;
  for (const TMComDcj& port : ports_) names.push_back(port.PortName);
  return names;
}

std::vector<MonitorRow> TReadThread::MonitorRows(std::size_t port) const {
  std::lock_guard lock(monitor_mutex_);
  return port < monitor_.size() ? monitor_[port] : std::vector<MonitorRow>{};
}

void TReadThread::PublishMonitor() {
  std::vector<std::vector<MonitorRow>> rows;
  for (const TMComDcj& port : ports_) {
    auto& list = rows.emplace_back();
    for (const TDcjXx& t : port.Terminals) list.push_back({t.Number, t.Operator, t.LoggedIn == '1'});
  }
  // The rows are gathered first; the lock covers only the move, and a reader never sees a
  // half-built list.
  std::lock_guard lock(monitor_mutex_);
  monitor_ = std::move(rows);
}

platform::SerialLine* TReadThread::PortLine(std::string_view name) {
  for (TMComDcj& port : ports_)
    if (shared::EqualsNoCase(port.PortName, name)) return port.Handle.get();
  return nullptr;
}

// Each terminal with this address gets its own copy, on whatever port it is. Frame and count
// change under one lock, since HandOverMessage takes both down together.
bool TReadThread::QueueMessage(int number, const Bytes& frame) {
  std::lock_guard lock(messages_mutex_);
  bool any = false;
  for (TMComDcj& port : ports_)
    for (TDcjXx& t : port.Terminals)
      if (t.Address() == number) {
        t.Messages.push_back(frame);
        ++t.PendingMessages;
        any = true;
      }
  return any;
}

bool TReadThread::NudgeMessage(int number) {
  std::lock_guard lock(messages_mutex_);
  bool any = false;
  for (TMComDcj& port : ports_)
    for (TDcjXx& t : port.Terminals)
      if (t.Address() == number) {
        ++t.PendingMessages;
        any = true;
      }
  return any;
}

void TReadThread::SetTerminalState(std::string_view number, std::string login_code,
                                   std::string operator_name) {
  // The probe turns the number into an address, so "007" and " 7" reach the same terminals. An
  // empty login code logs them out.
  TDcjXx probe;
  probe.Number = std::string(number);
  const std::uint8_t address = probe.Address();
  for (TMComDcj& port : ports_)
    for (TDcjXx& t : port.Terminals)
      if (t.Address() == address) {
        t.LoggedIn = login_code.empty() ? '0' : '1';
        t.LoginCode = login_code;
        t.Operator = operator_name;
        t.StateTime = deps_.clock.Now();
      }
}

void TReadThread::Run() {
  FirstPoll();
  while (!deps_.queue.Stopping()) {
    if (paused_) {
      deps_.queue.WaitForChange(deps_.clock.Now() + kBlockedWait);
      continue;
    }
    try {
      Step();
    } catch (const std::exception& error) {
      // Back to polling, so that a job that throws is not started again on the next turn.
      state_ = WorkerState::kPolling;
      ResetPorts();
      deps_.events.Assertion(error.what(), "U_LessThread");
    }
  }
}

// Sends nothing. The next silence on a port leads to NoAnswer, which finds no upload data and has
// NextTerminal poll the following terminal.
void TReadThread::ResetPorts() {
  current_ = 0;
  for (TMComDcj& port : ports_) {
    port.TermIndex = 0;
    port.UploadData.clear();
    port.PartCount = 0;
    port.PortState = 0;
  }
}

// Gives each port with terminals its opening poll; later polls come from NextTerminal when an
// exchange ends.
void TReadThread::FirstPoll() {
  for (TMComDcj& port : ports_) {
    if (port.Terminals.empty()) continue;
    deps_.link.SendOnPort(port, BuildCommandFrame(port.Terminals.front().Address(), 0));
    port.Retries = 0;
    port.PortState = 0;
  }
}

void TReadThread::Step() {
  switch (state_.load()) {
    case WorkerState::kLinkTest:
      if (link_test_job_) {
        link_test_job_();
      } else {
        deps_.queue.WaitForChange(deps_.clock.Now() + kBlockedWait);
      }
      return;
    case WorkerState::kDownload:
      if (download_job_) download_job_();
      state_ = WorkerState::kPolling;
      deps_.link.SetInterval(interval_setting_);
      deps_.events.DownloadFinished();
      return;
    case WorkerState::kPolling:
      break;
  }
  deps_.queue.DropAll();
  // Nothing to poll: wait for a state change or the stop instead of spinning.
  if (std::none_of(ports_.begin(), ports_.end(), [](const TMComDcj& p) { return p.Pollable(); })) {
    // none_of is also true for an empty port list, so PollRead and the methods below it can index
    // ports_ and take the remainder by its size.
    deps_.queue.WaitForChange(deps_.clock.Now() + kBlockedWait);
    return;
  }
  PollRead();
}

// The round robin moves while the current port is silent; a whole round without a byte sleeps 1 ms.
void TReadThread::MoveOn() {
  current_ = (current_ + 1) % ports_.size();
  if (current_ == 0) deps_.clock.SleepFor(kIdleSleep);
}

void TReadThread::PollRead() {
  TMComDcj& port = ports_[current_];
  if (!port.Pollable()) {
    MoveOn();
    return;
  }
  std::optional<std::uint8_t> byte = deps_.link.ReadByteOnPort(port);
  if (!byte) {
    const auto interval = std::chrono::milliseconds(deps_.link.Interval());
    // Deadline holds a past moment, such as that of the last frame byte, and silence is measured
    // from it. With an interval of 60, exactly 60 ms still waits and anything longer counts as no
    // answer.
    if (deps_.clock.Now() - port.Deadline <= interval) {
      MoveOn();
      return;
    }
    // A second look, for a byte that came in between the first read and the clock check.
    byte = deps_.link.ReadByteOnPort(port);
    if (!byte) {
      NoAnswer(current_);
      return;
    }
  }
  OnByte(current_, *byte);
}

// 0x00 starts a frame even in the middle of another, and 0xFF ends it. After an overlong frame the
// buffer is empty, so the rest is dropped until the next 0x00.
void TReadThread::OnByte(std::size_t p, std::uint8_t byte) {
  TMComDcj& port = ports_[p];
  if (byte == 0x00) {
    port.Deadline = deps_.clock.Now();
    port.RxBuffer.assign(1, '\0');
    return;
  }
  if (port.RxBuffer.size() > kMaxFrameCollect) {
    port.RxBuffer.clear();
    NoAnswer(p);
    return;
  }
  // Bytes before a start are noise: dropped, and they do not hold the port.
  if (port.RxBuffer.empty()) return;
  port.Deadline = deps_.clock.Now();
  port.RxBuffer += static_cast<char>(byte);
  if (byte == 0xFF) HandleFrame(p);
}

void TReadThread::HandleFrame(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  const FrameCheck check = CheckTerminalFrame(t.Address(), port.RxBuffer);
  port.RxBuffer.clear();
  if (!check.valid || check.status == 2) {
    NoAnswer(p);
    return;
  }
  if (port.PortState == 1) {
    ReplyAcknowledged(p);
    return;
  }
  if (check.payload.empty()) {
    // 255 keeps the Status NextTerminal has set: after 253 the message is handed over, after 0
    // nothing is done.
    if (check.status != 255) t.Status = check.status;
    CompleteRequest(p);
    return;
  }
  // A payload must carry N and I at least.
  if (check.payload.size() < 2) {
    NoAnswer(p);
    return;
  }
  const int parts = static_cast<std::uint8_t>(check.payload[0]);
  const int index = static_cast<std::uint8_t>(check.payload[1]);
  const std::string_view data = std::string_view(check.payload).substr(2);
  // With PartCount 1, part 2 is fresh and gets appended; part 1 again is a repeat, acknowledged
  // once more but not stored twice. Any other index is refused.
  const bool fresh = index == port.PartCount + 1;
  const bool repeat = index == port.PartCount;
  if (!fresh && !repeat) {
    NoAnswer(p);
    return;
  }
  if (parts == index) {
    if (!fresh) {
      NoAnswer(p);
      return;
    }
    t.Status = check.status;
    port.UploadData += data;
    t.RecordLength = static_cast<int>(data.size());
    CompleteRequest(p);
    return;
  }
  if (fresh) {
    port.UploadData += data;
    ++port.PartCount;
  }
  if (check.status == 18) t.Status = 18;
  deps_.link.SendOnPort(port, BuildCommandFrame(t.Address(), 1));
  port.Retries = 0;
}

void TReadThread::CompleteRequest(std::size_t p) {
  HandleUpload(p);
  TMComDcj& port = ports_[p];
  // A request handled without a reply frame is done: silence now ends the exchange instead of asking the
  // terminal to send the same request again.
  if (port.PortState == 0) {
    port.UploadData.clear();
    port.PartCount = 0;
  }
  PublishMonitor();
  deps_.events.MonitorChanged();
}

void TReadThread::HandleUpload(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  const int s = t.Status;
  if (s == 0) return;
  // Page requests leave Command alone, so that the screens they bring back still carry the command
  // of the request that produced them.
  if (!IsPageStatus(s) && s != 33) t.Command = static_cast<std::uint8_t>(s);
  if (s == 5) {
    SetTerminalState(t.Number, {}, {});
    const Bytes answer = PowerOnAnswer(t);
    if (!answer.empty()) SendAsReply(p, answer);
  }
  if (s == 3 || s == 4) {
    const int count = static_cast<int>(t.Screens.size());
    if (s == 3) {
      // NextScreen is the index after the last screen sent. After screens 4 to 7 it is 8, and (7 /
      // 4) * 4 - 4 = 0 goes back to the first page.
      t.NextScreen = std::max(((t.NextScreen - 1) / 4) * 4 - 4, 0);
    } else {
      // With 10 screens the last page starts at 8. After the final screen NextScreen is 10, which
      // rounds down to 8, so the last page is sent again.
      const int last_page = count > 0 ? ((count - 1) / 4) * 4 : 0;
      t.NextScreen = std::min((t.NextScreen / 4) * 4, last_page);
    }
    SendNextScreen(p);
  }
  if (IsPageStatus(s)) return;
  if (s == 5 || s == 29 || s == 30 || s == 253) {
    HandleRequest(p);
    return;
  }
  // Command byte and complete upload form the key, so only an identical request can be answered
  // with the stored screens.
  Bytes key(1, static_cast<char>(s));
  key += port.UploadData;
  if (OfferToCache(p, key)) return;
  HandleRequest(p);
}

// While an upload is incomplete, silence or a bad frame asks for a repeat with command 2, at most
// twice in a row. With nothing received the port moves on. An unacknowledged reply is sent again
// while Retries is below 2.
void TReadThread::NoAnswer(std::size_t p) {
  TMComDcj& port = ports_[p];
  if (port.PortState == 0) {
    if (port.UploadData.empty() || port.Retries > 1) {
      NextTerminal(p);
      return;
    }
    ++port.Retries;
    deps_.link.SendOnPort(port, BuildCommandFrame(port.Current().Address(), 2));
    current_ = (p + 1) % ports_.size();
    return;
  }
  if (port.Retries < 2) {
    ++port.Retries;
    // Frame and flag are copied beforehand, so the resend does not depend on what SendOnPort does
    // to them.
    const bool screen = port.LastWasScreen;
    const Bytes frame = port.LastFrame;
    deps_.link.SendOnPort(port, frame);
    port.LastWasScreen = screen;
    return;
  }
  NextTerminal(p);
}

void TReadThread::NextTerminal(std::size_t p) {
  TMComDcj& port = ports_[p];
  port.Retries = 0;
  port.PortState = 0;
  port.UploadData.clear();
  port.PartCount = 0;
  if (!port.Terminals.empty()) {
    port.TermIndex = (port.TermIndex + 1) % port.Terminals.size();
    TDcjXx& u = port.Current();
    int pending = 0;
    {
      std::lock_guard lock(messages_mutex_);
      pending = u.PendingMessages;
    }
    // Preset to 253 when a message waits, so that an answer without a status of its own still
    // leads to HandOverMessage.
    u.Status = pending < 1 ? 0 : 253;
    deps_.link.SendOnPort(port, BuildCommandFrame(u.Address(), pending < 1 ? 0 : 3));
  }
  current_ = (p + 1) % ports_.size();
}

void TReadThread::ReplyAcknowledged(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  const int n = t.NextScreen;
  // Only a screen continues its page; an acknowledged login or power-on answer ends the exchange.
  if (port.LastWasScreen && n % 4 != 0 && n < static_cast<int>(t.Screens.size())) {
    port.Retries = 0;
    SendNextScreen(p);
    return;
  }
  if (!t.CacheKey.empty()) {
    const auto command = static_cast<std::uint8_t>(t.CacheKey[0]);
    // Forgetting the key sends the next identical request to the back office. Until the
    // acknowledgement a repeat can still be answered from the cache, and Screens stay for paging.
    if (command == 18 || command == 20 || command == 21 || command == 36) t.CacheKey.clear();
  }
  NextTerminal(p);
}

void TReadThread::SendAsReply(std::size_t p, const Bytes& frame) {
  ports_[p].PortState = 1;
  deps_.link.SendOnPort(ports_[p], frame);
}

void TReadThread::SendNextScreen(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  // With no screen to send PortState stays as it was, so CompleteRequest can close a page request
  // that has no reply.
  if (t.NextScreen < 0 || t.NextScreen >= static_cast<int>(t.Screens.size())) return;
  const Bytes frame = BuildScreenFrame(t.Address(), t.Command, static_cast<std::uint8_t>(t.Screens.size()),
                                       static_cast<std::uint8_t>(t.NextScreen + 1),
                                       t.Screens[static_cast<std::size_t>(t.NextScreen)]);
  SendAsReply(p, frame);
  // Set after the send; ReplyAcknowledged needs it to tell a screen from a login or power-on
  // answer.
  port.LastWasScreen = true;
  ++t.NextScreen;
}

Bytes TReadThread::PowerOnAnswer(const TDcjXx& t) {
  std::optional<std::string> name = deps_.trans.GetRestaurantName();
  if (!name) return {};
  std::string cut(shared::GbkPrefix(*name, 20));
  // 0x00 and 0xFF mark the start and end of a frame, so neither may stand in the text.
  std::replace_if(
      cut.begin(), cut.end(), [](char c) { return c == '\0' || c == '\xFF'; }, ' ');
  const std::tm now = deps_.local_time();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d%d%02d%02d%02d%02d%02d", now.tm_year % 100, now.tm_wday + 1,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  // Centres the name in 20 bytes; an odd space goes to the right: 15 bytes get 2 before and 3
  // after.
  const std::size_t before = (20 - cut.size()) / 2;
  std::string text = stamp;
  text += std::string(before, ' ') + cut + std::string(20 - cut.size() - before, ' ');
  Bytes head{'\0', static_cast<char>(t.Address()), static_cast<char>(255 - t.Address()),
             5,    static_cast<char>(0xFA),        1,
             1};
  return SealFrame(head + text);
}

}  // namespace termmanager
