/*
 * Runs a link test on the ticked terminals of one station and shows the counts per terminal.
 * Position ties the data together: shown_[i], child i of the tree root and row i of the result
 * table are the same terminal. OnStart hands the ticked ones to the LinkTest along with their
 * rows, and its messages return through Poster and the queue to OnTestMessage. That either redraws
 * a row or ends the test. Start has to supply the context first, since the station, the terminals
 * and the test object come from it.
 */
#include "radiomanager/ui/test_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "radiomanager/ui/message_box.h"
#include "radiomanager/ui/terminal_tree.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"

namespace radiomanager {

namespace {

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QPushButton* MakeButton(QWidget* parent, int id, const char* text) {
  auto* b = new QPushButton(U(text), parent);
  b->setObjectName(QString::number(id));
  return b;
}

}  // namespace

CTestDlg::CTestDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("135");
  station_list_ = new QComboBox(this);
  station_list_->setObjectName("1078");
  // activated is raised by a user's choice, not by FillStationList refilling the list, so Start
  // calls FillTerminals itself.
  connect(station_list_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= static_cast<int>(context_.stations.size())) return;
    station_ = static_cast<std::uint8_t>(context_.stations[static_cast<std::size_t>(index)].id);
    FillTerminals();
  });
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("1014");
  tree_->setHeaderHidden(true);
  connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { TreeChanged(item); });
  all_ = new QCheckBox(U("全选"), this);
  all_->setObjectName("1015");
  // Sets just the root; the resulting itemChanged signal reaches TreeChanged, which carries the
  // tick down to the terminals.
  connect(all_, &QCheckBox::clicked, this, [this](bool on) {
    if (QTreeWidgetItem* root = tree_->topLevelItem(0))
      root->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  });
  count_ = new QLabel(QStringLiteral("0"), this);
  count_->setObjectName("1016");
  clear_ = MakeButton(this, 1017, "计数清零");
  save_ = MakeButton(this, 1018, "保存记录");  // offered, does nothing
  start_ = MakeButton(this, 1019, "开始测试");
  stop_ = MakeButton(this, 1020, "停止测试");
  total_ = new QLineEdit(QString::number(kDefaultTestTotal), this);
  total_->setObjectName("1037");
  losses_ = new QLineEdit(QString::number(kDefaultLossLimit), this);
  losses_->setObjectName("1038");
  results_ = new QTableWidget(0, 7, this);
  results_->setObjectName("1023");
  results_->setHorizontalHeaderLabels({U("设备编号"), U("发送序号"), U("发送总包数"), U("接受序号"),
                                       U("接受总包数"), U("丢包数"), U("丢包率")});
  for (int c = 0; c < 7; ++c) results_->setColumnWidth(c, c >= 5 ? 60 : 80);
  results_->verticalHeader()->hide();
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  connect(start_, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(stop_, &QPushButton::clicked, this, [this] { EndTest(); });
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (!context_.test) return;
    // ClearCounts yields record indexes, which need not equal table rows, so the row is looked up
    // in each record.
    for (int index : context_.test->ClearCounts()) {
      DrawRow(static_cast<std::size_t>(index), context_.test->Record(static_cast<std::size_t>(index)).row);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{tree_, station_list_, all_}) w->setEnabled(true);
  });

  auto* left = new QVBoxLayout();
  auto* station_row = new QHBoxLayout();
  station_row->addWidget(new QLabel(U("选择串口"), this));
  station_row->addWidget(station_list_);
  left->addLayout(station_row);
  left->addWidget(tree_, 1);
  auto* count_row = new QHBoxLayout();
  count_row->addWidget(all_);
  count_row->addWidget(count_);
  left->addLayout(count_row);
  auto* settings = new QHBoxLayout();
  settings->addWidget(new QLabel(U("测试总数"), this));
  settings->addWidget(total_);
  settings->addWidget(new QLabel(U("丢包数"), this));
  settings->addWidget(losses_);
  auto* buttons = new QHBoxLayout();
  for (QPushButton* b : {clear_, save_, start_, stop_}) buttons->addWidget(b);
  auto* right = new QVBoxLayout();
  right->addWidget(results_, 1);
  right->addLayout(settings);
  right->addLayout(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right, 3);
  SetControls(false);
}

// The message values are copied into a queued call instead of being handled in the caller's
// context. The closures hold a plain pointer to the page, so the page must outlive the use of this
// function.
LinkTest::Post CTestDlg::Poster() {
  return [this](std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
    queue_.Post([this, message, wparam, lparam] { OnTestMessage(message, wparam, lparam); });
  };
}

void CTestDlg::Start(TestPageContext context) {
  context_ = std::move(context);
  station_ = FillStationList(station_list_, context_.stations);
  FillTerminals();
  SetControls(false);
}

