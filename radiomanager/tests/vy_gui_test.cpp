// VY's dialogs in-process, offscreen: the login that guards the window, the terminal list and the
// settings page, with the stand-in device library and the simulated back office.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "platform/winmsg.h"
#include "radiomanager/tests/vy_dialog_fixture.h"
#include "radiomanager/ui/logon_dlg.h"
#include "radiomanager/ui/vy_dlg.h"
#include "shared/back_office.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace radiomanager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QMessageBox* OpenMessage() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

class VyGuiTest : public VyDialogFixture {
 protected:
  VyGuiTest() : VyDialogFixture("vy-gui") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartVy("1 COM1\r\n", "005 1\r\n006 1 1\r\n", {"station 1 COM1 0 105"}));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !dialog_->isVisible(); }))
        << "hidden to the tray after start";
  }
};

TEST_F(VyGuiTest, ShowAsksForALoginAndTheWindowWaitsForTheBackOfficesYes) {
  EXPECT_EQ(dialog_->findChild<QWidget*>("1077")->property("text").toString().toStdString(),
            "   VY版本：VY512_KELD0401CBLN\n基站1版本：QF72_STD105");
  ASSERT_TRUE(sim_->SendShow());
  Login("ab", "12");
  EXPECT_FALSE(dialog_->isVisible()) << "hidden until the back office answers";
  ASSERT_TRUE(sim_->WaitLogins(1, 10s));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->isVisible(); }));
  EXPECT_FALSE(dialog_->tray_shown());
}

TEST_F(VyGuiTest, ARefusedLoginKeepsTheWindowHiddenAndAsksAgain) {
  back_office_sim::ReplyRule refuse;
  refuse.header = back_office_sim::ReplyRule::Header::kNone;
  refuse.status = "0";
  sim_->AddRule("@LOGIN", refuse);
  ASSERT_TRUE(sim_->SendShow());
  Login("abcd", "12345678");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return OpenMessage() != nullptr; }));
  EXPECT_EQ(OpenMessage()->text().toStdString(), "用户名或密码错误，请重试！！");
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->logon() != nullptr; }));
  OpenMessage()->close();
  dialog_->logon()->findChild<QPushButton*>("1003")->click();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->logon() == nullptr; }));
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(VyGuiTest, TooLongFieldsStayInTheDialogAndAStaleLoginFileIsNoAnswer) {
  back_office_sim::ReplyRule silent;
  silent.answer = false;
  sim_->AddRule("@LOGIN", silent);
  dialog_->SetLoginAnswerTimeForTesting(500);
  ASSERT_TRUE(sim_->SendShow());
  Login("abcde", "1");
  EXPECT_NE(dialog_->logon(), nullptr);
  EXPECT_TRUE(dialog_->logon()->findChild<QLineEdit*>("1000")->text().isEmpty());
  dialog_->logon()->findChild<QLineEdit*>("1000")->setText("ab");
  dialog_->logon()->findChild<QPushButton*>("1002")->click();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->logon() == nullptr; }));
  EXPECT_EQ(platform::ReadWholeFile(folder_ / "TXT" / "DL.TXT"), "  ab     \r\n");
  // A BO_LOGIN while DL.TXT still holds our own line shows nothing.
  ASSERT_TRUE(platform::PostMessage(dialog_->program().Window(), shared::WM_BACKOFFICE, 0, shared::BO_LOGIN));
  testsupport::PumpUntil([] { return false; }, 100ms);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->program().LoginPending());

  // No answer in time: back to the tray; a "1" written afterwards answers no pending login.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !dialog_->program().LoginPending(); }));
  EXPECT_TRUE(dialog_->tray_shown());
  ASSERT_TRUE(platform::WriteFileAtomic(folder_ / "TXT" / "DL.TXT", "1\r\n"));
  ASSERT_TRUE(platform::PostMessage(dialog_->program().Window(), shared::WM_BACKOFFICE, 0, shared::BO_LOGIN));
  testsupport::PumpUntil([] { return false; }, 200ms);
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(VyGuiTest, AStationLineWithoutAStationNumberIsReportedAndLeftOut) {
  ASSERT_TRUE(platform::WriteFileAtomic(folder_ / "TXT" / "基站.TXT", "1 COM1\r\nX COM9\r\n"));
  ASSERT_NO_FATAL_FAILURE(MakeDialog());
  ASSERT_TRUE(testsupport::PumpUntil([] { return OpenMessage() != nullptr; }));
  EXPECT_NE(OpenMessage()->text().toStdString().find("X COM9"), std::string::npos);
  EXPECT_EQ(dialog_->program().station_ids(), std::vector<std::uint8_t>{1});
  OpenMessage()->close();
}

