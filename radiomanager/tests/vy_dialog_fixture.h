// VY's main dialog in-process, offscreen, in a program folder of its own: the stand-in device library
// linked in as VYSDK_KELD.so, the simulated back office, and no pauses at start.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "back_office_sim/back_office_sim.h"
#include "platform/files.h"
#include "radiomanager/ui/logon_dlg.h"
#include "radiomanager/ui/vy_dlg.h"
#include "shared/desktop/window_parking.h"
#include "testsupport/pump_until.h"
#include "testsupport/temp_folder.h"
#include "vysdk_stub/stub_control.h"

namespace radiomanager {

class VyDialogFixture : public ::testing::Test {
 protected:
  explicit VyDialogFixture(const char* name) : root_(name) {}

  // The station and terminal tables, the stub's set-up lines, then the back office (exporting its tables
  // from `data_folder` when one is given) and the dialog, started and greeted.
  void StartVy(const std::string& stations, const std::string& terminals,
               std::initializer_list<const char*> stub_lines, const std::filesystem::path& data_folder = {}) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(folder_ / "TXT");
    std::filesystem::create_symlink(VYSDK_STUB_PATH, folder_ / "VYSDK_KELD.so");
    ASSERT_TRUE(platform::WriteFileAtomic(folder_ / "TXT" / "基站.TXT", stations));
    ASSERT_TRUE(platform::WriteFileAtomic(folder_ / "TXT" / "点菜机.TXT", terminals));
    env_.MessagesIn(root_.path());
    stub_.Reset();
    for (const char* line : stub_lines) ASSERT_TRUE(stub_.Command(line)) << line;
    back_office_sim::SimOptions options;
    options.program_folder = folder_;
    options.data_folder = data_folder;
    sim_ = std::make_unique<back_office_sim::BackOfficeSim>(options);
    sim_->Start();
    shared::desktop::SetTrayHostForTesting(tray_host_);
    ASSERT_NO_FATAL_FAILURE(MakeDialog());
    ASSERT_NE(sim_->WaitHello(10s), 0u);
  }
  // The program and its dialog, started, in place of those there were.
  void MakeDialog() {
    using namespace std::chrono_literals;
    dialog_.reset();
    program_.reset();
    VyProgramOptions vy;
    vy.takeover_wait = 0ms;
    vy.thread_start_pause = 0ms;
    program_ =
        std::make_unique<VyProgram>(folder_, std::vector<std::string>{std::to_string(sim_->handle())}, vy);
    dialog_ = std::make_unique<CVYDlg>(*program_);
    ASSERT_EQ(dialog_->Start(), std::nullopt);
  }
  void TearDown() override {
    dialog_.reset();
    program_.reset();
    stub_.Reset();
    shared::desktop::SetTrayHostForTesting(std::nullopt);
  }

  // Fills in and sends the login once it is open.
  void Login(const char* user, const char* password) {
    ASSERT_TRUE(testsupport::PumpUntil([&] { return dialog_->logon() != nullptr; }));
    dialog_->logon()->findChild<QLineEdit*>("1000")->setText(user);
    dialog_->logon()->findChild<QLineEdit*>("1001")->setText(password);
    dialog_->logon()->findChild<QPushButton*>("1002")->click();
  }

  bool tray_host_ = true;  // whether the session has a tray host (offscreen has none of its own)
  testsupport::TempFolder root_;
  std::filesystem::path folder_ = root_.path() / "program";
  testsupport::ScopedEnv env_;
  vysdk_stub::StubControl stub_{VYSDK_STUB_PATH, true};
  std::unique_ptr<back_office_sim::BackOfficeSim> sim_;
  std::unique_ptr<VyProgram> program_;
  std::unique_ptr<CVYDlg> dialog_;
};

}  // namespace radiomanager
