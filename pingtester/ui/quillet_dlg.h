// CQuilletDlg: the ping tester's dialog. Host box, "检测"/"停止" button, and the three numbers (sent,
// failed, success rate) painted large on cyan. The counting is PingSession's, whose lookups and echoes run
// on a worker thread; their outcomes come back through the dialog's post queue.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <memory>
#include <string>

#include "pingtester/core/ping_session.h"
#include "shared/window_queue.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace pingtester {

class CQuilletDlg : public QDialog {
 public:
  // `host` is the program's command-line tail.
  CQuilletDlg(HostResolver& resolver, EchoPinger& pinger, const QString& host, QWidget* parent = nullptr);

  // What the dialog says when the system lets the program send no echo at all.
  static QString NoPermissionText();

  void OnBnClickedOk();
  // Timer 1001: starts a tick on the worker; its outcome is shown when it comes back.
  void OnTimer();
  // The dialog's context menu, with the About item (there is no system menu to add it to).
  std::unique_ptr<QMenu> BuildContextMenu();
  void ShowAbout();

  PingSession& session() { return session_; }
  QTimer* timer() const { return timer_; }

  QLineEdit* m_edit = nullptr;      // 1000
  QPushButton* m_ok = nullptr;      // 1: "检测" / "停止"
  QPushButton* m_cancel = nullptr;  // 2: "退出"
  QLabel* m_sentLabel = nullptr;    // 1004, hidden: where the sent count is painted
  QLabel* m_failLabel = nullptr;    // 1002
  QLabel* m_rateLabel = nullptr;    // 1003
  QLabel* m_hint = nullptr;         // what is missing to send an echo; hidden while nothing is

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ShowCounts();

  // Declared before the session, whose worker posts to it (the session stops its worker as it goes).
  shared::WindowQueue queue_;
  PingSession session_;
  QTimer* timer_ = nullptr;
  QFont m_font;
  QIcon m_icon;
};

// CAboutDlg: the icon, "Quillet Version 1.0" and "确定".
class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);
};

QIcon QuilletIcon();

}  // namespace pingtester
