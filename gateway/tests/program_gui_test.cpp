// The gateway as a program: the real Orvane binary under the simulated back office, and the windows
// in-process, all offscreen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "back_office_sim/back_office_sim.h"
#include "gateway/core/program/settings_form.h"
#include "gateway/core/program/settings_store.h"
#include "gateway/tests/held_port.h"
#include "gateway/ui/frm_vy_main.h"
#include "gateway/ui/frm_vy_set.h"
#include "handheld/handheld_client.h"
#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/window_claim.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A ceiling, not a delay: the polling loops below look again about every 20 ms and end as soon as
// their condition holds, so the full time is spent only when something fails.
constexpr auto kWait = 20s;

// Tests drive the gateway in two ways: StartGateway runs the real binary as a child of the
// simulated back office, while the window tests build TfrmVYMain or TfrmVYset in this process.
// Both work on folder_, a fresh program folder for each test.
class GatewayGuiTest : public ::testing::Test {
 protected:
  // The environment has to be ready before a test starts the binary or builds a window. Port 0
  // lets the system pick a free port, so runs do not collide; the caption still says 7990, because
  // it does not show the port really bound.
  void SetUp() override {
    fs::create_directories(folder_);
    env_.MessagesIn(root_)
        .MachineKeyIn(root_)
        .Set("ORVANE_LISTEN_ADDRESS", "127.0.0.1")
        .Set("ORVANE_PORT", "0");
    // The settings window changes the startup entry at once when its box is clicked, so the
    // autostart folder is moved under the temporary root. Without this the test would alter the
    // entry of the user running it.
    platform::SetAutostartFolderForTesting(root_ / "autostart");
  }
  // The override lives in the platform code, not in the fixture, so it is reset here; otherwise it
  // would go on pointing into a temporary folder of a finished test.
  void TearDown() override { platform::SetAutostartFolderForTesting({}); }

  // Replaces the whole settings file. The section header is put in front and the text is converted
  // to GBK here, so callers pass only key lines in UTF-8, each ended by CR LF.
  void WriteSettings(const std::string& utf8_body) {
    ASSERT_TRUE(
        platform::WriteFileAtomic(folder_ / "vyqen.ini", shared::Utf8ToGbk("[MORLUND]\r\n" + utf8_body)));
  }

  // Starts the real binary from the program folder under the simulated back office.
  void StartGateway(back_office_sim::BackOfficeSim& sim) {
    // The gateway runs from a copy in folder_, next to the vyqen.ini the test wrote and the log
    // folder that DailyLog reads.
    fs::copy_file(ORVANE_PATH, folder_ / "Orvane", fs::copy_options::overwrite_existing);
    sim.Start();
    std::string error;
    ASSERT_TRUE(sim.StartDevice(folder_ / "Orvane", {}, &error)) << error;
  }

  // Gives 0 when no window took the caption in time. Callers compare the result with the handle
  // from the gateway's hello, which they have already checked to be nonzero, so a timeout shows up
  // as a mismatch.
  static platform::Hwnd WaitForCaption(const std::string& utf8_caption) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const platform::Hwnd h = platform::FindWindowByTitle(utf8_caption)) return h;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // Joins every file of the log folder, so a test need not know today's file name and a run across
  // midnight still finds its lines. Directory order is unspecified, so look for single pieces of
  // text in the result, not for an order of lines.
  std::string DailyLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder_ / "log")) {
      text += platform::ReadWholeFile(entry.path()).value_or("");
    }
    return shared::GbkToUtf8(text);
  }

  back_office_sim::SimOptions SimOptions() const {
    back_office_sim::SimOptions options;
    options.program_folder = folder_;
    return options;
  }
  ProgramOptions LoopbackOptions() const {
    ProgramOptions options;
    options.listen_address = "127.0.0.1";
    options.port = 0;
    return options;
  }

  // Members are initialised in the order they are declared: root_ reads temp_, and folder_ reads
  // root_. Moving one of them up would make it use an object not yet constructed.
  testsupport::TempFolder temp_{"program_gui"};
  testsupport::ScopedEnv env_;
  const fs::path root_ = temp_.path();
  const fs::path folder_ = root_ / "prog";
};

