// The three builds side by side: what the later builds' profiles change in the command table, the order
// lines and the download, run through the same core.
#include <gtest/gtest.h>

#include <map>

#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "termmanager/core/menu_download.h"
#include "termmanager/core/trans_txt.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The order matters: the rows of the command table test list their expected values in the same
// order and are read with the same index.
const BuildProfile* const kBuilds[] = {&BasilonProfile(), &CorvellaProfile(), &DunmereProfile()};

TEST(LaterBuilds, CommandTableDifferences) {
  platform::ManualClock clock;
  WorkerQueue queue{clock};
  // A code is compared with its padding to four characters, and the widths are those of the fields
  // in a request. Later builds often append fields at the end: command 12 has widths 1, 7 in the
  // second build and 1, 7, 7, 8 in the third. Command 29 is alike in all three and guards against
  // a change that reaches too far.
  struct Row {
    int command;
    CommandInfo build[3];
  } rows[] = {
      {6, {{"KXHZ", {}}, {"KXHZ", {}}, {"KXHZ", {7}}}},
      {12, {{"PYKH", {10}}, {"YDDD", {1, 7}}, {"YDDD", {1, 7, 7, 8}}}},
      {13, {{"KT  ", {4, 2, 5}}, {"KT  ", {4, 2, 5}}, {"KT  ", {4, 2, 5, 7, 8}}}},
      {20,
       {{"JC  ", {7, 5, 4, 14, 4, 4, 1, 12}},
        {"JC  ", {7, 5, 4, 14, 4, 4, 1, 12}},
        {"LSC ", {7, 5, 4, 14, 4, 4, 1, 12, 7, 8}}}},
      {23, {{"ZZHC", {7}}, {"ZZHC", {7, 7}}, {"ZZHC", {7, 7}}}},
      {27, {{"DYJZ", {7, 10, 10}}, {"JZ  ", {7, 10, 10}}, {"JZ  ", {7, 10, 10}}}},
      {32, {{"CPYQ", {7, 10, 12}}, {"ZC  ", {7, 10, 8, 4}}, {"ZC  ", {7, 10, 8, 4, 7, 8}}}},
      {36, {{"DYDC", {7}}, {"DYDC", {7}}, {"DJZD", {7, 7}}}},
      {38, {{"NOFu", {}}, {"DXFD", {7}}, {"DXFD", {7, 7}}}},
      {40, {{"ZSCP", {7, 10, 5}}, {"GQLB", {}}, {"GQLB", {7}}}},
      {29, {{"DL  ", {10, 4, 8}}, {"DL  ", {10, 4, 8}}, {"DL  ", {10, 4, 8}}}},
  };
  for (int b = 0; b < 3; ++b) {
    // Looking up a command needs no exchange folder, so the path may point nowhere.
    TTransTxt trans(*kBuilds[b], "/nonexistent", queue, {});
    for (const Row& row : rows) {
      const CommandInfo info = trans.GetCommand(row.command);
      EXPECT_EQ(info.code, row.build[b].code) << kBuilds[b]->program << " " << row.command;
      EXPECT_EQ(info.widths, row.build[b].widths) << kBuilds[b]->program << " " << row.command;
    }
  }
}

TEST(LaterBuilds, OrderLineTimeAndTrimming) {
  platform::ManualClock clock;
  WorkerQueue queue{clock};
  // 7, 5, 4, 12, 2, 1, then the time bytes 0D 02 01, then 4 and 2 bytes: 40 bytes.
  const std::string record = std::string("0101001") + "00012" + "0001" + "Dish  name  " + "01" + "1" +
                             "\x0D\x02\x01" + "ab  " + "  ";
  // In the record, "ab" is a literal of its own because a and b are hex digits and would otherwise
  // be read as part of the escape \x01.
  ASSERT_EQ(record.size(), 40u);
  for (const BuildProfile* build : {&CorvellaProfile(), &DunmereProfile()}) {
    TTransTxt trans(*build, "/nonexistent", queue, {});
    const auto lines = trans.BuildRequestLines(18, "005", record, 40);
    ASSERT_EQ(lines.size(), 2u) << build->program;
    EXPECT_EQ(lines[0], "DC   005");
    // Each time byte is one more than its value, so 0D 02 01 reads 12:01:00. The six fields before
    // it take 31 characters plus a blank after each, which puts the time at 37. It ends at 45; a
    // blank, "ab  ", another blank and the last two blanks make 53, and trimming after "ab" leaves
    // 48.
    EXPECT_EQ(lines[1].substr(37, 8), "12:01:00") << build->program;
    // The second build trims each order line (" ab" ends it), the third writes it as it stands.
    EXPECT_EQ(lines[1].size(), build == &CorvellaProfile() ? 48u : 53u) << build->program;
  }
}