TEST_F(VyGuiTest, TerminalListShowsPowerAndTheSettingsPageWritesVyIni) {
  auto* list = dialog_->findChild<QTreeWidget*>("1008");
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "点菜宝");
  EXPECT_EQ(list->topLevelItem(1)->text(2).toStdString(), "PDA");
  ASSERT_TRUE(stub_.Command("poweron 1 5"));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return list->topLevelItem(0)->text(2).toStdString() == "开机"; }));
  EXPECT_EQ(dialog_->tray_tip().toStdString(), "无线点菜机管理\n基站：1 个\n开机点菜机：1 / 2");

  // The beacon interval: set through the library, written only when it accepts.
  auto* interval = dialog_->findChild<QComboBox*>("1064");
  EXPECT_EQ(interval->currentText().toStdString(), "75");
  interval->setCurrentText("85");
  dialog_->findChild<QPushButton*>("1066")->click();
  ASSERT_TRUE(testsupport::PumpUntil([] { return OpenMessage() != nullptr; }));
  EXPECT_EQ(OpenMessage()->text().toStdString(), "设置成功!");
  OpenMessage()->close();
  ASSERT_TRUE(stub_.Command("fail SetBeaconIntervalTimes 1"));
  interval->setCurrentText("105");
  dialog_->findChild<QPushButton*>("1066")->click();
  ASSERT_TRUE(testsupport::PumpUntil([] { return OpenMessage() != nullptr; }));
  EXPECT_EQ(OpenMessage()->text().toStdString(), "设置失败!请选择列表中的数据。。。");
  OpenMessage()->close();

  dialog_->findChild<QPushButton*>("1008")->click();
  EXPECT_EQ(dialog_->current_page()->objectName(), "141");
  EXPECT_TRUE(dialog_->findChild<QRadioButton*>("1069")->isChecked());
  EXPECT_TRUE(dialog_->findChild<QRadioButton*>("1072")->isChecked());
  dialog_->findChild<QRadioButton*>("1068")->click();
  dialog_->findChild<QRadioButton*>("1071")->click();
  EXPECT_EQ(dialog_->program().settings().dish_num_align(), 0);
  const std::string ini = platform::ReadWholeFile(folder_ / "VY.ini").value_or("");
  EXPECT_NE(ini.find("DishNumAlign=0"), std::string::npos);
  EXPECT_NE(ini.find("DevIDSetting=1"), std::string::npos);
  EXPECT_NE(ini.find("BeaconInterval=85"), std::string::npos);

  // 0x40C goes through the login too, then shows the download page.
  ASSERT_TRUE(platform::PostMessage(dialog_->program().Window(), WM_VY_RESTORE, 0, 0));
  Login("ab", "1");
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->isVisible(); }));
  EXPECT_EQ(dialog_->current_page()->objectName(), "140");
}

// A desktop without a tray host: the window waits minimised on the task bar, and coming back from there
// asks for the login as a double click on the tray icon does.
class VyWithoutTrayTest : public VyDialogFixture {
 protected:
  VyWithoutTrayTest() : VyDialogFixture("vy-no-tray") { tray_host_ = false; }
};

TEST_F(VyWithoutTrayTest, TheWindowWaitsOnTheTaskBarAndComesBackThroughTheLogin) {
  ASSERT_NO_FATAL_FAILURE(StartVy("1 COM1\r\n", "005 1\r\n", {"station 1 COM1 0 105"}));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->parked(); }));
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(dialog_->isMinimized());
  EXPECT_FALSE(dialog_->tray_shown());
  // Restored from the task bar: the login comes first and the window stays down until the back office
  // accepts it.
  dialog_->setWindowState(dialog_->windowState() & ~Qt::WindowMinimized);
  Login("ab", "12");
  EXPECT_TRUE(dialog_->isMinimized());
  ASSERT_TRUE(sim_->WaitLogins(1, 10s));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !dialog_->isMinimized() && !dialog_->parked(); }));
  // "隐藏" sends it back to the task bar.
  dialog_->findChild<QPushButton*>("1004")->click();
  EXPECT_TRUE(dialog_->isMinimized());
  EXPECT_TRUE(dialog_->parked());
}

}  // namespace
}  // namespace radiomanager

// Fontconfig keeps the fallback fonts it found for a message's characters until the process ends; the leak
// checker of the sanitizer build is told so, and nothing else of ours is hidden from it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
