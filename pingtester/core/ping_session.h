// PingSession: the ping tester's counting without its window. Once a second the host is resolved and its
// first IPv4 address gets one echo request; the window shows the ticks, the failures and the success rate.
// Resolution and echo come through small interfaces, so that tests can play the network.
#pragma once

#include <string>
#include <vector>

namespace pingtester {

struct HostAddress {
  std::string text;  // dotted or colon form
  bool ipv4 = false;
};

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // The host's addresses in the resolver's order; throws when the host does not resolve.
  virtual std::vector<HostAddress> Resolve(const std::string& host) = 0;
};

class EchoPinger {
 public:
  virtual ~EchoPinger() = default;
  // One echo request to an IPv4 address: true when the reply came in time. May throw when the request
  // cannot be sent (no right to open an ICMP socket).
  virtual bool Ping(const std::string& ipv4_address) = 0;
};

class PingSession {
 public:
  PingSession(HostResolver& resolver, EchoPinger& pinger) : resolver_(resolver), pinger_(pinger) {}

  enum class Toggle { kNothing, kStarted, kStopped };
  // The "检测"/"停止" button: resets the counters, then starts (needs a host) or stops (always).
  Toggle OnBnClickedOk(const std::string& host);
  // One tick of the running test. Never throws: a failure of any kind counts as a failed echo.
  void OnTimer();

  bool idle() const { return m_bIdle; }
  const std::string& host() const { return m_strIP; }
  int sent() const { return m_nSent; }
  int failed() const { return m_nFail; }
  // What the window paints; they keep their last values until the next tick.
  const std::string& strSent() const { return m_strSent; }
  const std::string& strFail() const { return m_strFail; }
  const std::string& strRate() const { return m_strRate; }

  // (sent - failed) / sent x 100 as "%.2f %" in the C locale: "75.00 %".
  static std::string FormatRate(int sent, int failed);

 private:
  bool PingOnce();

  HostResolver& resolver_;
  EchoPinger& pinger_;
  std::string m_strIP;
  int m_nSent = 0;
  int m_nFail = 0;
  std::string m_strSent, m_strFail, m_strRate;
  bool m_bIdle = true;
};

}  // namespace pingtester
