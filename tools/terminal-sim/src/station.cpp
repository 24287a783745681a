/*
 * Plays the terminals' side of the link. Station::Feed cuts the PC's bytes into frames and hands
 * each to the addressed Terminal, or to all of them for a broadcast. Terminal::Handle updates that
 * terminal's upload, download and reply state and returns the answer, which passes through
 * Terminal::Answer, where the scripted drops, wrong checksums and noise are applied. Feed holds
 * the station's mutex, but a Terminal has no lock of its own, so code that changes one from
 * another thread must hold Station::mutex().
 */
#include "terminal_sim/station.h"

namespace terminal_sim {
namespace {

char Ch(int v) {
  return static_cast<char>(static_cast<std::uint8_t>(v));
}

int At(const Bytes& b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]);
}

}  // namespace

// The result lies in 1..128, so the checksum cannot be taken for the start byte 0 or the end byte
// 0xFF: a sum of 200 gives 200 % 128 + 1 = 73.
std::uint8_t Sum7(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum % 128 + 1);
}

Bytes CommandFrame(std::uint8_t address, std::uint8_t command) {
  Bytes f{Ch(0), Ch(address), Ch(255 - address)};
  if (command) f += {Ch(command), Ch(255 - command)};
  return f + Ch(0xFF);
}

// The length is one byte, so a payload of more than 255 bytes does not fit. Feed would take a 0 or
// 0xFF inside the payload for the start or end of a frame.
Bytes DataFrame(std::uint8_t address, std::uint8_t command, std::string_view payload) {
  Bytes f{Ch(0),       Ch(address),       Ch(255 - address),
          Ch(command), Ch(255 - command), Ch(static_cast<int>(payload.size()))};
  f += payload;
  f += Ch(Sum7(payload));
  return f + Ch(0xFF);
}

bool Reply::Complete() const {
  if (count == 0 || screens.size() != static_cast<std::size_t>(count)) return false;
  for (const Bytes& s : screens)
    if (s.empty()) return false;
  return true;
}

Bytes Reply::Text() const {
  Bytes text;
  for (const Bytes& s : screens) text += s;
  return text;
}

Bytes Terminal::Answer(Bytes frame) {
  if (drop_ > 0) {
    --drop_;
    return {};
  }
  if (corrupt_ > 0) {
    --corrupt_;
    // A data frame gets a wrong checksum, a shorter frame a wrong complement.
    const std::size_t at = frame.size() > 6 ? frame.size() - 2 : 2;
    // Lowers the byte by one, except that 1 becomes 2, so that no start byte 0 gets into the
    // frame.
    frame[at] = Ch(At(frame, at) == 1 ? 2 : At(frame, at) - 1);
  }
  ++answers_;
  return noise_ + frame;
}

// `index` counts from 1. A part set to be lost is skipped by sending the one after it: with 3
// parts and LosePart(2), part 3 follows part 1. The last part has no successor and is sent
// regardless.
Bytes Terminal::SendPart(int index) {
  if (lose_part_ == index && index < static_cast<int>(parts_.size())) {
    lose_part_ = 0;
    ++index;
  }
  part_ = index;
  Bytes payload{Ch(static_cast<int>(parts_.size())), Ch(index)};
  payload += parts_[static_cast<std::size_t>(index) - 1];
  return Answer(DataFrame(static_cast<std::uint8_t>(number_), static_cast<std::uint8_t>(command_), payload));
}

Bytes Terminal::StartUpload() {
  Upload upload = std::move(uploads_.front());
  uploads_.pop_front();
  parts_ = upload.parts;
  // 130 bytes at 60 a part give 60, 60 and 10. A size of 0 is raised to 1, or the loop would not
  // end.
  const std::size_t size = upload.part_size ? upload.part_size : 1;
  if (parts_.empty()) {
    for (std::size_t at = 0; at < upload.data.size(); at += size)
      parts_.push_back(upload.data.substr(at, size));
  }
  if (parts_.empty()) parts_.emplace_back();
  command_ = upload.command;
  uploading_ = true;
  return SendPart(1);
}

