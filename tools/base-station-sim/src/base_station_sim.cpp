/*
 * Plays a base station and its terminals on the master side of a pseudo-terminal. One thread, Run,
 * cuts the incoming bytes into frames by FrameLength and passes each to HandleFrame under mutex_;
 * QueueUpload and WaitReply are called from other threads and take the same lock. An upload goes
 * from a poll answered with attention, through one packet per OK in HandleAck and SendPacket, to a
 * reply that is confirmed and frees attending_ for the next terminal.
 */
#include "base_station_sim/base_station_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/errors.h"

namespace base_station_sim {
namespace {

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

unsigned Sum(const Bytes& bytes, std::size_t from, std::size_t to) {
  unsigned sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += bytes[i];
  return sum & 0xFFFF;
}

bool SumAt(const Bytes& frame, std::size_t at, unsigned sum) {
  return at + 1 < frame.size() && frame[at] == (sum >> 8) && frame[at + 1] == (sum & 0xFF);
}

}  // namespace

void AppendSum(Bytes& frame) {
  const unsigned sum = Sum(frame, 0, frame.size());
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
}

// Builds the whole message first, then cuts it into 48-byte pieces, each with 7 bytes in front and
// a 2-byte sum behind: 57 bytes. 40 bytes of text make a message of 40 + 13 = 53 bytes, hence (53
// + 47) / 48 = 2 packets, the second filled up with zeros.
std::vector<Bytes> UploadPackets(int station, int terminal, int op_index, const std::string& text) {
  Bytes message;
  // Counts the six date bytes, the operation byte, the text and AA BB (6 + 1 + 2 = 9 besides the
  // text), but neither itself nor the two zeros at the end.
  const std::size_t length = text.size() + 9;
  message.push_back(static_cast<std::uint8_t>((length >> 8) & 0xFF));
  message.push_back(static_cast<std::uint8_t>(length & 0xFF));
  for (std::uint8_t b : {0x09, 0x05, 0x12, 0x17, 0x12, 0x26}) message.push_back(b);  // 12:05:09 17.12.26
  message.push_back(static_cast<std::uint8_t>((op_index + 0x4C) & 0xFF));
  message.insert(message.end(), text.begin(), text.end());
  message.insert(message.end(), {0xAA, 0xBB, 0x00, 0x00});
  const std::size_t total = (message.size() + 47) / 48;
  message.resize(total * 48, 0x00);
  std::vector<Bytes> packets;
  for (std::size_t seq = 1; seq <= total; ++seq) {
    Bytes p{0x01,
            static_cast<std::uint8_t>(station),
            static_cast<std::uint8_t>(terminal),
            static_cast<std::uint8_t>(total),
            static_cast<std::uint8_t>(seq),
            0x00,
            0x00};
    p.insert(p.end(), message.begin() + static_cast<std::ptrdiff_t>((seq - 1) * 48),
             message.begin() + static_cast<std::ptrdiff_t>(seq * 48));
    AppendSum(p);
    packets.push_back(std::move(p));
  }
  return packets;
}

BaseStationSim::BaseStationSim(SimOptions options)
    : options_(std::move(options)), channel_(options_.channel) {
  for (int t : options_.terminals) terminals_[t].number = t;
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw platform::ErrnoError("posix_openpt");
  }
  device_ = ::ptsname(master_);
  // Raw from the start, so nothing the bridge sends is echoed or translated before it configures the line.
  const int slave = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
  }
  if (!options_.link.empty()) {
    std::error_code ec;
    std::filesystem::remove(options_.link, ec);
    std::filesystem::create_symlink(device_, options_.link);
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because Run uses both descriptors at once.
  thread_ = std::thread([this] { Run(); });
}

BaseStationSim::~BaseStationSim() {
  const std::uint64_t one = 1;
  // Makes stop_fd_ readable, which wakes poll in Run. The descriptors are closed only after the
  // join, as the thread uses them until then.
  [[maybe_unused]] const auto n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(master_);
  if (!options_.link.empty()) {
    std::error_code ec;
    std::filesystem::remove(options_.link, ec);
  }
}

void BaseStationSim::QueueUpload(int terminal, Upload upload) {
  std::lock_guard lock(mutex_);
  // Creates the terminal when options_ did not list it.
  Terminal& t = terminals_[terminal];
  t.number = terminal;
  t.uploads.push_back(std::move(upload));
}

std::optional<Reply> BaseStationSim::WaitReply(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Replies are never removed, so n counts from 1 since the start, and one that came earlier is
  // returned without waiting.
  if (!changed_.wait_for(lock, timeout, [&] { return replies_.size() >= n; })) return std::nullopt;
  return replies_[n - 1];
}

std::vector<Reply> BaseStationSim::replies() {
  std::lock_guard lock(mutex_);
  return replies_;
}

std::vector<Block> BaseStationSim::blocks() {
  std::lock_guard lock(mutex_);
  return blocks_;
}

