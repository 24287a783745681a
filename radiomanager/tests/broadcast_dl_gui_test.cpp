// The download page offscreen, driven as an operator would, with scripted terminals in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <chrono>
#include <fstream>
#include <thread>

#include "radiomanager/core/download_tables.h"
#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/lzw_swap_file.h"
#include "radiomanager/tests/fake_radio.h"
#include "radiomanager/ui/broadcast_dl.h"
#include "radiomanager/ui/test_dlg.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"

namespace radiomanager {
namespace {

using namespace std::chrono_literals;
using testing::FakeRadio;

// The records carried by a one-block table's X packet.
std::string Unpacked(const std::vector<std::uint8_t>& x) {
  // Bytes 0 to 8 of an X packet are its header and the rest is packed data. ReadSwapSegments
  // expects a whole swap file, so a 3-byte head is put in front: record count 0, 1 (high byte
  // first) and a unit size equal to the payload. The payload thus reads as one record, which works
  // while its size fits in one byte.
  const std::string units(x.begin() + 9, x.end());
  const auto segments = ReadSwapSegments(std::string{char(0), char(1), char(units.size())} + units);
  if (!segments) return "?";
  std::string out;
  for (const auto& seg : *segments) {
    // Kind 0 holds its bytes as they are; another kind is LZW data, decoded here into at most 4096
    // bytes. A payload that cannot be read gives "?", which matches no expected table text.
    if (seg.kind == 0) {
      out += seg.data;
      continue;
    }
    std::vector<std::uint8_t> bytes(4096);
    const auto n =
        LzwDecode({reinterpret_cast<const std::uint8_t*>(seg.data.data()), seg.data.size()}, bytes);
    if (!n) return "?";
    out.append(reinterpret_cast<const char*>(bytes.data()), *n);
  }
  return out;
}

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Joins the page, a real DownloadTransfer and the scripted radio. A click on the page starts the
// transfer, the transfer sends through radio_, the fake terminals' answers come back through
// radio_.deliver, and the results reach the page through its Poster. A test prepares files and
// terminals, calls Open once and then works the widgets.
class BroadcastDlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetAutoAdvance(true);
    fs::create_directories(exchange_);
    // Station 1 is on channel 3 and station 2 on channel 5. Terminals 7 and 8 both listen on
    // channel 3, so station 1 reaches them without a channel move.
    radio_.station_channel = {{1, 3}, {2, 5}};
    radio_.home_channel = radio_.station_channel;
    for (std::uint8_t id : {7, 8}) {
      testing::FakeTerminal t;
      t.id = id;
      t.channel = 3;
      radio_.terminals.push_back(t);
    }
  }
  void TearDown() override {
    // Ends the transfer while the page, the radio and the clock it works with still exist.
    if (transfer_) transfer_->Shutdown();
  }

  void Open(std::vector<StationInfo> stations = {{1, "COM1", 3}}) {
    DownloadPageContext c;
    c.exchange_folder = exchange_;
    c.device = &radio_;
    c.stations = std::move(stations);
    // Terminal 009 of station 2 stands between the two of station 1 on purpose: with station 1
    // shown, row 1 must be 008, which proves that the list is filtered by station and not just
    // cut.
    c.terminals = [] {
      std::vector<TerminalEntry> entries(3);
      entries[0].number = "007", entries[0].id = 7, entries[0].station = 1;
      entries[1].number = "009", entries[1].id = 9, entries[1].station = 2;
      entries[2].number = "008", entries[2].id = 8, entries[2].station = 1;
      return entries;
    };
    c.model_name = "K37";
    c.tables_ready = &tables_ready_;
    // Plays the back office within the call itself: it counts the request, writes the category
    // table with fresh_letter_ and only then sets the event, so whoever waits on tables_ready_
    // finds the new file.
    c.post_download_data = [this] {
      ++download_requests_;
      // The back office writes the tables fresh, then answers.
      Write("菜品类别表.TXT", std::string(12, fresh_letter_) + "\r\n");
      tables_ready_.Set();
    };
    c.model_changed = [this] { ++model_changes_; };
    page_ = std::make_unique<CBroadcastDL>(std::move(c));
    // The page must exist first because the transfer posts to it, and the transfer must exist
    // before SetTransfer hands it to the page. The deliver lambda looks transfer_ up at the time
    // of the call.
    transfer_ = std::make_unique<DownloadTransfer>(radio_, clock_, page_->Poster());
    radio_.deliver = [this](const Packet& p) { transfer_->OnPacket(p); };
    page_->SetTransfer(transfer_.get());
    transfer_->Start();
    page_->resize(760, 520);
    page_->Start();
    page_->show();
  }

