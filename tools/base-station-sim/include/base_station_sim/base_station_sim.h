// A serial base station with its ordering terminals, on a pseudo-terminal: it answers the bridge's station
// query and channel setting, and its terminals answer polls, upload requests in 57-byte packets, confirm
// replies and acknowledge download announces and blocks. Faults can be scripted per upload. Test equipment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace base_station_sim {

using Bytes = std::vector<std::uint8_t>;

// Faults for one upload.
struct Faults {
  bool bad_checksum_once = false;  // packet 1 first goes out with a wrong checksum
  bool lose_first_ack = false;     // the first "OK" is not heard: the terminal waits for the repetition
  bool split_packets = false;      // each packet in two pieces, 60 ms apart (two chunks for the bridge)
  int silent_after_packet = 0;     // the terminal stops after this packet (0: never)
  bool noise_before = false;       // line noise before the attention
  bool no_confirm = false;         // the reply is never confirmed
};

struct Upload {
  int op_index = 0;
  std::string text;  // GBK bytes
  Faults faults;
};

struct Reply {
  int terminal = 0;
  int op_index = 0;
  std::string text;  // GBK bytes, padding removed
  bool checksums_ok = false;
};

struct Block {
  int terminal = 0;
  int type = 0;
  int index = 0;
  int last = 0;
};

struct SimOptions {
  int station = 1;
  int channel = 5;
  std::vector<int> terminals;
  bool answer_announce = true;
  bool pacing = true;             // 9600 baud: 1.0417 ms a byte
  std::filesystem::path link;     // when set: a symbolic link to the pty's device
  std::filesystem::path hex_log;  // when set: every frame in and out, as hex
  // When set: called with each line of the hex log as it happens ("<- AA01..." in, "-> ..." out).
  std::function<void(const std::string& line)> on_frame;
};

class BaseStationSim {
 public:
  explicit BaseStationSim(SimOptions options);
  ~BaseStationSim();
  BaseStationSim(const BaseStationSim&) = delete;
  BaseStationSim& operator=(const BaseStationSim&) = delete;

  // The device the bridge opens.
  const std::string& device() const { return device_; }
  // Queues an upload for `terminal`; it asks for attention at its next poll.
  void QueueUpload(int terminal, Upload upload);

  // Waits (real time) for the n-th reply; nullopt on time-out.
  std::optional<Reply> WaitReply(std::size_t n, std::chrono::milliseconds timeout);
  std::vector<Reply> replies();
  std::vector<Block> blocks();
  int polls();
  int queries();
  int channel() const { return channel_.load(); }
  // Frames seen, as "<- HEX" (from the bridge) and "-> HEX" (to it).
  std::vector<std::string> log();

 private:
  struct Terminal {
    int number = 0;
    std::deque<Upload> uploads;
    std::vector<Bytes> packets;  // of the upload in progress
    std::size_t next = 0;        // index of the packet to send next
    bool attending = false;
    bool awaiting_reply = false;
    bool ack_lost = false;
    bool bad_sent = false;
  };

  void Run();
  void HandleFrame(const Bytes& frame);
  void HandleAck(const Bytes& frame);
  void SendPacket(Terminal& t);
  void Send(const Bytes& bytes);
  void Log(const std::string& line);
  Terminal* Find(int terminal);
  std::optional<std::size_t> FrameLength(const Bytes& buffer) const;

  SimOptions options_;
  int master_ = -1;
  int stop_fd_ = -1;
  std::string device_;
  std::atomic<int> channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Terminal> terminals_;
  int attending_ = -1;
  std::vector<Reply> replies_;
  std::vector<Block> blocks_;
  std::vector<std::string> log_;
  int polls_ = 0;
  int queries_ = 0;
  std::thread thread_;
};

// The packets of an upload from `terminal` of `station` (the terminal's side of the frame link).
std::vector<Bytes> UploadPackets(int station, int terminal, int op_index, const std::string& text);
// FrameSum16 of the bytes appended, high byte first.
void AppendSum(Bytes& frame);

}  // namespace base_station_sim
