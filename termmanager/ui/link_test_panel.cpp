/*
 * Drives the link test's grid and buttons: it asks the manager to start or stop a test, adds up
 * the results per terminal and writes them to a report. The data is kept in rows_ and the table
 * only mirrors it, so each change to an entry is followed by ShowRow for that index. FillGrid has
 * to run before results arrive, because ShowResult looks terminals up in rows_. The owner may
 * leave ticked, port and port_box_enabled unset; notice and today receive defaults in the
 * constructor.
 */
#include "termmanager/ui/link_test_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include "shared/local_time.h"

namespace termmanager {
namespace {

constexpr int kHeaderRows = 2;

QTableWidgetItem* Centred(const char* text) {
  auto* item = new QTableWidgetItem(QString::fromUtf8(text));
  item->setTextAlignment(Qt::AlignCenter);
  // Enabled alone leaves a heading cell neither selectable nor editable.
  item->setFlags(Qt::ItemIsEnabled);
  return item;
}

}  // namespace

LinkTestPanel::LinkTestPanel(TerminalManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
  notice = [this](const std::string& title, const std::string& text) {
    QMessageBox::information(this, QString::fromStdString(title), QString::fromStdString(text));
  };
  today = [] { return shared::FormatLocalTime("%Y-%m-%d"); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sgCs = new QTableWidget(kHeaderRows, 8, this);
  sgCs->horizontalHeader()->hide();
  sgCs->verticalHeader()->hide();
  sgCs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgCs->setSelectionMode(QAbstractItemView::NoSelection);
  const char* top[] = {"机号", "已发送", "", "", "已接收", "", "", ""};
  const char* second[] = {"", "总数", "错误", "误码率", "总数", "错误", "超时", "误码率"};
  for (int c = 0; c < 8; ++c) {
    sgCs->setItem(0, c, Centred(top[c]));
    sgCs->setItem(1, c, Centred(second[c]));
    sgCs->setColumnWidth(c, c == 0 ? 60 : 62);
  }
  // Cell (0, 0) covers both heading rows, (0, 1) spans columns 1 to 3 and (0, 4) columns 4 to 7.
  // The empty strings in the two arrays belong to the covered cells.
  sgCs->setSpan(0, 0, 2, 1);
  sgCs->setSpan(0, 1, 1, 3);
  sgCs->setSpan(0, 4, 1, 4);
  layout->addWidget(sgCs);

  auto* buttons = new QHBoxLayout;
  sbStartTest =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), QString::fromUtf8("开始测试"), this);
  sbStartTest->setProperty("tag", 0);
  Sb_clear = new QPushButton(QString::fromUtf8("计数清零"), this);
  Sb_Save = new QPushButton(QString::fromUtf8("保存记录"), this);
  Edt_time = new QLineEdit(this);
  Edt_time->setMaxLength(5);
  Edt_time->setFixedWidth(60);
  // Five digits at most keep the value within 0 to 99999; the lower limit is checked by
  // EditInterval, and empty text gets through to it as well.
  Edt_time->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), Edt_time));
  Edt_time->setContextMenuPolicy(Qt::NoContextMenu);
  buttons->addWidget(sbStartTest);
  buttons->addWidget(Sb_clear);
  buttons->addWidget(Sb_Save);
  buttons->addStretch();
  buttons->addWidget(new QLabel(QString::fromUtf8("等待时间："), this));
  buttons->addWidget(Edt_time);
  buttons->addWidget(new QLabel(QString::fromUtf8("毫秒"), this));
  layout->addLayout(buttons);

  connect(sbStartTest, &QPushButton::clicked, this, [this] { StartTestClick(); });
  connect(Sb_clear, &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(Sb_Save, &QPushButton::clicked, this, [this] { SaveClick(); });
  connect(Edt_time, &QLineEdit::editingFinished, this, [this] { IntervalExit(); });
}

// Starts over with fresh counts. Entry i of rows_ sits in table row kHeaderRows + i, so the third
// terminal (i = 2) is in table row 4. The row count is set first because setItem needs the row to
// exist.
void LinkTestPanel::FillGrid(const std::vector<std::string>& numbers) {
  rows_.clear();
  sgCs->setRowCount(kHeaderRows + static_cast<int>(numbers.size()));
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    rows_.push_back({numbers[i], {}});
    ShowRow(static_cast<int>(i));
  }
}

