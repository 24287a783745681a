/*
 * Builds, checks and exchanges the frames of a serial protocol in which 00 starts a frame and FF
 * ends it. The poller's calls keep their state in the port passed in, whereas the exclusive calls
 * share one chosen line and the two time limits set by SendFrame. Their order is therefore Choose,
 * SendFrame, ReadFrame. ReadFrame only collects bytes, and CheckTerminalFrame decides whether they
 * form a valid answer.
 */
#include "termmanager/core/complement_frame_link.h"

#include <array>

namespace termmanager {
namespace {

// The cast matters where char is signed: a raw 0xFF would compare as -1, not 255.
std::uint8_t Byte(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

char Ch(int value) {
  return static_cast<char>(static_cast<std::uint8_t>(value));
}

}  // namespace

// A sum of 127 gives 128 and a sum of 128 gives 1, so the result stays within 1 to 128. An empty
// payload gives 1.
std::uint8_t FrameSum7(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum % 128 + 1);
}

Bytes BuildCommandFrame(std::uint8_t address, std::uint8_t command) {
  Bytes frame{Ch(0), Ch(address), Ch(255 - address)};
  if (command != 0) frame += {Ch(command), Ch(255 - command)};
  frame += Ch(0xFF);
  return frame;
}

// Count and index belong to the payload: count 1, index 1 and text "AB" give L = 4, a sum of 1 + 1
// + 65 + 66 = 133 and the checksum 6.
Bytes BuildScreenFrame(std::uint8_t address, std::uint8_t command, std::uint8_t count, std::uint8_t index,
                       std::string_view text) {
  Bytes head{Ch(0), Ch(address), Ch(255 - address), Ch(command), Ch(255 - command), Ch(count), Ch(index)};
  head += text;
  return SealFrame(head);
}

// L is a single byte, so the payload must not exceed 255 bytes.
Bytes SealFrame(std::string_view head) {
  if (head.size() <= 5) return Bytes(head);
  const std::string_view payload = head.substr(5);
  Bytes frame(head.substr(0, 5));
  frame += Ch(static_cast<int>(payload.size()));
  frame += payload;
  frame += Ch(FrameSum7(payload));
  frame += Ch(0xFF);
  return frame;
}

// `status` is set as soon as the command byte and its complement agree, so a frame that fails
// later has a status but is not valid. Callers must test `valid` first.
FrameCheck CheckTerminalFrame(std::uint8_t address, std::string_view bytes) {
  FrameCheck check;
  if (bytes.size() < 4) return check;
  if (Byte(bytes, 0) != 0 || Byte(bytes, 1) != address || Byte(bytes, 2) != 255 - address) return check;
  const std::uint8_t c = Byte(bytes, 3);
  if (c == 0xFF) {
    check.valid = bytes.size() == 4;
    return check;
  }
  if (c < 1 || c > 200 || bytes.size() < 6 || Byte(bytes, 4) != 255 - c) return check;
  check.status = c;
  const std::string_view rest = bytes.substr(5);
  if (Byte(rest, rest.size() - 1) != 0xFF) return check;
  if (Byte(rest, 0) == 0xFF) {
    check.valid = rest.size() == 1;
    return check;
  }
  const std::size_t length = Byte(rest, 0);
  // The 3 stands for L itself, the checksum and FF: with L = 4, `rest` must hold 7 bytes.
  if (rest.size() != length + 3) return check;
  const std::string_view payload = rest.substr(1, length);
  if (FrameSum7(payload) != Byte(rest, length + 1)) return check;
  check.payload = Bytes(payload);
  check.valid = true;
  return check;
}

// A 6-byte frame gets 14 * 1000000 / 900 = 15555 microseconds.
platform::Clock::Duration AnswerBudget(std::size_t length) {
  return std::chrono::microseconds((length + 8) * 1000 * 1000 / 900);
}

std::string FrameLogLine(std::string_view bytes, std::string_view label) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  line.reserve(bytes.size() * 2 + 1 + label.size());
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  line += ' ';
  line += label;
  return line;
}

void ComplementFrameLink::Log(std::string_view bytes, std::string_view label) {
  if (frame_log_on_) events_.FrameLogged(FrameLogLine(bytes, label));
}