  template <typename T>
  T* Find(const char* id) {
    // Widgets are found by object name, which is the control's number as text. A wrong number is
    // reported with its id.
    T* w = page_->findChild<T*>(id);
    EXPECT_TRUE(w) << id;
    return w;
  }
  void Tick(const char* box) { Find<QCheckBox>(box)->setChecked(true); }
  void TickTerminals() {
    QTreeWidget* tree = Find<QTreeWidget>("1014");
    // Ticking the root item ticks the terminals below it, so this selects every terminal of the
    // shown station.
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
  }
  QString Cell(int row, int column) {
    QTableWidgetItem* item = Find<QTableWidget>("1060")->item(row, column);
    // A cell that was never filled has no item; it reads as an empty string, so tests can compare
    // it like any other cell.
    return item ? item->text() : QString();
  }
  // Takes the open message away as it reads it: a second call finds nothing. Callers that wait for
  // a message must therefore keep the text inside the wait condition itself.
  QString Shown() {
    QMessageBox* box = page_->findChild<QMessageBox*>("message");
    if (!box) return {};
    const QString text = box->text();
    box->close();
    QApplication::processEvents();
    return text;
  }
  // The state with no run and nothing to continue: 1048 starts a download, 1062 continues one with
  // the terminals that failed, and here only the first of them may be pressed.
  bool Idle() {
    return Find<QPushButton>("1048")->isEnabled() && !Find<QPushButton>("1049")->isEnabled() &&
           !Find<QPushButton>("1062")->isEnabled();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(exchange_ / name, std::ios::binary) << bytes;
  }
  bool RunDone() {
    // The transfer's state and the page's buttons are both asked, because the run ends in the
    // transfer while the buttons change when the page handles its message. A run with a failed
    // terminal leaves 1062 enabled instead of returning to Idle.
    return testsupport::PumpUntil(
        [this] { return !transfer_->Running() && (Idle() || Find<QPushButton>("1062")->isEnabled()); });
  }

  testsupport::TempFolder temp_{"vy-download-page"};
  // Built from temp_, so it has to be declared after it.
  fs::path exchange_ = temp_.path() / "TXT";
  platform::ManualClock clock_;
  FakeRadio radio_{clock_};
  platform::Event tables_ready_;
  std::unique_ptr<CBroadcastDL> page_;
  // Declared after the page, the radio and the clock, so it is destroyed before them.
  std::unique_ptr<DownloadTransfer> transfer_;
  int download_requests_ = 0;
  int model_changes_ = 0;
  // The letter the next export is filled with; comparing it with a sent block tells which export
  // the block came from.
  char fresh_letter_ = 'k';
};

