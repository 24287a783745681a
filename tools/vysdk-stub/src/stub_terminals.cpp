#include "stub_terminals.h"

#include <map>
#include <mutex>

#include "radiomanager/core/lzma_pack.h"
#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/lzw_swap_file.h"

namespace vysdk_stub {

namespace {

// One table as a terminal has received it. unit is the size of one record in bytes; checked is set
// when enough distinct blocks are in, and ok keeps the result of that single check.
struct Table {
  int blocks = 0;
  std::size_t unit = 0;
  std::map<int, std::string> received;  // block number -> records
  bool checked = false;
  bool ok = false;
};

struct Terminal {
  int id = 0;
  int station = 0;
  int channel = 0;
  bool answers_start = true, answers_end = true, answers_switch = true, echoes = true;
  struct Ask {
    int code, number, k;
    bool done = false;
  };
  std::vector<Ask> asks;
  std::map<int, Table> tables;
};

std::mutex mutex;
// The list is never freed, so it stays valid for threads that run until the process ends. Callers
// hold mutex.
std::vector<Terminal>& Terminals() {
  static auto* terminals = new std::vector<Terminal>();
  return *terminals;
}

// The caller holds mutex for as long as it uses the pointer, because adding a terminal may move
// the others. With duplicate ids the first one added is found.
Terminal* Find(int id) {
  for (Terminal& t : Terminals()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// A complete table decodes: its units form a packed stream whose segments all unpack.
bool Decodes(const Table& t) {
  std::string units;
  // The map iterates by block number, so blocks that arrived out of order are joined in the right
  // one.
  for (const auto& [number, records] : t.received) units += records;
  if (t.blocks == 0) return true;
  if (t.unit == 0) return false;
  const std::size_t count = units.size() / t.unit;
  // Three header bytes go before the units: the record count, high byte first, and the record
  // size. 300 records of 20 bytes give 1, 44, 20.
  std::string file = {static_cast<char>(count >> 8), static_cast<char>(count), static_cast<char>(t.unit)};
  const auto segments = radiomanager::ReadSwapSegments(file + units);
  if (!segments || segments->empty()) return false;
  for (const auto& s : *segments) {
    // Only segments of kind 1 go through the LZW decoder; the others count as good as they stand.
    if (s.kind != 1) continue;
    std::vector<std::uint8_t> out(8192);
    if (!radiomanager::LzwDecode({reinterpret_cast<const std::uint8_t*>(s.data.data()), s.data.size()},
                                 out)) {
      return false;
    }
  }
  return true;
}

// Block layout: bytes 2-3 hold the number of blocks, 4-5 this block's number, 7 the table code, 8
// the record count, and the records start at 9. Shorter packets are ignored.
void OnBlock(Terminal& t, int station, const std::vector<std::uint8_t>& b,
             std::vector<std::pair<int, std::vector<std::uint8_t>>>& out, std::vector<std::string>& records) {
  if (b.size() < 9) return;
  const int blocks = (b[2] << 8) | b[3];
  const int number = (b[4] << 8) | b[5];
  const int code = b[7];
  const int count = b[8];
  Table& table = t.tables[code];
  table.blocks = blocks;
  // A block of 109 bytes with 5 records gives (109 - 9) / 5 = 20. An empty block leaves the size
  // as it was, which also avoids dividing by zero.
  if (count > 0) table.unit = (b.size() - 9) / static_cast<std::size_t>(count);
  // The first copy of a block is kept; a repeat changes neither the data nor the number of blocks
  // received.
  if (!table.received.count(number)) table.received[number] = std::string(b.begin() + 9, b.end());
  for (auto& ask : t.asks) {
    if (!ask.done && ask.code == code && ask.number == number) {
      ask.done = true;
      out.push_back({station,
                     {'Y', 1, 0, 0, static_cast<std::uint8_t>(ask.k >> 8), static_cast<std::uint8_t>(ask.k),
                      static_cast<std::uint8_t>(t.id), static_cast<std::uint8_t>(code)}});
    }
  }
  // A table that announces 0 blocks still needs one packet before it is checked, hence the minimum
  // of 1.
  if (!table.checked && static_cast<int>(table.received.size()) >= std::max(blocks, 1)) {
    table.checked = true;
    table.ok = Decodes(table);
    records.push_back("table " + std::to_string(t.id) + " " + std::to_string(code) +
                      (table.ok ? " ok" : " bad"));
  }
}

}  // namespace

std::string UnescapeLineEnds(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[++i] == 'r' ? '\r' : '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

bool TerminalCommand(const std::string& verb, std::istringstream& in, const TerminalIo& io, bool* ok) {
  *ok = false;
  if (verb == "terminal") {
    Terminal t;
    if (!(in >> t.station >> t.id >> t.channel)) return true;
    for (std::string option; in >> option;) {
      if (option == "silent") t.answers_start = t.answers_end = t.answers_switch = t.echoes = false;
      if (option == "noecho") t.echoes = false;
      if (option == "nostart") t.answers_start = false;
      if (option == "noend") t.answers_end = false;
      if (option == "noswitch") t.answers_switch = false;
    }
    std::lock_guard lock(mutex);
    Terminals().push_back(t);
    *ok = true;
    return true;
  }
  if (verb == "ask") {
    int id = 0;
    Terminal::Ask ask{};
    if (!(in >> id >> ask.code >> ask.number >> ask.k)) return true;
    std::lock_guard lock(mutex);
    // The terminal line must come before its ask lines: an unknown id leaves *ok false.
    if (Terminal* t = Find(id)) {
      t->asks.push_back(ask);
      *ok = true;
    }
    return true;
  }
  if (verb == "mqdc") {
    int station = 0, id = 0, kind = 0;
    if (!(in >> station >> id >> kind)) return true;
    std::string rest;
    std::getline(in, rest);
    // The extraction above stops at the separator, so one blank is dropped and further blanks
    // belong to the text.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    const auto block = radiomanager::LzmaEncodeMemory(UnescapeLineEnds(rest), 1u << 20);
    if (!block) return true;
    std::vector<std::uint8_t> packet = {'T', static_cast<std::uint8_t>(kind), 0, 0, 'M', 'Q', 'D', 'C'};
    packet.insert(packet.end(), block->begin(), block->end());
    io.deliver(station, id, packet);
    *ok = true;
    return true;
  }
  return false;
}

void TerminalsHear(int station, int channel, int terminal, const std::uint8_t* bytes, int length,
                   const TerminalIo& io) {
  if (length <= 0) return;
  const std::vector<std::uint8_t> b(bytes, bytes + length);
  std::vector<std::pair<int, std::vector<std::uint8_t>>> answers;  // (terminal, packet), all via `station`
  std::vector<std::string> records;
  {
    std::lock_guard lock(mutex);
    for (Terminal& t : Terminals()) {
      if (t.channel != channel || (terminal != 255 && terminal != t.id)) continue;
      const auto id = static_cast<std::uint8_t>(t.id);
      switch (b[0]) {
        case 'V':
          if (t.answers_start) answers.push_back({t.id, {'W', 1, 1, 0, 1, 0, id}});
          break;
        case 'Z': {
          if (!t.answers_end) break;
          // Success only when every table of the run arrived whole and decoded.
          bool all = b.size() >= 8;
          // Byte 7 counts the table codes that start at byte 8: with b[7] = 2, the tables b[8] and
          // b[9] must both be checked and ok.
          for (std::size_t i = 8; i < b.size() && i < 8u + b[7]; ++i) {
            auto it = t.tables.find(b[i]);
            all = all && it != t.tables.end() && it->second.checked && it->second.ok;
          }
          answers.push_back({t.id, {'[', 1, 1, 0, 1, 0, id, static_cast<std::uint8_t>(all ? 1 : 0)}});
          records.push_back("end " + std::to_string(t.id) + " " + (all ? "1" : "0"));
          break;
        }
        case 0x90:
          if (t.answers_switch && b.size() >= 2) {
            answers.push_back({t.id, {0x91, 1}});
            // From here on the terminal hears only packets sent on the new channel.
            t.channel = b[1];
          }
          break;
        case '\\':
          if (t.echoes && b.size() >= 3) answers.push_back({t.id, {']', b[1], b[2]}});
          break;
        case 'X': {
          std::vector<std::pair<int, std::vector<std::uint8_t>>> asks;
          OnBlock(t, station, b, asks, records);
          // OnBlock tags its packets with the station, while answers is keyed by terminal, so the
          // tag is replaced by t.id.
          for (auto& [s, packet] : asks) answers.push_back({t.id, packet});
          break;
        }
        default:
          break;
      }
    }
  }
  // Runs without the mutex, since deliver can reach the client's callback, which may send again
  // and come back into this function. Records go first, so they are already there when the
  // callback runs.
  for (const std::string& line : records) io.record(line);
  for (const auto& [id, packet] : answers) io.deliver(station, id, packet);
}

void ResetTerminals() {
  std::lock_guard lock(mutex);
  Terminals().clear();
}

}  // namespace vysdk_stub
