/*
 * Builds the manager's main window with its monitor, link test and download pages, and moves it
 * between screen, tray and login. User actions go straight to the manager; its reports come back
 * through callbacks such as DownloadRow and MonitorChanged, which wrap their widget work in Post.
 * The terminal trees are filled when their page is first opened, and the grids are then built from
 * the trees, so that order has to be kept. The pointer login_ marks an open login and ending_ a
 * program on its way out; the tray, close and quit paths all depend on these two.
 */
#include "termmanager/ui/main_frm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "shared/back_office.h"
#include "shared/desktop/program_icon.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"
#include "termmanager/ui/link_test_panel.h"
#include "termmanager/ui/login.h"

namespace termmanager {
namespace {

constexpr int kMemoLimit = 700;

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

}  // namespace

// The caller keeps ownership here and the manager must outlive the window; the other public
// constructor creates one that the window owns.
TMainFrm::TMainFrm(TerminalManager& manager) : TMainFrm(&manager, nullptr) {}

TMainFrm::TMainFrm(ManagerOptions options)
    : TMainFrm(nullptr, std::make_unique<TerminalManager>(std::move(options))) {}

// Since manager_ is read from owned_manager_, the class has to declare owned_manager_ first:
// members are initialised in declaration order, whatever the order written here.
TMainFrm::TMainFrm(TerminalManager* manager, std::unique_ptr<TerminalManager> owned)
    : owned_manager_(std::move(owned)), manager_(manager ? manager : owned_manager_.get()) {
  manager_->ConnectWindow(*this, queue_.queue());

  setWindowTitle(kMainTitle);
  setWindowIcon(shared::desktop::ProgramIcon(manager_->profile().program));
  parking_ = new shared::desktop::WindowParking(*this);
  // Bringing the window back by way of the parking helper leads to the login, the same as a click
  // on the tray icon.
  parking_->SetOnRestore([this] { TrayClick(); });
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  setFixedSize(631, 462);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* top = new QHBoxLayout;
  top->addStretch();
  SB_Login = new QPushButton("隐藏", central);
  SB_Login->setToolTip("最小化到托盘");
  SB_Exit = new QPushButton("退出", central);
  SB_Exit->hide();
  top->addWidget(SB_Login);
  top->addWidget(SB_Exit);
  layout->addLayout(top);
  pages_ = new QTabWidget(central);
  // Page tags follow their index before the message and settings pages were taken out.
  pages_->addTab(BuildMonitorPage(), "实时监控");
  pages_->addTab(BuildTestPage(), "通讯测试");
  pages_->addTab(BuildDownloadPage(), "数据下传");
  layout->addWidget(pages_);
  setCentralWidget(central);
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setFixedWidth(i == 0 ? 170 : i == 1 ? 460 : 50);
    statusBar()->addWidget(panels_[i]);
  }
  connect(SB_Login, &QPushButton::clicked, this, [this] { MinimizeToTray(); });
  // The numbers are the order of the addTab calls above: 1 is the test page, 2 the download page.
  // Each built flag also arms the port box handler of its page, which does nothing before the
  // first fill.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 1 && !test_built_) {
      test_built_ = true;
      FillTerminalTree(Com_Test, tvTest, test_count_, test_all_);
      FillTestGrid();
      test_panel_->ShowSetting();
    }
    if (index == 2 && !down_built_) {
      down_built_ = true;
      FillTerminalTree(Com_Down, tvDown, down_count_, down_all_);
      FillTerminalGrid(tvDown, sgSendCpSys);
    }
  });
}

TMainFrm::~TMainFrm() {
  // EndProgram calls End as well, so End has to bear being called twice.
  manager_->End();
}

std::string TMainFrm::status_text(int panel) const {
  return panels_[panel]->text().toStdString();
}

