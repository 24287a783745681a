// The request and reply bridge: a terminal's request becomes T1.txt for the back office; the back office's
// R1.TXT goes back to the terminal as a reply frame, resent until the terminal confirms it.
#include <sys/stat.h>

#include <algorithm>

#include "bridge/core/bridge.h"
#include "bridge/core/op_table.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"

namespace bridge {
namespace {

using std::chrono::milliseconds;

constexpr int kMaxReplyTextBytes = 812;
constexpr int kResendLimitMs = 2000;
constexpr milliseconds kReplyLookInterval{10};

// Clears the read-only and hidden marks a request file may carry (a dot name on this system stays as
// it is: the file name is fixed).
void MakeWritable(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return;
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                               ec);
}

}  // namespace

bool Bridge::IsTerminalRegistered(const std::string& station, const std::string& terminal) const {
  const std::string wanted = station + " " + terminal;
  return std::any_of(registered_.begin(), registered_.end(),
                     [&](const std::string& line) { return shared::EqualsNoCase(line, wanted); });
}

void Bridge::RequestToT1(const UploadRecord& record) {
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
    Monitor("操作码不存在!!!");
    return;
  }
  request_written_ = true;
  const std::filesystem::path file = platform::ResolveNoCase(exchange_, "T1.txt");
  MakeWritable(file);
  if (!platform::WriteFileAtomic(file, platform::JoinLinesCrlf(lines->lines))) {
    // No BO_SLOT for a request that is not there; the time-out reply tells the terminal.
    events_.ShowMessage("T1.TXT写入失败: " + file.string(), MessageKind::kPlain);
    return;
  }
  Monitor("T1.TXT已经成功写入！！！");
  exchange_log_.Append(
      shared::Utf8ToGbk("************************T1.TXT内容**********************************"),
      lines->log_lines);
  if (shared::PostSlot(back_office_, kSlot, kSlot)) {
    Monitor("消息已经成功发出！！！");
  }
}

void Bridge::ProcessReplyFile() {
  // One wait for a reply file at a time: further notices during it find the same file.
  if (reply_wait_active_) return;
  reply_wait_active_ = true;
  const std::uint64_t generation = ++reply_wait_generation_;
  timers_.After(milliseconds(100), [this, generation] {
    if (generation != reply_wait_generation_) return;
    if (!upload_) {
      reply_wait_active_ = false;
      return;
    }
    AwaitReplyFile(generation);
  });
}

void Bridge::AwaitReplyFile(std::uint64_t generation) {
  if (generation != reply_wait_generation_) return;
  if (platform::FindNoCase(exchange_, "R1.TXT")) {
    ReadReplyFile();
    return;
  }
  if (reply_taken_) {  // the exchange ended before the reply came
    reply_wait_active_ = false;
    return;
  }
  timers_.After(kReplyLookInterval, [this, generation] { AwaitReplyFile(generation); });
}

void Bridge::ReadReplyFile() {
  reply_wait_active_ = false;
  const std::vector<std::string> lines =
      shared::ReadReply(exchange_, kSlot).value_or(std::vector<std::string>{});
  exchange_log_.Append(shared::Utf8ToGbk(std::string(24, ' ') + "R1.TXT内容" + std::string(27, ' ')), lines);
  if (lines.empty()) {
    SendReplyFrame(kMessageOp, shared::Utf8ToGbk("系统无回复数据，请与管理员联系"));
    return;
  }
  const std::string code = ReplyCodeOfLine(lines.front());
  const auto index = OpIndexOfCode(code);
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  platform::WriteFileAtomic(platform::ResolveNoCase(exchange_, "R2.txt"), platform::JoinLinesCrlf(rest));
  if (!index) return;
  const std::string text = platform::JoinLinesCrlf(rest);
  SendReplyFrame(*index, std::string(shared::GbkPrefix(text, kMaxReplyTextBytes)));
}

void Bridge::StopReplyResending() {
  timer3_.Stop();
  ++reply_generation_;
}

void Bridge::SendReplyFrame(int op_index, const std::string& text) {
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
    timer3_.SetInterval(milliseconds(reply_interval_ms_));
    timer3_.Start();
  });
}

void Bridge::ResendReplyFrame() {
  if (!upload_) return;
  const std::string station = TwoDigits(std::to_string(upload_->station));
  for (int n = 1; n <= kStationSlots; ++n) {
    if (std::string(shared::TrimBytes(slot(n).station_id)) == station) {
      SendFrame(reply_frame_, n);
      break;
    }
  }
  Monitor(StrToHexText(reply_frame_));
  reply_elapsed_ms_ += reply_interval_ms_;
}

void Bridge::Timer3Timer() {
  ResendReplyFrame();
  if (reply_elapsed_ms_ > kResendLimitMs || reply_taken_) {
    reply_taken_ = true;
    timer3_.Stop();
    timer4_.Stop();
    timer7_.Stop();
    const std::uint64_t generation = reply_generation_;
    timers_.After(milliseconds(reply_interval_ms_), [this, generation] {
      if (generation == reply_generation_) StartPolling();
    });
  }
}

void Bridge::Timer4Timer() {
  reply_taken_ = true;
  timer3_.Stop();
  timer4_.Stop();
  timer7_.Stop();
  if (request_written_) {
    SendReplyFrame(kMessageOp, shared::Utf8ToGbk("信息上传完毕,系统无回复数据，请与管理员联系"));
    request_written_ = false;
  }
  StartPolling();
}

}  // namespace bridge
