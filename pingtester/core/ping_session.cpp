#include "pingtester/core/ping_session.h"

#include <charconv>
#include <exception>

namespace pingtester {

PingSession::Toggle PingSession::OnBnClickedOk(const std::string& host) {
  m_strIP = host;
  m_nSent = 0;
  m_nFail = 0;
  if (!m_bIdle) {
    // Stopping needs no host: the box may have been emptied while the test ran.
    m_bIdle = true;
    return Toggle::kStopped;
  }
  if (m_strIP.empty()) return Toggle::kNothing;
  m_bIdle = false;
  return Toggle::kStarted;
}

bool PingSession::PingOnce() {
  try {
    for (const HostAddress& address : resolver_.Resolve(m_strIP)) {
      // The echo client speaks IPv4 only: the first IPv4 address is the one to try.
      if (address.ipv4) return pinger_.Ping(address.text);
    }
    return false;
  } catch (...) {
    // An unresolvable host or an echo that cannot be sent is a failed tick; the test goes on.
    return false;
  }
}

void PingSession::OnTimer() {
  if (!PingOnce()) ++m_nFail;
  ++m_nSent;
  m_strFail = std::to_string(m_nFail);
  m_strSent = std::to_string(m_nSent);
  m_strRate = FormatRate(m_nSent, m_nFail);
}

std::string PingSession::FormatRate(int sent, int failed) {
  const double rate = sent > 0 ? static_cast<double>(sent - failed) / sent * 100.0 : 0.0;
  char buffer[64];
  // to_chars ignores the locale, so the point stays a point whatever the session's language.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr) + " %";
}

}  // namespace pingtester
