// Bytes from a base station: the frame check, then the serial worker's collection, upload reassembly,
// request building and reply handling fed with them as the answers of one terminal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/read_thread.h"
#include "testsupport/temp_folder.h"

namespace {

using namespace termmanager;

// A line whose incoming bytes are the fuzz input, all there at once; what the worker writes is dropped.
class InputLine final : public platform::SerialLine {
 public:
  InputLine(std::string bytes, platform::Clock& clock) : bytes_(std::move(bytes)), clock_(clock) {}
  std::size_t BytesWaiting() override { return bytes_.size() - at_; }
  std::size_t Read(std::span<std::uint8_t> out, platform::Clock::Duration) override {
    std::size_t n = 0;
    while (n < out.size() && at_ < bytes_.size()) out[n++] = static_cast<std::uint8_t>(bytes_[at_++]);
    return n;
  }
  std::size_t ReadSome(std::span<std::uint8_t> out, platform::Clock::Duration t) override {
    return Read(out, t);
  }
  bool Write(std::span<const std::uint8_t>) override { return true; }
  void Purge() override {}
  void PurgeInput() override {}
  void SetDtr(bool) override {}
  void StopReads() override {}
  platform::Clock& clock() const override { return clock_; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  platform::Clock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const FrameCheck check = CheckTerminalFrame(7, bytes);
  if (check.valid && check.payload.size() > 200) __builtin_trap();

  static testsupport::TempFolder temp("terminal-frame-fuzz");
  platform::ManualClock clock;
  clock.SetAutoAdvance(true);
  TerminalEvents events;
  WorkerQueue queue(clock);
  ComplementFrameLink link(clock, events);
  TTransTxt trans(BasilonProfile(), temp.path() / "TXT", queue, [](std::int64_t) { return true; });
  std::vector<TMComDcj> ports(1);
  ports[0].PortName = "COM1";
  ports[0].Terminals.resize(1);
  ports[0].Terminals[0].Number = "007";
  ports[0].Handle = std::make_unique<InputLine>(bytes, clock);
  TReadThread worker({clock, queue, link, trans, events, [] { return std::tm{}; }}, std::move(ports));
  worker.FirstPoll();
  for (std::size_t step = 0; step < size * 2 + 50; ++step) worker.Step();
  return 0;
}
