// The report service's windows, offscreen: start-up state, tray, log list, settings window, closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>

#include "directory_sim/directory_sim.h"
#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"
#include "wanreport/ui/w_set.h"
#include "wanreport/ui/w_wendaro.h"

namespace wanreport {
namespace {

namespace fs = std::filesystem;

// Fixture for the window tests. Each test gets a temporary folder holding the program folder,
// machine key and autostart entries, a simulated directory service with account 8001, and a clock
// that moves when the test advances it. A test writes the settings file first, then calls Open(),
// then drives the window by clicks and OnTimerTick().
class WendaroGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_);
    platform::SetMachineKeyPathForTesting(root_.path() / "machine.key");
    platform::SetAutostartFolderForTesting(root_.path() / "autostart");
    ASSERT_TRUE(sim_.Start());
    sim_.AddAccount("8001", "secret");
  }
  void TearDown() override {
    // The window goes first, while the key path and the autostart folder still point into the
    // test's folder. Its on_closed callback also writes closed_, which is declared after window_
    // and so would end before it in member destruction.
    window_.reset();
    platform::SetMachineKeyPathForTesting({});
    platform::SetAutostartFolderForTesting({});
  }
  // The body lands inside the [wendaro] section, after the line that points the service address at
  // the simulator, so callers pass bare key lines ending in CRLF. Call it before Open().
  void WriteIni(const std::string& utf8_body) {
    ASSERT_TRUE(platform::WriteFileAtomic(
        program_ / "wendaro.ini",
        shared::Utf8ToGbk("[wendaro]\r\nServiceAddress=" + sim_.base_address() + "\r\n" + utf8_body)));
  }
  // A second call builds the new window before the old one is destroyed, and a reference from the
  // earlier call is dead afterwards.
  w_wendaro& Open(bool tray = true) {
    w_wendaro::Options options;
    options.program_folder = program_;
    options.executable = program_ / "Wendaro";
    // Passed as a plain pointer: clock_ is declared before window_ and therefore outlives it.
    options.clock = &clock_;
    options.tray_available = [tray] { return tray; };
    options.on_closed = [this] { ++closed_; };
    window_ = std::make_unique<w_wendaro>(std::move(options));
    window_->Open();
    QApplication::processEvents();
    return *window_;
  }
  // One string per row, as "text|code". The time in the third column is left out because it
  // differs from run to run.
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < window_->dw_1->topLevelItemCount(); ++i) {
      const auto* row = window_->dw_1->topLevelItem(i);
      rows << row->text(0) + "|" + row->text(1);
    }
    return rows;
  }
  std::string IniBytes() const { return platform::ReadWholeFile(program_ / "wendaro.ini").value_or(""); }
  // The cycle's requests run on the window's worker: its rows arrive through the event loop.
  bool CycleEnds() {
    // Also true at once when no cycle was started, so callers check the rows or the request count
    // afterwards.
    return testsupport::PumpUntil([this] { return !window_->cycle().running(); });
  }

  testsupport::TempFolder root_;
  // Built from root_, which has to stay declared above it.
  fs::path program_ = root_.path() / "program";
  platform::ManualClock clock_;
  directory_sim::DirectorySim sim_;
  std::unique_ptr<w_wendaro> window_;
  int closed_ = 0;
};

TEST_F(WendaroGuiTest, UnconfiguredStartsOnScreenAndLogsTheMissingAccount) {
  WriteIni("");
  w_wendaro& window = Open();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.tray().present());
  EXPECT_EQ(window.st_4->text(), "");
  window.OnTimerTick();
  EXPECT_TRUE(Rows().isEmpty());  // no cycle before one interval has passed
  // Without an AutoTime line the setting reads as 4, in minutes: 4 x 60 = 240 seconds, exactly one
  // interval.
  clock_.Advance(std::chrono::seconds(240));
  window.OnTimerTick();
  ASSERT_TRUE(CycleEnds());
  EXPECT_EQ(Rows(), QStringList{QString::fromUtf8("未设置软件加密狗|-1")});
  // The cycle stops early here: with an account set, a cycle that runs through makes three
  // requests.
  EXPECT_EQ(sim_.requests().size(), 1u);
}

TEST_F(WendaroGuiTest, ConfiguredStartsInTheTrayUnlessThereIsNone) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\n");
  {
    w_wendaro& window = Open(true);
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(window.tray().present());
    EXPECT_EQ(window.tray().icon()->toolTip(), window.windowTitle());
    EXPECT_EQ(window.st_4->text(), "8001");
  }
  // This replaces the first window; its reference was confined to the block above, so nothing uses
  // it afterwards.
  w_wendaro& window = Open(false);  // no tray host: minimised on the task bar
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(window.tray().present());
}