TEST_F(GatewayGuiTest, RealGatewayGreetsTheBackOfficeAndStopsInOrderOnClose) {
  back_office_sim::BackOfficeSim sim(SimOptions());
  StartGateway(sim);
  // The hello carries the gateway's window handle; 0 means none came in time. The caption lookup
  // must lead to that same handle, which ties the greeting to the visible window.
  const platform::Hwnd gateway = sim.WaitHello(kWait);
  ASSERT_NE(gateway, 0u);
  EXPECT_EQ(WaitForCaption("无线点菜应用服务[7990]"), gateway);
  for (const char* name : {"log", "CaipPic", "Skins", "media", "txt"})
    EXPECT_TRUE(platform::FindNoCase(folder_, name)) << name;

  // The close message is only posted, so the test waits for the process to end with exit code 0
  // before it reads the log. Read earlier, the log might lack the closing lines.
  ASSERT_TRUE(platform::PostMessage(gateway, shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(sim.WaitDevice(kWait), 0);
  const std::string log = DailyLog();
  EXPECT_THAT(log, HasSubstr("电子菜谱接口 － 版本:"));
  EXPECT_THAT(log, HasSubstr("  接口程序关闭！"));
  EXPECT_THAT(log, HasSubstr(" 关闭！"));
}

TEST_F(GatewayGuiTest, SigtermStopsTheGatewayLikeWmClose) {
  back_office_sim::BackOfficeSim sim(SimOptions());
  StartGateway(sim);
  const platform::Hwnd gateway = sim.WaitHello(kWait);
  ASSERT_NE(gateway, 0u);
  // Seeing the caption first makes sure the signal meets a gateway whose window is up, not one
  // still starting.
  ASSERT_EQ(WaitForCaption("无线点菜应用服务[7990]"), gateway);

  ASSERT_EQ(::kill(sim.device_pid(), SIGTERM), 0);
  EXPECT_EQ(sim.WaitDevice(kWait), 0);
  // A stop by signal must also clean up what other programs can see: the handle is no longer a
  // window, its entry in the message folder is gone, and the title finds nothing.
  EXPECT_FALSE(platform::IsWindow(gateway));
  EXPECT_FALSE(fs::exists(platform::MessageFolder() / std::to_string(gateway)));
  EXPECT_EQ(platform::FindWindowByTitle("无线点菜应用服务[7990]"), 0u);
  EXPECT_THAT(DailyLog(), HasSubstr("  接口程序关闭！"));
}

// A start on a taken port: the lower memo shows why (the real program's report is tested as a process).
TEST_F(GatewayGuiTest, WindowOnATakenPortShowsTheStartFailure) {
  // Declared before the window so that the port stays taken during the whole attempt to start.
  const testing::HeldPort held;
  ProgramOptions options = LoopbackOptions();
  options.port = held.port();
  TfrmVYMain window(folder_, {}, options);
  EXPECT_FALSE(window.Start());
  const auto* memo = window.findChild<QPlainTextEdit*>("Memo2");
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->toPlainText().contains(QString::fromUtf8("启动失败。")))
      << memo->toPlainText().toStdString();
  EXPECT_THAT(DailyLog(), HasSubstr("启动失败。"));
}

TEST_F(GatewayGuiTest, RealGatewayTakesItsCaptionFromTitle) {
  // A TITLE is the whole caption: the debug suffix that DEBUG=YES adds to the default caption does
  // not follow it.
  WriteSettings("TITLE=一号店接口\r\nDEBUG=YES\r\n");
  back_office_sim::BackOfficeSim sim(SimOptions());
  StartGateway(sim);
  const platform::Hwnd gateway = sim.WaitHello(kWait);
  ASSERT_NE(gateway, 0u);
  EXPECT_EQ(WaitForCaption("一号店接口"), gateway);
  ASSERT_TRUE(platform::PostMessage(gateway, shared::WM_CLOSE, 0, 0));
  EXPECT_EQ(sim.WaitDevice(kWait), 0);
}

TEST_F(GatewayGuiTest, WithoutAHandleTheWindowWarns) {
  WriteSettings("DEBUG=YES\r\nAUTOREADR1=YES\r\n");
  // No argument and an argument that is not a number must end the same way, with both handles 0
  // and the warning in the lower memo.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"abc"}}) {
    TfrmVYMain window(folder_, args, LoopbackOptions());
    ASSERT_TRUE(window.Start());
    // Lines reach the memo through the event loop, so one pass is needed before its text is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.windowTitle().toStdString(), "无线点菜应用服务[7990]  *调试日志**");
    const auto* memo = window.findChild<QPlainTextEdit*>("Memo2");
    ASSERT_NE(memo, nullptr);
    const std::string text = memo->toPlainText().toStdString();
    EXPECT_THAT(text, HasSubstr("没有获得后台句柄，运行可能不正常！"));
    EXPECT_THAT(text, HasSubstr("自测试模式！！"));
    EXPECT_THAT(text, HasSubstr(" H:0 P:0"));
  }
}