QWidget* TMainFrm::BuildMonitorPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  monitor_stack_ = new QStackedWidget(page);
  ListView = new QListWidget(page);
  ListView->setToolTip("单击右键选择——查看方式或串口");
  ListView->setContextMenuPolicy(Qt::CustomContextMenu);
  DetailView = new QTreeWidget(page);
  DetailView->setHeaderLabels({"点菜机号", "服务员", "状态"});
  DetailView->setColumnWidth(0, 100);
  DetailView->setColumnWidth(1, 242);
  DetailView->setColumnWidth(2, 50);
  DetailView->setRootIsDecorated(false);
  DetailView->setContextMenuPolicy(Qt::CustomContextMenu);
  Memo_rx = new QPlainTextEdit(page);
  Memo_rx->setReadOnly(true);
  monitor_stack_->addWidget(ListView);
  monitor_stack_->addWidget(DetailView);
  monitor_stack_->addWidget(Memo_rx);
  layout->addWidget(monitor_stack_);
  sbListState = new QPushButton("详细信息", page);
  sbListState->setProperty("tag", 0);
  layout->addWidget(sbListState, 0, Qt::AlignRight);
  connect(sbListState, &QPushButton::clicked, this, [this] { ListStateClick(); });

  pmListView = new QMenu(this);
  // The position in this list is the mode number given to SetViewMode and the index into
  // view_actions_, so the three must keep the same order.
  const char* views[] = {"大图标(&G)", "小图标(&M)", "列表(&L)", "详细信息(&D)"};
  for (int i = 0; i < 4; ++i) {
    QAction* action = pmListView->addAction(views[i]);
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, i] { SetViewMode(i); });
    view_actions_.push_back(action);
  }
  pmListView->addSeparator();
  port_menu_ = pmListView->addMenu("查看串口(&C)");
  auto popup = [this](const QPoint&) { pmListView->popup(QCursor::pos()); };
  connect(ListView, &QWidget::customContextMenuRequested, this, popup);
  connect(DetailView, &QWidget::customContextMenuRequested, this, popup);
  return page;
}

QWidget* TMainFrm::BuildTestPage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  Com_Test = new QComboBox(page);
  tvTest = new QTreeWidget(page);
  tvTest->setHeaderHidden(true);
  test_all_ = new QCheckBox("全选", page);
  test_count_ = new QLabel("0", page);
  layout->addWidget(Com_Test, 0, 0);
  layout->addWidget(test_all_, 0, 1);
  layout->addWidget(test_count_, 0, 2);
  layout->addWidget(tvTest, 1, 0, 1, 3);
  test_panel_ = new LinkTestPanel(*manager_, page);
  layout->addWidget(test_panel_, 2, 0, 1, 3);
  layout->setRowStretch(1, 1);
  layout->setRowStretch(2, 2);
  // Reads the tree at the moment of the call. Before the page is first opened the tree has no
  // root, and the result is an empty list.
  test_panel_->ticked = [this] {
    std::vector<std::string> numbers;
    QTreeWidgetItem* root = tvTest->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
      if (root->child(i)->checkState(0) == Qt::Checked)
        numbers.push_back(root->child(i)->text(0).toStdString());
    return numbers;
  };
  test_panel_->port = [this] { return Com_Test->currentText().toStdString(); };
  test_panel_->port_box_enabled = [this](bool on) { Com_Test->setEnabled(on); };
  test_panel_->notice = [this](const std::string& title, const std::string& text) { ShowBox(title, text); };
  // Another port means other terminals: the tree is rebuilt first and the grid from it, which also
  // resets the counts.
  connect(Com_Test, &QComboBox::currentTextChanged, this, [this] {
    if (!test_built_) return;
    FillTerminalTree(Com_Test, tvTest, test_count_, test_all_);
    FillTestGrid();
  });
  // Uses clicked, which setChecked does not emit, so the reset of this box in FillTerminalTree
  // does not run through the tree again.
  connect(test_all_, &QCheckBox::clicked, this, [this](bool on) {
    QTreeWidgetItem* root = tvTest->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
      root->child(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    RecountTicked(tvTest, test_count_);
  });
  connect(tvTest, &QTreeWidget::itemChanged, this, [this] { RecountTicked(tvTest, test_count_); });
  return page;
}

