#include "bridge/core/upload_exchange.h"

#include <algorithm>
#include <vector>

#include "bridge/core/op_table.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

constexpr int kMaxReplyTextBytes = 812;
constexpr int kResendLimitMs = 2000;
constexpr milliseconds kUploadTimeout{11500};
constexpr milliseconds kNoticePause{20};
constexpr milliseconds kReplyPause{100};
constexpr milliseconds kReplyLookInterval{10};

}  // namespace

UploadExchange::UploadExchange(const std::filesystem::path& exchange_folder, TimerQueue& timers,
                               StationPoller& poller, BridgeEvents& events, MonitorLog& monitor)
    : timers_(timers),
      poller_(poller),
      events_(events),
      monitor_(monitor),
      cycle_(exchange_folder, shared::ProgramRules(shared::ExchangeProgram::kBridge), &timers.clock()),
      exchange_log_(platform::ResolveNoCase(exchange_folder, "logfile.txt")),
      reply_resend_timer_(timers, [this] { Timer3Timer(); }),
      upload_timeout_timer_(timers, [this] { Timer4Timer(); }) {
  upload_timeout_timer_.SetInterval(kUploadTimeout);
}

// --- from the link -----------------------------------------------------------------------------------

void UploadExchange::PollTick() {
  request_written_ = false;
  StopReplyResending();  // also a resend start still pending from the reply's first send
  upload_timeout_timer_.Stop();
}

void UploadExchange::Attention() {
  StopReplyResending();
  upload_timeout_timer_.Stop();
  upload_timeout_timer_.Start();
  request_written_ = false;
}

void UploadExchange::UploadComplete(const UploadRecord& record) {
  reply_taken_ = false;
  RequestToT1(record);
}

void UploadExchange::ReplyTaken() {
  request_written_ = false;
  reply_resend_timer_.Stop();
  upload_timeout_timer_.Stop();
  reply_taken_ = true;
}

void UploadExchange::StationAnswered() {
  upload_timeout_timer_.Stop();
}

void UploadExchange::Interrupt() {
  StopReplyResending();
  upload_timeout_timer_.Stop();
}

// --- request -----------------------------------------------------------------------------------------

bool UploadExchange::IsTerminalRegistered(const std::string& station, const std::string& terminal) const {
  const std::string wanted = station + " " + terminal;
  return std::any_of(poller_.registered().begin(), poller_.registered().end(),
                     [&](const std::string& line) { return shared::EqualsNoCase(line, wanted); });
}

void UploadExchange::RequestToT1(const UploadRecord& record) {
  upload_ = record;
  const std::string terminal = ThreeDigits(record.terminal);
  const std::string station = TwoDigits(std::to_string(record.station));
  if (!IsTerminalRegistered(station, terminal)) {
    // One box at a time: a terminal that keeps asking must not pile boxes up on the screen.
    if (!registration_box_open_) {
      registration_box_open_ = true;
      events_.ShowMessage(terminal + "手持没有在" + station + "基站中注册，请注册后重新登录",
                          MessageKind::kNotRegistered);
    }
    return;
  }
  const auto lines = BuildRequestLines(record.op_index, record.terminal, record.text, record.stamp_hex);
  if (!lines) {
    monitor_.Add("操作码不存在!!!");
    return;
  }
  request_written_ = true;
  // (A read-only request file is replaced whole like any other: the write takes its marks away.)
  const std::optional<shared::ExchangeResult> sent = cycle_.Send(lines->lines);
  if (sent && sent->status == shared::ExchangeStatus::kCannotWrite) {
    // Nothing was posted; RequestWritten stays set, so the time-out reply tells the terminal.
    events_.ShowMessage("T1.TXT写入失败: " + cycle_.RequestPath().string(), MessageKind::kPlain);
    LogFailure(*sent);
    return;
  }
  monitor_.Add("T1.TXT已经成功写入！！！");
  exchange_log_.Append(
      shared::Utf8ToGbk("************************T1.TXT内容**********************************"),
      lines->log_lines);
  if (sent && sent->status == shared::ExchangeStatus::kBackOfficeGone) {
    // Nobody will answer: the terminal gets the time-out reply now, not after the upload time-out.
    LogFailure(*sent);
    Timer4Timer();
    return;
  }
  if (cycle_.LastPostDelivered()) monitor_.Add("消息已经成功发出！！！");
}

// In both logs: the operator sees it on the monitor page, and the exchange log keeps it with the requests.
void UploadExchange::LogFailure(const shared::ExchangeResult& result) {
  const std::string text = shared::ExchangeFailureText(cycle_, result);
  monitor_.Add(text);
  exchange_log_.Append(shared::Utf8ToGbk(text), {});
}

// --- reply -------------------------------------------------------------------------------------------

