/*
 * Puts the bridge on a desktop window with a monitor, a download and a settings page, plus a tray
 * icon. Clicks and edits go into the bridge object; its events come back through the BridgeEvents
 * methods, which read the bridge's state and redraw the widgets. One single-shot Qt timer drives
 * the program's own timer queue. After construction, FormCreate() starts the program. The window
 * parks itself soon after activation on the monitor page and when another application takes over,
 * and a close by the user waits for the bridge's consent.
 */
#include "bridge/ui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>

#include "shared/desktop/program_icon.h"
#include "shared/desktop/system_date_time.h"

namespace bridge {
namespace {

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
QString Q(const char* utf8) {
  return QString::fromUtf8(utf8);
}
std::string S(const QString& text) {
  return text.toStdString();
}

// setText() moves the cursor to the end, which would disturb a user typing in the box when
// StationsChanged() arrives, so equal text is left alone.
void SetTextIfDifferent(QLineEdit* box, const std::string& text) {
  if (box->text() != Q(text)) box->setText(Q(text));
}
void SetTextIfDifferent(QComboBox* box, const std::string& text) {
  if (box->currentText() != Q(text)) box->setEditText(Q(text));
}

}  // namespace

TForm1::TForm1(BridgeProgram& program) : program_(program), timers_(program.timers()) {
  // Attach first: the bridge is fetched from the program afterwards, and BuildTray() below already
  // reads it.
  program_.Attach(queue_.queue(), *this);
  bridge_ = &program_.bridge();
  timer1_ = std::make_unique<Timer>(timers_, [this] {
    clock_panel_->setText(shared::desktop::SystemDateTimeText(QDateTime::currentDateTime()));
  });
  // These timers repeat, as the clock on timer1_ shows, so the flag and Stop() turn this one into
  // a single shot.
  timer2_ = std::make_unique<Timer>(timers_, [this] {
    if (hide_pending_) {
      hide_pending_ = false;
      timer2_->Stop();
      // The download and settings pages stay until the user leaves them.
      if (page_ == Page::kMonitor) parking_->Park();
    }
  });

  setWindowTitle(Q(kWindowTitle));
  setWindowIcon(shared::desktop::ProgramIcon("Pellgrin"));
  parking_ = new shared::desktop::WindowParking(*this);
  resize(820, 560);
  auto* toolbar = addToolBar(Q("工具栏"));
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolButton1 = toolbar->addAction(style()->standardIcon(QStyle::SP_ComputerIcon), Q("实时监控"));
  ToolButton2 = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowDown), Q("下载"));
  ToolButton4 = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), Q("设置"));
  ToolButton3 = toolbar->addAction(style()->standardIcon(QStyle::SP_BrowserReload), Q("刷新"));
  ToolButton3->setVisible(false);
  ToolButton5 = toolbar->addAction(style()->standardIcon(QStyle::SP_TitleBarMinButton), Q("隐藏"));
  connect(ToolButton1, &QAction::triggered, this, [this] { bridge_->ShowMonitorPage(); });
  connect(ToolButton2, &QAction::triggered, this, [this] {
    CheckBox7->setChecked(false);
    bridge_->ShowDownloadPage();
  });
  connect(ToolButton4, &QAction::triggered, this, [this] { bridge_->ShowSettingsPage(); });
  connect(ToolButton3, &QAction::triggered, this, [this] { bridge_->settings().Refresh(); });
  connect(ToolButton5, &QAction::triggered, this, [this] { parking_->Park(); });

  // ShowPage() uses the Page value as the index into this stack, so the pages must be added in the
  // order monitor, download, settings.
  pages_ = new QStackedWidget(this);
  pages_->addWidget(BuildMonitorPage());
  pages_->addWidget(BuildDownloadPage());
  pages_->addWidget(BuildSettingsPage());
  setCentralWidget(pages_);

  clock_panel_ = new QLabel(this);
  clock_panel_->setMinimumWidth(150);
  page_panel_ = new QLabel(this);
  statusBar()->addWidget(clock_panel_);
  statusBar()->addWidget(page_panel_, 1);
  BuildTray();

  wake_ = new QTimer(this);
  wake_->setSingleShot(true);
  connect(wake_, &QTimer::timeout, this, [this] { RunTimers(); });
  timers_.SetOnChange([this] { ArmWakeUp(); });
  // Only a switch to another application deactivates the program: its own combo lists, message boxes
  // and dialogs take the activation from the window too.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) FormDeactivate();
  });
}

