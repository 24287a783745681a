/*
 * Asks for a user name and password and keeps them as GBK for the caller to read after the dialog
 * is accepted. Both ways out, accept and reject, empty the input fields, so no typed text is left
 * for the next showing. The stored pair changes only when accept passes its length check.
 */
#include "radiomanager/ui/logon_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shared/gbk.h"
#include "shared/qt_text.h"

namespace radiomanager {

CLogonDlg::CLogonDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("129");
  setWindowTitle(QString::fromUtf8("登陆"));
  auto* grid = new QGridLayout(this);
  user_edit_ = new QLineEdit(this);
  user_edit_->setObjectName("1000");
  password_edit_ = new QLineEdit(this);
  password_edit_->setObjectName("1001");
  password_edit_->setEchoMode(QLineEdit::Password);
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("1002");
  ok->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  cancel->setObjectName("1003");
  grid->addWidget(new QLabel(QString::fromUtf8("用户名"), this), 0, 0);
  grid->addWidget(user_edit_, 0, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("密码"), this), 1, 0);
  grid->addWidget(password_edit_, 1, 1);
  grid->addWidget(ok, 2, 0);
  grid->addWidget(cancel, 2, 1);
  connect(user_edit_, &QLineEdit::returnPressed, password_edit_, [this] { password_edit_->setFocus(); });
  connect(password_edit_, &QLineEdit::returnPressed, this, &CLogonDlg::accept);
  connect(ok, &QPushButton::clicked, this, &CLogonDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CLogonDlg::reject);
}

void CLogonDlg::accept() {
  // The text is taken before the fields are cleared. Lengths are then measured in GBK bytes, not
  // characters: two Chinese characters make 4 bytes and fit the user limit, three make 6 and do
  // not.
  const std::string user = shared::ToGbk(user_edit_->text());
  const std::string password = shared::ToGbk(password_edit_->text());
  user_edit_->clear();
  password_edit_->clear();
  // Returning without QDialog::accept keeps the dialog open and the previously stored pair intact.
  if (user.size() > 4 || password.size() > 8) return;
  user_ = user;
  password_ = password;
  QDialog::accept();
}

void CLogonDlg::reject() {
  user_edit_->clear();
  password_edit_->clear();
  QDialog::reject();
}

}  // namespace radiomanager
