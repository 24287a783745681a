// The main window's operator login, link-test page, 新改菜品 box and BO_SHOW, with the real worker over
// simulated terminals (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTreeWidget>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/desktop/window_parking.h"
#include "terminal_sim/station_line.h"
#include "termmanager/tests/gui_grab.h"
#include "termmanager/tests/two_terminal_station.h"
#include "termmanager/ui/link_test_panel.h"
#include "termmanager/ui/login.h"
#include "termmanager/ui/main_frm.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;

// Handles events for at least the given time. A plain sleep would leave calls queued for the
// window's thread undone.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds the window in Make rather than in SetUp because the tests need different profiles. The
// window is declared last and so destroyed first, while the station and folder it was built on
// still exist.
class MainFrmExtras : public ::testing::Test {
 protected:
  void Make(const BuildProfile& profile) {
    ManagerOptions options = testing::TwoTerminalStation(temp.path(), station);
    // The options take only the address, so the profile has to outlive its use through them.
    options.profile = &profile;
    window = std::make_unique<TMainFrm>(options);
    window->StartUp();
    window->manager().SetOwner(77);
    window->SetLoginWait(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    // Make may have failed before there was a window, hence the check.
    if (window) window->manager().End();
  }
  testsupport::TempFolder temp{"mainx"};
  terminal_sim::Station station;
  std::unique_ptr<TMainFrm> window;
};

TEST_F(MainFrmExtras, TrayClickOpensTheLoginAndExitGoesBackToTheTray) {
  Make(BasilonProfile());
  std::vector<std::string> seen;
  window->on_login_open = [&](Tlogin& login) {
    seen.push_back(login.windowTitle().toStdString());
    EXPECT_FALSE(login.Bit_change->isVisible());
    EXPECT_EQ(login.Bit_ok->x(), 35);  // moved 35 pixels to the left
    Grab(*window, "main_with_login");
    // The callback has to end the login itself, since the checks after TrayClick expect it to be
    // closed and gone.
    login.Bit_exitClick();
  };
  window->TrayClick();
  EXPECT_EQ(seen, std::vector<std::string>{"请登录："});
  EXPECT_EQ(window->login(), nullptr);
}

TEST_F(MainFrmExtras, SecondStartRestoresFromTheTrayOnlyThroughTheLogin) {
  // This setting outlives the window, so the test puts it back to nullopt at its end; otherwise
  // later tests would inherit it.
  shared::desktop::SetTrayHostForTesting(true);
  Make(BasilonProfile());
  int logins = 0;
  window->on_login_open = [&](Tlogin& login) {
    ++logins;
    login.Bit_exitClick();
  };
  window->WMSysCommand(SC_RESTORE);  // hidden in the tray
  EXPECT_EQ(logins, 1);
  window->show();
  window->WMSysCommand(SC_RESTORE);  // already shown: brought forward only
  EXPECT_EQ(logins, 1);
  shared::desktop::SetTrayHostForTesting(std::nullopt);
}

TEST_F(MainFrmExtras, BackOfficeLoginAnswerReachesTheOpenLogin) {
  Make(BasilonProfile());
  window->on_login_open = [&](Tlogin& login) {
    login.com_gh->setText("12");
    login.pass->setText("888");
    // Queued so that it runs inside the wait started by Bit_okClick below. Run directly, it would
    // write the answer first and the login request would then overwrite it in DL.TXT.
    QMetaObject::invokeMethod(
        &login,
        [&] {
          // The back office answers "1" and announces it with BO_LOGIN.
          platform::WriteFileAtomic(temp.path() / "TXT" / "DL.TXT", "1\r\n");
          QMetaObject::invokeMethod(
              window.get(), [&] { window->WMBackOffice(0, shared::BO_LOGIN); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    login.Bit_okClick();
  };
  window->TrayClick();
  EXPECT_EQ(window->login(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->notices().empty());
  // BO_LOGIN with no login open is dropped.
  window->WMBackOffice(0, shared::BO_LOGIN);
}

TEST_F(MainFrmExtras, LinkTestPageCountsClearsAndSaves) {
  Make(BasilonProfile());
  window->show();
  window->pages()->setCurrentIndex(1);
  LinkTestPanel& panel = *window->test_panel();
  // Two rows stand above the terminals: 005 is in row 2 and 006 in row 3.
  ASSERT_EQ(panel.sgCs->rowCount(), 4);
  EXPECT_EQ(panel.Edt_time->text(), "60");

  panel.StartTestClick();
  ASSERT_FALSE(window->notices().empty());
  EXPECT_EQ(window->notices().back(), "请选中要测试的点菜机!");

  window->test_tree()->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
  panel.StartTestClick();
  EXPECT_TRUE(window->manager().TestRunning());
  EXPECT_FALSE(panel.Sb_clear->isEnabled());
  // Column 1 is the sent count. The grid changes only while this thread handles events, so the
  // test pumps instead of sleeping.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return panel.sgCs->item(2, 1)->text().toInt() >= 3; },
                                     std::chrono::seconds(5)));
  panel.ClearClick();  // refused while the test runs
  EXPECT_EQ(window->notices().back(), "请先停止测试");
  // The same button stops a running test.
  panel.StartTestClick();
  EXPECT_FALSE(window->manager().TestRunning());
  // Results reported just before the stop may still be queued; they should reach the grid before
  // it is read and saved.
  Pump(100);
  EXPECT_EQ(panel.sgCs->item(2, 0)->text(), "005");
  EXPECT_EQ(panel.sgCs->item(2, 2)->text(), "0");
  // Column 0 holds the number and columns 1 to 7 the cells of the counts, so 7 is the received
  // error rate.
  EXPECT_EQ(panel.sgCs->item(2, 7)->text(), "0%");
  EXPECT_EQ(panel.sgCs->item(3, 1)->text(), "0");  // 006 was not ticked
  Grab(*window, "link_test_page");

  // A fixed date makes the report names predictable.
  panel.today = [] { return std::string("2026-12-17"); };
  EXPECT_EQ(panel.SaveClick().filename().string(), "测试记录2026-12-17第01.html");
  EXPECT_FALSE(panel.Sb_Save->isEnabled());
  // Called directly, the handler still saves although its button is disabled, and the second
  // report gets the next number.
  EXPECT_EQ(panel.SaveClick().filename().string(), "测试记录2026-12-17第02.html");
  panel.ClearClick();
  EXPECT_EQ(panel.sgCs->item(2, 1)->text(), "0");
  EXPECT_FALSE(panel.Sb_clear->isEnabled());

  // The interval edit: 25 is refused, 80 is stored.
  panel.Edt_time->setText("25");
  EXPECT_FALSE(panel.IntervalExit());
  EXPECT_EQ(window->notices().back(), "等待时间必须大于30毫秒");
  // A refused value leaves the stored setting at 60.
  EXPECT_EQ(window->manager().IntervalSetting(), 60);
  panel.Edt_time->setText("80");
  EXPECT_TRUE(panel.IntervalExit());
  EXPECT_EQ(window->manager().IntervalSetting(), 80);
}

TEST_F(MainFrmExtras, NewDishesBoxTogglesTheOthersInTheLaterBuilds) {
  Make(CorvellaProfile());
  const auto& boxes = window->table_boxes();
  ASSERT_TRUE(boxes.contains(512));
  EXPECT_FALSE(boxes.at(512)->isChecked());
  boxes.at(512)->click();
  // Ticking 512 clears the other boxes, and unticking it below ticks them all again, so the two
  // checks mirror each other.
  for (const auto& [tag, box] : boxes) EXPECT_EQ(box->isChecked(), tag == 512) << tag;
  boxes.at(512)->click();
  for (const auto& [tag, box] : boxes) EXPECT_EQ(box->isChecked(), tag != 512) << tag;
}

TEST_F(MainFrmExtras, ShowRequestOpensTheDownloadPageWithoutLogin) {
  Make(CorvellaProfile());
  // Unlike the tray click, this request shows the window without opening a login.
  window->WMBackOffice(0, shared::BO_SHOW);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->pages()->currentIndex(), 2);
  EXPECT_EQ(window->login(), nullptr);
  EXPECT_EQ(window->download_tree()->topLevelItem(0)->childCount(), 2);
}

}  // namespace
}  // namespace termmanager
