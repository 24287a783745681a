// The menu download: asks the back office for fresh tables, finds the chosen terminals of one base station,
// broadcasts the chosen tables record by record and collects every terminal's acknowledgement of each
// record before the next one. Runs on the serial worker (its download state); the window thread only
// prepares it and may stop it.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "termmanager/core/build_profile.h"
#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/terminal_events.h"
#include "termmanager/core/trans_txt.h"
#include "termmanager/core/worker_queue.h"

namespace termmanager {

inline constexpr int kDownloadInterval = 300;  // no-answer interval of the record phase

// Answers to a record poll.
enum DownloadAnswer { kAcknowledged = 5, kResend = 6, kInvalid = 9, kNoAnswer = 17 };

Bytes BuildBroadcastRecordFrame(int table, int record, int count, std::string_view line, int width);
int RateDownloadAnswer(std::uint8_t address, std::string_view answer);
// The tables chosen by the ticked check boxes (their tags).
std::set<int> ChosenTables(const BuildProfile& profile, const std::set<int>& ticked_tags);

class MenuDownload {
 public:
  MenuDownload(const BuildProfile& profile, ComplementFrameLink& link, TTransTxt& trans, WorkerQueue& queue,
               TerminalEvents& events);

  // Window thread, before the worker state becomes "download".
  void Prepare(platform::SerialLine* line, std::string port, std::vector<std::string> terminals,
               std::set<int> tables);
  // Window thread: the stop button. The worker notices at its next check.
  void Stop() { running_ = false; }
  bool Running() const { return running_; }

  // Worker: the whole download.
  void Run();

  // Worker parts, public for the tests.
  void DownloadMenuTables();
  void SendRecord(int table, int record);
  void FinishDownload();

 private:
  struct Target {
    std::string number;
    std::uint8_t address;
    bool active = false;
  };
  void Show(const Target& t, const std::string& text);
  void Pause(int table, int record, bool retry);
  bool AnyTerminalActive() const;

  const BuildProfile& profile_;
  ComplementFrameLink& link_;
  TTransTxt& trans_;
  WorkerQueue& queue_;
  TerminalEvents& events_;
  std::atomic<bool> running_{false};
  platform::SerialLine* line_ = nullptr;
  std::string port_;
  std::vector<Target> targets_;
  std::set<int> tables_;
  int count_ = 0;
};

}  // namespace termmanager