TForm1::~TForm1() {
  // The hook goes first: a change in the queue while the timers are reset would call ArmWakeUp()
  // on a form being torn down. The program is held by reference and outlives the form, so its
  // queue must not keep a callback into it.
  timers_.SetOnChange({});
  timer1_.reset();
  timer2_.reset();
  program_.Stop();
}

// Runs what is due and sets the next wake-up. FormCreate(), WMClose() and BitBtn1Click() call it
// too, so work they have made due does not wait for wake_.
void TForm1::RunTimers() {
  timers_.RunDue();
  ArmWakeUp();
}

// Points wake_ at the earliest deadline; start() on a running timer replaces the old wait. An
// empty queue stops it until the next change.
void TForm1::ArmWakeUp() {
  if (!wake_) return;
  const auto next = timers_.NextDeadline();
  if (!next) {
    wake_->stop();
    return;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*next - timers_.clock().Now()).count();
  // An overdue deadline gives a negative rest and is run at once. The cast drops fractions: with
  // 0.4 ms left the wait is 0, and RunTimers() arms again if nothing was due yet.
  wake_->start(static_cast<int>(std::max<long long>(0, left)));
}

QWidget* TForm1::BuildMonitorPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* split = new QSplitter(page);
  TreeView1 = new QTreeWidget(split);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  Memo1 = new QPlainTextEdit(split);
  Memo1->setReadOnly(true);
  split->setStretchFactor(1, 3);
  layout->addWidget(split, 1);
  auto* bottom = new QHBoxLayout;
  port_box_ = new QLineEdit(page);
  port_box_->setEnabled(false);
  station_label_ = new QLabel(page);
  station_label_->setObjectName("StationLabel");
  station_label_->setStyleSheet("color: blue;");
  bottom->addWidget(port_box_);
  bottom->addWidget(station_label_, 1);
  layout->addLayout(bottom);
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Changing(); });
  return page;
}

QWidget* TForm1::BuildDownloadPage() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  auto* left = new QVBoxLayout;
  TreeView2 = new QTreeWidget(page);
  TreeView2->setObjectName("TreeView2");
  TreeView2->setHeaderHidden(true);
  CheckBox7 = new QCheckBox(Q("全选"), page);
  left->addWidget(TreeView2, 1);
  left->addWidget(CheckBox7);
  layout->addLayout(left, 1);
  auto* right = new QVBoxLayout;
  auto* tables = new QGroupBox(Q("选择要下载的表"), page);
  auto* grid = new QHBoxLayout(tables);
  // Table types count from 1 and the boxes from 0; BitBtn1Click() turns the position back into a
  // type the same way.
  for (int t = 1; t <= kTableTypes; ++t) {
    auto* box = new QCheckBox(Q(std::string(TableOf(static_cast<TableType>(t)).caption)), tables);
    table_boxes_[static_cast<std::size_t>(t - 1)] = box;
    grid->addWidget(box);
  }
  right->addWidget(tables);
  download_status_ = new QLabel(Q("请选择手持和文件! ! !"), page);
  download_status_->setStyleSheet("color: blue;");
  countdown_ = new QLabel(Q("22"), page);
  countdown_->setStyleSheet("color: red; font-size: 28pt;");
  countdown_->setVisible(false);
  block_line_ = new QLabel(page);
  block_line_->setStyleSheet("color: red; font-weight: bold;");
  block_line_->setVisible(false);
  right->addWidget(download_status_);
  right->addWidget(countdown_);
  right->addWidget(block_line_);
  auto* progress = new QGroupBox(Q("下载进度"), page);
  auto* progress_layout = new QVBoxLayout(progress);
  progress_list_ = new QTreeWidget(progress);
  progress_list_->setHeaderLabels({Q("手持号"), Q("下载进度条")});
  progress_list_->setRootIsDecorated(false);
  progress_layout->addWidget(progress_list_);
  right->addWidget(progress, 1);
  auto* buttons = new QHBoxLayout;
  BitBtn1 = new QPushButton(Q("下载"), page);
  Button2 = new QPushButton(Q("退出"), page);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(Button2);
  right->addLayout(buttons);
  layout->addLayout(right, 2);
  // The clicked signal comes from the user and not from setChecked(), so clearing this box when
  // the download page is opened leaves the marks on the terminals as they are.
  connect(CheckBox7, &QCheckBox::clicked, this, [this](bool checked) {
    for (int i = 0; i < TreeView2->topLevelItemCount(); ++i) {
      QTreeWidgetItem* station = TreeView2->topLevelItem(i);
      for (int c = 0; c < station->childCount(); ++c)
        station->child(c)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
  });
  connect(TreeView2, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item) {
    if (item->parent())
      item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { bridge_->download().Exit(); });
  return page;
}