QWidget* TMainFrm::BuildDownloadPage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  Com_Down = new QComboBox(page);
  tvDown = new QTreeWidget(page);
  tvDown->setHeaderHidden(true);
  down_all_ = new QCheckBox("全选", page);
  down_count_ = new QLabel("0", page);
  auto* boxes = new QGridLayout;
  int at = 0;
  // Tables with a tag of 500 or less get no box and so can never be in the ticked set. The boxes
  // fill two columns row by row: the third one, at = 2, lands in row 1, column 0.
  for (const DownloadTable& table : manager_->profile().tables) {
    if (table.tag <= 500) continue;
    auto* box = new QCheckBox(Q(std::string(table.caption)), page);
    box->setChecked(table.ticked);
    table_boxes_[table.tag] = box;
    boxes->addWidget(box, at / 2, at % 2);
    ++at;
    if (table.alone) {  // cbNewCPClick
      // Ticking this box clears all others and unticking it ticks all others. The loop reads
      // table_boxes_ at click time, so boxes added later are covered, and setChecked emits no
      // clicked that would bounce back.
      connect(box, &QCheckBox::clicked, this, [this, tag = table.tag](bool on) {
        for (const auto& [other, other_box] : table_boxes_)
          if (other != tag) other_box->setChecked(!on);
      });
    }
  }
  bbtnXc = new QPushButton("开始\n下传", page);
  // Tag 0 means idle and 1 a running download; BbtnXcClick sets it and DownloadFinished resets it.
  bbtnXc->setProperty("tag", 0);
  sgSendCpSys = new QTableWidget(0, 2, page);
  sgSendCpSys->setHorizontalHeaderLabels({"机 号", "下 传 情 况"});
  sgSendCpSys->verticalHeader()->hide();
  sgSendCpSys->horizontalHeader()->setStretchLastSection(true);
  sgSendCpSys->setColumnWidth(0, 50);
  sgSendCpSys->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(Com_Down, 0, 0);
  layout->addWidget(down_all_, 0, 1);
  layout->addWidget(down_count_, 0, 2);
  layout->addWidget(tvDown, 1, 0, 2, 1);
  layout->addLayout(boxes, 1, 1, 1, 2);
  layout->addWidget(bbtnXc, 2, 1, 1, 2);
  layout->addWidget(sgSendCpSys, 0, 3, 3, 1);
  layout->setColumnStretch(3, 2);
  connect(Com_Down, &QComboBox::currentTextChanged, this, [this] {
    if (!down_built_) return;
    FillTerminalTree(Com_Down, tvDown, down_count_, down_all_);
    FillTerminalGrid(tvDown, sgSendCpSys);
  });
  connect(down_all_, &QCheckBox::clicked, this, [this](bool on) {
    QTreeWidgetItem* root = tvDown->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
      root->child(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    RecountTicked(tvDown, down_count_);
  });
  connect(tvDown, &QTreeWidget::itemChanged, this, [this] { RecountTicked(tvDown, down_count_); });
  connect(bbtnXc, &QPushButton::clicked, this, [this] { BbtnXcClick(); });
  return page;
}

// Meant to run once, since each call appends the ports to the menu again. The manager starts
// first, then its port names are read; its Resume comes last, when the menu and the first view are
// in place.
void TMainFrm::StartUp() {
  SB_Exit->hide();
  manager_->StartUp();
  const std::vector<std::string> ports = manager_->worker().PortNames();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    QAction* action = port_menu_->addAction(Q(shared::GbkToUtf8(shared::GbkUpper(ports[i]))));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, i] { PortMenuClick(static_cast<int>(i)); });
    port_actions_.push_back(action);
  }
  if (!port_actions_.empty()) PortMenuClick(0);
  SetViewMode(0);
  pages_->setCurrentIndex(0);
  manager_->Resume();
}

void TMainFrm::ShowTrayIcon() {
  if (parking_->ToTray()) {
    if (!tray_) {
      tray_ = new QSystemTrayIcon(windowIcon(), this);
      // Trigger is the plain click; other kinds of activation are left alone.
      connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) TrayClick();
      });
      // Must follow the assignment of tray_, because UpdateTrayTip does nothing while it is null.
      UpdateTrayTip();
    }
    tray_->show();
  }
  // The window is out of sight from now: hidden behind the icon, or minimised where no tray host is.
  parking_->Park();
}

void TMainFrm::MinimizeToTray() {
  ShowTrayIcon();
}

