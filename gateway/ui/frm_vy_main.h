// TfrmVYMain: the gateway's main window ("电子菜谱"). It shows what the core does: the connection list, the
// request and event memos, the status bar and a tray icon; the work is GatewayProgram's. Core threads reach
// the window only through GatewayEvents, which posts every update to the window's thread.
#pragma once

#include <QMainWindow>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway/core/program/gateway_program.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/memo_batcher.h"
#include "shared/window_queue.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTreeWidget;

namespace gateway {

class TfrmVYMain : public QMainWindow, public GatewayEvents {
 public:
  // The memos keep this many lines at least; older lines go in chunks, so a full memo is not trimmed on
  // every line (a line at a time cost more than the rest of a request).
  static constexpr int kMaxMemoLines = 3000;
  static constexpr int kMemoTrimChunk = 500;
  // How often waiting memo lines are laid out: a few updates a second, whatever the request rate.
  static constexpr int kMemoBatchMs = 250;

  TfrmVYMain(std::filesystem::path program_folder, std::vector<std::string> args, ProgramOptions options);
  ~TfrmVYMain() override;

  // Window creation and show, before the window is shown. False when the start failed: the reason is in
  // the daily log (when there is one) and on standard error, and in a box where a display is there.
  bool Start();
  // WM_CLOSE: the orderly stop; the application quits at its end.
  void StopGateway();
  QString tray_tip() const;
  int Port() const { return program_->Port(); }  // the TCP server's

  // GatewayEvents (any thread).
  void MemoLine(Memo memo, const std::string& line) override;
  void ConnectionRowAdded(int row, const std::string& peer_address) override;
  void ConnectionRowActive(int row, bool active) override;
  void ClockText(const std::string& text) override;
  bool ShowLog() const override { return show_log_; }
  void EndProgram() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildToolbar();
  void BuildLogMenu();
  void BuildTray();
  // The window's own lines go after the lines already waiting.
  void AppendMemo(QPlainTextEdit* memo, const std::string& gbk_line);
  void FlushMemos();
  static void TrimMemo(QPlainTextEdit* memo);
  void OpenLog(const std::filesystem::path& file);
  void LogNotOpened(const std::filesystem::path& file, const QString& why);
  void UpdateTrayTip();
  void sb_xitszClick();
  void ReloadAfterSettings();
  void StartOnlineShop(bool setup);

  shared::WindowQueue queue_;              // declared before the program, whose threads post to it
  MemoBatcher memo_lines_{kMaxMemoLines};  // declared before the program, whose threads add to it
  std::unique_ptr<GatewayProgram> program_;
  std::atomic<bool> show_log_{true};
  bool stopping_ = false;
  QTreeWidget* lvClient = nullptr;
  QMenu* pmLog = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QLabel* lbTime = nullptr;
  QCheckBox* cbShowLog = nullptr;
  QAction* sb_onlineshop = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace gateway