QWidget* TForm1::BuildSettingsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  tabs_ = new QTabWidget(page);
  const auto digits = QRegularExpression("[0-9]*");
  for (int i = 0; i < kStationSlots; ++i) {
    auto* tab = new QWidget;
    auto* form = new QHBoxLayout(tab);
    auto* fields = new QVBoxLayout;
    COMMID[i] = new QComboBox(tab);
    COMMID[i]->setEditable(true);
    JZID[i] = new QLineEdit(tab);
    JZID[i]->setMaxLength(2);
    JZID[i]->setValidator(new QRegularExpressionValidator(digits, JZID[i]));
    PDID[i] = new QComboBox(tab);
    PDID[i]->setEditable(true);
    for (int c = 1; c <= 64; ++c) PDID[i]->addItem(QString("%1").arg(c, 2, 10, QChar('0')));
    // The first item added to an empty combo box becomes its text; this blanks it again. The
    // signals are connected further down, so the slot is not touched.
    PDID[i]->setEditText("");
    PADID[i] = new QLineEdit(tab);
    PADID[i]->setMaxLength(3);
    PADID[i]->setValidator(new QRegularExpressionValidator(digits, PADID[i]));
    fields->addWidget(new QLabel(Q("串口设置"), tab));
    fields->addWidget(COMMID[i]);
    fields->addWidget(new QLabel(Q("基站ID"), tab));
    fields->addWidget(JZID[i]);
    fields->addWidget(new QLabel(Q("频道"), tab));
    fields->addWidget(PDID[i]);
    fields->addWidget(new QLabel(Q("手持编号"), tab));
    fields->addWidget(PADID[i]);
    fields->addStretch(1);
    form->addLayout(fields);
    PADLIST[i] = new QListWidget(tab);
    form->addWidget(PADLIST[i], 1);
    tabs_->addTab(tab, Q("基站") + QString::number(i + 1));
    // Boxes are indexed from 0, slots from 1. The handlers keep a copy of n, since i moves on.
    const int n = i + 1;
    connect(COMMID[i], &QComboBox::editTextChanged, this,
            [this, n](const QString& text) { bridge_->poller().slot(n).port_name = S(text); });
    connect(PDID[i], &QComboBox::editTextChanged, this,
            [this, n](const QString& text) { bridge_->poller().slot(n).channel = S(text); });
    // textEdited reports typing but not setText(), so ids filled in by StationsChanged() are not
    // sent through SetStationIdBox() again. The two combo boxes above report both kinds of change.
    connect(JZID[i], &QLineEdit::textEdited, this,
            [this, n](const QString& text) { bridge_->settings().SetStationIdBox(n, S(text)); });
  }
  layout->addWidget(tabs_, 1);
  auto* tab_buttons = new QHBoxLayout;
  BitBtn3 = new QPushButton(Q("添加手持"), page);
  BitBtn3->setToolTip(Q("点击添加手持号"));
  Button1 = new QPushButton(Q("频道设置"), page);
  Button1->setToolTip(Q("点击进行频道设置"));
  Button5 = new QPushButton(Q("删除选择"), page);
  Button6 = new QPushButton(Q("清除所有"), page);
  BitBtn2 = new QPushButton(Q("保存"), page);
  Button3 = new QPushButton(Q("退出"), page);
  Button3->setObjectName("Button3");
  for (QPushButton* b : {BitBtn3, Button1, Button5, Button6}) tab_buttons->addWidget(b);
  tab_buttons->addStretch(1);
  tab_buttons->addWidget(BitBtn2);
  tab_buttons->addWidget(Button3);
  layout->addLayout(tab_buttons);
  connect(BitBtn3, &QPushButton::clicked, this, [this] {
    const int tab = CurrentTab();
    QLineEdit* box = PADID[static_cast<std::size_t>(tab - 1)];
    const StationSettings::AddResult result = bridge_->settings().AddTerminal(tab, S(box->text()));
    if (result == StationSettings::AddResult::kAdded) {
      QListWidget* list = PADLIST[static_cast<std::size_t>(tab - 1)];
      list->setCurrentRow(list->count() - 1);
    }
    // With port, station or channel missing, the typed number stays for another try; an added or
    // refused number is cleared.
    if (result != StationSettings::AddResult::kTabIncomplete) {
      box->clear();
      box->setFocus();
    }
  });
  connect(Button5, &QPushButton::clicked, this, [this] {
    const int tab = CurrentTab();
    // currentRow() is -1 when no terminal is selected, and it is passed on as it is.
    bridge_->settings().DeleteTerminal(tab, PADLIST[static_cast<std::size_t>(tab - 1)]->currentRow());
  });
  connect(Button6, &QPushButton::clicked, this, [this] { bridge_->settings().ClearTerminals(CurrentTab()); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { bridge_->settings().Save(); });
  connect(Button3, &QPushButton::clicked, this, [this] { bridge_->settings().Exit(); });
  connect(Button1, &QPushButton::clicked, this, [this] { bridge_->settings().SetChannel(CurrentTab()); });
  return page;
}

