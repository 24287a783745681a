// VY end to end: the download, the link test and a second-model order through the stand-in library's
// terminals, with the simulated back office serving fresh tables. Real time: a short run takes seconds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "radiomanager/tests/vy_dialog_fixture.h"
#include "radiomanager/ui/vy_dlg.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace radiomanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Category records that hardly compress, so that the table takes several blocks.
std::string Records(int count, char letter) {
  // Each record is the letter, 11 pseudo-random characters and CR LF: 12 data bytes, 14 in the
  // file. The fixed seed makes the text the same on every call, so a test can rebuild the expected
  // file, and only the letter tells an old export from a fresh one. Characters run from '0' (48)
  // to 'z' (48 + 74 = 122).
  std::string out;
  unsigned x = 12345;
  for (int i = 0; i < count; ++i) {
    out += letter;
    for (int j = 0; j < 11; ++j) out += static_cast<char>('0' + (x = x * 1103515245u + 12345u) % 75);
    out += "\r\n";
  }
  return out;
}

class DownloadEndToEnd : public VyDialogFixture {
 protected:
  DownloadEndToEnd() : VyDialogFixture("vy-e2e") {}
  // The old export has to be in the back office's folder before VY starts. ASSERT_NO_FATAL_FAILURE
  // is needed because a failed ASSERT inside StartVy would only leave StartVy, and the test would
  // run on without a dialog.
  void SetUp() override {
    fs::create_directories(data_);
    ASSERT_TRUE(platform::WriteFileAtomic(data_ / "菜品类别表.TXT", Records(25, 'o')));
    ASSERT_NO_FATAL_FAILURE(StartVy(
        "1 COM1\r\n2 COM2\r\n", "007 1\r\n008 1\r\n",
        {"station 1 COM1 3 105", "station 2 COM2 5 105", "terminal 1 7 3", "terminal 2 8 5", "ask 7 2 3 1"},
        data_));
  }
  // Compares whole lines, so the expected text must match the library's record exactly.
  bool Recorded(const std::string& line) {
    const auto records = stub_.Records();
    return std::find(records.begin(), records.end(), line) != records.end();
  }

  fs::path data_ = root_.path() / "data";
};

TEST_F(DownloadEndToEnd, FreshTablesReachTerminalsOnTwoStationsAndEachChecksThem) {
  // The back office exports afresh when asked.
  ASSERT_TRUE(platform::WriteFileAtomic(data_ / "菜品类别表.TXT", Records(25, 'f')));
  QWidget* page = dialog_->findChild<QWidget*>("140");
  ASSERT_TRUE(page);
  page->findChild<QCheckBox*>("1051")->setChecked(true);
  page->findChild<QTreeWidget*>("1014")->topLevelItem(0)->setCheckState(0, Qt::Checked);
  page->findChild<QPushButton*>("1048")->click();

  auto* results = page->findChild<QTableWidget*>("1060");
  // Column 3 holds the final result and stays empty until the terminal has one, so the wait below
  // ends when both rows are decided, whether well or badly.
  const auto result = [&](int row) {
    QTableWidgetItem* item = results->item(row, 3);
    return item ? item->text().toStdString() : std::string();
  };
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !result(0).empty() && !result(1).empty(); }, 30s));
  EXPECT_EQ(result(0), "下载成功");
  EXPECT_EQ(result(1), "下载成功");
  EXPECT_TRUE(sim_->WaitDownloads(1, 1s));
  // Terminal 7 checked table code 2 for itself, so this does not rest on what the page shows.
  EXPECT_TRUE(Recorded("table 7 2 ok"));
  const auto x_packets = stub_.Sent();
  EXPECT_GT(std::count_if(x_packets.begin(), x_packets.end(), [](auto& p) { return p.bytes[0] == 'X'; }), 13)
      << "several blocks, one asked for again, ten resends";
  EXPECT_TRUE(Recorded("table 8 2 ok")) << "moved over from station 2's channel";
  // The exchange folder must hold the 'f' export, not the 'o' one that was there at the start.
  EXPECT_EQ(platform::ReadWholeFile(folder_ / "TXT" / "菜品类别表.TXT"), Records(25, 'f'));
  // A two-byte packet beginning with 0x90 is the order to change channel, which terminal 8 needed.
  const auto sent = stub_.Sent();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                          [](auto& p) { return p.bytes.size() == 2 && p.bytes[0] == 0x90; }));
}

TEST_F(DownloadEndToEnd, LinkTestAndASecondModelOrder) {
  QWidget* page = dialog_->findChild<QWidget*>("135");
  ASSERT_TRUE(page);
  // Ticks the first terminal alone, not the root, so the run fills one row.
  page->findChild<QTreeWidget*>("1014")->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
  page->findChild<QLineEdit*>("1037")->setText("5");
  auto* start = page->findChild<QPushButton*>("1019");
  start->click();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return start->isEnabled(); }, 30s));
  auto* rows = page->findChild<QTableWidget*>("1023");
  EXPECT_EQ(rows->item(0, 4)->text().toStdString(), "5");
  EXPECT_EQ(rows->item(0, 6)->text().toStdString(), "0.00");

  // The doubled backslashes send \r\n as visible characters, which keeps the command on one line.
  // The request must arrive split at that place, with MQDC directly before the first order line.
  ASSERT_TRUE(stub_.Command("mqdc 1 7 50 A01 2 fish\\r\\nA02 1 rice\\r\\n"));
  const auto request = sim_->WaitRequest(1, 10s);
  ASSERT_TRUE(request);
  ASSERT_FALSE(request->lines.empty());
  EXPECT_EQ(request->lines[0], "MQDCA01 2 fish");
}

}  // namespace
}  // namespace radiomanager