TEST_F(BroadcastDlTest, StartUpShowsTheStationsTerminalsAndOnlyStart) {
  Open({{1, "COM1", 3}, {2, "COM2", 5}});
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(Find<QPushButton>("1061")->isEnabled());
  EXPECT_EQ(Find<QComboBox>("1045")->count(), 2);
  EXPECT_EQ(Find<QComboBox>("1108")->currentText(), "K37");
  QTreeWidget* tree = Find<QTreeWidget>("1014");
  EXPECT_EQ(tree->topLevelItem(0)->text(0), U("设备列表"));
  // Two of the three listed terminals belong to station 1, the station shown first.
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(Cell(1, 0), "008");
  EXPECT_FALSE(Find<QCheckBox>("1057")->isVisible());
  EXPECT_FALSE(Find<QCheckBox>("1110")->isEnabled());

  // The root ticks every terminal; clearing one clears the root.
  tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_EQ(tree->topLevelItem(0)->child(1)->checkState(0), Qt::Checked);
  tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::Unchecked);

  // Another station shows its own terminals.
  Find<QComboBox>("1045")->setCurrentIndex(1);
  // Setting the index from code does not emit activated, which Qt keeps for a choice by the user,
  // so the test emits it.
  emit Find<QComboBox>("1045")->activated(1);
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(page_->download_station(), 2);

  // One click on 1076 has to tick other table boxes too; 1050 and 1063 are the two looked at.
  Find<QCheckBox>("1076")->click();
  EXPECT_TRUE(Find<QCheckBox>("1050")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("1063")->isChecked());
  emit Find<QComboBox>("1108")->activated(0);
  EXPECT_EQ(model_changes_, 1);
}

TEST_F(BroadcastDlTest, ADownloadSendsTheFreshExportAndShowsEachResult) {
  Write("菜品类别表.TXT", std::string(12, 'o') + "\r\n");  // the old export
  Open();
  Tick("1051");
  TickTerminals();
  // Terminal 8 takes part in the whole run but reports failure in its end answer, so one run shows
  // both outcomes.
  radio_.Terminal(8).end_result = 0;
  Find<QPushButton>("1048")->click();
  ASSERT_TRUE(RunDone());
  EXPECT_EQ(download_requests_, 1);
  const auto xs = radio_.Sent('X');
  ASSERT_FALSE(xs.empty());
  // Byte 7 of an X packet is the table code: box 1051 stands for code 2.
  EXPECT_EQ(xs[0].bytes[7], 2);
  EXPECT_EQ(Unpacked(xs[0].bytes), std::string(12, 'k')) << "the table the back office wrote on request";
  EXPECT_EQ(Cell(0, 1), U("√ 在线"));
  EXPECT_EQ(Cell(0, 3), U("下载成功"));
  EXPECT_EQ(Cell(1, 3), U("下载失败"));
  // One terminal failed, so the page offers 1062 to continue and 1061 to give up, and a new start
  // is blocked until one of them settles the run.
  EXPECT_TRUE(Find<QPushButton>("1062")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("1061")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("1048")->isEnabled());
  EXPECT_EQ(radio_.Calls().back(), "StartBeacon");
  const QString status = Find<QLabel>("1047")->text();
  EXPECT_TRUE(status.endsWith("(1/1) 1/1")) << status.toStdString();
  EXPECT_FALSE(status.contains("K37_Swap"));

  // "继续下载" sends the same packed tables again to the terminal that failed, without a new export.
  fresh_letter_ = 'n';
  // From here both the file on disk and a new export would hold 'n'. If continuing exported or
  // packed again, the X packets would differ from those of the first run, and the byte comparison
  // below would fail.
  Write("菜品类别表.TXT", std::string(12, 'n') + "\r\n");
  radio_.Terminal(8).end_result = 1;
  const std::size_t before = radio_.Sent('V').size();
  Find<QPushButton>("1062")->click();
  ASSERT_TRUE(RunDone());
  EXPECT_EQ(download_requests_, 1);
  const auto vs = radio_.Sent('V');
  // Exactly one more V: terminal 7 already succeeded and is not asked again.
  ASSERT_EQ(vs.size(), before + 1);
  EXPECT_EQ(vs.back().terminal, 8);
  EXPECT_EQ(radio_.Sent('X').back().bytes, xs.back().bytes);
  EXPECT_EQ(Cell(1, 3), U("下载成功"));
  EXPECT_TRUE(Idle());

  QPixmap shot = page_->grab();
  shot.save(QString::fromStdString((temp_.path() / "page140.png").string()));
  // Set VY_PAGE_SHOT to a file path to keep the picture after the temporary folder is gone.
  if (const char* keep = std::getenv("VY_PAGE_SHOT")) shot.save(keep);
}