void TForm1::BuildTray() {
  // The icon is created hidden; FormActivate() shows it when the window parks in the tray.
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  UpdateTrayTip();
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) parking_->Unpark();
  });
}

void TForm1::UpdateTrayTip() {
  if (!tray_) return;
  // The title, then each station's state: whoever looks at the icon sees whether the stations answer.
  QString tip = Q(kWindowTitle);
  for (int n = 1; n <= kStationSlots; ++n) {
    const StationSlot& s = bridge_->poller().slot(n);
    // A slot with neither port nor status is unused and gets no line.
    if (s.port_name.empty() && s.status.empty()) continue;
    tip += "\n" + Q("基站") + QString::number(n) + Q("：");
    // A port without a status is listed as not started. A status other than the not-connected text
    // is shown as a channel.
    if (s.status.empty()) {
      tip += Q("未启动");
    } else if (s.status == kNotConnected) {
      tip += Q(s.status);
    } else {
      tip += Q("频道") + Q(s.status);
    }
  }
  if (bridge_->download().block_line_visible()) tip += "\n" + Q("正在下载");
  tray_->setToolTip(tip);
}

int TForm1::CurrentTab() const {
  return tabs_->currentIndex() + 1;
}

// Fills the port boxes, starts the clock and then the program, and reads the state back. The
// reading comes last because Start() can change both the port list and the station fields.
void TForm1::FormCreate() {
  for (int i = 0; i < kStationSlots; ++i) {
    COMMID[i]->clear();
    for (const std::string& name : bridge_->settings().port_names()) COMMID[i]->addItem(Q(name));
    COMMID[i]->setEditText("");
  }
  timer1_->SetInterval(std::chrono::milliseconds(1000));
  timer1_->Start();
  program_.Start();
  for (int i = 0; i < kStationSlots; ++i) {
    // The port list is known after the start.
    const QString current = COMMID[i]->currentText();
    // clear() and addItem() change the edit text, and the handler would write an empty or wrong
    // port name into the slot. With signals blocked, the slot keeps the name it had after Start().
    COMMID[i]->blockSignals(true);
    COMMID[i]->clear();
    for (const std::string& name : bridge_->settings().port_names()) COMMID[i]->addItem(Q(name));
    COMMID[i]->setEditText(current);
    COMMID[i]->blockSignals(false);
  }
  StationsChanged();
  RunTimers();
}

void TForm1::ShowRequested() {
  parking_->Unpark();
}

// Asks the bridge and lets the callback act on the answer, which may come later. close_pending_ is
// set before the call and blocks a second request in the meantime; a refusal parks the window
// instead of closing it.
void TForm1::WMClose() {
  if (close_pending_ || closing_) return;
  close_pending_ = true;
  bridge_->RequestClose([this](bool may_close) {
    close_pending_ = false;
    if (may_close) {
      // Must be set before close(), because closeEvent() would otherwise ignore the event and come
      // back to WMClose().
      closing_ = true;
      timer1_->Stop();
      close();
      QApplication::quit();
    } else {
      parking_->Park();
    }
  });
  RunTimers();
}

