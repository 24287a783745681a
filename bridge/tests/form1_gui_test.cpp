// The window on the offscreen platform: pages, toolbar states, settings actions and the download page.
#include <gmock/gmock.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <cstdlib>

#include "bridge/tests/bridge_fixture.h"
#include "bridge/ui/form1.h"

namespace bridge {
namespace {

// Screenshots go to $BRIDGE_SCREENSHOTS when set (looked at by hand).
void Grab(QWidget& widget, const char* name) {
  // Without the variable this does nothing. The result of save is ignored, so a wrong folder gives
  // no picture but fails no test.
  if (const char* folder = std::getenv("BRIDGE_SCREENSHOTS")) {
    widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
  }
}

// Finds the first push button with this caption, even on a page not shown. Toolbar entries are not
// push buttons, so "下载" here is the one on the page, while ActionNamed finds the one in the
// toolbar. Without a match the result is null, which the callers do not check.
QPushButton* ButtonNamed(QWidget& window, const char* text) {
  for (QPushButton* b : window.findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

QAction* ActionNamed(QWidget& window, const char* text) {
  for (QAction* a : window.findChildren<QToolBar*>().front()->actions()) {
    if (a->text() == QString::fromUtf8(text)) return a;
  }
  return nullptr;
}

// Only the ports are replaced here and no clock is given, so timers run in real time and the tests
// have to wait with Pump.
class Form1Test : public BridgeFixture {
 protected:
  void SetUp() override {
    WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
    WriteTxt("DCJ.txt", "01 005\r\n01 007\r\n");
    program_ = std::make_unique<BridgeProgram>(program(), std::to_string(back_office_window_->handle()),
                                               BridgeProgramOptions{.ports = &ports_});
    window_ = std::make_unique<TForm1>(*program_);
    window_->show();
    // Shown first and then created, the same order as in main.
    window_->FormCreate();
    // Leaves time for the port to open and the query to go out, so that the answer given next
    // meets a station waiting for it.
    Pump(400);
    window_->bridge().OnReceive(1, Bytes{0xAA, 0x4F, 0x00, 0x04, 0x00, 0xBB});
    Pump(200);
  }
  void TearDown() override {
    // A message box left open by a test would still be found by Messages() in a later one, so all
    // are closed first.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    // The window holds a reference to the program and has to go before it.
    window_.reset();
    program_.reset();
  }
  // Waits in real time while handling events; a plain sleep would hold up the window's timers and
  // its message boxes.
  void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QString Messages() {
    QString all;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Hidden boxes are passed over, and the texts are joined with "|" so that a test can search
      // them all at once.
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) all += box->text() + "|";
    }
    return all;
  }
  std::unique_ptr<BridgeProgram> program_;  // outlives its window
  std::unique_ptr<TForm1> window_;
};

TEST_F(Form1Test, MonitorPageShowsStationsAndPolls) {
  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("无线点菜机系统"));
  auto* tree = window_->findChild<QTreeWidget*>("TreeView1");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromUtf8("基站1"));
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
  Pump(300);
  EXPECT_FALSE(ports_.Sent(1, "AA01").empty());
  // Selecting the station is what fills the label checked below with its channel.
  tree->setCurrentItem(tree->topLevelItem(0));
  Grab(*window_, "monitor");
  EXPECT_EQ(window_->findChild<QLabel*>("StationLabel")->text(), "05");
  EXPECT_FALSE(ActionNamed(*window_, "刷新")->isVisible());
}

TEST_F(Form1Test, SettingsPageAddsTerminalsAndLocksTheToolbar) {
  ActionNamed(*window_, "设置")->trigger();
  EXPECT_FALSE(ActionNamed(*window_, "实时监控")->isEnabled());
  EXPECT_FALSE(ActionNamed(*window_, "下载")->isEnabled());
  QLineEdit* terminal_box = nullptr;
  for (QLineEdit* e : window_->findChildren<QLineEdit*>()) {
    // The box has no name to look it up by, so it is recognised by its limit of three characters
    // and by being on the visible page.
    if (e->maxLength() == 3 && e->isVisible()) terminal_box = e;
  }
  ASSERT_TRUE(terminal_box);
  // 191 is the highest number accepted, so 192 is the first to be refused.
  terminal_box->setText("192");
  ButtonNamed(*window_, "添加手持")->click();
  Pump(50);
  EXPECT_TRUE(Messages().contains(QString::fromUtf8("手持号不能大于191")));
  terminal_box->setText("9");
  ButtonNamed(*window_, "添加手持")->click();
  // The 9 is stored as "009", in three digits like the entries from DCJ.txt. The poller's list
  // holds it before the save button is clicked; the file is checked only after that.
  EXPECT_THAT(window_->bridge().poller().slot(1).terminals, ::testing::ElementsAre("005", "007", "009"));
  EXPECT_FALSE(window_->findChild<QPushButton*>("Button3")->isEnabled());
  Grab(*window_, "settings");
  ButtonNamed(*window_, "保存")->click();
  EXPECT_EQ(ReadTxt("DCJ.txt"), std::optional<std::string>("01 005\r\n01 007\r\n01 009\r\n"));
}

