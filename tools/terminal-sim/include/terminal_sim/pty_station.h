// A simulated station on a pseudo-terminal: the program under test opens `link` (a symbolic link to the
// pseudo-terminal's device) as its serial port. Answers leave at the pace of 19200 baud.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "terminal_sim/station.h"

namespace terminal_sim {

class PtyStation {
 public:
  // Throws std::system_error when no pseudo-terminal can be had.
  PtyStation(Station& station, std::filesystem::path link);
  ~PtyStation();
  PtyStation(const PtyStation&) = delete;
  PtyStation& operator=(const PtyStation&) = delete;

  void Start();
  void Stop();
  const std::filesystem::path& device() const { return device_; }
  // Called on the serving thread after every frame the PC wrote was handled.
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void Serve();

  Station& station_;
  std::filesystem::path link_;
  std::filesystem::path device_;
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::function<void()> observer_;
  std::thread thread_;
};

}  // namespace terminal_sim