int BaseStationSim::polls() {
  std::lock_guard lock(mutex_);
  return polls_;
}

int BaseStationSim::queries() {
  std::lock_guard lock(mutex_);
  return queries_;
}

std::vector<std::string> BaseStationSim::log() {
  std::lock_guard lock(mutex_);
  return log_;
}

// The caller holds mutex_, so on_frame runs under it on the simulator's thread and must not call a
// method that locks, such as log() or QueueUpload.
void BaseStationSim::Log(const std::string& line) {
  log_.push_back(line);
  if (options_.on_frame) options_.on_frame(line);
  if (!options_.hex_log.empty()) {
    std::ofstream out(options_.hex_log, std::ios::app);
    out << line << '\n';
  }
}

// Sleeps with mutex_ held when pacing is on: a 57-byte packet takes 57 * 1042 microseconds, about
// 59 ms, during which callers needing the lock wait.
void BaseStationSim::Send(const Bytes& bytes) {
  Log("-> " + Hex(bytes));
  // The bytes appear once their wire time at 9600 baud (10 bits a byte) has passed.
  if (options_.pacing) std::this_thread::sleep_for(std::chrono::microseconds(1042 * bytes.size()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

BaseStationSim::Terminal* BaseStationSim::Find(int terminal) {
  const auto it = terminals_.find(terminal);
  return it == terminals_.end() ? nullptr : &it->second;
}

// Gives the length of the frame at the front of the buffer, or nullopt while too few bytes are
// there to tell. The buffer must not be empty.
std::optional<std::size_t> BaseStationSim::FrameLength(const Bytes& b) const {
  switch (b[0]) {
    case 0xAA:
      return 5;
    case 0x02:
      return 9;
    case 0x03:
      if (b.size() < 16) return std::nullopt;
      // Nine bytes up to the end of the length field, the counted bytes, and two sums of two bytes
      // each. Operation byte 0x4C (index 0) brings six extra bytes before the text: a length of
      // 259 gives 272, or 278 with them.
      return 9 + ((std::size_t{b[7]} << 8) | b[8]) + 4 + (b[15] == 0x4C ? 6 : 0);
    case 0x0A:
      if (b.size() < 4) return std::nullopt;
      return b[2] == 0 ? 139 : 4 + std::size_t{b[3]} + 2;
    default:
      return 1;  // noise: skipped byte by byte
  }
}

void BaseStationSim::Run() {
  Bytes buffer;
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    ::poll(fds, 2, 50);
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      std::uint8_t chunk[512];
      const auto n = ::read(master_, chunk, sizeof chunk);
      if (n > 0) buffer.insert(buffer.end(), chunk, chunk + n);
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Nobody has the line open (yet): wait for the bridge.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!buffer.empty()) {
      const auto length = FrameLength(buffer);
      // An incomplete frame stays in the buffer until a later read brings the rest.
      if (!length || buffer.size() < *length) break;
      const Bytes frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*length));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*length));
      std::unique_lock lock(mutex_);
      Log("<- " + Hex(frame));
      HandleFrame(frame);
      changed_.notify_all();
    }
  }
}

