#include "wanreport/core/report_cycle.h"

#include "shared/gbk.h"

namespace wanreport {

ReportCycle::ReportCycle(DirectoryClient& client, ReportLogSink& log, platform::Clock& clock)
    : client_(client), log_(log), clock_(clock) {}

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
  next_due_ = now + *interval();
  Run();
}

void ReportCycle::Run() {
  if (ib_running) return;
  ib_running = true;
  Cycle();
  ib_running = false;
}

void ReportCycle::Cycle() {
  // The probe goes out in every cycle, configured or not; its answer only decides whether to go on.
  const std::string first = client_.of_getip();
  if (is_softdog.empty()) {
    log_.wf_addlog(shared::Utf8ToGbk("未设置软件加密狗"), -1);
    return;
  }
  if (is_password.empty()) {
    log_.wf_addlog(shared::Utf8ToGbk("未设置服务密码"), -1);
    return;
  }
  if (first.empty()) return;
  std::string result = client_.of_postupdate(is_softdog, is_password);
  if (result != "1") {
    log_.wf_addlog(shared::Utf8ToGbk("更新服务器失败:") + result, -1);
    return;
  }
  log_.wf_addlog(shared::Utf8ToGbk("更新服务器成功"), 1);
  result = client_.of_getipfordogid(is_softdog, is_password);
  if (result.find('.') == std::string::npos) {
    log_.wf_addlog(shared::Utf8ToGbk("获取服务器IP失败:") + result, -1);
  } else {
    log_.wf_addlog(shared::Utf8ToGbk("获取服务器IP成功:") + result, 1);
  }
}

}  // namespace wanreport
