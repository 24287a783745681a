// Scripted base stations and terminals for the download and link-test tests: every answer is delivered
// inside the send that caused it, so with an auto-advancing ManualClock a run goes through its waits in
// virtual time without a driver thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "radiomanager/core/radio_device.h"

namespace radiomanager::testing {

// A terminal hears a station only while both are on the same channel number. The answers_ and
// echoes flags each silence one kind of reply, while blocks that arrive are stored whatever the
// flags say.
struct FakeTerminal {
  std::uint8_t id = 0;
  int channel = 0;
  bool answers_start = true;  // W to V
  bool answers_end = true;    // [ to Z
  int end_result = 1;
  bool answers_switch = true;
  bool echoes = true;  // ] to the link test's packet
  // A block request sent once when the block (code, number) arrives: Y asking for block index k of code.
  struct Ask {
    int on_code = 0;
    int on_number = 0;
    int code = 0;
    int k = 0;
    bool done = false;
  };
  std::vector<Ask> asks;
  std::map<int, std::map<int, std::string>> blocks;  // code -> block number -> records
};

// `at` is read before on_send and the answers run, so on a manual clock two sends with no wait
// between them carry equal times. `terminal` keeps the address as it was sent: a send to all
// terminals is one record, not one per terminal.
struct SentRecord {
  platform::Clock::TimePoint at;
  int terminal = 0;
  int base = 0;
  std::vector<std::uint8_t> bytes;
};

class FakeRadio final : public RadioDevice {
 public:
  explicit FakeRadio(platform::Clock& clock) : clock_(clock) {}

  std::function<void(const Packet&)> deliver;      // where answers go
  std::function<void(const SentRecord&)> on_send;  // runs before the terminals react
  std::map<int, int> station_channel;              // station id -> current channel
  std::map<int, int> home_channel;                 // what SendCMD 0x92 returns a station to
  std::vector<FakeTerminal> terminals;
  // Each counter fails that many of the next commands of its kind: 2 gives two empty optionals,
  // then normal answers.
  int failing_get_channel = 0, failing_set_channel = 0, failing_sync = 0;
  // The station then answers {0, 0} and stays on its old channel, unlike a failing command, which
  // gives no answer bytes at all.
  bool set_channel_answers_zero = false;

  bool SendData(std::uint8_t terminal, std::span<const std::uint8_t> bytes, std::uint8_t base_id) override {
    SentRecord record{clock_.Now(), terminal, base_id, {bytes.begin(), bytes.end()}};
    {
      // The lock must end before on_send and the terminals run: an answer may send again or read
      // Sent() on this same thread, and a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mutex_);
      sent_.push_back(record);
    }
    if (on_send) on_send(record);
    // An unlisted station gets -1, which matches no terminal with an ordinary channel. Looking it
    // up with operator[] alone would add it on channel 0, the default channel of a terminal.
    const int channel = station_channel.count(base_id) ? station_channel[base_id] : -1;
    // Answers run inside this loop, so a callback must not add or remove terminals.
    for (FakeTerminal& t : terminals) {
      if (t.channel != channel || (terminal != kSdkAllTerminals && terminal != t.id)) continue;
      React(t, base_id, record.bytes);
    }
    // The send succeeds even when nobody hears it; a silent terminal shows only by the missing
    // answer.
    return true;
  }
  std::optional<std::vector<std::uint8_t>> SendCMD(std::uint8_t base_id, std::uint8_t command,
                                                   std::span<const std::uint8_t> input,
                                                   std::size_t) override {
    {
      std::lock_guard lock(mutex_);
      // Logged before the failure counters are looked at, so failed and unknown commands are
      // listed too. An input of -1 means the command carried no bytes.
      commands_.push_back({base_id, command, input.empty() ? -1 : input[0]});
    }
    switch (command) {
      case kSdkCmdGetChannel:
        if (failing_get_channel > 0 && failing_get_channel--) return std::nullopt;
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(station_channel[base_id])};
      case kSdkCmdSetChannel:
        if (failing_set_channel > 0 && failing_set_channel--) return std::nullopt;
        if (set_channel_answers_zero) return std::vector<std::uint8_t>{0, 0};
        station_channel[base_id] = input[0];
        return std::vector<std::uint8_t>{1, 0};
      case kSdkCmdSync:
        if (failing_sync > 0 && failing_sync--) return std::nullopt;
        if (home_channel.count(base_id)) station_channel[base_id] = home_channel[base_id];
        // An empty vector is a success without data, which callers can tell from the std::nullopt
        // of a failure.
        return std::vector<std::uint8_t>{};
      default:
        return std::nullopt;
    }
  }
  void StartBeacon() override { Call("StartBeacon"); }
  void StopBeacon() override { Call("StopBeacon"); }
  void SetRetryTimes(int count) override { Call("SetRetryTimes " + std::to_string(count)); }
  void SetUpdateFlag(int on) override { Call("SetUpdateFlag " + std::to_string(on)); }

