// TMainFrm: the manager's main window ("无线点菜机管理") with its monitor, link-test and download pages,
// status bar and tray icon. The work is TerminalManager's; this window is built on it, shows its state and
// hands the user's actions to it. Reports from the worker, and what other programs ask of the window,
// reach it through its WindowQueue.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "shared/desktop/window_parking.h"
#include "shared/device_program.h"
#include "shared/window_queue.h"
#include "termmanager/core/terminal_manager.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace termmanager {

class LinkTestPanel;
class Tlogin;

using shared::SC_MINIMIZE;
using shared::SC_RESTORE;
using shared::WM_SYSCOMMAND;

class TMainFrm : public QMainWindow, public TerminalEvents {
 public:
  // The program's window on its manager, which outlives it.
  explicit TMainFrm(TerminalManager& manager);
  // A window on a manager of its own (tests).
  explicit TMainFrm(ManagerOptions options);
  ~TMainFrm() override;

  void StartUp();
  void ShowTrayIcon();
  TerminalManager& manager() { return *manager_; }
  // Any thread: runs `task` on the window's thread.
  void Post(std::function<void()> task) { queue_.Post(std::move(task)); }

  // A WM_BACKOFFICE handed to the window: the manager's dispatch, then the window's part of it.
  void WMBackOffice(std::uint64_t wparam, std::int64_t lparam);
  void WMSysCommand(std::uint64_t command);
  // A close request from outside: the orderly end, then the event loop ends.
  void EndProgram();
  // Minimise to the tray (the system command, SB_Login, or any window of the program). Without a tray host
  // the window waits minimised on the task bar, and coming back from there opens the login too.
  void MinimizeToTray();
  // Whether the window waits in the tray or on the task bar.
  bool parked() const { return parking_->parked(); }
  QString tray_tip() const;
  // A left click on the tray icon: the window comes back with the operator login on top; "退出" sends it
  // back to the tray.
  void TrayClick();
  // The window comes back without a login (BO_SHOW, a second start while the window is already shown).
  void ShowFromTray();
  // The login window while it is open (nullptr otherwise).
  Tlogin* login() const { return login_; }
  // How long the login waits for the back office (tests shorten it).
  void SetLoginWait(std::chrono::milliseconds wait) { login_wait_ = wait; }
  // Runs `task` once the login window is open (tests drive the modal login through it).
  std::function<void(Tlogin&)> on_login_open;

  // TerminalEvents, from the worker: handed to the window thread.
  void FrameLogged(const std::string& line) override;
  void ResponseTime(const std::string& text) override;
  void PortFailed(const std::string& message) override;
  void MonitorChanged() override;
  void DownloadRow(const std::string& number, const std::string& text) override;
  void DownloadFinished() override;
  void TestResult(const std::string& number, int code) override;
  void Notice(const std::string& title, const std::string& text) override;
  // TerminalEvents, from other programs: already on the window's thread.
  void LoginAnswered() override;
  void ShowRequested() override;
  void SystemCommand(std::uint64_t command) override { WMSysCommand(command); }
  void CloseRequested() override { EndProgram(); }

  // For tests and the screenshots.
  QTabWidget* pages() const { return pages_; }
  QPlainTextEdit* frame_memo() const { return Memo_rx; }
  QTableWidget* download_grid() const { return sgSendCpSys; }
  QTreeWidget* download_tree() const { return tvDown; }
  QPushButton* download_button() const { return bbtnXc; }
  QPushButton* view_button() const { return sbListState; }
  QListWidget* list_view() const { return ListView; }
  LinkTestPanel* test_panel() const { return test_panel_; }
  QTreeWidget* test_tree() const { return tvTest; }
  const std::map<int, QCheckBox*>& table_boxes() const { return table_boxes_; }
  std::string status_text(int panel) const;
  std::vector<std::string> notices() const { return notices_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildMonitorPage();
  QWidget* BuildTestPage();
  QWidget* BuildDownloadPage();
  void PortMenuClick(int index);
  void RefreshMonitor();
  void SetViewMode(int mode);
  void ListStateClick();
  void FillTerminalTree(QComboBox* box, QTreeWidget* tree, QLabel* count, QCheckBox* all);
  void FillTerminalGrid(QTreeWidget* tree, QTableWidget* grid);
  void RecountTicked(QTreeWidget* tree, QLabel* count);
  void FillTestGrid();
  void BbtnXcClick();
  void PaintGrid();
  void ShowBox(const std::string& title, const std::string& text);
  void UpdateTrayTip();

  TMainFrm(TerminalManager* manager, std::unique_ptr<TerminalManager> owned);

  shared::WindowQueue queue_;  // outlives the manager's threads, which post to it
  std::unique_ptr<TerminalManager> owned_manager_;
  TerminalManager* manager_;
  QTabWidget* pages_ = nullptr;
  QLabel* panels_[3] = {};
  QSystemTrayIcon* tray_ = nullptr;
  shared::desktop::WindowParking* parking_ = nullptr;
  QPushButton* SB_Login = nullptr;
  QPushButton* SB_Exit = nullptr;
  bool shown_once_ = false;
  bool ending_ = false;
  std::vector<std::string> notices_;
  // monitor page
  QStackedWidget* monitor_stack_ = nullptr;
  QListWidget* ListView = nullptr;
  QTreeWidget* DetailView = nullptr;
  QPlainTextEdit* Memo_rx = nullptr;
  QPushButton* sbListState = nullptr;
  QMenu* pmListView = nullptr;
  QMenu* port_menu_ = nullptr;
  std::vector<QAction*> view_actions_;
  std::vector<QAction*> port_actions_;
  int monitor_port_ = -1;
  int view_mode_ = 0;
  // link-test page
  QComboBox* Com_Test = nullptr;
  QTreeWidget* tvTest = nullptr;
  QLabel* test_count_ = nullptr;
  QCheckBox* test_all_ = nullptr;
  bool test_built_ = false;
  LinkTestPanel* test_panel_ = nullptr;
  Tlogin* login_ = nullptr;
  std::chrono::milliseconds login_wait_{2000};
  // download page
  QComboBox* Com_Down = nullptr;
  QTreeWidget* tvDown = nullptr;
  QLabel* down_count_ = nullptr;
  QCheckBox* down_all_ = nullptr;
  std::map<int, QCheckBox*> table_boxes_;
  QPushButton* bbtnXc = nullptr;
  QTableWidget* sgSendCpSys = nullptr;
  std::set<std::string> failed_rows_;
  bool down_built_ = false;
};

}  // namespace termmanager