// Counts over all ports, not just the one being monitored: two ports with three terminals each,
// four of them logged in, give "4 / 6". The download and test lines are added only while those
// run.
QString TMainFrm::tray_tip() const {
  // The title (at most 63 bytes), then how many terminals are on and what the worker does.
  QString tip = QString::fromStdString(std::string(shared::GbkPrefix(kMainTitle, 63)));
  int on = 0;
  int all = 0;
  const std::vector<std::string> ports = manager_->worker().PortNames();
  for (std::size_t p = 0; p < ports.size(); ++p) {
    for (const MonitorRow& row : manager_->worker().MonitorRows(p)) {
      ++all;
      on += row.logged_in ? 1 : 0;
    }
  }
  tip += QString::fromUtf8("\n点菜机开机：%1 / %2").arg(on).arg(all);
  if (manager_->DownloadRunning()) tip += QString::fromUtf8("\n正在下传数据");
  if (manager_->worker().State() == WorkerState::kLinkTest) tip += QString::fromUtf8("\n正在测试");
  return tip;
}

void TMainFrm::UpdateTrayTip() {
  if (tray_) tray_->setToolTip(tray_tip());
}

// Copies the numbers out of the tree, so FillTerminalTree has to come first.
void TMainFrm::FillTestGrid() {
  std::vector<std::string> numbers;
  QTreeWidgetItem* root = tvTest->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i)
    numbers.push_back(root->child(i)->text(0).toStdString());
  test_panel_->FillGrid(numbers);
}

// The closure captures its arguments by value, as in the other callbacks here, because the
// caller's references may be gone when it runs.
void TMainFrm::TestResult(const std::string& number, int code) {
  Post([this, number, code] { test_panel_->ShowResult(number, code); });
}

// Shows the window and holds it behind a modal login. The dialog lives on this stack frame and
// login_ points to it only during exec(), so queued closures must test login_ again before use.
// Anything but an accepted login sends the window back to the tray.
void TMainFrm::TrayClick() {
  if (login_ || ending_) return;  // the login is open already, or the program is ending
  Tlogin::Options options;
  options.exchange_folder = manager_->exchange_folder();
  options.post_to_owner = [this](std::int64_t lparam) {
    return platform::PostMessage(manager_->Owner(), shared::WM_BACKOFFICE, 0, lparam);
  };
  options.wait = login_wait_;
  // Notes the text in notices_ before the box blocks, and makes the login the parent so that the
  // box stands in front of it.
  options.notice = [this](const QString& title, const QString& text) {
    notices_.push_back(text.toStdString());
    QMessageBox::information(login_, title, text);
  };
  Tlogin login(options, this);
  login.Bit_change->hide();
  // Moves the button from x = 70 to 35. The exit button ends at 160 + 75 = 235 in a box 270 wide,
  // so both sides now have a margin of 35.
  login.Bit_ok->move(login.Bit_ok->pos() - QPoint(35, 0));
  ShowFromTray();
  login_ = &login;
  if (on_login_open)
    Post([this] {
      // Runs inside the login's own event loop, by which time the dialog may have closed or the
      // hook been taken away.
      if (login_ && on_login_open) on_login_open(*login_);
    });
  const int result = login.exec();
  login_ = nullptr;
  if (ending_) {
    // The end came while the login's own loop ran; the main loop must still see it.
    Post([] { QCoreApplication::quit(); });
    return;
  }
  if (result != QDialog::Accepted) MinimizeToTray();
}

void TMainFrm::ShowFromTray() {
  shown_once_ = true;
  parking_->Unpark();
  if (tray_) tray_->hide();
}

void TMainFrm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
    if (parking_->ToTray()) {
      // Without the minimised flag the window comes back at its normal size later. The change
      // event this raises fails the test above, so it does not loop.
      setWindowState(windowState() & ~Qt::WindowMinimized);
      Post([this] { MinimizeToTray(); });
    } else if (!parking_->parked()) {
      parking_->Park();  // minimised by the user: back from the task bar only through the login
    }
  }
  QMainWindow::changeEvent(event);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
  // The window has no close button; only a close request from outside ends the program.
  if (!ending_) {
    // Until EndProgram has set ending_, a close request ends in the tray.
    event->ignore();
    MinimizeToTray();
    return;
  }
  event->accept();
}

