/*
 * Builds the settings form in code, fills it from the values stored for the program folder, and
 * hands them back when the user saves. Text crosses the boundary in both directions through the
 * GBK converters, so the core sees byte strings and the widgets see QString. Nothing typed reaches
 * storage until Save runs; leaving by cb_2 drops the edits.
 */
#include "wanreport/ui/w_set.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "shared/qt_text.h"
#include "wanreport/core/wendaro_settings.h"

namespace wanreport {

w_set::w_set(std::filesystem::path program_folder, std::filesystem::path executable, QWidget* parent)
    : QDialog(parent), program_folder_(std::move(program_folder)), executable_(std::move(executable)) {
  setWindowTitle(QString::fromUtf8("设置"));
  setModal(true);

  st_5 = new QLabel(QString::fromUtf8("分钟"), this);
  cb_2 = new QPushButton(QString::fromUtf8("取消"), this);
  cb_1 = new QPushButton(QString::fromUtf8("保存"), this);
  em_1 = new QLineEdit(this);
  // Accepts an optional minus and at most five digits: "-12345" passes and a sixth digit is
  // refused. Empty text and a lone "-" also match, so Save can pass either on.
  em_1->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,5}")), em_1));
  st_4 = new QLabel(QString::fromUtf8("更新间隔:"), this);
  cbx_1 = new QCheckBox(QString::fromUtf8("开机自动运行"), this);
  sle_2 = new QLineEdit(this);
  sle_2->setEchoMode(QLineEdit::Password);
  st_3 = new QLabel(QString::fromUtf8("服务密码:"), this);
  sle_1 = new QLineEdit(this);
  st_2 = new QLabel(QString::fromUtf8("软件加密狗:"), this);
  st_1 = new QLabel(QString::fromUtf8("外网地址上报设置"), this);
  gb_1 = new QGroupBox(this);

  QFont heading = st_1->font();
  heading.setBold(true);
  st_1->setFont(heading);

  // Only row 2 has a unit label in the third column, so the other inputs span two columns to line
  // up with it.
  auto* fields = new QGridLayout(gb_1);
  fields->addWidget(st_2, 0, 0);
  fields->addWidget(sle_1, 0, 1, 1, 2);
  fields->addWidget(st_3, 1, 0);
  fields->addWidget(sle_2, 1, 1, 1, 2);
  fields->addWidget(st_4, 2, 0);
  fields->addWidget(em_1, 2, 1);
  fields->addWidget(st_5, 2, 2);
  fields->addWidget(cbx_1, 3, 0, 1, 3);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cb_1);
  buttons->addWidget(cb_2);

  // rr_1: the rounded frame around the whole form.
  auto* rr_1 = new QFrame(this);
  // The style sheet's #rr_1 selector matches this name; without it the border would not be drawn.
  rr_1->setObjectName(QStringLiteral("rr_1"));
  rr_1->setStyleSheet(QStringLiteral("#rr_1 { border: 1px solid #8aa4c8; border-radius: 8px; }"));
  auto* inner = new QVBoxLayout(rr_1);
  inner->addWidget(st_1);
  inner->addWidget(gb_1);
  inner->addLayout(buttons);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(rr_1);

  const SetFormValues values = OpenSetForm(program_folder_);
  cbx_1->setChecked(values.autostart);
  sle_1->setText(shared::FromGbk(values.softdog));
  sle_2->setText(shared::FromGbk(values.password));
  em_1->setText(shared::FromGbk(values.autotime));

  // Enter in a text field clicks cb_1, so it saves.
  cb_1->setDefault(true);
  connect(cb_1, &QPushButton::clicked, this, [this] { Save(); });
  connect(cb_2, &QPushButton::clicked, this, [this] { done(0); });
}

void w_set::Save() {
  SetFormValues values;
  values.autostart = cbx_1->isChecked();
  values.softdog = shared::ToGbk(sle_1->text());
  values.password = shared::ToGbk(sle_2->text());
  values.autotime = shared::ToGbk(em_1->text());
  const SaveResult result = SaveSetForm(program_folder_, values, executable_);
  // A password that could not be stored only brings a warning; the dialog still closes with 1.
  if (!result.password_saved) {
    QMessageBox::warning(this, QString::fromUtf8("提示"),
                         QString::fromUtf8("服务密码无法加密保存，已保留原来的密码。"));
  }
  done(1);
}

}  // namespace wanreport
