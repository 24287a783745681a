// CVYDlg ("无线点菜机管理"): VY's main dialog with its pages, the version lines, the tray icon, the manager
// login before the window is shown, and closing. It is built on VyProgram, which does the work; core
// threads reach the dialog only through VyEvents, which queues every call to the dialog's thread.
#pragma once

#include <QDialog>
#include <QTimer>
#include <optional>
#include <string>

#include "radiomanager/core/vy_program.h"
#include "shared/desktop/window_parking.h"
#include "shared/window_queue.h"

class QLabel;
class QSystemTrayIcon;

namespace radiomanager {

class CBroadcastDL;
class CDevListDlg;
class CTestDlg;
class CLogonDlg;
class CSysSet;

class CVYDlg : public QDialog, public VyEvents {
 public:
  // The back office must accept a login within this time, else the window goes back to the tray.
  static constexpr int kLoginAnswerMs = 10000;

  // `program` outlives the dialog; the dialog stops it when it goes.
  explicit CVYDlg(VyProgram& program);
  ~CVYDlg() override;

  // Starts the program, then the pages, the tray icon and the packet link, and shows the window (hidden
  // to the tray a moment later). nullopt: running. Else the status to end with: 0 when a newer copy runs
  // in this one's place, non-zero when the start failed (said on standard error, in the daily log and, with
  // a display, in a box).
  std::optional<int> Start();

  // VyEvents (any thread).
  void TerminalRowChanged(int row) override;
  void ShowRequested() override;
  void LoginAnswered() override;
  void RestoreRequested() override;
  void DownloadPageRequested() override;
  void CloseRequested() override;
  void Notice(const std::string& utf8) override;
  void StationSkipped(const std::string& utf8_line) override;
  void DownloadMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) override;
  void LinkTestMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) override;

  // Tests wait less than the back office is given.
  void SetLoginAnswerTimeForTesting(int ms) { login_answer_ms_ = ms; }

  // The tray icon's double click and BO_SHOW.
  void TrayRestore();
  void ShowPage(QWidget* page);
  VyProgram& program() { return program_; }
  bool tray_shown() const { return tray_shown_; }
  // Whether the window is out of sight (in the tray, or minimised on a desktop without one).
  bool parked() const { return parking_->parked(); }
  QString tray_tip() const;
  CLogonDlg* logon() const { return logon_; }
  QWidget* current_page() const { return current_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape does not close the dialog

 private:
  void BuildPages();
  void SetTray(bool on);
  void HideToTray();
  void ShowAccepted();
  void OnLoginAnswer();
  void Queue(std::function<void()> task);
  void UpdateTrayTip();

  shared::WindowQueue queue_;  // VyEvents' calls, on their way to the dialog's thread
  VyProgram& program_;
  QLabel* version_ = nullptr;
  QWidget* pages_ = nullptr;
  CDevListDlg* dev_list_ = nullptr;
  CTestDlg* test_page_ = nullptr;
  CBroadcastDL* download_page_ = nullptr;
  CSysSet* sys_set_ = nullptr;
  QWidget* current_ = nullptr;
  CLogonDlg* logon_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  shared::desktop::WindowParking* parking_ = nullptr;
  bool tray_shown_ = false;
  bool page_after_login_ = false;  // 0x40C: the download page once the login is accepted
  QTimer hide_timer_;
  QTimer login_timer_;
  bool closing_ = false;
  int login_answer_ms_ = kLoginAnswerMs;
};

}  // namespace radiomanager
