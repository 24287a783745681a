#include "wanreport/core/report_cycle.h"

#include <utility>

#include "shared/gbk.h"

namespace wanreport {
namespace {

// Rows of a cycle on the worker, handed to the window thread's sink in the order they were made.
class PostedRows final : public ReportLogSink {
 public:
  PostedRows(const platform::WorkerThread::Post& post, ReportLogSink& log) : post_(post), log_(log) {}
  void wf_addlog(const std::string& msg, int itype) override {
    post_([&log = log_, msg, itype] { log.wf_addlog(msg, itype); });
  }

 private:
  const platform::WorkerThread::Post& post_;
  ReportLogSink& log_;
};

}  // namespace

ReportCycle::ReportCycle(DirectoryClient& client, ReportLogSink& log, platform::Clock& clock,
                         platform::PostQueue* owner)
    : client_(client),
      log_(log),
      clock_(clock),
      worker_(owner ? std::make_unique<platform::WorkerThread>(*owner) : nullptr) {}

ReportCycle::~ReportCycle() {
  Stop();
}

void ReportCycle::LoadSettings(const WendaroSettings& settings) {
  is_softdog = settings.softdog;
  is_password = settings.password;
  ii_autotime = AutoTimeValue(settings.autotime);
  const auto period = interval();
  next_due_ = period ? std::optional(clock_.Now() + *period) : std::nullopt;
}

std::optional<std::chrono::seconds> ReportCycle::interval() const {
  // Minutes times 60 in 32 bits: 600 minutes are 36000 seconds, not a wrapped 16-bit number.
  const std::int32_t seconds = static_cast<std::int32_t>(ii_autotime) * 60;
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

void ReportCycle::OnClock() {
  if (!next_due_) return;
  const auto now = clock_.Now();
  if (now < *next_due_) return;
  // The next cycle is due an interval after this one was due, not after the tick that noticed it: the ticks
  // come late by up to their period, and that must not add up. After a stall (a suspended machine, a long
  // cycle) the missed cycles are not made up: one runs now, the next at its time.
  const auto period = *interval();
  const auto missed = (now - *next_due_) / period;
  *next_due_ += (missed + 1) * period;
  Run();
}

void ReportCycle::Run() {
  if (running()) return;
  cycle_running_ = true;
  Account account{is_softdog, is_password};
  if (!worker_) {
    Cycle(client_, account, log_);
    cycle_running_ = false;
    return;
  }
  worker_->Submit([this, account = std::move(account)](const platform::WorkerThread::Post& post) {
    PostedRows rows(post, log_);
    Cycle(client_, account, rows);
    post([this] { cycle_running_ = false; });
  });
}

void ReportCycle::Stop() {
  if (worker_) worker_->Stop([this] { client_.Abort(); });
}

void ReportCycle::Cycle(DirectoryClient& client, const Account& account, ReportLogSink& log) {
  // The probe goes out in every cycle, configured or not; its answer only decides whether to go on.
  const std::string first = client.of_getip();
  if (account.softdog.empty()) {
    log.wf_addlog(shared::Utf8ToGbk("未设置软件加密狗"), -1);
    return;
  }
  if (account.password.empty()) {
    log.wf_addlog(shared::Utf8ToGbk("未设置服务密码"), -1);
    return;
  }
  if (first.empty()) return;
  std::string result = client.of_postupdate(account.softdog, account.password);
  if (result != "1") {
    log.wf_addlog(shared::Utf8ToGbk("更新服务器失败:") + result, -1);
    return;
  }
  log.wf_addlog(shared::Utf8ToGbk("更新服务器成功"), 1);
  result = client.of_getipfordogid(account.softdog, account.password);
  if (result.find('.') == std::string::npos) {
    log.wf_addlog(shared::Utf8ToGbk("获取服务器IP失败:") + result, -1);
  } else {
    log.wf_addlog(shared::Utf8ToGbk("获取服务器IP成功:") + result, 1);
  }
}

}  // namespace wanreport