TEST_F(GatewayGuiTest, DataButtonOpensThePadToolsWindowWithoutTheOnlineShop) {
  TfrmVYMain window(folder_, {}, LoopbackOptions());
  ASSERT_TRUE(window.Start());
  QString seen;
  QSize size;
  QTimer closer;
  // The dialog is modal, so trigger() below does not return until it is closed. This repeating
  // timer fires inside the dialog's own event loop, notes name and size while the dialog is open,
  // and then rejects it; a tick before it appears does nothing.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      seen = dialog->objectName();
      size = dialog->size();
      dialog->reject();
    }
  });
  closer.start(20);
  auto* button = window.findChild<QAction*>("sb_Tile");
  ASSERT_NE(button, nullptr);
  button->trigger();
  EXPECT_EQ(seen, "TfrmPadTools");
  EXPECT_EQ(size, QSize(978, 616));
}

// "今日日志" where no program opens the file: the window says so, with the file's path.
TEST_F(GatewayGuiTest, TodaysLogWithoutAViewerIsToldInTheWindow) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  ASSERT_TRUE(platform::WriteFileAtomic(bin / "xdg-open", "#!/bin/sh\nexit 3\n"));
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env_.Set("PATH", bin.string() + ":" + std::getenv("PATH"));
  TfrmVYMain window(folder_, {}, LoopbackOptions());
  ASSERT_TRUE(window.Start());
  QAction* today = nullptr;
  for (QAction* action : window.findChild<QMenu*>("pmLog")->actions())
    if (action->text() == QString::fromUtf8("今日日志")) today = action;
  ASSERT_NE(today, nullptr);
  today->trigger();
  // The failure is reported some time after the click, so events are processed until the box
  // appears or the time is up.
  QMessageBox* box = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!box && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    box = window.findChild<QMessageBox*>("LogNotOpened");
  }
  ASSERT_NE(box, nullptr);
  const std::string text = box->text().toStdString();
  EXPECT_THAT(text, HasSubstr("没有可以打开它的程序"));
  EXPECT_THAT(text, HasSubstr((folder_ / "log").string()));
  EXPECT_THAT(text, HasSubstr(".log"));
  box->close();
}

