// TReadThread: the one serial worker. It polls the terminals of every port round robin, reassembles
// uploads, relays complete requests to the back office, delivers the reply screens page by page, answers
// power-on, hands waiting short messages over, and runs the download or the link test when the window
// thread asks for them. It alone touches the ports while it runs.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/port_table.h"
#include "termmanager/core/terminal_events.h"
#include "termmanager/core/trans_txt.h"
#include "termmanager/core/worker_queue.h"

namespace termmanager {

enum class WorkerState { kPolling = 0, kLinkTest = 1, kDownload = 2 };

inline constexpr auto kCacheWindow = std::chrono::seconds(30);
inline constexpr int kMessageInterval = 100;  // no-answer interval while a short message is handed over

struct WorkerDeps {
  platform::Clock& clock;
  WorkerQueue& queue;
  ComplementFrameLink& link;
  TTransTxt& trans;
  TerminalEvents& events;
  std::function<std::tm()> local_time;  // wall time for the power-on answer
};

class TReadThread {
 public:
  TReadThread(WorkerDeps deps, std::vector<TMComDcj> ports);
  ~TReadThread();
  TReadThread(const TReadThread&) = delete;
  TReadThread& operator=(const TReadThread&) = delete;

  // Runs the worker loop on a thread of its own.
  void Start();
  // Wakes every wait, joins the thread and closes the ports. Safe to call twice.
  void Stop();

  // Window thread: the worker notices these between steps.
  void SetState(WorkerState state);
  WorkerState State() const { return state_; }
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  void SetIntervalSetting(int ms);
  int IntervalSetting() const { return interval_setting_; }
  // The jobs of worker states 1 and 2, run on the worker thread.
  void SetLinkTestJob(std::function<void()> job) { link_test_job_ = std::move(job); }
  void SetDownloadJob(std::function<void()> job) { download_job_ = std::move(job); }

  // Window thread: a short-message frame for every terminal numbered `number`; false when none is.
  bool QueueMessage(int number, const Bytes& frame);
  // Any thread: every terminal numbered `number` is polled once with command 3 (a nudge from another
  // station; no frame is queued). False when none is.
  bool NudgeMessage(int number);

  // Copies for the window thread.
  std::vector<std::string> PortNames() const;
  std::vector<MonitorRow> MonitorRows(std::size_t port) const;

  // The worker's own calls, public for the tests that drive it step by step.
  void FirstPoll();
  void Step();
  std::vector<TMComDcj>& ports() { return ports_; }
  std::size_t current_port() const { return current_; }
  void SetTerminalState(std::string_view number, std::string login_code, std::string operator_name);
  // Exclusive calls of the download and the link test go to this port; nullptr when none has the name.
  platform::SerialLine* PortLine(std::string_view name);

 private:
  void Run();
  void ResetPorts();
  void PollRead();
  void MoveOn();
  void OnByte(std::size_t p, std::uint8_t byte);
  void HandleFrame(std::size_t p);
  void CompleteRequest(std::size_t p);
  void HandleUpload(std::size_t p);
  void NoAnswer(std::size_t p);
  void NextTerminal(std::size_t p);
  void ReplyAcknowledged(std::size_t p);
  void SendAsReply(std::size_t p, const Bytes& frame);
  void SendNextScreen(std::size_t p);
  Bytes PowerOnAnswer(const TDcjXx& t);
  void PublishMonitor();

  // Request handling, reply screens and the reply cache.
  void HandleRequest(std::size_t p);
  void HandOverMessage(std::size_t p);
  void LoginAnswer(std::size_t p);
  void SendBusyScreens(std::size_t p);
  bool OfferToCache(std::size_t p, const Bytes& key);

  WorkerDeps deps_;
  std::vector<TMComDcj> ports_;
  std::size_t current_ = 0;
  std::atomic<WorkerState> state_{WorkerState::kPolling};
  std::atomic<bool> paused_{false};
  std::atomic<int> interval_setting_{60};
  std::function<void()> link_test_job_;
  std::function<void()> download_job_;
  std::mutex messages_mutex_;  // Messages and PendingMessages of every terminal
  mutable std::mutex monitor_mutex_;
  std::vector<std::vector<MonitorRow>> monitor_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace termmanager