void UploadExchange::OnReplyNotice(std::int64_t lparam) {
  cycle_.OnBackOfficeMessage(lparam);
  timers_.After(kNoticePause, [this] {
    request_written_ = false;
    ProcessReplyFile();
  });
}

void UploadExchange::ProcessReplyFile() {
  // One look for the reply at a time: further notices during it find the same file.
  if (reply_wait_active_) return;
  reply_wait_active_ = true;
  const std::uint64_t generation = ++reply_wait_generation_;
  timers_.After(kReplyPause, [this, generation] {
    if (generation != reply_wait_generation_) return;
    if (!upload_) {  // nobody to answer
      reply_wait_active_ = false;
      cycle_.End();
      return;
    }
    LookForReply(generation);
  });
}

void UploadExchange::LookForReply(std::uint64_t generation) {
  if (generation != reply_wait_generation_) return;
  if (const std::optional<shared::ExchangeResult> reply = cycle_.Advance()) {
    reply_wait_active_ = false;
    AnswerTerminal(*reply);
    return;
  }
  if (reply_taken_) {  // the exchange with the terminal ended before R1.TXT came
    reply_wait_active_ = false;
    cycle_.End();
    return;
  }
  if (!cycle_.NoticeWaiting()) {  // a newer request forgot the notice; its own notice will come
    reply_wait_active_ = false;
    return;
  }
  timers_.After(kReplyLookInterval, [this, generation] { LookForReply(generation); });
}

void UploadExchange::AnswerTerminal(const shared::ExchangeResult& reply) {
  // An unreadable reply holds no lines: the terminal gets the empty reply's text.
  const std::vector<std::string> lines = reply.Lines();
  exchange_log_.Append(shared::Utf8ToGbk(std::string(24, ' ') + "R1.TXT内容" + std::string(27, ' ')), lines);
  if (lines.empty()) {
    SendReplyFrame(kMessageOp, shared::Utf8ToGbk("系统无回复数据，请与管理员联系"));
    return;
  }
  const std::string code = ReplyCodeOfLine(lines.front());
  const auto index = OpIndexOfCode(code);
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  const std::string text = platform::JoinLinesCrlf(rest);
  shared::WriteExchangeFile(platform::ResolveNoCase(cycle_.ExchangeFolder(), "R2.txt"), text);
  if (!index) return;
  SendReplyFrame(*index, std::string(shared::GbkPrefix(text, kMaxReplyTextBytes)));
}

void UploadExchange::StopReplyResending() {
  reply_resend_timer_.Stop();
  ++reply_generation_;
}

void UploadExchange::SendReplyFrame(int op_index, const std::string& text) {
  if (!upload_) return;
  StopReplyResending();
  const std::uint64_t generation = reply_generation_;
  ReplyFrameInput input;
  // The reply goes to the terminal whose upload it answers, whatever the link has polled since.
  input.station = upload_->station;
  input.terminal = upload_->terminal;
  input.upload_stamp = upload_->stamp;
  input.op_index = op_index;
  input.text = text;
  const TimeStamp6 now = BcdTimeStampNow();
  input.now = &now;
  reply_frame_ = ReplyFrame(input);
  reply_interval_ms_ = static_cast<int>(reply_frame_.size()) + 60;
  reply_elapsed_ms_ = reply_interval_ms_;
  ResendReplyFrame();
  timers_.After(milliseconds(reply_interval_ms_), [this, generation] {
    if (generation != reply_generation_ || reply_taken_) return;
    reply_resend_timer_.SetInterval(milliseconds(reply_interval_ms_));
    reply_resend_timer_.Start();
  });
}

void UploadExchange::ResendReplyFrame() {
  if (!upload_) return;
  if (const int n = poller_.SlotOfStationBox(TwoDigits(std::to_string(upload_->station))))
    poller_.SendFrame(reply_frame_, n);
  monitor_.Add(StrToHexText(reply_frame_));
  reply_elapsed_ms_ += reply_interval_ms_;
}

void UploadExchange::Timer3Timer() {
  ResendReplyFrame();
  if (reply_elapsed_ms_ > kResendLimitMs || reply_taken_) {
    reply_taken_ = true;
    reply_resend_timer_.Stop();
    upload_timeout_timer_.Stop();
    poller_.StopAckRepeat();
    const std::uint64_t generation = reply_generation_;
    timers_.After(milliseconds(reply_interval_ms_), [this, generation] {
      if (generation == reply_generation_) poller_.StartPolling();
    });
  }
}

void UploadExchange::Timer4Timer() {
  reply_taken_ = true;
  reply_resend_timer_.Stop();
  upload_timeout_timer_.Stop();
  poller_.StopAckRepeat();
  if (request_written_) {
    SendReplyFrame(kMessageOp, shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系"));
    request_written_ = false;
  }
  poller_.StartPolling();
}

}  // namespace bridge
