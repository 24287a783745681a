#include "termmanager/core/menu_download.h"

#include <gtest/gtest.h>

#include <map>

#include "shared/back_office.h"
#include "terminal_sim/station_line.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

TEST(BroadcastRecordFrameTest, Layout) {
  const Bytes frame = BuildBroadcastRecordFrame(3, 200, 250, "01Cold", 12);
  ASSERT_EQ(frame.size(), 12u + 12u);
  EXPECT_EQ(frame.substr(0, 10), std::string("\0\xFE\x01\x04\xFB\x10\x33\x02\x01\x02", 10));
  EXPECT_EQ(frame.substr(10, 12), "01Cold      ");
  EXPECT_EQ(static_cast<std::uint8_t>(frame[22]), FrameSum7(frame.substr(6, 16)));
  EXPECT_EQ(frame.back(), '\xFF');
  EXPECT_EQ(BuildBroadcastRecordFrame(2, 1, 1, std::string(172, 'd'), 100).substr(10, 100),
            std::string(100, 'd'));
  const Bytes empty = BuildBroadcastRecordFrame(9, 1, 0, "", 23);
  EXPECT_EQ(empty.substr(6, 4), std::string("\x02\x01\x02\x01", 4));
  EXPECT_EQ(empty.substr(10, 23), std::string(23, ' '));
}

TEST(ChosenTablesTest, BoxesSelectTheirTables) {
  EXPECT_EQ(ChosenTables(BasilonProfile(), {505}), (std::set<int>{5, 6}));
  EXPECT_EQ(ChosenTables(BasilonProfile(), {507}), (std::set<int>{7, 8}));
  EXPECT_EQ(ChosenTables(BasilonProfile(), {502, 511, 512}), (std::set<int>{2, 11}));
  EXPECT_EQ(ChosenTables(CorvellaProfile(), {512}), (std::set<int>{12}));
  EXPECT_TRUE(ChosenTables(BasilonProfile(), {}).empty());
}

TEST(RateDownloadAnswerTest, Ratings) {
  EXPECT_EQ(RateDownloadAnswer(5, ""), kNoAnswer);
  EXPECT_EQ(RateDownloadAnswer(5, BuildCommandFrame(5, 0)), kInvalid);
  EXPECT_EQ(RateDownloadAnswer(5, BuildCommandFrame(6, 1)), kInvalid);
  EXPECT_EQ(RateDownloadAnswer(5, BuildCommandFrame(5, 2)), kResend);
  EXPECT_EQ(RateDownloadAnswer(5, BuildCommandFrame(5, 33)), kResend);
  EXPECT_EQ(RateDownloadAnswer(5, BuildCommandFrame(5, 1)), kAcknowledged);
}

struct RowEvents : TerminalEvents {
  std::map<std::string, std::vector<std::string>> rows;
  std::vector<std::string> notices;
  void DownloadRow(const std::string& number, const std::string& text) override {
    rows[number].push_back(text);
  }
  void Notice(const std::string&, const std::string& text) override { notices.push_back(text); }
};

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    clock.SetAutoAdvance(true);
    fs::create_directories(exchange);
    station.Add(5);
    station.Add(6);
  }
  void Table(const std::string& name, const std::vector<std::string>& lines) {
    ASSERT_TRUE(shared::WriteExchangeLines(exchange / fs::path(name), lines));
  }
  void Start(std::set<int> tables, std::vector<std::string> terminals = {"005", "006"}) {
    download.Prepare(&line, "COM1", std::move(terminals), std::move(tables));
    queue.Post({WM_WORKER_TABLES_READY, 0, 11});
  }
  testsupport::TempFolder temp{"download"};
  fs::path exchange = temp.path() / "TXT";
  platform::ManualClock clock;
  RowEvents events;
  WorkerQueue queue{clock};
  ComplementFrameLink link{clock, events};
  std::vector<std::int64_t> posts;
  TTransTxt trans{BasilonProfile(), exchange, queue, [this](std::int64_t l) {
                    posts.push_back(l);
                    return true;
                  }};
  terminal_sim::Station station;
  terminal_sim::StationLine line{station, clock};
  MenuDownload download{BasilonProfile(), link, trans, queue, events};
};

TEST_F(DownloadTest, TablesReachEveryTerminalWithTheirPacing) {
  Table("菜品类别表.Txt", {"01Cold", "02Hot", "03Soup"});
  Start({3, 4});
  const auto start = clock.Now();
  download.Run();
  EXPECT_EQ(posts, (std::vector<std::int64_t>{11}));
  for (int n : {5, 6}) {
    const auto& records = station.Find(n)->records();
    ASSERT_EQ(records.size(), 4u) << n;
    EXPECT_EQ(records[0].table_code, 4);
    EXPECT_EQ(records[2].data, "03Soup      ");
    EXPECT_EQ(records[2].number, 3);
    EXPECT_EQ(records[3].table_code, 5);  // the missing 包房名称 table: one blank record of 1
    EXPECT_EQ(records[3].count, 1);
    EXPECT_EQ(records[3].data, std::string(14, ' '));
  }
  EXPECT_EQ(events.rows["005"].front(), "正在搜索中...");
  EXPECT_EQ(events.rows["005"].back(), "下载成功!");
  // Pauses: 500 ms after each first record, 100 ms after the others, plus the polls.
  const auto took = clock.Now() - start;
  EXPECT_GT(took, std::chrono::milliseconds(500 + 100 + 100 + 500 + 100));
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  EXPECT_FALSE(download.Running());
}