// A port without a handle is left untouched. Old input is purged before the write so that it is
// not read as the new answer. LastWasScreen is cleared here, so a caller that wants it true must
// set it afterwards.
void ComplementFrameLink::SendOnPort(TMComDcj& port, const Bytes& frame) {
  if (!port.Handle) return;
  if (port.Handle->BytesWaiting() > 0) port.Handle->Purge();
  port.Handle->Write({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  port.RxBuffer.clear();
  port.LastFrame = frame;
  port.LastWasScreen = false;
  port.Deadline = clock_.Now() + AnswerBudget(frame.size());
  Log(frame, "Tx" + port.PortName);
}

std::optional<std::uint8_t> ComplementFrameLink::ReadByte(platform::SerialLine* line) {
  if (!line) return std::nullopt;
  const std::size_t waiting = line->BytesWaiting();
  if (waiting == 0) return std::nullopt;
  if (waiting > kInputQueueLimit) {
    line->Purge();
    return std::nullopt;
  }
  std::array<std::uint8_t, 1> byte{};
  if (line->Read(byte, std::chrono::milliseconds(0)) != 1) return std::nullopt;
  return byte[0];
}

std::optional<std::uint8_t> ComplementFrameLink::ReadByteOnPort(TMComDcj& port) {
  return ReadByte(port.Handle.get());
}

// The line is borrowed and must outlive the exclusive calls. With nullptr, nothing is written and
// ReadFrame returns empty after its wait.
void ComplementFrameLink::Choose(platform::SerialLine* line, std::string name) {
  chosen_ = line;
  chosen_name_ = std::move(name);
}

void ComplementFrameLink::SendFrame(const Bytes& frame) {
  const auto budget = AnswerBudget(frame.size());
  expected_end_ = clock_.Now() + budget;
  silence_limit_ = budget + std::chrono::milliseconds(interval_ms_.load());
  if (chosen_) chosen_->Write({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  Log(frame, "Tx");
}

// May return a partial frame, or nothing if no 00 arrived. Each 00 starts the buffer afresh, even
// in mid-frame, and each byte kept restarts the silence wait.
Bytes ComplementFrameLink::ReadFrame() {
  Bytes buffer;
  auto t = clock_.Now();
  for (;;) {
    std::optional<std::uint8_t> byte = ReadByte(chosen_);
    if (!byte) {
      if (clock_.Now() - t > silence_limit_) {
        // Looks once more, since a byte may have come in between the first look and the clock
        // check.
        byte = ReadByte(chosen_);
        if (!byte) break;
      } else {
        clock_.SleepFor(std::chrono::milliseconds(1));
        continue;
      }
    }
    if (*byte == 0x00) {
      t = clock_.Now();
      buffer.assign(1, Ch(0));
      if (t > expected_end_) {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(t - expected_end_).count();
        events_.ResponseTime(" 最后响应时间间隔: " + std::to_string(late) + " 毫秒");
      }
      continue;
    }
    // Bytes before a start are noise: dropped without extending the wait.
    if (buffer.empty()) continue;
    t = clock_.Now();
    if (buffer.size() > kMaxFrameCollect) break;
    buffer += Ch(*byte);
    if (*byte == 0xFF) break;
  }
  // Drops what is left in the queue so that it cannot run into the next answer.
  PurgeInput();
  Log(buffer, "Rx");
  return buffer;
}

void ComplementFrameLink::PurgeInput() {
  if (chosen_) chosen_->Purge();
}

// `tries` counts the sends: 3 means at most three sends, each followed by one read. Status 2 asks
// for a repeat, so it leads to another send; any other valid frame counts as an answer.
bool ComplementFrameLink::SendUntilAnswered(const Bytes& frame, int tries) {
  if (frame.size() < 2) return false;
  const auto address = static_cast<std::uint8_t>(frame[1]);
  SendFrame(frame);
  for (int i = 1; i <= tries; ++i) {
    const FrameCheck check = CheckTerminalFrame(address, ReadFrame());
    if (check.valid && check.status != 2) return true;
    if (i < tries) SendFrame(frame);
  }
  return false;
}

}  // namespace termmanager