TEST_F(WendaroGuiTest, ReportNowFillsTheLogAndClearEmptiesIt) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\n");
  w_wendaro& window = Open(false);
  window.cb_3->click();
  ASSERT_TRUE(CycleEnds());
  EXPECT_EQ(Rows(), (QStringList{QString::fromUtf8("更新服务器成功|1"),
                                 QString::fromUtf8("获取服务器IP成功:127.0.0.1|1")}));
  // The row keeps its time as a QDateTime under UserRole, so the test need not parse the displayed
  // text. secsTo() is signed, hence the absolute value.
  const QDateTime stamped = window.dw_1->topLevelItem(0)->data(2, Qt::UserRole).toDateTime();
  EXPECT_LE(std::llabs(stamped.secsTo(QDateTime::currentDateTime())), 5);
  window.cb_2->click();
  EXPECT_TRUE(Rows().isEmpty());
}

TEST_F(WendaroGuiTest, ASlowServiceLeavesTheWindowFreeAndACloseEndsTheCallAtOnce) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\n");
  // With a delay of an hour the answer cannot arrive during the test, so an abort has to end the
  // call.
  sim_.Script("/GetIpfordogid.aspx", {{.body = "203.0.113.9", .delay = std::chrono::hours(1)}});
  w_wendaro& window = Open(false);
  window.cb_3->click();
  // The update's row reaches the list while the read-back hangs: the window's own loop ran meanwhile.
  ASSERT_TRUE(testsupport::PumpUntil(
      [this] { return Rows().size() == 1 && sim_.CallsOf("/GetIpfordogid.aspx") == 1; }));
  EXPECT_EQ(Rows(), QStringList{QString::fromUtf8("更新服务器成功|1")});
  EXPECT_TRUE(window.cycle().running());
  window.cb_3->click();  // dropped: a cycle is under way
  // Real time, not the fixture's clock: what counts is how long close() itself blocks.
  const auto start = std::chrono::steady_clock::now();
  window.close();
  // The hanging call was aborted, not waited out (the client's own limit is 15 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(closed_, 1);
  QApplication::processEvents();
  // The aborted call adds no row of its own, even after the pending events have run.
  EXPECT_EQ(Rows().size(), 1);
  // Three requests belong to the first click's cycle, the hanging one included. A second cycle
  // from the dropped click would have raised the count.
  EXPECT_EQ(sim_.requests().size(), 3u);
}

TEST_F(WendaroGuiTest, LogListKeepsTheNewestRows) {
  w_wendaro& window = Open(false);
  // Rows are numbered from 0, five more than the list holds. Rows 0 to 4 drop off the top, which
  // leaves "5" first.
  for (int i = 0; i < w_wendaro::kMaxLogRows + 5; ++i) window.wf_addlog(std::to_string(i), 1);
  ASSERT_EQ(window.dw_1->topLevelItemCount(), w_wendaro::kMaxLogRows);
  EXPECT_EQ(window.dw_1->topLevelItem(0)->text(0), "5");
}

TEST_F(WendaroGuiTest, MinimiseGoesToTheTrayAndBack) {
  w_wendaro& window = Open(true);
  // The second round shows that an icon can be added again after it was removed.
  for (int round = 0; round < 2; ++round) {
    window.showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.tray().present());
    // None of these codes may bring the window back; of the codes sent here, the left double click
    // alone does. 516, the right button, is left out of the list.
    for (int other : {512, 513, 514, 517, 519}) window.ue_trayicon(other);
    EXPECT_FALSE(window.isVisible());
    window.ue_trayicon(nvo_addicontray::kLeftDoubleClick);
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.tray().present());
  }
  // The tray menu's restore does the same.
  window.showMinimized();
  QApplication::processEvents();
  auto menu = window.BuildTrayMenu();
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("还原"));
  EXPECT_EQ(actions[1]->text(), QString::fromUtf8("退出"));
  EXPECT_TRUE(actions[1]->isEnabled());
  actions[0]->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.tray().present());
}

TEST_F(WendaroGuiTest, WithoutATrayMinimisingKeepsTheTaskBarEntry) {
  w_wendaro& window = Open(false);
  window.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_FALSE(window.tray().present());
  window.showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(WendaroGuiTest, ExitFromTheTrayMenuClosesAndRemovesTheIcon) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\n");
  w_wendaro& window = Open(true);
  ASSERT_TRUE(window.tray().present());
  // The exit entry takes cb_exit's enabled state when the menu is built, so the test builds a menu
  // for each state.
  window.cb_exit->setEnabled(false);
  EXPECT_FALSE(window.BuildTrayMenu()->actions()[1]->isEnabled());
  window.cb_exit->setEnabled(true);
  window.BuildTrayMenu()->actions()[1]->trigger();
  QApplication::processEvents();
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(window.tray().present());
}