  struct Command {
    int base;
    int command;
    int input;
    bool operator==(const Command&) const = default;
  };
  std::vector<SentRecord> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentRecord> Sent(char letter) const {
    std::vector<SentRecord> out;
    // Sent() takes the lock and returns a copy, so this overload must not hold mutex_ itself.
    for (auto& r : Sent()) {
      if (!r.bytes.empty() && r.bytes[0] == static_cast<std::uint8_t>(letter)) out.push_back(r);
    }
    return out;
  }
  std::vector<Command> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The reference points into `terminals`, so it may dangle once a terminal is added.
  FakeTerminal& Terminal(int id) {
    for (auto& t : terminals) {
      if (t.id == id) return t;
    }
    throw std::out_of_range("no such terminal");
  }

 private:
  void Call(const std::string& text) {
    std::lock_guard lock(mutex_);
    calls_.push_back(text);
  }
  void Answer(int base, int terminal, std::vector<std::uint8_t> bytes) {
    if (deliver) deliver(Packet{static_cast<std::uint8_t>(base), static_cast<std::uint8_t>(terminal), bytes});
  }
  void React(FakeTerminal& t, int base, const std::vector<std::uint8_t>& b) {
    const std::uint8_t id = t.id;
    switch (b[0]) {
      case 'V':
        if (t.answers_start) Answer(base, id, {'W', 1, 1, 0, 1, 0, id});
        break;
      case 'Z':
        if (t.answers_end)
          Answer(base, id, {'[', 1, 1, 0, 1, 0, id, static_cast<std::uint8_t>(t.end_result)});
        break;
      case 0x90:
        if (t.answers_switch) {
          // The terminal moves before it answers, so anything the answer sets off already finds it
          // on the new channel. With answers_switch off it neither moves nor answers.
          t.channel = b[1];
          Answer(base, id, {0x91, 1});
        }
        break;
      case '\\':
        if (t.echoes) Answer(base, id, {']', b[1], b[2]});
        break;
      case 'X': {
        const int code = b[7];
        // The number is sent high byte first: 1 and 44 give 300. The records start at byte 9, so a
        // block needs at least nine bytes; a block sent again replaces the stored one.
        const int number = (b[4] << 8) | b[5];
        t.blocks[code][number] = std::string(b.begin() + 9, b.end());
        for (auto& ask : t.asks) {
          if (!ask.done && ask.on_code == code && ask.on_number == number) {
            // Marked before answering, because the answer may resend this same block within the
            // call, and the request would then go out again.
            ask.done = true;
            Answer(base, id,
                   {'Y', 1, 0, 0, static_cast<std::uint8_t>(ask.k >> 8), static_cast<std::uint8_t>(ask.k), id,
                    static_cast<std::uint8_t>(ask.code)});
            // One arrival sets off one request at most; a second one waiting for the same block
            // goes out when that block comes again.
            break;
          }
        }
        break;
      }
      default:
        break;
    }
  }

  platform::Clock& clock_;
  // Guards the three logs only. Terminals, channels and failure counters are not locked, so change
  // them while nothing is being sent.
  mutable std::mutex mutex_;
  std::vector<SentRecord> sent_;
  std::vector<Command> commands_;
  std::vector<std::string> calls_;
};

}  // namespace radiomanager::testing
