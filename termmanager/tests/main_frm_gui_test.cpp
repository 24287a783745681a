// The main window on the offscreen platform, with its worker polling simulated terminals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/desktop/window_parking.h"
#include "terminal_sim/station_line.h"
#include "termmanager/tests/gui_grab.h"
#include "termmanager/ui/login.h"
#include "termmanager/ui/main_frm.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

class MainFrmTest : public ::testing::Test {
 protected:
  MainFrmTest() {
    fs::create_directories(temp.path() / "TXT");
    shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("基站.TXT"), {"1 COM1", "2 COM2"});
    shared::WriteExchangeLines(temp.path() / "TXT" / fs::path("点菜机.TXT"), {"005 1", "007 1", "009 2"});
    station.Add(5);
    station.Add(7);
    ManagerOptions options;
    options.program_folder = temp.path();
    options.open_port = [this](const std::string& name,
                               std::string& error) -> std::unique_ptr<platform::SerialLine> {
      if (name != "COM1") {
        error = "busy";
        return nullptr;
      }
      return std::make_unique<terminal_sim::StationLine>(station, platform::RealClock());
    };
    options.post = [](platform::Hwnd, std::uint32_t, std::uint64_t, std::int64_t) {
      return platform::PostResult::kPosted;
    };
    window = std::make_unique<TMainFrm>(options);
    window->StartUp();
  }

  testsupport::TempFolder temp{"mainfrm"};
  terminal_sim::Station station;
  std::unique_ptr<TMainFrm> window;
};

TEST_F(MainFrmTest, MonitorPageListsThePortsTerminals) {
  EXPECT_EQ(window->windowTitle().toStdString(), kMainTitle);
  EXPECT_EQ(window->size(), QSize(631, 462));
  ASSERT_EQ(window->pages()->count(), 3);
  EXPECT_TRUE(testsupport::PumpUntil([&] { return window->notices().size() == 1; },
                                     std::chrono::seconds(2)));  // COM2 cannot be opened: one box
  EXPECT_EQ(window->notices()[0], "打开通信端口(COM2)错误!");
  ASSERT_EQ(window->list_view()->count(), 2);
  EXPECT_EQ(window->list_view()->item(1)->text().toStdString(), "007");
  window->show();
  Grab(*window, "basilon-monitor");
  // The view button: frame memo and polling, pause, back to the list.
  window->view_button()->click();
  EXPECT_EQ(window->view_button()->text().toStdString(), "停止");
  EXPECT_TRUE(testsupport::PumpUntil([&] { return window->frame_memo()->document()->blockCount() > 3; },
                                     std::chrono::seconds(2)));
  EXPECT_NE(window->frame_memo()->toPlainText().toStdString().find("0005FAFF TxCOM1"), std::string::npos);
  Grab(*window, "basilon-frames");
  window->view_button()->click();
  EXPECT_EQ(window->view_button()->text().toStdString(), "图标");
  EXPECT_TRUE(window->manager().worker().Paused());
  window->view_button()->click();
  EXPECT_EQ(window->view_button()->text().toStdString(), "详细信息");
  EXPECT_FALSE(window->manager().worker().Paused());
}

TEST_F(MainFrmTest, DownloadPageBuildsItsTreeAndRefusesWithoutTerminals) {
  window->show();
  window->pages()->setCurrentIndex(2);
  QTreeWidgetItem* root = window->download_tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0).toStdString(), "无线点菜机");
  EXPECT_EQ(root->childCount(), 2);
  EXPECT_EQ(window->download_grid()->rowCount(), 2);
  window->download_button()->click();
  EXPECT_EQ(window->notices().back(), "请选中要接收的点菜机!");
  Grab(*window, "basilon-download");
}

