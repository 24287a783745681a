// What tells the three builds of the ordering-terminal manager apart, as data: the command table, the
// order-record layout, the download tables and their pacing, and the owner-message rules. The program code
// is the same for every build; main picks one profile.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

namespace termmanager {

struct CommandEntry {
  int command = 0;
  std::string_view code;    // UTF-8; the request header uses it as 4 GBK bytes (padded or cut)
  std::vector<int> widths;  // byte widths of the fields the terminal's data carries
};

// Command 18 (an order): one line per record of the upload.
struct OrderLayout {
  std::vector<int> widths;  // fields of one record; their sum is the record's width
  std::size_t time_offset;  // 0-based position of the three time bytes in the cut line
  bool trim_lines = false;  // blanks and control bytes removed from both ends of each finished line
  std::size_t RecordWidth() const;
};

struct DownloadTable {
  int index = 0;             // j: the record frame's T is j + 1
  std::string_view name;     // file TXT/<name>表.Txt (UTF-8)
  int width = 0;             // W: bytes of one record
  int tag = 0;               // tag of its check box, 0 when it has none of its own
  bool ticked = true;        // the check box's state at start
  std::string_view caption;  // the check box's text
  int also = 0;              // a second table the same box selects (0: none)
  bool alone = false;        // ticking its box unticks every other box, unticking it ticks them again
};

// Pause after a record frame: after the broadcast, and before each further try.
struct RecordPause {
  int table = 0;      // j, or 0 for any table
  bool first_record;  // rule for k = 1, else for k > 1
  std::chrono::milliseconds after_broadcast;
  std::chrono::milliseconds before_retry;
};

struct BuildProfile {
  std::string_view program;  // deliverable name
  std::vector<CommandEntry> commands;
  OrderLayout order;
  std::vector<DownloadTable> tables;  // in sending order
  std::vector<RecordPause> pauses;    // first matching rule wins
  std::chrono::seconds search_time{30};
  int record_tries = 10;
  bool answers_show = false;      // BO_SHOW opens the window on the download page
  bool hands_over_owner = false;  // a second start posts WM_NEW_OWNER with its back-office handle

  // nullptr for a command the table does not know (written as NOFu).
  const CommandEntry* Find(int command) const;
  const DownloadTable* Table(int index) const;
  const RecordPause& PauseFor(int table, int record) const;
};

const BuildProfile& BasilonProfile();
const BuildProfile& CorvellaProfile();
const BuildProfile& DunmereProfile();
// The profile of the build named `program`; the first build's for any other name.
const BuildProfile& ProfileFor(std::string_view program);

}  // namespace termmanager