// Ends without asking for the bridge's consent, and closes the ports itself. A second call, or one
// after an agreed close, does nothing.
void TForm1::EndProgram() {
  if (closing_) return;
  closing_ = true;
  timer1_->Stop();
  bridge_->ClosePorts();
  close();
  QApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // A close from the title bar is turned down here; the window goes later through close(), once
  // the bridge has agreed.
  event->ignore();
  WMClose();
}

void TForm1::changeEvent(QEvent* event) {
  // ActivationChange is sent on losing the activation as well, hence the second test.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
  QMainWindow::changeEvent(event);
}

// On the monitor page the window stays up for about one second and then parks itself, unless
// ShowPage() leaves the page in that time.
void TForm1::FormActivate() {
  if (page_ == Page::kMonitor) {
    hide_pending_ = true;
    timer2_->SetInterval(std::chrono::milliseconds(1000));
    timer2_->Start();
  }
  if (tray_ && parking_->ToTray()) tray_->show();
}

void TForm1::FormDeactivate() {
  if (isVisible() && !closing_) parking_->Park();
}

// --- BridgeEvents ----------------------------------------------------------------------------------

void TForm1::MonitorLine(const std::string& utf8) {
  Memo1->appendPlainText(Q(utf8));
}

void TForm1::MonitorCleared() {
  Memo1->clear();
}