// The download from the window's button, end to end: the button starts a run on the worker, the run asks
// the back office for fresh tables (BO_DOWNLOAD_DATA) and waits for its answer, finds the ticked terminals
// and sends them the ticked table record by record; the grid shows each terminal's outcome and the button
// comes back once the worker reports the download finished.
TEST(DownloadFromTheButton, FreshTablesReachTheTickedTerminals) {
  testsupport::TempFolder temp("download_button");
  testsupport::ScopedEnv env;
  env.MessagesIn(temp.path());
  const fs::path program = temp.path() / "program";
  const fs::path data = temp.path() / "data";
  fs::create_directories(program / "TXT");
  fs::create_directories(data);
  shared::WriteExchangeLines(program / "TXT" / fs::path("基站.TXT"), {"1 COM1"});
  shared::WriteExchangeLines(program / "TXT" / fs::path("点菜机.TXT"), {"005 1", "007 1", "009 1"});
  // What lies in TXT before the run is stale: the back office writes the tables afresh when asked.
  shared::WriteExchangeLines(program / "TXT" / fs::path("菜品类别表.Txt"), {"01Stale"});
  shared::WriteExchangeLines(data / fs::path("菜品类别表.Txt"), {"01Cold", "02Hot", "03Soup"});
  back_office_sim::SimOptions office_options;
  office_options.program_folder = program;
  office_options.data_folder = data;
  back_office_sim::BackOfficeSim office(office_options);
  office.Start();

  terminal_sim::Station station;
  terminal_sim::Terminal* terminals[] = {&station.Add(5), &station.Add(7), &station.Add(9)};
  ManagerOptions options;
  options.program_folder = program;
  options.msg_serv.address = "127.0.0.1";
  options.msg_serv.port = 0;
  options.open_port = [&station](const std::string&, std::string&) -> std::unique_ptr<platform::SerialLine> {
    return std::make_unique<terminal_sim::StationLine>(station, platform::RealClock());
  };
  TMainFrm window(options);
  // The back office's messages reach the window as in the program: received on a thread, posted over.
  auto own = platform::MessageWindow::Create();
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    while (!stop) {
      if (auto m = own->Receive(std::chrono::milliseconds(20)); m && m->message == shared::WM_BACKOFFICE)
        window.Post([&window, w = m->wparam, l = m->lparam] { window.WMBackOffice(w, l); });
    }
  });
  window.manager().SetWindow(own->handle());
  window.manager().SetOwner(office.handle());
  window.manager().Hello();
  window.StartUp();
  ASSERT_EQ(office.WaitHello(std::chrono::seconds(10)), own->handle());

  window.show();
  window.pages()->setCurrentIndex(2);
  QTreeWidgetItem* root = window.download_tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->childCount(), 3);
  for (int i = 0; i < 2; ++i) root->child(i)->setCheckState(0, Qt::Checked);        // 005 and 007, not 009
  for (const auto& [tag, box] : window.table_boxes()) box->setChecked(tag == 503);  // 菜品类别
  window.download_button()->click();
  EXPECT_EQ(window.download_button()->text().toStdString(), "停止\n下传");
  EXPECT_TRUE(window.manager().DownloadRunning());
  EXPECT_TRUE(
      testsupport::PumpUntil([&] { return window.download_button()->text().toStdString() == "开始\n下传"; },
                             std::chrono::seconds(60)));
  stop = true;
  receiver.join();

  EXPECT_TRUE(office.WaitDownloads(1, std::chrono::seconds(0)));
  EXPECT_FALSE(window.manager().DownloadRunning());
  EXPECT_EQ(window.manager().worker().State(), WorkerState::kPolling);
  std::map<std::string, std::string> rows;
  for (int row = 0; row < window.download_grid()->rowCount(); ++row)
    rows[window.download_grid()->item(row, 0)->text().toStdString()] =
        window.download_grid()->item(row, 1)->text().toStdString();
  EXPECT_EQ(rows,
            (std::map<std::string, std::string>{{"005", "下载成功!"}, {"007", "下载成功!"}, {"009", ""}}));
  std::lock_guard lock(station.mutex());
  for (const terminal_sim::Terminal* t : {terminals[0], terminals[1]}) {
    const auto& records = t->records();
    ASSERT_EQ(records.size(), 3u) << t->number();
    EXPECT_EQ(records[0].table_code, 4);
    EXPECT_EQ(records[0].data, "01Cold      ");
    EXPECT_EQ(records[2].data, "03Soup      ");
    EXPECT_EQ(records[2].number, 3);
  }
  EXPECT_TRUE(terminals[2]->records().empty());
  Grab(window, "basilon-download-done");
}

TEST_F(MainFrmTest, MinimisingAndRestoring) {
  // With a tray host the window hides behind its icon.
  shared::desktop::SetTrayHostForTesting(true);
  window->show();
  window->MinimizeToTray();
  EXPECT_TRUE(window->isHidden());
  EXPECT_TRUE(window->parked());
  window->ShowFromTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_NE(window->tray_tip().toStdString().find("无线点菜机管理\n点菜机开机："), std::string::npos);

  // Without one it waits minimised on the task bar, and comes back from there only through the login, as
  // from the tray: by a second start, and by the user's restore.
  shared::desktop::SetTrayHostForTesting(false);
  int logins = 0;
  window->on_login_open = [&](Tlogin& login) {
    ++logins;
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    login.Bit_exitClick();  // "退出": back where it came from
  };
  window->MinimizeToTray();
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  window->WMSysCommand(SC_RESTORE);
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(window->isMinimized());
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return logins == 2; }));
  EXPECT_TRUE(window->isMinimized());
  EXPECT_TRUE(window->parked());
  shared::desktop::SetTrayHostForTesting(std::nullopt);
}

}  // namespace
}  // namespace termmanager
