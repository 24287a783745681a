// Test equipment: ordering terminals behind a transparent base station, speaking the terminals' side of
// the serial frame link. The station takes the bytes the PC writes and gives back the bytes the terminals
// answer; a pseudo-terminal (terminal-sim) or an in-memory line (StationLine) carries them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace terminal_sim {

using Bytes = std::string;

// The link's checksum and builders, written again here on purpose: the simulator must not share the code
// it tests.
std::uint8_t Sum7(std::string_view payload);
Bytes CommandFrame(std::uint8_t address, std::uint8_t command);  // command 0: the short frame
Bytes DataFrame(std::uint8_t address, std::uint8_t command, std::string_view payload);

struct Upload {
  int command = 0;
  Bytes data;
  std::size_t part_size = 60;  // data bytes per part
  std::vector<Bytes> parts;    // when given: the parts as they stand (data and part_size unused)
};

struct Reply {
  int command = 0;
  std::vector<Bytes> screens;  // by index
  int count = 0;
  bool Complete() const;
  Bytes Text() const;
};

struct Record {
  int table_code = 0;  // T
  int count = 0;
  int number = 0;
  Bytes data;
};

class Terminal {
 public:
  explicit Terminal(int number) : number_(number) {}
  int number() const { return number_; }

  // Scripted behaviour: a request sent on the next poll, a page status (3 or 4) answered to the next poll.
  void QueueUpload(int command, Bytes data, std::size_t part_size = 60) {
    uploads_.push_back({command, std::move(data), part_size, {}});
  }
  void QueueParts(int command, std::vector<Bytes> parts) {
    uploads_.push_back({command, {}, 0, std::move(parts)});
  }
  void QueuePageStatus(int status) { page_statuses_.push_back(status); }
  // Faults: the next n answers are not sent / sent with a wrong checksum; part n is skipped once; the first
  // part is sent twice (as when its acknowledgement was lost); every answer starts with noise bytes.
  void DropAnswers(int n) { drop_ = n; }
  void CorruptAnswers(int n) { corrupt_ = n; }
  void LosePart(int n) { lose_part_ = n; }
  void DuplicateFirstPart() { duplicate_first_ = true; }
  void SetNoise(Bytes noise) { noise_ = std::move(noise); }
  void SetFlashError(int n) { flash_errors_ = n; }  // the next n record polls answer status 33

  // What the terminal saw.
  const std::vector<Reply>& replies() const { return replies_; }
  const Reply& current_reply() const { return reply_; }
  const std::vector<Bytes>& frames() const { return frames_; }  // every frame addressed to it
  const std::vector<Record>& records() const { return records_; }
  int answers_sent() const { return answers_; }
  bool busy() const { return !uploads_.empty() || uploading_; }

  // One frame from the PC (addressed to this terminal or broadcast) -> the answer, possibly empty.
  Bytes Handle(const Bytes& frame);

 private:
  Bytes Answer(Bytes frame);
  Bytes SendPart(int index);
  Bytes StartUpload();

  int number_;
  std::deque<Upload> uploads_;
  std::deque<int> page_statuses_;
  std::vector<Bytes> parts_;
  int command_ = 0;
  int part_ = 0;  // 1-based index of the part sent last
  bool uploading_ = false;
  Reply reply_;
  std::vector<Reply> replies_;
  std::vector<Bytes> frames_;
  std::vector<Record> records_;
  bool downloading_ = false;
  bool record_pending_ = false;
  int drop_ = 0;
  int corrupt_ = 0;
  int lose_part_ = 0;
  bool duplicate_first_ = false;
  int flash_errors_ = 0;
  Bytes noise_;
  int answers_ = 0;
};

// The terminals of one base station. Thread-safe: the line writes from one thread while a test looks.
class Station {
 public:
  Terminal& Add(int number);
  Terminal* Find(int number);
  // Bytes written by the PC -> the bytes the terminals answer, in order.
  Bytes Feed(std::string_view bytes);
  // Every frame the PC wrote, in order.
  std::vector<Bytes> frames() const;
  // Called for each frame the PC wrote, with the terminals' answer to it (empty when none), under the
  // station's lock.
  void SetFrameObserver(std::function<void(const Bytes& frame, const Bytes& answer)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::unique_ptr<Terminal>> terminals_;
  Bytes pending_;  // bytes of a frame not yet complete
  std::vector<Bytes> frames_;
  std::function<void(const Bytes&, const Bytes&)> observer_;
};

}  // namespace terminal_sim