void LinkTestPanel::ShowRow(int row) {
  const TestReportRow& r = rows_[static_cast<std::size_t>(row)];
  // Cells() must give at least seven texts in the order of the second heading row; with the number
  // in front they fill the eight columns.
  std::vector<std::string> cells = r.counts.Cells();
  cells.insert(cells.begin(), r.number);
  // Data rows alternate between the two row colours of the download grid.
  const QColor colour = row % 2 == 0 ? QColor(252, 237, 226) : QColor(244, 253, 232);
  for (int c = 0; c < 8; ++c) {
    auto* item = new QTableWidgetItem(QString::fromStdString(cells[static_cast<std::size_t>(c)]));
    item->setTextAlignment(Qt::AlignCenter);
    item->setBackground(colour);
    // The table owns its items and deletes the one it replaces, so a row can be redrawn any number
    // of times.
    sgCs->setItem(kHeaderRows + row, c, item);
  }
}

void LinkTestPanel::ShowSetting() {
  Edt_time->setText(QString::number(manager_.IntervalSetting()));
}

// The first row with this number takes the result; a number that is not in the grid is dropped.
void LinkTestPanel::ShowResult(const std::string& number, int code) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].number != number) continue;
    rows_[i].counts.Apply(code);
    ShowRow(static_cast<int>(i));
    return;
  }
}

bool LinkTestPanel::IntervalExit() {
  switch (manager_.EditInterval(Edt_time->text().toStdString())) {
    case IntervalEdit::kEmpty:
      Edt_time->setFocus();
      return false;
    case IntervalEdit::kBelowMinimum:
      notice("提示!", "等待时间必须大于30毫秒");
      Edt_time->selectAll();
      return false;
    case IntervalEdit::kSame:
    case IntervalEdit::kStored:
      return true;
  }
  return true;
}

// The tag, icon and caption change together. Clearing and saving are locked during a test so that
// the counts stay still while they are used.
void LinkTestPanel::SetRunning(bool running) {
  sbStartTest->setProperty("tag", running ? 1 : 0);
  sbStartTest->setIcon(style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
  sbStartTest->setText(QString::fromUtf8(running ? "停止测试" : "开始测试"));
  Sb_clear->setEnabled(!running);
  Sb_Save->setEnabled(!running);
  if (port_box_enabled) port_box_enabled(!running);
}

void LinkTestPanel::StartTestClick() {
  if (manager_.DownloadRunning()) {
    notice("系统提示!", "请先停止下载");
    return;
  }
  IntervalExit();  // a changed interval applies to this test
  const bool running = manager_.TestRunning();
  // One call serves for both start and stop. While a test runs the list is passed empty, and the
  // returned value, not the flag read before, decides how the buttons look.
  switch (manager_.StartOrStopTest(port ? port() : "",
                                   running || !ticked ? std::vector<std::string>{} : ticked())) {
    case TerminalManager::TestStart::kDownloadRunning:
      notice("系统提示!", "请先停止下载");
      break;
    case TerminalManager::TestStart::kNoTerminals:
      notice("系统提示!", "请选中要测试的点菜机!");
      break;
    case TerminalManager::TestStart::kStarted:
      SetRunning(true);
      break;
    case TerminalManager::TestStart::kStopped:
      SetRunning(false);
      break;
  }
}

void LinkTestPanel::ClearClick() {
  if (manager_.TestRunning()) {
    notice("提示", "请先停止测试");
    return;
  }
  // Both buttons stay off until SetRunning(false) enables them at the end of the next test.
  Sb_Save->setEnabled(false);
  Sb_clear->setEnabled(false);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].counts = {};
    ShowRow(static_cast<int>(i));
  }
}

std::filesystem::path LinkTestPanel::SaveClick() {
  const std::filesystem::path file = SaveTestReport(manager_.LogFile().parent_path(), today(), rows_);
  // Reached only when the report was written; if the writer throws, the button stays enabled for
  // another try.
  Sb_Save->setEnabled(false);
  return file;
}

}  // namespace termmanager
