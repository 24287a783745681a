// CLogonDlg ("登陆"): the manager login that guards the restored main window. Enter in the user field
// moves to the password; "确定" with fields too long empties both and stays.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace radiomanager {

class CLogonDlg : public QDialog {
 public:
  explicit CLogonDlg(QWidget* parent = nullptr);
  // GBK, as VY writes them into DL.TXT.
  std::string user() const { return user_; }
  std::string password() const { return password_; }

  void accept() override;
  void reject() override;

 private:
  QLineEdit* user_edit_ = nullptr;
  QLineEdit* password_edit_ = nullptr;
  std::string user_;
  std::string password_;
};

}  // namespace radiomanager