TEST_F(BroadcastDlTest, RefusalsBeforeARun) {
  Open();
  TickTerminals();
  Find<QPushButton>("1048")->click();
  ASSERT_TRUE(testsupport::PumpUntil([this] { return !Shown().isEmpty() || Idle(); }));
  // Nothing ticked, or ticked tables missing: nothing to send.
  Tick("1050");
  // Box 1050 is ticked, but neither the test nor the simulated export writes its file, so the
  // choice comes to nothing to send.
  Find<QPushButton>("1048")->click();
  QString text;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !(text = Shown()).isEmpty(); }));
  EXPECT_EQ(text, U("没有选择文件下载，请下载文件！"));
  EXPECT_TRUE(Idle());

  // A table but no terminal.
  Tick("1051");
  Find<QTreeWidget>("1014")->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  Find<QPushButton>("1048")->click();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !(text = Shown()).isEmpty(); }));
  EXPECT_EQ(text, U("未选中下载设备，请选择设备下载"));
  // V opens the talk with a terminal; none was sent, so the refusals came before the radio was
  // used.
  EXPECT_TRUE(radio_.Sent('V').empty());
}

TEST_F(BroadcastDlTest, ABootPictureOfTheWrongSizeIsLeftOutWithItsMessage) {
  // A 24-bit bitmap, 240 wide and one row too low. 319 is 0x13F, stored low byte first as 3F 01. A
  // row takes 240 * 3 = 720 bytes, already a multiple of 4, so it needs no padding, and the pixels
  // start at 14 + 40 = 54.
  std::string bmp = "BM" + std::string(12, '\0');
  bmp[10] = 54;
  std::string info(40, '\0');
  info[0] = 40;
  info[4] = static_cast<char>(240);
  info[8] = static_cast<char>(319 & 0xFF);
  info[9] = static_cast<char>(319 >> 8);
  info[12] = 1;
  info[14] = 24;
  Write(kBootPictureBitmap, bmp + info + std::string(720 * 319, '\0'));
  Open();
  Tick("1059");
  Tick("1051");
  TickTerminals();
  Find<QPushButton>("1048")->click();
  QString text;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !(text = Shown()).isEmpty(); }));
  EXPECT_TRUE(text.contains(U("图片尺寸不对"))) << text.toStdString();
  ASSERT_TRUE(RunDone());
  // Code 14 is the boot picture. The refusal drops that table alone; the run goes on with the
  // category table.
  for (const auto& x : radio_.Sent('X')) EXPECT_NE(x.bytes[7], 14);
}

TEST_F(BroadcastDlTest, NoTerminalOnline) {
  radio_.Terminal(7).answers_start = false;
  radio_.Terminal(8).answers_start = false;
  Open();
  Tick("1051");
  TickTerminals();
  Find<QPushButton>("1048")->click();
  ASSERT_TRUE(RunDone());
  EXPECT_EQ(Find<QLabel>("1047")->text(), U("没有在线设备！"));
  EXPECT_EQ(Cell(0, 1), U("× 不在线"));
  EXPECT_TRUE(Find<QPushButton>("1062")->isEnabled());
  // 1061 gives the unfinished run up: the page returns to its idle state and the result cells are
  // emptied.
  Find<QPushButton>("1061")->click();
  EXPECT_TRUE(Idle());
  EXPECT_EQ(Cell(0, 1), QString());
}