TEST_F(DownloadTest, FlashErrorsAreRetriedThenTheTerminalDropped) {
  Table("菜品类别表.Txt", {"01Cold"});
  station.Find(5)->SetFlashError(2);
  station.Find(6)->SetFlashError(100);
  Start({3});
  download.Run();
  EXPECT_EQ(events.rows["005"].back(), "下载成功!");
  EXPECT_EQ(events.rows["006"].back(), "下载失败!");
  int polls = 0;
  for (const auto& f : station.Find(6)->frames())
    if (f.size() == 4) ++polls;
  EXPECT_EQ(polls, 10);
}

TEST_F(DownloadTest, TerminalNotFoundFailsAndTheOthersGoOn) {
  Table("菜品类别表.Txt", {"01Cold"});
  station.Find(6)->DropAnswers(1000);
  Start({3});
  const auto start = clock.Now();
  download.Run();
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(30));
  EXPECT_EQ(events.rows["005"].back(), "下载成功!");
  EXPECT_EQ(events.rows["006"].back(), "下载失败!");
}

TEST_F(DownloadTest, NoConfirmationNoDownload) {
  download.Prepare(&line, "COM1", {"005"}, {3});
  download.Run();
  EXPECT_TRUE(station.frames().empty());
  EXPECT_TRUE(events.rows.empty());
}

// The line to the station, which presses the stop button once the download has written `frames` frames:
// the stop comes at a point of the download's own course, whatever the time it runs in.
class StopAfterFrames final : public platform::SerialLine {
 public:
  StopAfterFrames(platform::SerialLine& line, MenuDownload& download, int frames)
      : line_(line), download_(download), left_(frames) {}
  std::size_t BytesWaiting() override { return line_.BytesWaiting(); }
  std::size_t Read(std::span<std::uint8_t> out, platform::Clock::Duration timeout) override {
    return line_.Read(out, timeout);
  }
  std::size_t ReadSome(std::span<std::uint8_t> out, platform::Clock::Duration timeout) override {
    return line_.ReadSome(out, timeout);
  }
  bool Write(std::span<const std::uint8_t> bytes) override {
    const bool written = line_.Write(bytes);
    if (--left_ == 0) download_.Stop();
    return written;
  }
  void Purge() override { line_.Purge(); }
  void PurgeInput() override { line_.PurgeInput(); }
  void SetDtr(bool on) override { line_.SetDtr(on); }
  void StopReads() override { line_.StopReads(); }
  platform::Clock& clock() const override { return line_.clock(); }

 private:
  platform::SerialLine& line_;
  MenuDownload& download_;
  int left_;
};

TEST_F(DownloadTest, StoppedDuringTheSearchEveryRowReadsStopped) {
  station.Find(5)->DropAnswers(1000);
  station.Find(6)->DropAnswers(1000);
  StopAfterFrames stopping(line, download, 1);  // the first search poll
  download.Prepare(&stopping, "COM1", {"005", "006"}, {3});
  queue.Post({WM_WORKER_TABLES_READY, 0, 11});
  download.Run();
  EXPECT_EQ(events.rows["005"], (std::vector<std::string>{"正在搜索中...", "用户终止"}));
  EXPECT_EQ(events.rows["006"], (std::vector<std::string>{"正在搜索中...", "用户终止"}));
  const auto frames = station.frames();
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_NE(static_cast<std::uint8_t>(f[1]), 0xFE);
}

TEST(PacingTest, LaterBuildsPauseLongerAndTryMore) {
  EXPECT_EQ(BasilonProfile().PauseFor(2, 1).after_broadcast, std::chrono::milliseconds(10000));
  EXPECT_EQ(BasilonProfile().PauseFor(3, 1).after_broadcast, std::chrono::milliseconds(500));
  EXPECT_EQ(BasilonProfile().PauseFor(2, 7).before_retry, std::chrono::milliseconds(200));
  EXPECT_EQ(CorvellaProfile().PauseFor(12, 2).after_broadcast, std::chrono::milliseconds(1000));
  EXPECT_EQ(CorvellaProfile().PauseFor(12, 2).before_retry, std::chrono::milliseconds(500));
  EXPECT_EQ(CorvellaProfile().PauseFor(3, 1).before_retry, std::chrono::milliseconds(500));
  EXPECT_EQ(CorvellaProfile().PauseFor(2, 3).after_broadcast, std::chrono::milliseconds(250));
  EXPECT_EQ(CorvellaProfile().record_tries, 30);
  EXPECT_EQ(DunmereProfile().Table(6)->width, 32);
  EXPECT_EQ(BasilonProfile().Table(12), nullptr);
}

}  // namespace
}  // namespace termmanager
