/*
 * Shows the program's terminals as a flat list and lets the operator change the beacon interval.
 * Start rebuilds the rows from a snapshot of the terminal table, and UpdateRow later takes a fresh
 * snapshot and matches it to the list purely by position. A row index therefore has to mean the
 * same terminal in both. Apply goes to the radio SDK first and stores the interval in the settings
 * once the SDK has accepted it.
 */
#include "radiomanager/ui/dev_list_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "radiomanager/ui/message_box.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"

namespace radiomanager {

namespace {

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

CDevListDlg::CDevListDlg(VyProgram& program, QWidget* parent) : QWidget(parent), program_(program) {
  setObjectName("131");
  list_ = new QTreeWidget(this);
  list_->setObjectName("1008");
  list_->setHeaderLabels({U("设备编号"), U("服务员"), U("类型")});
  list_->setColumnWidth(0, 150);
  list_->setColumnWidth(1, 200);
  list_->setColumnWidth(2, 100);
  list_->setRootIsDecorated(false);
  auto* label = new QLabel(U("通信等待时间："), this);
  label->setObjectName("1065");
  interval_ = new QComboBox(this);
  interval_->setObjectName("1064");
  for (int value = 65; value <= 115; value += 10) interval_->addItem(QString::number(value));
  auto* apply = new QPushButton(U("确定"), this);
  apply->setObjectName("1066");
  connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
  auto* row = new QHBoxLayout();
  row->addWidget(label);
  row->addWidget(interval_);
  row->addWidget(apply);
  row->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  layout->addLayout(row);
}

void CDevListDlg::Start() {
  list_->clear();
  for (const TerminalEntry& entry : program_.terminals().Snapshot()) {
    auto* item = new QTreeWidgetItem(list_);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
    item->setText(0, shared::FromGbk(entry.number));
    item->setText(2, QString::fromStdString(TerminalTypeText(entry.type)));
  }
  // Selects an entry by its text. The list offers 65, 75, 85, 95, 105 and 115, so a stored value
  // such as 80 matches nothing and leaves the selection as it was.
  interval_->setCurrentText(QString::number(program_.settings().BeaconInterval()));
}

void CDevListDlg::UpdateRow(int row) {
  const auto entries = program_.terminals().Snapshot();
  QTreeWidgetItem* item = list_->topLevelItem(row);
  // The list and the new snapshot can differ in length, so the row is checked against both before
  // either is used.
  if (!item || row < 0 || row >= static_cast<int>(entries.size())) return;
  const TerminalEntry& entry = entries[static_cast<std::size_t>(row)];
  if (entry.name_known) item->setText(1, shared::FromGbk(entry.operator_name));
  // Replaces the type text that Start put in this column; the type returns when Start next
  // rebuilds the list.
  item->setText(2, entry.powered ? U("开机") : U("关机"));
}

void CDevListDlg::Apply() {
  const int value = interval_->currentText().toInt();
  // A missing SDK takes the same failure path as a refused value, and the stored interval stays
  // unchanged.
  if (program_.sdk() && program_.sdk()->SetBeaconIntervalTimes(value)) {
    program_.settings().SetBeaconInterval(value);
    ShowMessage(this, QMessageBox::Information, U("设置成功!"));
  } else {
    ShowMessage(this, QMessageBox::Critical, U("设置失败!请选择列表中的数据。。。"));
  }
}

}  // namespace radiomanager
