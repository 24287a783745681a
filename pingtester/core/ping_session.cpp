#include "pingtester/core/ping_session.h"

#include <charconv>
#include <exception>

namespace pingtester {

PingSession::PingSession(HostResolver& resolver, EchoPinger& pinger, platform::PostQueue* owner)
    : resolver_(resolver),
      pinger_(pinger),
      worker_(owner ? std::make_unique<platform::WorkerThread>(*owner) : nullptr) {}

PingSession::~PingSession() {
  Stop();
}

void PingSession::Stop() {
  if (worker_) worker_->Stop([this] { pinger_.Interrupt(); });
}

PingSession::Toggle PingSession::OnBnClickedOk(const std::string& host) {
  m_strIP = host;
  m_nSent = 0;
  m_nFail = 0;
  ++generation_;
  if (!m_bIdle) {
    // Stopping needs no host: the box may have been emptied while the test ran.
    m_bIdle = true;
    return Toggle::kStopped;
  }
  if (m_strIP.empty()) return Toggle::kNothing;
  m_bIdle = false;
  return Toggle::kStarted;
}

PingSession::Outcome PingSession::Probe(HostResolver& resolver, EchoPinger& pinger, const std::string& host) {
  try {
    const std::vector<HostAddress> addresses = resolver.Resolve(host);
    // A host without any address is sent and not failed: there was nothing to ping.
    if (addresses.empty()) return Outcome::kNoAddress;
    for (const HostAddress& address : addresses) {
      // The echo client speaks IPv4 only: the first IPv4 address is the one to try.
      if (address.ipv4) return pinger.Ping(address.text) ? Outcome::kReply : Outcome::kFailed;
    }
    return Outcome::kFailed;
  } catch (const NoIcmpPermission&) {
    return Outcome::kNoPermission;
  } catch (...) {
    // An unresolvable host or an echo that cannot be sent is a failed tick; the test goes on.
    return Outcome::kFailed;
  }
}

void PingSession::OnTimer() {
  if (in_flight_) return;
  const std::uint64_t generation = generation_;
  if (!worker_) {
    Count(generation, Probe(resolver_, pinger_, m_strIP));
    return;
  }
  in_flight_ = true;
  worker_->Submit([this, generation, host = m_strIP](const platform::WorkerThread::Post& post) {
    const Outcome outcome = Probe(resolver_, pinger_, host);
    post([this, generation, outcome] {
      in_flight_ = false;
      Count(generation, outcome);
    });
  });
}

void PingSession::Count(std::uint64_t generation, Outcome outcome) {
  // After a press of the button the counters started afresh: an outcome of the run before is not theirs.
  if (generation != generation_) return;
  no_permission_ = outcome == Outcome::kNoPermission;
  if (outcome == Outcome::kFailed || outcome == Outcome::kNoPermission) ++m_nFail;
  ++m_nSent;
  m_strFail = std::to_string(m_nFail);
  m_strSent = std::to_string(m_nSent);
  m_strRate = FormatRate(m_nSent, m_nFail);
  if (on_counted_) on_counted_();
}

std::string PingSession::FormatRate(int sent, int failed) {
  const double rate = sent > 0 ? static_cast<double>(sent - failed) / sent * 100.0 : 0.0;
  char buffer[64];
  // to_chars ignores the locale, so the point stays a point whatever the session's language.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr) + " %";
}

}  // namespace pingtester