TEST_F(Form1Test, DownloadOfTheCheckedTerminals) {
  WriteTxt("退菜理由表.txt", "R1\r\nR2\r\n");
  ActionNamed(*window_, "下载")->trigger();
  auto* tree = window_->findChild<QTreeWidget*>("TreeView2");
  QTreeWidgetItem* station = tree->topLevelItem(0);
  // The signals are emitted directly in place of mouse clicks: first terminal 007, then the
  // station's own row. The second click must leave the terminals as they are, so 007 stays checked
  // and 005 unchecked.
  emit tree->itemClicked(station->child(1), 0);
  emit tree->itemClicked(station, 0);
  EXPECT_EQ(station->child(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(station->child(0)->checkState(0), Qt::Unchecked);
  for (QCheckBox* box : window_->findChildren<QCheckBox*>()) {
    if (box->text() == QString::fromUtf8("退菜理由表")) box->setChecked(true);
  }
  ButtonNamed(*window_, "下载")->click();
  Pump(800);
  ASSERT_EQ(window_->bridge().download().rows().size(), 1u);
  // The caption joins station 01 and terminal 007.
  EXPECT_EQ(window_->bridge().download().rows()[0].caption, "01007");
  // The first announcement goes to station 1 on channel 5 and lists only terminal 7, the one
  // checked.
  EXPECT_EQ(ports_.Sent(1, "0A0105").front(), StrToHexText(AnnounceFrame(1, 5, Bytes{7})));
  Grab(*window_, "download_search");
}

TEST_F(Form1Test, DownloadPageRefusesWithoutTerminals) {
  ActionNamed(*window_, "下载")->trigger();
  EXPECT_EQ(window_->statusBar()->findChildren<QLabel*>().back()->text(), QString::fromUtf8("下载界面"));
  Grab(*window_, "download");
  ButtonNamed(*window_, "下载")->click();
  Pump(700);
  EXPECT_TRUE(Messages().contains(QString::fromUtf8("请选择要下载的手持!!!")));
  Grab(*window_, "download_refused");
}

// The window's hiding on virtual time. Offscreen there is no tray host, so a hidden window waits minimised.
class Form1HideTest : public BridgeFixture {
 protected:
  void SetUp() override {
    WriteTxt("JZ.txt", "01 05 /dev/fake1\r\n");
    WriteTxt("DCJ.txt", "01 005\r\n");
    // Here the clock is replaced too, so the delay before hiding can be checked to the
    // millisecond.
    program_ = std::make_unique<BridgeProgram>(program(), std::to_string(back_office_window_->handle()),
                                               BridgeProgramOptions{.clock = &clock_, .ports = &ports_});
    window_ = std::make_unique<TForm1>(*program_);
    window_->show();
    window_->FormCreate();
    QApplication::processEvents();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }
    window_.reset();
    program_.reset();
  }
  // Moves virtual time on and lets the window run what fell due.
  void Pass(int ms) {
    // Advancing the clock runs nothing by itself. The window's timers are run by hand, and the
    // events they cause are then handled before a test looks.
    clock_.Advance(std::chrono::milliseconds(ms));
    window_->RunTimers();
    QApplication::processEvents();
  }
  // Visibility alone is not enough, since Qt still calls a minimised window visible.
  bool OnScreen() const { return window_->isVisible() && !window_->isMinimized() && !window_->parked(); }
  std::unique_ptr<BridgeProgram> program_;  // outlives its window
  std::unique_ptr<TForm1> window_;
};

TEST_F(Form1HideTest, TheMonitorPageGoesASecondAfterActivation) {
  window_->FormActivate();
  // The delay is exactly 1000 ms: one millisecond before it the window is still there, and the
  // next one parks it.
  Pass(999);
  EXPECT_TRUE(OnScreen());
  Pass(1);
  EXPECT_TRUE(window_->parked());
  EXPECT_TRUE(window_->isVisible());  // on the task bar: no tray host to hide in
  EXPECT_TRUE(window_->isMinimized());
}

TEST_F(Form1HideTest, TheDownloadAndSettingsPagesStayUntilLeft) {
  for (const char* page : {"下载", "设置"}) {
    window_->FormActivate();
    ActionNamed(*window_, page)->trigger();
    // Five times the delay, to show that the hiding begun by the activation is off while one of
    // these pages is open.
    Pass(5000);
    EXPECT_TRUE(OnScreen()) << page;
    for (QPushButton* b : window_->findChildren<QPushButton*>())  // the page's own exit: back to the monitor
      if (b->text() == QString::fromUtf8("退出") && b->isVisible()) b->click();
    window_->FormActivate();
    Pass(1000);
    EXPECT_TRUE(window_->parked()) << page;
    // Brings the window back from being parked, which the next round of the loop needs as its
    // starting point.
    program_->WMBackOffice(shared::BO_SHOW);
    EXPECT_TRUE(OnScreen()) << page;
  }
}

TEST_F(Form1HideTest, OwnListsAndBoxesDoNotHideItOnlyAnotherApplicationDoes) {
  ActionNamed(*window_, "设置")->trigger();
  window_->activateWindow();
  QApplication::processEvents();
  // The port list opens and a box of the program comes up: both take the activation from the window.
  QComboBox* ports = nullptr;
  for (QComboBox* box : window_->findChildren<QComboBox*>())
    if (box->isVisible() && box->isEditable() && !ports) ports = box;
  ASSERT_TRUE(ports);
  ports->showPopup();
  QApplication::processEvents();
  ports->hidePopup();
  QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok, window_.get());
  box.show();
  box.activateWindow();
  QApplication::processEvents();
  // The rest proves nothing unless the box has really taken the activation, so the test stops here
  // otherwise.
  ASSERT_FALSE(window_->isActiveWindow());
  // Twice the delay after which an activated monitor page hides.
  Pass(2000);
  EXPECT_TRUE(OnScreen());
  box.close();
  // Parks the window at once, with no time passing in between.
  window_->FormDeactivate();  // another application became the active one
  EXPECT_TRUE(window_->parked());
}

TEST_F(Form1HideTest, TheClockShowsTheSystemsDateAndTimeWithoutAZone) {
  Pass(1000);
  const QString shown = window_->statusBar()->findChildren<QLabel*>().front()->text();
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_FALSE(shown.contains("UTC")) << shown.toStdString();
}

}  // namespace
}  // namespace bridge