// The manager interprets the message and acts on it; the window only handles the two results that
// concern its own display.
void TMainFrm::WMBackOffice(std::uint64_t wparam, std::int64_t lparam) {
  switch (manager_->OnBackOffice(wparam, lparam)) {
    case TerminalManager::Dispatch::kShow:
      ShowRequested();
      break;
    case TerminalManager::Dispatch::kLoginAnswer:
      LoginAnswered();
      break;
    case TerminalManager::Dispatch::kShortMessage:  // queued by the manager
    case TerminalManager::Dispatch::kNone:
      break;
  }
}

// A request from the back office opens the window without the login, on the download page. If that
// page was not open before, the change of index also fills its tree and grid.
void TMainFrm::ShowRequested() {
  ShowFromTray();
  pages_->setCurrentIndex(2);
}

void TMainFrm::LoginAnswered() {
  // WM_LOGIN_ANSWER to the login window; dropped when none is open.
  if (login_)
    Post([this] {
      // Tested again because the login may have closed between posting and running.
      if (login_) login_->LoginAnswer();
    });
}

// Parked or invisible counts as being away and goes through TrayClick; a window already on screen
// is just brought up.
void TMainFrm::WMSysCommand(std::uint64_t command) {
  if (command == SC_MINIMIZE) MinimizeToTray();
  // A second start brings the window forward; from the tray (or the task bar) only through the login.
  if (command == SC_RESTORE) parking_->parked() || !isVisible() ? TrayClick() : ShowFromTray();
}

// The flag is set first, since closeEvent, TrayClick and the code after the login's exec() all
// read it. Rejecting an open login lets TrayClick return, and that posts a further quit for the
// main loop.
void TMainFrm::EndProgram() {
  if (ending_) return;
  ending_ = true;
  if (tray_) tray_->hide();
  hide();
  manager_->End();
  if (login_) login_->reject();  // an open login would otherwise keep the program running
  QApplication::quit();
}

// The index is the port's position in PortNames() and in port_actions_, and must be within range.
// RefreshMonitor reads monitor_port_, so it is stored before the call.
void TMainFrm::PortMenuClick(int index) {
  if (index == monitor_port_) return;
  for (QAction* a : port_actions_) a->setChecked(false);
  port_actions_[static_cast<std::size_t>(index)]->setChecked(true);
  monitor_port_ = index;
  RefreshMonitor();
}

// Rebuilds the icon list and the detail list together, so switching between views needs no
// refresh. A negative port means none was chosen and leaves both empty.
void TMainFrm::RefreshMonitor() {
  ListView->clear();
  DetailView->clear();
  if (monitor_port_ < 0) return;
  for (const MonitorRow& row : manager_->worker().MonitorRows(static_cast<std::size_t>(monitor_port_))) {
    const QString state = row.logged_in ? "开机" : "关机";
    const QIcon icon =
        style()->standardIcon(row.logged_in ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogNoButton);
    auto* item = new QListWidgetItem(icon, shared::FromGbk(row.number), ListView);
    item->setToolTip(shared::FromGbk(row.operator_name) + " " + state);
    auto* detail = new QTreeWidgetItem(
        DetailView, {shared::FromGbk(row.number), shared::FromGbk(row.operator_name), state});
    detail->setIcon(0, icon);
  }
}

// The mode is kept in view_mode_ so that ListStateClick can return to it after the frame log.
// Modes 1 and 2 leave the button's caption as it is.
void TMainFrm::SetViewMode(int mode) {
  view_mode_ = mode;
  for (int i = 0; i < 4; ++i) view_actions_[static_cast<std::size_t>(i)]->setChecked(i == mode);
  if (mode == 3) {
    monitor_stack_->setCurrentWidget(DetailView);
  } else {
    ListView->setViewMode(mode == 2 ? QListView::ListMode : QListView::IconMode);
    ListView->setIconSize(mode == 0 ? QSize(32, 32) : QSize(16, 16));
    monitor_stack_->setCurrentWidget(ListView);
  }
  if (mode == 0) sbListState->setText("详细信息");
  if (mode == 3) sbListState->setText("大图标(&G)");
}

