// TForm1: the bridge's one window ("无线点菜机系统") with its monitor, download and settings pages, toolbar,
// status bar and tray icon. The work is Bridge's; this window shows its state, hands user actions to it and
// runs its timers and received data on the Qt thread.
#pragma once

#include <QMainWindow>
#include <array>
#include <filesystem>
#include <memory>

#include "bridge/core/bridge.h"
#include "bridge/core/bridge_program.h"
#include "shared/desktop/window_parking.h"
#include "shared/window_queue.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace bridge {

class TForm1 : public QMainWindow, public BridgeEvents {
 public:
  // The window of `program`, which outlives it.
  explicit TForm1(BridgeProgram& program);
  ~TForm1() override;

  // FormCreate's work after the window exists, then the greeting to the back office.
  void FormCreate();
  Bridge& bridge() { return *bridge_; }
  // A close request (the title-bar button, BO_CLOSING): waits while the back office runs, then either
  // ends the program or only hides the window.
  void WMClose();
  // WM_CLOSE from another process, SIGTERM, SIGINT: the orderly end, whatever the back office does.
  void EndProgram();
  // The window became the active one: on the monitor page it hides itself a second later.
  void FormActivate();
  // Another application became the active one (the program's own dialogs and lists do not count).
  void FormDeactivate();
  // Runs the timers that fell due (their wake-up does it in real time; tests on virtual time call it).
  void RunTimers();
  // Whether the window is out of sight (in the tray, or minimised on a desktop without one).
  bool parked() const { return parking_->parked(); }

  // BridgeEvents
  void MonitorLine(const std::string& utf8) override;
  void MonitorCleared() override;
  void ShowMessage(const std::string& utf8, MessageKind kind) override;
  void ShowPage(Page page) override;
  void ButtonsChanged() override;
  void StationsChanged() override;
  void RowsChanged() override;
  void DownloadStatusChanged() override;
  void ShowRequested() override;
  void CloseRequested() override { WMClose(); }
  void EndRequested() override { EndProgram(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* BuildMonitorPage();
  QWidget* BuildDownloadPage();
  QWidget* BuildSettingsPage();
  void BuildTray();
  void ArmWakeUp();
  int CurrentTab() const;
  void FillTrees();
  void TreeView1Changing();
  void BitBtn1Click();
  void UpdateTrayTip();

  BridgeProgram& program_;
  shared::WindowQueue queue_;
  TimerQueue& timers_;
  Bridge* bridge_ = nullptr;
  std::unique_ptr<Timer> timer1_;
  std::unique_ptr<Timer> timer2_;
  bool hide_pending_ = false;
  Page page_ = Page::kMonitor;
  shared::desktop::WindowParking* parking_ = nullptr;
  bool closing_ = false;
  bool close_pending_ = false;

  QTimer* wake_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QAction* ToolButton1 = nullptr;  // 实时监控
  QAction* ToolButton2 = nullptr;  // 下载
  QAction* ToolButton3 = nullptr;  // 刷新
  QAction* ToolButton4 = nullptr;  // 设置
  QAction* ToolButton5 = nullptr;  // 隐藏
  QLabel* clock_panel_ = nullptr;
  QLabel* page_panel_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;

  // monitor page
  QTreeWidget* TreeView1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLineEdit* port_box_ = nullptr;
  QLabel* station_label_ = nullptr;

  // download page
  QTreeWidget* TreeView2 = nullptr;
  QCheckBox* CheckBox7 = nullptr;
  std::array<QCheckBox*, kTableTypes> table_boxes_{};
  QLabel* download_status_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* block_line_ = nullptr;
  QTreeWidget* progress_list_ = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* Button2 = nullptr;

  // settings page
  QTabWidget* tabs_ = nullptr;
  std::array<QComboBox*, kStationSlots> COMMID{};
  std::array<QLineEdit*, kStationSlots> JZID{};
  std::array<QComboBox*, kStationSlots> PDID{};
  std::array<QLineEdit*, kStationSlots> PADID{};
  std::array<QListWidget*, kStationSlots> PADLIST{};
  QPushButton* BitBtn3 = nullptr;  // 添加手持
  QPushButton* Button1 = nullptr;  // 频道设置
  QPushButton* Button5 = nullptr;  // 删除选择
  QPushButton* Button6 = nullptr;  // 清除所有
  QPushButton* BitBtn2 = nullptr;  // 保存
  QPushButton* Button3 = nullptr;  // 退出
};

}  // namespace bridge