Bytes Terminal::Handle(const Bytes& frame) {
  frames_.push_back(frame);
  if (frame.size() < 4) return {};
  const auto me = static_cast<std::uint8_t>(number_);
  if (At(frame, 1) == 0xFE) {
    if (frame.size() >= 12) {
      const std::size_t length = static_cast<std::size_t>(At(frame, 5));
      const Bytes payload = frame.substr(6, length);
      if (payload.size() >= 4 && downloading_) {
        // Two bytes hold a number as base-200 digits, low digit first, each raised by 1: 51 and 3
        // give 50 + 2 * 200 = 450.
        records_.push_back({At(frame, 3), (At(payload, 0) - 1) + (At(payload, 1) - 1) * 200,
                            (At(payload, 2) - 1) + (At(payload, 3) - 1) * 200, payload.substr(4)});
        record_pending_ = true;
      }
    }
    return {};
  }
  const bool poll = frame.size() == 4 || (frame.size() == 6 && At(frame, 3) == 3);
  if (poll) {
    if (downloading_) {
      // A broadcast gets no answer, so the next poll reports on it: 33 for a scripted error, 2
      // when no record has come since the last report, else 1. An error leaves record_pending_ as
      // it is for the following poll.
      if (flash_errors_ > 0) {
        --flash_errors_;
        return Answer(CommandFrame(me, 33));
      }
      if (!record_pending_) return Answer(CommandFrame(me, 2));
      record_pending_ = false;
      return Answer(CommandFrame(me, 1));
    }
    if (!page_statuses_.empty()) {
      const int status = page_statuses_.front();
      page_statuses_.pop_front();
      return Answer(CommandFrame(me, static_cast<std::uint8_t>(status)));
    }
    // Polled again in the middle of an upload: the PC dropped it, so it starts over. An upload whose
    // parts all went out counts as delivered.
    if (uploading_ && part_ < static_cast<int>(parts_.size())) return SendPart(1);
    uploading_ = false;
    if (!uploads_.empty()) return StartUpload();
    return Answer(CommandFrame(me, 0));
  }
  if (frame.size() == 6) {
    switch (At(frame, 3)) {
      case 1:
        if (!uploading_) return {};
        if (duplicate_first_ && part_ == 1) {
          duplicate_first_ = false;
          return SendPart(1);
        }
        if (part_ < static_cast<int>(parts_.size())) return SendPart(part_ + 1);
        uploading_ = false;  // a request that needs no reply was taken
        return Answer(CommandFrame(me, 1));
      case 2:
        return uploading_ ? SendPart(part_) : Bytes{};
      case 35:
        downloading_ = true;
        return Answer(CommandFrame(me, 1));
      case 4:
        downloading_ = false;
        return Answer(CommandFrame(me, 1));
      default:
        return Answer(CommandFrame(me, 1));
    }
  }
  const int command = At(frame, 3);
  const Bytes payload = frame.substr(6, static_cast<std::size_t>(At(frame, 5)));
  if (command == 85) return Answer(DataFrame(me, 85, payload));
  if (payload.size() < 2) return {};
  // A reply from the PC ends the upload, so the next poll does not start it over.
  uploading_ = false;
  const int count = At(payload, 0);
  const int index = At(payload, 1);
  const Bytes text = payload.substr(2);
  if (command == 5 || command == 28 || command == 29 || command == 30) {
    replies_.push_back({command, {text}, 1});
    return Answer(CommandFrame(me, 1));
  }
  // Index 1, or another command or count, starts a new reply and drops the screens collected so
  // far.
  if (index == 1 || reply_.command != command || reply_.count != count) {
    reply_ = {command, std::vector<Bytes>(static_cast<std::size_t>(count)), count};
  }
  if (index >= 1 && index <= count) {
    // A screen other than the first, repeated after the reply was complete, is stored again but
    // does not add the reply to `replies_` a second time.
    const bool was_complete = reply_.Complete();
    reply_.screens[static_cast<std::size_t>(index) - 1] = text;
    if (!was_complete && reply_.Complete()) replies_.push_back(reply_);
  }
  return Answer(CommandFrame(me, 1));
}

Terminal& Station::Add(int number) {
  std::lock_guard lock(mutex_);
  auto& slot = terminals_[number];
  if (!slot) slot = std::make_unique<Terminal>(number);
  return *slot;
}

Terminal* Station::Find(int number) {
  std::lock_guard lock(mutex_);
  auto it = terminals_.find(number);
  return it == terminals_.end() ? nullptr : it->second.get();
}

// `pending_` lives on between calls, so a frame may arrive in pieces: 00 05 in one call and FA FF
// in the next make one 4-byte poll. A 0 drops an unfinished frame and starts anew, and bytes
// outside a frame are skipped.
Bytes Station::Feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Bytes out;
  for (char c : bytes) {
    if (c == '\0') {
      pending_.assign(1, c);
      continue;
    }
    if (pending_.empty()) continue;
    pending_ += c;
    if (c != '\xFF') {
      if (pending_.size() > 260) pending_.clear();
      continue;
    }
    const Bytes frame = std::move(pending_);
    // A moved-from string has unspecified content, and the loop relies on `pending_` being empty
    // between frames.
    pending_.clear();
    frames_.push_back(frame);
    Bytes answer;
    if (frame.size() >= 3) {
      const int address = At(frame, 1);
      if (address == 0xFE) {
        for (auto& [number, terminal] : terminals_) terminal->Handle(frame);
      } else if (auto it = terminals_.find(address); it != terminals_.end()) {
        answer = it->second->Handle(frame);
      }
    }
    if (observer_) observer_(frame, answer);
    out += answer;
  }
  return out;
}

std::vector<Bytes> Station::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

}  // namespace terminal_sim