void BaseStationSim::HandleFrame(const Bytes& f) {
  const std::uint8_t st = static_cast<std::uint8_t>(options_.station);
  if (f.size() == 5 && f[0] == 0xAA) {
    if (f == Bytes{0xAA, 0x40, 0x00, 0x00, 0xBB}) {
      ++queries_;
      // The wire counts channels from 0: channel 5 is sent as 4, and a setting of 4 below is
      // stored as 5.
      Send({0xAA, 0x4F, 0x00, static_cast<std::uint8_t>(channel_ - 1), 0x00, 0xBB});
      return;
    }
    if (f[1] == 0x49 && f[2] == 0xFF && f[4] == 0xBB) {
      channel_ = f[3] + 1;
      Send({0xAA, 0x4F, 0x00, f[3], 0x00, 0xBB});
      return;
    }
    // A poll is AA, station, terminal and their sum: station 1, terminal 3 gives AA 01 03 00 AE.
    if (f[1] != st || !SumAt(f, 3, Sum(f, 0, 3))) return;
    ++polls_;
    Terminal* t = Find(f[2]);
    // One upload is in progress on the whole station at a time; other terminals keep theirs queued
    // until attending_ is free.
    if (!t || t->uploads.empty() || attending_ >= 0) return;
    const Upload& upload = t->uploads.front();
    if (upload.faults.noise_before) Send({0x13, 0x37, 0x00});
    t->packets = UploadPackets(options_.station, t->number, upload.op_index, upload.text);
    t->next = 0;
    t->attending = true;
    t->awaiting_reply = false;
    t->ack_lost = false;
    t->bad_sent = false;
    attending_ = t->number;
    Send({0xA5, st, f[2]});
    return;
  }
  if (f[0] == 0x02) {
    HandleAck(f);
    return;
  }
  if (f[0] == 0x03) {
    Terminal* t = Find(f[2]);
    Reply reply;
    reply.terminal = f[2];
    reply.op_index = f[15] - 0x4C;
    const std::size_t text_at = 16 + (f[15] == 0x4C ? 6 : 0);
    const std::size_t length = (std::size_t{f[7]} << 8) | f[8];
    const std::size_t body_end = f.size() - 4;
    // The body is text, AA BB and padding; the text ends at the AA BB that L counts.
    const std::size_t text_len = length >= 9 ? length - 9 : 0;
    std::size_t text_end = std::min(text_at + text_len, body_end);
    const bool padded = length == 259;
    if (padded) {
      // Padding follows AA BB: find the AA BB before the blanks.
      text_end = text_at;
      // Searching from the back keeps an AA BB inside the text from ending it early; without a
      // match the text stays empty.
      for (std::size_t i = body_end; i >= text_at + 2; --i) {
        if (f[i - 2] == 0xAA && f[i - 1] == 0xBB) {
          text_end = i - 2;
          break;
        }
      }
    }
    reply.text.assign(f.begin() + static_cast<std::ptrdiff_t>(text_at),
                      f.begin() + static_cast<std::ptrdiff_t>(text_end));
    reply.checksums_ok =
        SumAt(f, f.size() - 4, Sum(f, text_at, body_end)) && SumAt(f, f.size() - 2, Sum(f, 0, f.size() - 2));
    // Recorded before the terminal is checked, so a reply to an unknown terminal is kept too,
    // though not confirmed.
    replies_.push_back(reply);
    if (!t) return;
    const bool confirm = t->uploads.empty() || !t->uploads.front().faults.no_confirm;
    if (confirm) {
      Send({0x04, st, f[2], 0, 0, 0, 0, 0, 0});
      // A reply to an idle terminal is confirmed but leaves its queue alone, as the upload at the
      // front has not been sent yet.
      if (t->awaiting_reply || t->attending) {
        if (!t->uploads.empty()) t->uploads.pop_front();
        t->attending = false;
        t->awaiting_reply = false;
        if (attending_ == t->number) attending_ = -1;
      }
    }
    return;
  }
  if (f[0] == 0x0A && f[1] == st) {
    Bytes acks;
    if (f[2] == 0x00 && f.size() == 139) {
      // A block goes to all terminals at once, so each gets its own record and its own
      // acknowledgement, joined in one send.
      for (auto& [number, t] : terminals_) {
        blocks_.push_back(Block{number, f[4], (f[7] << 8) | f[8], (f[5] << 8) | f[6]});
        acks.insert(acks.end(), {0x0A, st, static_cast<std::uint8_t>(number), 0x00, 0x00});
      }
    } else if (options_.answer_announce) {
      for (std::size_t i = 0; i < f[3] && 4 + i < f.size(); ++i) {
        if (Find(f[4 + i])) acks.insert(acks.end(), {0x0A, st, f[4 + i], 0x00, 0x00});
      }
    }
    if (!acks.empty()) Send(acks);
  }
}

void BaseStationSim::HandleAck(const Bytes& f) {
  Terminal* t = Find(f[2]);
  if (!t || !t->attending || t->awaiting_reply || t->uploads.empty()) return;
  const Faults& faults = t->uploads.front().faults;
  const bool ok = f[5] == 0x4F && f[6] == 0x4B;
  if (!ok) {
    // next already points past the packet just sent, and is 0 when none has gone out.
    if (t->next > 0) --t->next;  // the packet last sent again
    SendPacket(*t);
    return;
  }
  if (faults.lose_first_ack && !t->ack_lost) {
    t->ack_lost = true;
    return;
  }
  if (t->next < t->packets.size()) {
    SendPacket(*t);
  } else {
    // The first OK only answers the attention, so an upload of two packets needs three: this one
    // is for the last packet.
    t->awaiting_reply = true;
  }
}

void BaseStationSim::SendPacket(Terminal& t) {
  const Faults& faults = t.uploads.front().faults;
  if (faults.silent_after_packet > 0 && static_cast<int>(t.next) >= faults.silent_after_packet) {
    // Gone quiet: the upload is abandoned on this side too.
    t.uploads.pop_front();
    // faults refers into the upload just removed and must not be read from here on.
    t.attending = false;
    attending_ = -1;
    return;
  }
  Bytes packet = t.packets[t.next];
  if (faults.bad_checksum_once && !t.bad_sent && t.next == 0) {
    t.bad_sent = true;
    // Spoils the low byte of the sum in the copy only, so the repetition taken from t.packets is
    // right.
    packet[56] ^= 0xFF;
  }
  ++t.next;
  if (faults.split_packets) {
    Send(Bytes(packet.begin(), packet.begin() + 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Send(Bytes(packet.begin() + 40, packet.end()));
  } else {
    Send(packet);
  }
}

}  // namespace base_station_sim
