// PingSession: the ping tester's counting without its window. Once a second the host is resolved and its
// first IPv4 address gets one echo request; the window shows the ticks, the failures and the success rate.
// Resolution and echo come through small interfaces, so that tests can play the network. Given the
// window's post queue, they run on a worker thread and each tick is counted when its outcome comes back,
// so the window never waits on a lookup or an echo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/post_queue.h"
#include "platform/worker_thread.h"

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

// Thrown by a pinger that is refused every way of sending an echo: neither a datagram ICMP socket
// (net.ipv4.ping_group_range) nor a raw one (CAP_NET_RAW) is open to it.
class NoIcmpPermission : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EchoPinger {
 public:
  virtual ~EchoPinger() = default;
  // One echo request to an IPv4 address: true when the reply came in time. Throws NoIcmpPermission without
  // the right to send one, and may throw other errors when it cannot be sent.
  virtual bool Ping(const std::string& ipv4_address) = 0;
  // Any thread: ends a running wait at once, and every later one (the program is stopping).
  virtual void Interrupt() {}
};

class PingSession {
 public:
  // `owner`: the window thread's queue; nullptr runs each tick's lookup and echo where OnTimer is called.
  PingSession(HostResolver& resolver, EchoPinger& pinger, platform::PostQueue* owner = nullptr);
  ~PingSession();  // Stop()
  PingSession(const PingSession&) = delete;
  PingSession& operator=(const PingSession&) = delete;

  enum class Toggle { kNothing, kStarted, kStopped };
  // The "检测"/"停止" button: resets the counters, then starts (needs a host) or stops (always). An outcome
  // still on its way from before is not counted.
  Toggle OnBnClickedOk(const std::string& host);
  // One tick of the running test. Never throws: a failure of any kind counts as a failed echo. With a
  // worker the tick's lookup and echo start there; a tick that comes while one is under way is dropped, as
  // a busy window's timer tick is.
  void OnTimer();
  // Called on the owner thread each time a tick has been counted: the window repaints.
  void SetOnCounted(std::function<void()> on_counted) { on_counted_ = std::move(on_counted); }
  // The program is stopping: a running echo wait ends at once, nothing more is counted.
  void Stop();

  bool idle() const { return m_bIdle; }
  bool busy() const { return in_flight_; }
  const std::string& host() const { return m_strIP; }
  int sent() const { return m_nSent; }
  int failed() const { return m_nFail; }
  // True while the last counted tick could not send its echo for want of the right to.
  bool no_permission() const { return no_permission_; }
  // What the window paints; they keep their last values until the next tick.
  const std::string& strSent() const { return m_strSent; }
  const std::string& strFail() const { return m_strFail; }
  const std::string& strRate() const { return m_strRate; }

  // (sent - failed) / sent x 100 as "%.2f %" in the C locale: "75.00 %".
  static std::string FormatRate(int sent, int failed);

 private:
  enum class Outcome { kReply, kFailed, kNoAddress, kNoPermission };
  // One tick's lookup and echo; never throws.
  static Outcome Probe(HostResolver& resolver, EchoPinger& pinger, const std::string& host);
  void Count(std::uint64_t generation, Outcome outcome);

  HostResolver& resolver_;
  EchoPinger& pinger_;
  std::string m_strIP;
  int m_nSent = 0;
  int m_nFail = 0;
  std::string m_strSent, m_strFail, m_strRate;
  bool m_bIdle = true;
  bool in_flight_ = false;
  bool no_permission_ = false;
  std::uint64_t generation_ = 0;  // one per button press: outcomes of an earlier run are not counted
  std::function<void()> on_counted_;
  std::unique_ptr<platform::WorkerThread> worker_;
};

}  // namespace pingtester
