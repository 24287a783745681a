// Received bytes handed on in chunks: a chunk ends once the line has been silent for a given gap (the
// base-station ports of the bridge use 10, 20 and 100 ms), the way a serial component delivers data to
// its window. All waiting runs on the line's clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace platform {

class SerialChunker {
 public:
  // A chunk is cut at `max_chunk` bytes even while the line keeps talking.
  SerialChunker(SerialLine& line, Clock::Duration silence_gap, std::size_t max_chunk = 4096)
      : line_(line), gap_(silence_gap), max_chunk_(max_chunk) {}

  // Waits up to `timeout` for a first byte, then reads on until no byte has come for the silence gap.
  // Empty when nothing came (or the line's reads were stopped).
  std::vector<std::uint8_t> Next(Clock::Duration timeout);

 private:
  SerialLine& line_;
  const Clock::Duration gap_;
  const std::size_t max_chunk_;
};

// A reader thread for one port: hands every chunk, in order, to `deliver` (on the reader thread; post it
// on from there) until destroyed. The destructor stops the line's reads and joins the thread, so the line
// must outlive the reader and is closed afterwards.
class SerialChunkReader {
 public:
  using Deliver = std::function<void(std::vector<std::uint8_t> chunk)>;

  SerialChunkReader(SerialLine& line, Clock::Duration silence_gap, Deliver deliver,
                    std::size_t max_chunk = 4096);
  ~SerialChunkReader();
  SerialChunkReader(const SerialChunkReader&) = delete;
  SerialChunkReader& operator=(const SerialChunkReader&) = delete;

 private:
  void Run();

  SerialLine& line_;
  SerialChunker chunker_;
  const Clock::Duration gap_;
  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform
