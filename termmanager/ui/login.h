// Tlogin: whoever brings the manager back from the tray logs in as an operator of the back office. The
// operator number and password go to the back office in DL.TXT (BO_LOGIN); its verdict comes back in the
// same file, announced by WM_LOGIN_ANSWER, within two seconds. The manager keeps no operator list.
//
// The small animation of the login window ("animate.AVI") is left out: the widgets have no video player.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "termmanager/ui/hemi_btn.h"

class QEventLoop;

namespace termmanager {

class Tlogin : public QDialog {
 public:
  struct Options {
    std::filesystem::path exchange_folder;
    std::function<bool(std::int64_t lparam)> post_to_owner;  // WM_BACKOFFICE to the back office
    std::chrono::milliseconds wait{2000};
    // Message box (title, text); by default a modal information box.
    std::function<void(const QString&, const QString&)> notice;
  };
  enum class Answer { kWaiting, kAccepted, kRefused };

  explicit Tlogin(Options options, QWidget* parent = nullptr);

  // The back office's answer is in DL.TXT (WM_LOGIN_ANSWER, handed on by the main window).
  void LoginAnswer();
  // "确定" and Enter in the password edit: one login try.
  void Bit_okClick();
  // "退出": the window closes (rejected); the main window goes back to the tray.
  void Bit_exitClick();
  Answer answer() const { return answer_; }

  QLineEdit* com_gh;
  QLineEdit* pass;
  THemiBtn* Bit_ok;
  THemiBtn* Bit_exit;
  THemiBtn* Bit_change;  // password change: hidden by the tray click

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  Options options_;
  Answer answer_ = Answer::kRefused;
  QEventLoop* waiting_ = nullptr;
  bool leaving_ = false;
};

}  // namespace termmanager