TEST_F(WendaroGuiTest, TrayTipIsCutTo63GbkBytesBetweenCharacters) {
  // 63 ASCII letters are exactly 63 bytes, the longest title that passes uncut.
  const QString ascii63(63, QChar('a'));
  EXPECT_EQ(nvo_addicontray::TipFor(ascii63), ascii63);
  EXPECT_EQ(nvo_addicontray::TipFor(ascii63 + "bc"), ascii63);
  EXPECT_EQ(nvo_addicontray::TipFor(""), "");
  // 31 Chinese characters are 62 bytes; the 32nd would end past byte 63.
  const QString chinese = QString::fromUtf8("外").repeated(40);
  EXPECT_EQ(nvo_addicontray::TipFor(chinese), QString::fromUtf8("外").repeated(31));
  // One ASCII byte plus 31 two-byte characters is 1 + 62 = 63, so the limit is used to the last
  // byte.
  EXPECT_EQ(nvo_addicontray::TipFor("a" + chinese), "a" + QString::fromUtf8("外").repeated(31));
}

// Runs `act` on the settings window once it is open, while cb_1 waits for it.
void WithSettingsWindow(w_wendaro& window, const std::function<void(w_set&)>& act) {
  // cb_1->click() does not return while the modal window is open, so the action has to be queued
  // beforehand; the zero timer fires inside the dialog's own event loop. `act` must close the
  // dialog, or the click never returns. A failed ASSERT leaves just this lambda.
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<w_set*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    act(*dialog);
  });
  window.cb_1->click();
}

TEST_F(WendaroGuiTest, SettingsWindowShowsAndSaves) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\nAutoTime=007\r\n");
  w_wendaro& window = Open(false);
  WithSettingsWindow(window, [](w_set& dialog) {
    EXPECT_EQ(dialog.sle_1->text(), "8001");
    EXPECT_EQ(dialog.sle_2->text(), "secret");
    EXPECT_EQ(dialog.sle_2->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.em_1->text(), "7");
    EXPECT_FALSE(dialog.cbx_1->isChecked());
    dialog.sle_1->setText("8002");
    dialog.sle_2->setText(QString::fromUtf8("新密码"));
    dialog.em_1->setText("1");
    dialog.cbx_1->setChecked(true);
    dialog.cb_1->click();
  });
  EXPECT_EQ(window.st_4->text(), "8002");
  // The saved "1" is one minute, and the open window takes it over without a restart.
  EXPECT_EQ(window.cycle().interval(), std::chrono::seconds(60));
  // Saving changes the interval but does not start a cycle by itself.
  EXPECT_FALSE(window.cycle().running());
  const WendaroSettings settings = ReadWendaroSettings(program_);
  EXPECT_EQ(settings.password, shared::Utf8ToGbk("新密码"));
  // The password must not appear in the file as plain GBK bytes, although reading the settings
  // gives it back.
  EXPECT_EQ(IniBytes().find(shared::Utf8ToGbk("新密码")), std::string::npos);
  EXPECT_TRUE(platform::ReadAutostart(kAutostartEntry).has_value());
}

TEST_F(WendaroGuiTest, CancelOrCloseWritesNothingAndDropsCyclesMeanwhile) {
  WriteIni("SoftDog=8001\r\nPassWord=secret\r\nAutoTime=1\r\n");
  w_wendaro& window = Open(false);
  const std::string before = IniBytes();
  // Both ways out are tried on the same window: the cancel button, then closing the dialog.
  for (const bool cancel : {true, false}) {
    WithSettingsWindow(window, [&](w_set& dialog) {
      dialog.sle_1->setText("9999");
      dialog.em_1->setText("30");
      window.cb_3->click();  // dropped while the settings window is open
      // Twice the one-minute interval, so the tick below would be due if the settings window did
      // not hold it back.
      clock_.Advance(std::chrono::seconds(120));
      window.OnTimerTick();  // dropped too
      if (cancel) {
        dialog.cb_2->click();
      } else {
        dialog.close();
      }
    });
    EXPECT_EQ(IniBytes(), before);
    EXPECT_TRUE(Rows().isEmpty());
    EXPECT_EQ(sim_.requests().size(), 0u);
    EXPECT_EQ(window.st_4->text(), "8001");
  }
  // The timer started again when the window closed.
  clock_.Advance(std::chrono::seconds(60));
  window.OnTimerTick();
  ASSERT_TRUE(CycleEnds());
  // All three requests come from this cycle, since the count was still 0 after both rounds.
  EXPECT_EQ(sim_.requests().size(), 3u);
}

}  // namespace
}  // namespace wanreport