TEST_F(BroadcastDlTest, StationChecksWithSeveralStations) {
  Open({{1, "COM1", 3}, {2, "COM2", 5}});
  Tick("1051");
  TickTerminals();
  // Station 2 never tells its version (the fake answers no version command at all).
  Find<QPushButton>("1048")->click();
  QString text;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !(text = Shown()).isEmpty(); }));
  EXPECT_EQ(text, U("获取基站1版本信息失败,请检测线路！"));
  EXPECT_TRUE(Find<QPushButton>("1048")->isEnabled());
  // Five commands in all, and the message names station 1: the check gives up there and does not
  // go on to station 2. It also comes before the export, so the back office was not asked.
  EXPECT_EQ(radio_.Commands().size(), 5u);
  EXPECT_EQ(download_requests_, 0);
}

TEST_F(BroadcastDlTest, AChannelFailureDuringTheRunIsReported) {
  Open({{1, "COM1", 3}, {2, "COM2", 5}});
  // The message is handed to the page directly, with no run behind it. The second argument is the
  // station number that appears in the text; the sync failure further down carries none.
  page_->OnRunMessage(kDownloadChannelReadFailed, 2, 0);
  EXPECT_EQ(Shown(), U("获取基站2频道失败,请检测线路！"));
  EXPECT_EQ(Find<QLabel>("1047")->text(), U("下载终止"));
  EXPECT_TRUE(Idle());
  page_->OnRunMessage(kDownloadSyncFailed, 0, 0);
  EXPECT_EQ(Shown(), U("请检测线路,重启基站,再进行下载！"));
}

// The link-test page beside it: the same scripted terminals.
TEST(TestDlg, RunsATestAndShowsTheCounters) {
  platform::ManualClock clock;
  clock.SetAutoAdvance(true);
  FakeRadio radio(clock);
  radio.station_channel = {{1, 3}};
  testing::FakeTerminal t;
  t.id = 7;
  t.channel = 3;
  radio.terminals.push_back(t);
  CTestDlg page;
  LinkTest test(radio, clock, page.Poster());
  radio.deliver = [&](const Packet& p) { test.OnEcho(p); };
  // The test object posts to the page, so the page is created first, and deliver must be set
  // before a run can get its echoes.
  test.Start();
  page.Start({&test, {{1, "COM1", 3}}, [] {
                std::vector<TerminalEntry> entries(1);
                entries[0].number = "007", entries[0].id = 7, entries[0].station = 1;
                return entries;
              }});
  page.resize(700, 400);
  page.show();
  auto* start = page.findChild<QPushButton*>("1019");
  start->click();
  QMessageBox* box = nullptr;
  // Nothing is ticked yet, so the first click must bring a message instead of a run.
  ASSERT_TRUE(
      testsupport::PumpUntil([&] { return (box = page.findChild<QMessageBox*>("message")) != nullptr; }));
  EXPECT_EQ(box->text(), U("请选择设备！"));
  box->close();

  page.findChild<QCheckBox*>("1015")->click();
  EXPECT_EQ(page.findChild<QLabel*>("1016")->text(), "1");
  // With a count of 10 the row ends with 10 in columns 3 and 4 but 11 in columns 1 and 2, as the
  // list below expects.
  page.findChild<QLineEdit*>("1037")->setText("10");
  start->click();
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(page.findChild<QPushButton*>("1020")->isEnabled());
  // The start button is enabled again once the run is over, which makes it the sign to wait for.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return start->isEnabled(); }));
  auto* rows = page.findChild<QTableWidget*>("1023");
  QStringList cells;
  for (int c = 0; c < 7; ++c) cells << rows->item(0, c)->text();
  EXPECT_EQ(cells, (QStringList{"007", "11", "11", "10", "10", "0", "0.00"}));
  if (const char* keep = std::getenv("VY_TEST_PAGE_SHOT")) page.grab().save(keep);

  page.findChild<QPushButton*>("1017")->click();
  EXPECT_EQ(rows->item(0, 2)->text(), "0");
  // Ended by hand while the page, the radio and the clock are still alive.
  test.Shutdown();
}

}  // namespace
}  // namespace radiomanager
