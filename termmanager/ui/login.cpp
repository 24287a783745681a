/*
 * Shows a modal login box that writes a request to the exchange folder, signals the back office
 * and waits in a nested event loop for the verdict. Bit_okClick owns that loop and publishes it
 * through waiting_, which LoginAnswer and Bit_exitClick use to end the wait early. The outcome
 * travels in answer_, while leaving_ tells the waiting try that the user has given up.
 */
#include "termmanager/ui/login.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>

#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"
#include "termmanager/core/login_file.h"

namespace termmanager {

Tlogin::Tlogin(Options options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      options_(std::move(options)) {
  if (!options_.notice) {
    options_.notice = [this](const QString& title, const QString& text) {
      QMessageBox::information(this, title, text);
    };
  }
  setWindowTitle(QString::fromUtf8("请登录："));
  setFixedSize(270, 120);

  auto* label_operator = new QLabel(QString::fromUtf8("操作员："), this);
  label_operator->setGeometry(30, 20, 60, 22);
  com_gh = new QLineEdit(this);
  com_gh->setObjectName("com_gh");
  com_gh->setGeometry(95, 20, 140, 22);
  com_gh->setMaxLength(4);
  com_gh->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), com_gh));
  com_gh->setContextMenuPolicy(Qt::NoContextMenu);

  auto* label_password = new QLabel(QString::fromUtf8("密码："), this);
  label_password->setGeometry(30, 50, 60, 22);
  pass = new QLineEdit(this);
  pass->setObjectName("pass");
  pass->setGeometry(95, 50, 140, 22);
  pass->setMaxLength(8);
  pass->setEchoMode(QLineEdit::Password);

  Bit_ok = new THemiBtn(this);
  Bit_ok->setGeometry(70, 85, 75, 25);
  Bit_ok->SetCaption(QString::fromUtf8("确定"));
  // The zero timer lets the button's own click handling return before Bit_okClick enters its
  // nested loop.
  Bit_ok->OnClick = [this] { QTimer::singleShot(0, this, [this] { Bit_okClick(); }); };
  Bit_exit = new THemiBtn(this);
  Bit_exit->setGeometry(160, 85, 75, 25);
  Bit_exit->SetCaption(QString::fromUtf8("退出"));
  Bit_exit->OnClick = [this] { QTimer::singleShot(0, this, [this] { Bit_exitClick(); }); };
  Bit_change = new THemiBtn(this);
  Bit_change->setGeometry(160, 85, 75, 25);
  Bit_change->SetCaption(QString::fromUtf8("修改密码"));
  Bit_change->hide();

  // Enter moves on from the operator box and acts as OK in the password edit.
  connect(com_gh, &QLineEdit::returnPressed, this, [this] { pass->setFocus(); });
  // The enabled state doubles as a lock: Bit_ok is off while a try is waiting, so a second Enter
  // does nothing.
  connect(pass, &QLineEdit::returnPressed, this, [this] {
    if (Bit_ok->isEnabled()) Bit_okClick();
  });

  // On a 1920 x 1080 screen at the origin the centres are (959, 539) and (134, 59), which puts the
  // box at (825, 480).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());
}

void Tlogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
}

void Tlogin::keyPressEvent(QKeyEvent* event) {
  // Escape would close the dialog: only "退出" leaves it.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

// Ignoring the event does not block accept() or reject(), which still end the dialog.
void Tlogin::closeEvent(QCloseEvent* event) {
  event->ignore();  // Alt+F4 and the window manager's close are swallowed
}

// A non-null waiting_ means a try is already open further down the stack, and a second one would
// overwrite its request.
void Tlogin::Bit_okClick() {
  if (waiting_) return;
  leaving_ = false;
  Bit_ok->setEnabled(false);
  const std::string number = com_gh->text().toStdString();  // digits only
  const std::string password = shared::ToGbk(pass->text());
  WriteLoginRequest(options_.exchange_folder, number, password);  // a write failure ends as a refusal
  if (options_.post_to_owner) options_.post_to_owner(shared::BO_LOGIN);

  answer_ = Answer::kWaiting;
  QEventLoop loop;
  waiting_ = &loop;
  // The loop is the timer's context object, so a timer left over after an early answer dies with
  // the loop and cannot cut a later try short.
  QTimer::singleShot(options_.wait, &loop, &QEventLoop::quit);
  loop.exec();
  waiting_ = nullptr;
  Bit_ok->setEnabled(true);
  // Bit_exitClick has already rejected the dialog, so neither a verdict nor a message may follow.
  if (leaving_) return;

  if (answer_ == Answer::kAccepted) {
    accept();
    return;
  }
  // A timeout arrives here still as kWaiting and is treated like a refusal.
  answer_ = Answer::kRefused;
  options_.notice(QString::fromUtf8("提示"), QString::fromUtf8("密码错误!"));
}

// An answer that comes with no try open sets answer_ but accepts nothing; the next try resets it
// to kWaiting.
void Tlogin::LoginAnswer() {
  answer_ = ReadLoginAnswer(options_.exchange_folder) ? Answer::kAccepted : Answer::kRefused;
  if (waiting_) waiting_->quit();
}

void Tlogin::Bit_exitClick() {
  leaving_ = true;
  if (waiting_) waiting_->quit();
  reject();
}

}  // namespace termmanager