// Keeps the texts of each terminal in the order they were reported, so the last one is the outcome
// of the download.
struct RowEvents : TerminalEvents {
  std::map<std::string, std::vector<std::string>> rows;
  void DownloadRow(const std::string& number, const std::string& text) override {
    rows[number].push_back(text);
  }
};

class LaterDownload : public ::testing::Test {
 protected:
  LaterDownload() {
    clock.SetAutoAdvance(true);
    fs::create_directories(exchange);
    station.Add(5);
  }
  void Run(const std::set<int>& ticked_tags) {
    download.Prepare(&line, "COM1", {"005"}, ChosenTables(CorvellaProfile(), ticked_tags));
    // The message that the tables are ready is posted by hand before Run, so that it is already
    // waiting in the queue.
    queue.Post({WM_WORKER_TABLES_READY, 0, 11});
    download.Run();
  }
  // Counts the frames of four bytes, the length of a frame with an address but no command; frames
  // that carry a command or data are longer.
  int Polls() {
    int n = 0;
    for (const auto& f : station.Find(5)->frames())
      if (f.size() == 4) ++n;
    return n;
  }
  // Each member is built from ones above it, so the order of these declarations must be kept. The
  // exchange folder itself is created in the constructor body, after trans has been given its
  // path.
  testsupport::TempFolder temp{"later"};
  fs::path exchange = temp.path() / "TXT";
  platform::ManualClock clock;
  RowEvents events;
  WorkerQueue queue{clock};
  ComplementFrameLink link{clock, events};
  TTransTxt trans{CorvellaProfile(), exchange, queue, [](std::int64_t) { return true; }};
  terminal_sim::Station station;
  terminal_sim::StationLine line{station, clock};
  MenuDownload download{CorvellaProfile(), link, trans, queue, events};
};

TEST_F(LaterDownload, NewDishesAloneAsTable13WithTheirPacing) {
  ASSERT_TRUE(shared::WriteExchangeLines(exchange / fs::path("新改菜品表.TXT"), {"d1", "d2", "d3"}));
  // The ordinary dish table is there as a decoy: if it were sent too, there would be more than the
  // three records expected below.
  ASSERT_TRUE(shared::WriteExchangeLines(exchange / fs::path("菜品表.TXT"), {"other"}));
  // The box "新改菜品" alone (the others unticked by it).
  const auto start = clock.Now();
  Run({512});
  const auto& records = station.Find(5)->records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.table_code, 13);
    EXPECT_EQ(r.data.size(), 100u);
    EXPECT_EQ(r.count, 3);
  }
  // 1000 ms after each of the three broadcasts, beside the polls and the search.
  const auto took = clock.Now() - start;
  EXPECT_GE(took, milliseconds(3000));
  EXPECT_LT(took, milliseconds(3600));
  EXPECT_EQ(events.rows["005"].back(), "下载成功!");
}

TEST_F(LaterDownload, ATerminalThatNeverAcknowledgesIsDroppedAfterThirtyPolls) {
  ASSERT_TRUE(shared::WriteExchangeLines(exchange / fs::path("菜品类别表.Txt"), {"01Cold"}));
  // Far more errors than the download has polls, so the terminal answers but does not report
  // success before it is given up.
  station.Find(5)->SetFlashError(1000);
  const auto start = clock.Now();
  Run({503});
  // One poll follows the broadcast and 29 are retries, which gives the least time checked below:
  // 1000 + 29 * 500 = 15500 ms.
  EXPECT_EQ(Polls(), 30);
  EXPECT_EQ(events.rows["005"].back(), "下载失败!");
  // First record of a table other than 2, 6, 8, 9: 1000 ms after the broadcast, 500 ms before each retry.
  EXPECT_GE(clock.Now() - start, milliseconds(1000 + 29 * 500));
}

TEST_F(LaterDownload, SearchLastsTwentyFiveSeconds) {
  // More answers are dropped than the search can ask for, so the terminal stays silent to the end.
  // No table file is needed, since the download does not get past the search.
  station.Find(5)->DropAnswers(100000);
  const auto start = clock.Now();
  Run({503});
  const auto took = clock.Now() - start;
  // The 25 seconds pass on the manual clock; the upper bound leaves room for the last round of the
  // search to finish.
  EXPECT_GE(took, std::chrono::seconds(25));
  EXPECT_LT(took, std::chrono::seconds(27));
  EXPECT_EQ(events.rows["005"].back(), "下载失败!");
}

}  // namespace
}  // namespace termmanager
