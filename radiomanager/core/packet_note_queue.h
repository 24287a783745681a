// PacketNoteQueue: the requests waiting to be announced to the back office, in arrival order. A note
// carries its request text, so a second request of a station never overwrites the first one's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace radiomanager {

struct Note {
  std::uint8_t base_id = 0;
  std::uint8_t terminal = 0;
  bool awaited = false;   // a reply page is expected
  bool power_on = false;  // the reply to a power-on notice sends no page
  int kind = -1;          // the request's kind (-1 for a power-on)
  std::string text;       // the whole request file
};

class PacketNoteQueue {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // False (the note is refused) when the queue is full.
  bool Push(Note note);
  bool empty() const { return notes_.empty(); }
  std::size_t size() const { return notes_.size(); }
  // Removes and returns the first note that `ready` accepts; notes that `drop` names are removed.
  template <typename Ready, typename Drop>
  std::optional<Note> TakeFirst(Ready ready, Drop drop) {
    for (auto it = notes_.begin(); it != notes_.end();) {
      if (drop(*it)) {
        it = notes_.erase(it);
        continue;
      }
      if (ready(*it)) {
        Note note = std::move(*it);
        notes_.erase(it);
        return note;
      }
      ++it;
    }
    return std::nullopt;
  }

 private:
  std::deque<Note> notes_;
};

inline bool PacketNoteQueue::Push(Note note) {
  if (notes_.size() >= kCapacity) return false;
  notes_.push_back(std::move(note));
  return true;
}

}  // namespace radiomanager