// Cycles through three states by the tag. From 0 the frame log opens and recording starts; from 1
// the worker pauses so the text can be read; from 2 recording stops, the former view returns and
// the worker goes on. The caption names what the next click does.
void TMainFrm::ListStateClick() {
  const int tag = sbListState->property("tag").toInt();
  if (tag == 0) {
    monitor_stack_->setCurrentWidget(Memo_rx);
    manager_->link().SetFrameLogOn(true);
    manager_->worker().SetPaused(false);
    sbListState->setText("停止");
  } else if (tag == 1) {
    sbListState->setText("图标");
    manager_->worker().SetPaused(true);
  } else {
    manager_->link().SetFrameLogOn(false);
    SetViewMode(view_mode_);
    manager_->worker().SetPaused(false);
    sbListState->setText("详细信息");
  }
  sbListState->setProperty("tag", (tag + 1) % 3);
}

// Fills the port box on the first call only, then lists the terminals of the chosen port, all
// unticked. It is shared by the test and download pages, so it works only on the widgets passed
// in.
void TMainFrm::FillTerminalTree(QComboBox* box, QTreeWidget* tree, QLabel* count, QCheckBox* all) {
  const std::vector<std::string> ports = manager_->worker().PortNames();
  if (box->count() == 0) {
    // Without the blocker, adding the first entry would emit currentTextChanged and start another
    // fill from inside this one.
    QSignalBlocker block(box);
    std::string previous;
    for (const std::string& name : ports) {
      const std::string upper = shared::GbkUpper(name);
      // Only neighbouring equal names are merged: COM1, com1, COM2 gives two entries.
      if (upper != previous) box->addItem(shared::FromGbk(upper));
      previous = upper;
    }
    box->setCurrentIndex(0);
  }
  // Keeps itemChanged quiet while rows are added; the count label is set to "0" by hand at the end
  // instead.
  QSignalBlocker block(tree);
  tree->clear();
  auto* root = new QTreeWidgetItem(tree, {"无线点菜机"});
  const std::string chosen = shared::ToGbk(box->currentText());
  for (std::size_t p = 0; p < ports.size(); ++p) {
    if (!shared::EqualsNoCase(ports[p], chosen)) continue;
    for (const MonitorRow& row : manager_->worker().MonitorRows(p)) {
      auto* item = new QTreeWidgetItem(root, {shared::FromGbk(row.number)});
      item->setCheckState(0, Qt::Unchecked);
    }
    break;
  }
  tree->expandAll();
  all->setChecked(false);
  count->setText("0");
}

// Gives each terminal a row with an empty status. PaintGrid reads the number in column 0 of each
// row without a null test, so the cells must be set before it runs.
void TMainFrm::FillTerminalGrid(QTreeWidget* tree, QTableWidget* grid) {
  QTreeWidgetItem* root = tree->topLevelItem(0);
  const int rows = root ? root->childCount() : 0;
  grid->setRowCount(rows);
  for (int i = 0; i < rows; ++i) {
    auto* number = new QTableWidgetItem(root->child(i)->text(0));
    number->setTextAlignment(Qt::AlignCenter);
    grid->setItem(i, 0, number);
    grid->setItem(i, 1, new QTableWidgetItem(""));
  }
  failed_rows_.clear();
  PaintGrid();
}

// Counts from scratch instead of stepping up and down, so it stays right after single clicks, "全选"
// and itemChanged signals that changed no tick.
void TMainFrm::RecountTicked(QTreeWidget* tree, QLabel* count) {
  QTreeWidgetItem* root = tree->topLevelItem(0);
  int ticked = 0;
  for (int i = 0; root && i < root->childCount(); ++i)
    if (root->child(i)->checkState(0) == Qt::Checked) ++ticked;
  count->setText(QString::number(ticked));
}

// The number column keeps one colour and the status column alternates. Red for a failed terminal
// is shown only while a download runs.
void TMainFrm::PaintGrid() {
  const bool running = manager_->DownloadRunning();
  for (int row = 0; row < sgSendCpSys->rowCount(); ++row) {
    QColor colour = row % 2 == 0 ? QColor(252, 237, 226) : QColor(244, 253, 232);
    const std::string number = sgSendCpSys->item(row, 0)->text().toStdString();
    if (running && failed_rows_.contains(number)) colour = Qt::red;
    for (int col = 0; col < 2; ++col)
      if (auto* item = sgSendCpSys->item(row, col))
        item->setBackground(col == 0 ? QColor(252, 237, 226) : colour);
  }
}