// Rebuilds the tree and the table from one list so that their indexes agree. Creating and ticking
// items raises itemChanged, so tree_busy_ mutes TreeChanged meanwhile and the count is refreshed
// once at the end.
void CTestDlg::FillTerminals() {
  shown_ = TerminalsAt(context_.terminals, station_);
  tree_busy_ = true;
  FillTerminalTree(tree_, shown_);
  results_->setRowCount(static_cast<int>(shown_.size()));
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const QString number = shared::FromGbk(shown_[i].number);
    results_->setItem(static_cast<int>(i), 0, new QTableWidgetItem(number));
    // DrawRow writes through results_->item() without a null check, so the empty cells have to
    // exist beforehand.
    for (int c = 1; c < 7; ++c) results_->setItem(static_cast<int>(i), c, new QTableWidgetItem());
  }
  tree_busy_ = false;
  UpdateCount();
}

// FollowTreeTick changes further ticks and so re-enters this handler. Ticking the root above three
// unticked terminals raises three nested signals, which tree_busy_ discards; the count is then
// taken once, from the final state.
void CTestDlg::TreeChanged(QTreeWidgetItem* item) {
  if (tree_busy_ || !item) return;
  tree_busy_ = true;
  FollowTreeTick(tree_, item);
  tree_busy_ = false;
  UpdateCount();
}

void CTestDlg::UpdateCount() {
  int ticked = 0;
  if (QTreeWidgetItem* root = tree_->topLevelItem(0)) {
    // Counts the children alone, so the root's own tick does not add one.
    for (int i = 0; i < root->childCount(); ++i) ticked += root->child(i)->checkState(0) == Qt::Checked;
  }
  count_->setText(QString::number(ticked));
}

void CTestDlg::SetControls(bool testing) {
  for (QWidget* w : std::initializer_list<QWidget*>{tree_, station_list_, all_, start_})
    w->setEnabled(!testing);
  stop_->setEnabled(testing);
}

void CTestDlg::OnStart() {
  std::vector<TestTerminal> chosen;
  QTreeWidgetItem* root = tree_->topLevelItem(0);
  for (int i = 0; root && i < root->childCount() && i < static_cast<int>(shown_.size()); ++i) {
    if (root->child(i)->checkState(0) != Qt::Checked) continue;
    // The row travels with the terminal id because unticked terminals leave gaps. With the first
    // and third ticked, chosen has two entries carrying rows 0 and 2.
    chosen.push_back({static_cast<std::uint8_t>(shown_[static_cast<std::size_t>(i)].id), i});
  }
  if (chosen.empty()) {
    ShowMessage(this, QMessageBox::Information, U("请选择设备！"), U("提示"));
    return;
  }
  if (!context_.test) return;
  // toInt gives 0 for text that is not a number, and that 0 is passed on to Begin.
  const int total = total_->text().toInt();
  const int losses = losses_->text().toInt();
  SetControls(true);
  context_.test->Begin(station_, chosen, total, losses);
}

// Reached from the stop button and from the test's own end message. The controls are released
// first, even when there is no test object; the test is stopped at once and restored after a
// pause.
void CTestDlg::EndTest() {
  SetControls(false);
  if (!context_.test) return;
  context_.test->StopTest();
  QPointer<CTestDlg> page(this);
  QTimer::singleShot(static_cast<int>(kTestRestorePause.count()), this, [page] {
    // The page may have gone, or Start may have replaced the context, during the pause, so both
    // are checked again when the timer fires.
    if (page && page->context_.test) page->context_.test->Restore();
  });
}

void CTestDlg::DrawRow(std::size_t record, int row) {
  // A queued message can arrive after the table was refilled with fewer rows, so the row is
  // checked against the current table.
  if (!context_.test || row < 0 || row >= results_->rowCount()) return;
  const TestRecord r = context_.test->Record(record);
  const QString cells[] = {QString::number(r.sent_number),   QString::number(r.sent_total),
                           QString::number(r.echoed_number), QString::number(r.received_total),
                           QString::number(r.losses),        QString::fromStdString(LossRate(r))};
  // Column 0 holds the terminal number and is left alone; value c goes to column c + 1, so the
  // loss rate, value 5, lands in column 6.
  for (int c = 0; c < 6; ++c) results_->item(row, c + 1)->setText(cells[c]);
}

void CTestDlg::OnTestMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
  // For a row message, wparam is the record index and lparam the table row.
  if (message == kLinkTestRow) DrawRow(static_cast<std::size_t>(wparam), static_cast<int>(lparam));
  if (message == kLinkTestEnded) EndTest();
}

}  // namespace radiomanager