// Shows the box without blocking, so the event loop and the timers go on while it is open. The
// bridge learns through MessageClosed() which kind was dismissed, and the box deletes itself.
void TForm1::ShowMessage(const std::string& utf8, MessageKind kind) {
  auto* box = new QMessageBox(QMessageBox::Information, Q("提示"), Q(utf8), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  connect(box, &QMessageBox::finished, this, [this, kind] { bridge_->MessageClosed(kind); });
  box->show();
}

// page_ has to be assigned before FormActivate() reads it. Leaving the monitor page cancels a
// pending park. The name table follows the order of the Page values.
void TForm1::ShowPage(Page page) {
  static const char* const kNames[] = {"实时监控界面", "下载界面", "设置界面"};
  pages_->setCurrentIndex(static_cast<int>(page));
  page_panel_->setText(Q(kNames[static_cast<int>(page)]));
  page_ = page;
  if (page != Page::kMonitor) {
    hide_pending_ = false;
    timer2_->Stop();
  } else if (isActiveWindow()) {
    FormActivate();  // back on the monitor page, the window goes as after an activation
  }
}

void TForm1::ButtonsChanged() {
  ToolButton1->setEnabled(bridge_->ButtonEnabled(Button::kMonitor));
  ToolButton2->setEnabled(bridge_->ButtonEnabled(Button::kDownload));
  ToolButton4->setEnabled(bridge_->ButtonEnabled(Button::kSettings));
  ToolButton3->setEnabled(bridge_->ButtonEnabled(Button::kRefresh));
  Button3->setEnabled(bridge_->ButtonEnabled(Button::kSettingsExit));
  BitBtn2->setEnabled(bridge_->ButtonEnabled(Button::kSave));
  Button1->setEnabled(bridge_->ButtonEnabled(Button::kChannelSet));
}

// Rebuilds both trees from the slots that have a status. The old nodes are deleted, so the
// download marks are carried over by station number and terminal.
void TForm1::FillTrees() {
  std::set<std::pair<int, std::string>> checked;
  for (int i = 0; i < TreeView2->topLevelItemCount(); ++i) {
    QTreeWidgetItem* station = TreeView2->topLevelItem(i);
    for (int c = 0; c < station->childCount(); ++c) {
      if (station->child(c)->checkState(0) == Qt::Checked) {
        checked.emplace(station->data(0, Qt::UserRole).toInt(), S(station->child(c)->text(0)));
      }
    }
  }
  TreeView1->clear();
  TreeView2->clear();
  for (int n = 1; n <= kStationSlots; ++n) {
    const StationSlot& s = bridge_->poller().slot(n);
    if (s.status.empty()) continue;
    const QString caption = Q("基站") + QString::number(n);
    auto* monitor = new QTreeWidgetItem(TreeView1, {caption});
    auto* download = new QTreeWidgetItem(TreeView2, {caption});
    // The slot number is kept on the node because position and number can differ: if slots 1 and 3
    // have a status and slot 2 has none, the second node is station 3.
    monitor->setData(0, Qt::UserRole, n);
    download->setData(0, Qt::UserRole, n);
    for (const std::string& terminal : s.terminals) {
      new QTreeWidgetItem(monitor, {Q(terminal)});
      // The mark shows a check box; a click anywhere on the node toggles it (TreeView2Click).
      auto* item = new QTreeWidgetItem(download, {Q(terminal)});
      // Without this, Qt would toggle the mark on a click as well, and the click handler would
      // flip it straight back.
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      item->setCheckState(0, checked.count({n, terminal}) ? Qt::Checked : Qt::Unchecked);
    }
  }
  TreeView1->expandAll();
  TreeView2->expandAll();
}

void TForm1::StationsChanged() {
  FillTrees();
  UpdateTrayTip();
  for (int i = 0; i < kStationSlots; ++i) {
    const StationSlot& s = bridge_->poller().slot(i + 1);
    SetTextIfDifferent(COMMID[i], s.port_name);
    SetTextIfDifferent(JZID[i], s.station_id);
    SetTextIfDifferent(PDID[i], s.channel);
    QStringList items;
    for (const std::string& t : s.terminals) items << Q(t);
    QStringList shown;
    for (int r = 0; r < PADLIST[i]->count(); ++r) shown << PADLIST[i]->item(r)->text();
    // An unchanged list is left alone, selection included. After a refill the row is restored if
    // it still exists: with row 2 of three selected and one terminal deleted, 2 is past the end
    // and no row is selected.
    if (shown != items) {
      const int row = PADLIST[i]->currentRow();
      PADLIST[i]->clear();
      PADLIST[i]->addItems(items);
      if (row >= 0 && row < PADLIST[i]->count()) PADLIST[i]->setCurrentRow(row);
    }
  }
  TreeView1Changing();
}

void TForm1::TreeView1Changing() {
  QTreeWidgetItem* item = TreeView1->currentItem();
  // Terminal nodes carry no slot number, so selecting one leaves the port and status of the last
  // station on display.
  if (!item || item->parent()) return;
  const StationSlot& s = bridge_->poller().slot(item->data(0, Qt::UserRole).toInt());
  port_box_->setText(Q(s.port_name));
  station_label_->setText(Q(s.status));
}

void TForm1::RowsChanged() {
  const auto& rows = bridge_->download().rows();
  if (progress_list_->topLevelItemCount() != static_cast<int>(rows.size())) {
    progress_list_->clear();
    for (const DownloadRow& row : rows) {
      auto* item = new QTreeWidgetItem(progress_list_, {Q(row.caption)});
      progress_list_->setItemWidget(item, 1, new QProgressBar);
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto* bar = static_cast<QProgressBar*>(
        progress_list_->itemWidget(progress_list_->topLevelItem(static_cast<int>(r)), 1));
    if (!bar) continue;
    // A maximum of 0 would turn the bar into Qt's moving busy display, so an empty row runs from 0
    // to 1.
    bar->setMaximum(std::max(1, rows[r].maximum));
    // setValue() ignores a number above the maximum; clamped, a progress of 12 out of 10 shows a
    // full bar.
    bar->setValue(std::min(rows[r].progress, bar->maximum()));
  }
}

void TForm1::DownloadStatusChanged() {
  download_status_->setText(Q(bridge_->download().status()));
  countdown_->setText(Q(bridge_->download().countdown()));
  countdown_->setVisible(bridge_->download().countdown_visible());
  block_line_->setText(Q(bridge_->download().block_line()));
  block_line_->setVisible(bridge_->download().block_line_visible());
  UpdateTrayTip();
}

// Collects the marked terminals with their station numbers, and the ticked tables. Empty lists are
// passed on too: Start() decides whether a download can run.
void TForm1::BitBtn1Click() {
  std::vector<CheckedTerminal> checked;
  for (int i = 0; i < TreeView2->topLevelItemCount(); ++i) {
    QTreeWidgetItem* station = TreeView2->topLevelItem(i);
    for (int c = 0; c < station->childCount(); ++c) {
      if (station->child(c)->checkState(0) == Qt::Checked) {
        checked.push_back({station->data(0, Qt::UserRole).toInt(), S(station->child(c)->text(0))});
      }
    }
  }
  std::vector<TableType> tables;
  for (int t = 1; t <= kTableTypes; ++t) {
    if (table_boxes_[static_cast<std::size_t>(t - 1)]->isChecked())
      tables.push_back(static_cast<TableType>(t));
  }
  bridge_->download().Start(checked, tables);
  RunTimers();
}

}  // namespace bridge