// Starts a download, or stops the running one if the tag is 1. A start is refused during a link
// test, without ticked terminals or without tables to send; these checks come before any widget is
// changed, so a refusal leaves the page as it was.
void TMainFrm::BbtnXcClick() {
  if (manager_->worker().State() == WorkerState::kLinkTest) {
    ShowBox("系统提示!", "请先停止测试!");
    return;
  }
  if (bbtnXc->property("tag").toInt() == 1) {
    // The button is not reset here; that waits for DownloadFinished.
    manager_->StartOrStopDownload(Com_Down->currentText().toStdString(), {}, {});
    return;
  }
  std::vector<std::string> terminals;
  QTreeWidgetItem* root = tvDown->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i)
    if (root->child(i)->checkState(0) == Qt::Checked)
      terminals.push_back(root->child(i)->text(0).toStdString());
  if (terminals.empty()) {
    ShowBox("系统提示!", "请选中要接收的点菜机!");
    return;
  }
  std::set<int> ticked;
  for (const auto& [tag, box] : table_boxes_)
    if (box->isChecked()) ticked.insert(tag);
  // Judges the ticks by what the profile makes of them, not by whether the set is empty.
  if (ChosenTables(manager_->profile(), ticked).empty()) {
    ShowBox("系统提示!", "请选中需要下载的内容!");
    return;
  }
  // The old results are cleared and the button switched before the manager is called, so reports
  // from the new download cannot be wiped by this code.
  for (int row = 0; row < sgSendCpSys->rowCount(); ++row) sgSendCpSys->item(row, 1)->setText("");
  failed_rows_.clear();
  bbtnXc->setProperty("tag", 1);
  bbtnXc->setText("停止\n下传");
  Com_Down->setEnabled(false);
  manager_->StartOrStopDownload(shared::ToGbk(Com_Down->currentText()), terminals, ticked);
  UpdateTrayTip();
}

// Does not block: the box is shown non-modal, deletes itself when closed, and the caller carries
// on at once. The text is also kept in notices_.
void TMainFrm::ShowBox(const std::string& title, const std::string& text) {
  notices_.push_back(text);
  auto* box = new QMessageBox(QMessageBox::Information, Q(title), Q(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void TMainFrm::FrameLogged(const std::string& line) {
  Post([this, line] {
    // The log is emptied as a whole, not trimmed: with 700 lines the next one is still added, and
    // the one after that finds 701 and starts an empty log.
    if (Memo_rx->document()->blockCount() > kMemoLimit) Memo_rx->clear();
    Memo_rx->appendPlainText(Q(line));
  });
}

void TMainFrm::ResponseTime(const std::string& text) {
  Post([this, text] { panels_[1]->setText(Q(text)); });
}

void TMainFrm::PortFailed(const std::string& message) {
  Post([this, message] { ShowBox("提示", message); });
}

// The tip is renewed with the list because it carries the number of terminals that are on.
void TMainFrm::MonitorChanged() {
  Post([this] {
    RefreshMonitor();
    UpdateTrayTip();
  });
}

void TMainFrm::DownloadRow(const std::string& number, const std::string& text) {
  Post([this, number, text] {
    // The failure is recognised by this exact text, so it must match what the manager reports. The
    // number stays marked until the next start or refill of the grid.
    if (text == "下载失败!") failed_rows_.insert(number);
    for (int row = 0; row < sgSendCpSys->rowCount(); ++row) {
      // The loop does not stop at the first match, so each row with this number gets the text.
      if (sgSendCpSys->item(row, 0)->text().toStdString() != number) continue;
      sgSendCpSys->item(row, 1)->setText(Q(text));
    }
    PaintGrid();
  });
}

// The one place that returns the button and port box to idle, whether the download ran through or
// was stopped.
void TMainFrm::DownloadFinished() {
  Post([this] {
    bbtnXc->setProperty("tag", 0);
    bbtnXc->setText("开始\n下传");
    Com_Down->setEnabled(true);
    PaintGrid();
    UpdateTrayTip();
  });
}

void TMainFrm::Notice(const std::string& title, const std::string& text) {
  Post([this, title, text] { ShowBox(title, text); });
}

}  // namespace termmanager