// Many handhelds and garbage at once: every request is answered while the window takes its memo lines in
// batches, and the memo holds its bounded lines. ORVANE_TEST_SHOT=<file.png> keeps a picture of the window.
TEST_F(GatewayGuiTest, WindowKeepsUpWithManyHandheldsAndGarbage) {
  TfrmVYMain window(folder_, {}, LoopbackOptions());
  ASSERT_TRUE(window.Start());
  std::atomic<int> answered{0};
  std::atomic<int> running{0};
  std::atomic<int> garbage_handled{0};
  std::vector<std::thread> clients;
  constexpr int kHandhelds = 16;
  constexpr int kEach = 40;
  // Read once on this thread, so the client threads need not touch the window.
  const int gateway_port = window.Port();
  for (int h = 0; h < kHandhelds; ++h) {
    // Counted up before the thread exists; if the thread did it, the loop below could see 0 and
    // stop before any client had begun.
    ++running;
    // The number h is copied because the loop changes it; the rest is taken by reference, so the
    // threads must be joined before these locals go away.
    clients.emplace_back([&, h] {
      handheld::ClientOptions options;
      options.port = gateway_port;
      options.uid = "PDA-GUI-" + std::to_string(1000000000000 + h);  // 20 characters
      handheld::HandheldClient client(options);
      client.Connect();
      for (int i = 0; i < kEach; ++i) {
        if (client.Exchange("check")) ++answered;
      }
      --running;
    });
  }
  ++running;
  clients.emplace_back([&] {
    handheld::ClientOptions options;
    options.port = gateway_port;
    handheld::HandheldClient client(options);
    client.Connect();
    // One MiB of letters with every seventh byte replaced by the low byte of its index: 7 gives 7,
    // 252 gives 252, 259 gives 3. As 7 and 256 share no factor, all byte values turn up, zero
    // included.
    std::string garbage(1u << 20, 'g');
    for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i);
    client.SendBytes(garbage + "</pivorad>");
    // Answered only once the garbage before it was handled and its memo line added.
    if (client.Exchange("check")) ++garbage_handled;
    --running;
  });
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // This thread owns the window, so it must keep processing events while the clients run; only
  // then can the memo take its lines under load.
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered, kHandhelds * kEach);
  EXPECT_EQ(garbage_handled, 1);
  // Every request's memo line is waiting now; a line added after them shows once they all have.
  const auto* memo = window.findChild<QPlainTextEdit*>("Memo1");
  const QString end_mark = QStringLiteral("-- end of load --");
  // Lines are shown in the order they were added, so once this mark is the last block, the earlier
  // ones have been through the memo too. The wait shares the deadline of the loop above.
  window.MemoLine(GatewayEvents::Memo::kUpper, end_mark.toStdString());
  while (memo->document()->lastBlock().text() != end_mark && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(memo->document()->lastBlock().text(), end_mark);
  EXPECT_TRUE(memo->toPlainText().contains(QString::fromUtf8("数据处理错误")));
  EXPECT_LT(memo->blockCount(), TfrmVYMain::kMaxMemoLines + TfrmVYMain::kMemoTrimChunk);
  // The bound is 3 * 40 * 16 * 200 + 16384 = 400384 characters, far below the 1048576 bytes of
  // garbage, so a memo that showed the garbage whole would fail here.
  EXPECT_LT(memo->toPlainText().size(), 3 * kEach * kHandhelds * 200 + 16 * 1024);  // the garbage is cut
  if (const char* shot = std::getenv("ORVANE_TEST_SHOT")) window.grab().save(QString::fromUtf8(shot));
}

