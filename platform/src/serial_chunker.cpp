#include "platform/serial_chunker.h"

#include <algorithm>

namespace platform {
namespace {

// How long the reader thread waits for a first byte before it looks at its stop flag again; the stop
// also cuts the wait short, so this only bounds a missed wake-up.
constexpr auto kReaderWait = std::chrono::seconds(1);

}  // namespace

std::vector<std::uint8_t> SerialChunker::Next(Clock::Duration timeout) {
  std::vector<std::uint8_t> chunk(max_chunk_);
  std::size_t got = line_.ReadSome(chunk, timeout);
  while (got > 0 && got < chunk.size()) {
    const std::size_t n = line_.ReadSome(std::span(chunk).subspan(got), gap_);
    if (n == 0) break;
    got += n;
  }
  chunk.resize(got);
  return chunk;
}

SerialChunkReader::SerialChunkReader(SerialLine& line, Clock::Duration silence_gap, Deliver deliver,
                                     std::size_t max_chunk)
    : line_(line), chunker_(line, silence_gap, max_chunk), gap_(silence_gap), deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { Run(); });
}

SerialChunkReader::~SerialChunkReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  line_.StopReads();
  thread_.join();
}

void SerialChunkReader::Run() {
  Clock& clock = line_.clock();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    const auto deadline = clock.DeadlineAfter(kReaderWait);
    auto chunk = chunker_.Next(kReaderWait);
    if (!chunk.empty()) {
      deliver_(std::move(chunk));
    } else if (clock.Now() < deadline) {
      // The line came back empty before its time (a hang-up): pause rather than spin on it.
      std::unique_lock lock(mutex_);
      clock.WaitFor(lock, stopped_, std::max<Clock::Duration>(gap_, std::chrono::milliseconds(10)),
                    [this] { return stop_; });
    }
  }
}

}  // namespace platform