// A full memo keeps its last kMaxMemoLines lines and at most a trim chunk more, newest last.
TEST_F(GatewayGuiTest, FullMemoLosesItsOldestLinesInChunks) {
  TfrmVYMain window(folder_, {}, LoopbackOptions());
  const auto* memo = window.findChild<QPlainTextEdit*>("Memo2");
  ASSERT_NE(memo, nullptr);
  int sent = 0;
  // Numbers run on across calls, so a line's text tells its place among all lines sent. Lines are
  // only queued by MemoLine; the helper processes events until the newest is the last block, and
  // gives false on a timeout.
  const auto add_and_show = [&](int lines) {
    for (int i = 0; i < lines; ++i)
      window.MemoLine(GatewayEvents::Memo::kLower, "line " + std::to_string(++sent));
    const QString last = QString::fromStdString("line " + std::to_string(sent));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (memo->document()->lastBlock().text() != last && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return memo->document()->lastBlock().text() == last;
  };
  // With M for the maximum and C for the chunk, the totals sent are M-10, M+10, M+10+C, M+11+C and
  // M+11+3C: below the limit, just over it, past a trim, one line more, and two chunks in one go.
  for (int lines :
       {TfrmVYMain::kMaxMemoLines - 10, 20, TfrmVYMain::kMemoTrimChunk, 1, 2 * TfrmVYMain::kMemoTrimChunk}) {
    ASSERT_TRUE(add_and_show(lines));
    const int blocks = memo->document()->blockCount();
    EXPECT_GE(blocks, std::min(sent, TfrmVYMain::kMaxMemoLines)) << sent;
    EXPECT_LT(blocks, TfrmVYMain::kMaxMemoLines + TfrmVYMain::kMemoTrimChunk) << sent;
    // The lines kept are the newest, in order.
    EXPECT_EQ(memo->document()->firstBlock().text().toStdString(),
              "line " + std::to_string(sent - blocks + 1));
  }
}

TEST_F(GatewayGuiTest, SettingsWindowChangesTheStartupEntryOnlyOnAClick) {
  const fs::path exe = folder_ / "Orvane";
  for (bool present : {false, true}) {
    // Sets a known state first, so both directions are tested: the box must show the entry as it
    // is, and Cancel must leave the entry alone and create no settings file.
    ASSERT_TRUE(SetStartupEntry(present, exe));
    TfrmVYset window(folder_ / "vyqen.ini", exe);
    auto* startup = window.findChild<QCheckBox*>("cbStartup");
    ASSERT_NE(startup, nullptr);
    EXPECT_EQ(startup->isChecked(), present);
    window.findChild<QPushButton*>("btCancel")->click();
    EXPECT_EQ(StartupEntryPresent(), present);
    EXPECT_FALSE(fs::exists(folder_ / "vyqen.ini"));

    // Cancel only closed the window; its box still works, and a click takes effect at once without
    // OK.
    startup->click();
    EXPECT_EQ(StartupEntryPresent(), !present);
    // This click switched the entry on, so it must hold the program's path in quotes, which keeps
    // a path with spaces in one piece.
    if (!present) {
      EXPECT_EQ(platform::ReadAutostart(kStartupEntryName), "\"" + exe.string() + "\"");
    }
  }
}

// OK on the settings window, with its closing notice dismissed.
void ClickOk(TfrmVYset& window) {
  // The closing notice holds up click() until someone answers it, so the timer has to be running
  // before the button is pressed. Only a visible box is accepted, as a hidden one may still be
  // among the top-level widgets.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->accept();
    }
  });
  closer.start(20);
  window.findChild<QPushButton*>("btOK")->click();
}

TEST_F(GatewayGuiTest, SettingsWindowOkWritesOnlyWhatItShows) {
  struct Case {
    const char* ini;
    const char* expected_cate_level;  // nullptr: no key
  } cases[] = {
      {"LongSocket=YES\r\n", nullptr},  // nothing selected: the key stays away
      {"CateLevel=2\r\n", "2"},
      {"CateLevel=abc\r\n", nullptr},
  };
  for (const Case& c : cases) {
    WriteSettings(c.ini);
    TfrmVYset window(folder_ / "vyqen.ini", folder_ / "Orvane");
    ClickOk(window);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    // A new store reads the file again, so the checks see what was written and not what the window
    // holds.
    const SettingsStore store(folder_ / "vyqen.ini");
    EXPECT_EQ(store.Has("CateLevel"), c.expected_cate_level != nullptr) << c.ini;
    if (c.expected_cate_level) {
      EXPECT_EQ(store.Text("CateLevel"), c.expected_cate_level) << c.ini;
    }
    EXPECT_EQ(store.Text("DEBUG"), "YES") << c.ini;  // missing DEBUG shows ticked
    // The first case has this key in its file before OK, and it must be gone afterwards.
    EXPECT_FALSE(store.Has("LongSocket")) << c.ini;
  }
}

}  // namespace
}  // namespace gateway
