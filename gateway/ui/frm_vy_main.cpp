/*
 * Builds the gateway's main window, starts the core program behind it and carries what the core
 * reports to the widgets. Connection rows, clock text and the end of the program arrive as
 * closures posted to queue_; memo lines take another path, collected in memo_lines_ until a timer
 * lays them out in batches. Start comes after construction and before the window is shown, since
 * the final title and the online shop button depend on it. StopGateway ends the run in timed
 * steps, and the destructor stops the servers again for exits that did not pass through it. Text
 * from the core is GBK, the literals here are UTF-8.
 */
#include "gateway/ui/frm_vy_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "gateway/core/program/settings_store.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/ui/frm_pad_tools.h"
#include "gateway/ui/frm_vy_set.h"
#include "platform/process.h"
#include "shared/back_office.h"
#include "shared/desktop/program_icon.h"
#include "shared/desktop/window_parking.h"
#include "shared/gbk.h"
#include "shared/qt_text.h"
#include "shared/start_failure.h"

namespace gateway {

namespace fs = std::filesystem;

namespace {

// Pause before ReloadAfterSettings tries again when the reload could not be done at once.
constexpr int kReloadRetryMs = 50;
// Interval at which OpenLog checks whether the xdg-open process has ended.
constexpr int kLogOpenLookMs = 200;

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Lets the window repaint between the steps of the stop.
void Repaint() {
  // Clicks and keys stay queued during this call, so no button handler can run in the middle of
  // StopGateway.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// The program receives this window as its event receiver before the body below has created a
// widget; the widget pointers are still null at that point, so nothing may use them from the
// initialiser list.
TfrmVYMain::TfrmVYMain(fs::path program_folder, std::vector<std::string> args, ProgramOptions options)
    : program_(std::make_unique<GatewayProgram>(std::move(program_folder), std::move(args), *this,
                                                std::move(options))) {
  setObjectName("TfrmVYMain");
  setWindowTitle(U("电子菜谱"));
  setWindowIcon(shared::desktop::ProgramIcon("Orvane"));
  // Minimise and maximise only: the gateway is stopped by the back office, not by the operator.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint);
  resize(795, 487);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // rect() is relative to the window itself, so its centre is the offset to take off. On a free
    // area of 1920 x 1040 at the origin the centre is (959, 519), the window's is (397, 243), and
    // the window moves to (562, 276).
    move(screen->availableGeometry().center() - rect().center());
  }

  BuildToolbar();
  lvClient = new QTreeWidget(this);
  lvClient->setObjectName("lvClient");
  lvClient->setColumnCount(3);
  lvClient->setHeaderHidden(true);
  lvClient->setRootIsDecorated(false);
  lvClient->setColumnWidth(0, 10);
  lvClient->setColumnWidth(1, 150);
  lvClient->setColumnWidth(2, 35);
  Memo1 = new QPlainTextEdit(this);
  Memo2 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo2->setObjectName("Memo2");
  for (QPlainTextEdit* memo : {Memo1, Memo2}) memo->setReadOnly(true);
  auto* memos = new QSplitter(Qt::Vertical, this);
  memos->addWidget(Memo1);
  memos->addWidget(Memo2);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(lvClient);
  split->addWidget(memos);
  // Extra width goes to the memos at index 1; the connection list keeps a stretch factor of 0.
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
  statusBar();

  lbTime = new QLabel(this);
  lbTime->setObjectName("lbTime");
  lbTime->hide();
  cbShowLog = new QCheckBox(U("显示运行日志"), this);
  cbShowLog->setObjectName("cbShowLog");
  cbShowLog->setChecked(true);
  cbShowLog->hide();
  // show_log_ is an atomic copy of the box, so ShowLog can answer a core thread without touching a
  // widget. It starts as true, matching the setChecked above, which ran before this connection
  // existed.
  connect(cbShowLog, &QCheckBox::toggled, this, [this](bool on) { show_log_ = on; });

  BuildLogMenu();
  BuildTray();
  auto* memo_timer = new QTimer(this);
  connect(memo_timer, &QTimer::timeout, this, [this] { FlushMemos(); });
  // MemoLine merely stores its lines; without this timer they would stay unseen until the window
  // next wrote a line of its own.
  memo_timer->start(kMemoBatchMs);
}

// Stops the servers while the widgets and the queue still exist, because their threads call back
// into this object. After an orderly stop this is the second StopServers call, so it has to stay
// harmless when repeated.
TfrmVYMain::~TfrmVYMain() {
  if (program_) {
    program_->StopServers();
    program_->LogClosing(" 关闭！");
  }
}

void TfrmVYMain::BuildToolbar() {
  auto* bar = new QToolBar(this);
  bar->setObjectName("SpeedBar1");
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  addToolBar(Qt::TopToolBarArea, bar);
  // Adds one button and returns its action, so the caller can keep it for later changes. The fixed
  // size gives the buttons equal width whatever the length of their text.
  auto add = [&](const char* name, const char* text, QStyle::StandardPixmap icon, auto handler) {
    QAction* action = bar->addAction(style()->standardIcon(icon), U(text));
    action->setObjectName(QString::fromLatin1(name));
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) button->setFixedSize(85, 75);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add("sb_xitsz", "系统设置(&O)", QStyle::SP_FileDialogDetailedView, [this] { sb_xitszClick(); });
  add("sb_guany", "最小化(&M)", QStyle::SP_TitleBarMinButton, [this] { showMinimized(); });
  sb_onlineshop =
      add("sb_onlineshop", "网上餐厅", QStyle::SP_DriveNetIcon, [this] { StartOnlineShop(false); });
  add("sb_Tile", "资料管理(&P)", QStyle::SP_DirIcon, [this] {
    // With the online shop program present, its setup mode takes over this button; otherwise the
    // pad tools window opens modally on the program folder.
    if (program_->OnlineShopPresent()) {
      StartOnlineShop(true);
    } else {
      OpenPadTools(this, program_->Folder());
    }
  });
  // Hidden until Start has run and can ask whether the online shop is there.
  sb_onlineshop->setVisible(false);
}

void TfrmVYMain::BuildLogMenu() {
  pmLog = new QMenu(this);
  pmLog->setObjectName("pmLog");
  // A disabled entry, serving as the menu's heading.
  pmLog->addAction(U("日志查看"))->setEnabled(false);
  const struct {
    const char* text;
    bool debug_file;
    int days_ago;
  } items[] = {
      {"今日日志", false, 0}, {"今日调试日志", false, 0}, {"昨日日志", false, 1}, {"昨日调试日志", true, 1}};
  for (const auto& item : items) {
    // The item is captured by value, since the array is gone by the time the menu is used. The
    // file path is asked for at the click, not when the menu is built.
    connect(pmLog->addAction(U(item.text)), &QAction::triggered, this, [this, item] {
      OpenLog(item.debug_file ? program_->DebugLogFile(item.days_ago)
                              : program_->DailyLogFile(item.days_ago));
    });
  }
  pmLog->addAction(U("测试"));
  lvClient->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvClient, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmLog->popup(lvClient->viewport()->mapToGlobal(at)); });
}

// Leaves tray_ null when there is no tray, which is why UpdateTrayTip tests it.
void TfrmVYMain::BuildTray() {
  // Without a tray host the window's task-bar entry is the way back (it never hides).
  if (!shared::desktop::TrayHostPresent()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  UpdateTrayTip();
  // The reason for the activation is ignored: a click of whichever kind brings the window back,
  // also from minimised.
  connect(tray_, &QSystemTrayIcon::activated, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  tray_->show();
}

bool TfrmVYMain::Start() {
  // Set before the program starts, so a close request arriving early is not lost. It posts instead
  // of calling, which makes StopGateway run on the window's thread.
  program_->SetCloseHandler([this] { queue_.Post([this] { StopGateway(); }); });
  try {
    program_->Start();
  } catch (const StartupError& error) {
    // The reason is UTF-8, while AppendMemo expects GBK. Exceptions other than StartupError pass
    // through to the caller.
    AppendMemo(Memo2, shared::Utf8ToGbk(error.what()));
    shared::ReportStartFailure(kProgramName, error.what());
    return false;
  }
  // The title comes first because the tray tip is built from it.
  setWindowTitle(shared::FromGbk(program_->Caption()));
  UpdateTrayTip();
  sb_onlineshop->setVisible(program_->OnlineShopPresent());
  FlushMemos();  // the start-up lines show at once
  return true;
}

void TfrmVYMain::StopGateway() {
  // A repeated close request ends here; otherwise it would stop the servers twice and arm a second
  // pair of timers.
  if (stopping_) return;
  stopping_ = true;
  AppendMemo(Memo2, "");
  AppendMemo(Memo2, Gbk("        正在停止接口程序... ..."));
  UpdateTrayTip();
  Repaint();
  program_->StopServers();
  Repaint();
  // The closing line is logged one second after the servers have stopped and the event loop ends
  // two seconds later, so it can still be read. As `this` is the timers' context, they lapse if
  // the window goes first.
  QTimer::singleShot(1000, this, [this] {
    program_->LogClosing("  接口程序关闭！");
    Repaint();
    QTimer::singleShot(2000, this, [] { QCoreApplication::exit(0); });
  });
}

void TfrmVYMain::closeEvent(QCloseEvent* event) {
  // Closing the window only minimises it; the gateway keeps serving.
  event->ignore();
  showMinimized();
}

void TfrmVYMain::AppendMemo(QPlainTextEdit* memo, const std::string& gbk_line) {
  FlushMemos();
  memo->appendPlainText(shared::FromGbk(gbk_line));
  TrimMemo(memo);
}

// Removes the oldest lines once a whole chunk is in excess. With 3499 blocks the excess is 499 and
// nothing happens; with 3500 it is 500, and the text from position 0 to the start of block 500
// goes, leaving 3000.
void TfrmVYMain::TrimMemo(QPlainTextEdit* memo) {
  QTextDocument* document = memo->document();
  const int excess = document->blockCount() - kMaxMemoLines;
  if (excess < kMemoTrimChunk) return;
  // Selected by position: moving block by block would lay out every block passed.
  QTextCursor cursor(document);
  cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

void TfrmVYMain::FlushMemos() {
  for (const auto& [which, memo] : {std::pair{Memo::kUpper, Memo1}, std::pair{Memo::kLower, Memo2}}) {
    const std::vector<std::string> lines = memo_lines_.Take(which);
    if (lines.empty()) continue;
    // One layout pass for the whole batch.
    std::string text;
    // Joined without a trailing newline, because appendPlainText begins a new paragraph itself.
    for (const std::string& line : lines) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    memo->appendPlainText(shared::FromGbk(text));
    TrimMemo(memo);
  }
}

void TfrmVYMain::MemoLine(Memo memo, const std::string& line) {
  memo_lines_.Add(memo, line);
}

void TfrmVYMain::ConnectionRowAdded(int row, const std::string& peer_address) {
  queue_.Post([this, row, peer_address] {
    auto* item = new QTreeWidgetItem({QString(), U("设备：") + shared::FromGbk(peer_address), U("活动")});
    // A row number beyond the end is brought back to an append: row 5 in a list of 3 is inserted
    // at index 3. The tree owns the item from here on.
    lvClient->insertTopLevelItem(std::min(row, lvClient->topLevelItemCount()), item);
    UpdateTrayTip();
  });
}

void TfrmVYMain::ConnectionRowActive(int row, bool active) {
  queue_.Post([this, row, active] {
    // An unknown row gives null and is skipped. An ended connection keeps its row and just loses
    // the text in column 2, so the numbers of the other rows do not shift.
    if (QTreeWidgetItem* item = lvClient->topLevelItem(row)) item->setText(2, active ? U("活动") : QString());
    UpdateTrayTip();
  });
}

void TfrmVYMain::ClockText(const std::string& text) {
  queue_.Post([this, text] { lbTime->setText(shared::FromGbk(text)); });
}

void TfrmVYMain::EndProgram() {
  // Leaves the event loop with code 0 and without StopGateway's delays; on this path the
  // destructor does the stopping.
  queue_.Post([] { QApplication::exit(0); });
}

QString TfrmVYMain::tray_tip() const {
  // The caption (with the port), then how many handhelds are connected now.
  int active = 0;
  for (int i = 0; i < lvClient->topLevelItemCount(); ++i)
    active += lvClient->topLevelItem(i)->text(2).isEmpty() ? 0 : 1;
  QString tip = windowTitle() + U("\n活动连接：") + QString::number(active);
  if (stopping_) tip += U("\n正在停止");
  return tip;
}

void TfrmVYMain::UpdateTrayTip() {
  if (tray_) tray_->setToolTip(tray_tip());
}

void TfrmVYMain::OpenLog(const fs::path& file) {
  // xdg-open tells only the terminal when nothing opens the file: the window says so itself.
  std::error_code ec;
  // With the error code overload a path that cannot be examined counts as missing instead of
  // throwing.
  if (!fs::exists(file, ec)) {
    LogNotOpened(file, U("日志文件不存在。"));
    return;
  }
  const auto pid = platform::StartShellOpen(file.string());
  if (!pid) {
    LogNotOpened(file, U("无法启动 xdg-open。"));
    return;
  }
  // xdg-open may run as long as the viewer it started: look now and then until it ends.
  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this, watch, pid = *pid, file] {
    // A wait of zero returns at once, so the window stays responsive; an empty result means the
    // process is still running.
    const std::optional<int> status = platform::WaitForExit(pid, std::chrono::milliseconds(0));
    if (!status) return;
    // Deleted later, not here, because this code runs inside the timer's own signal.
    watch->deleteLater();
    if (*status != 0) LogNotOpened(file, U("没有可以打开它的程序（xdg-open 结束码 %1）。").arg(*status));
  });
  watch->start(kLogOpenLookMs);
}

void TfrmVYMain::LogNotOpened(const fs::path& file, const QString& why) {
  auto* box =
      new QMessageBox(QMessageBox::Warning, U("日志查看"),
                      U("日志文件未能打开：") + why + U("\n\n文件：") +
                          QString::fromStdString(file.string()) + U("\n（GBK 编码，可用 iconv -f GBK 查看）"),
                      QMessageBox::Ok, this);
  box->setObjectName("LogNotOpened");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), so the caller is not held; the box frees itself when
  // closed.
  box->open();
}

void TfrmVYMain::sb_xitszClick() {
  const fs::path folder = program_->Context().program_folder;
  TfrmVYset settings(SettingsFile(folder), QCoreApplication::applicationFilePath().toStdString(), this);
  // Accepted means the dialog has saved the file, so Cancel leads to no reload.
  if (settings.exec() == QDialog::Accepted) ReloadAfterSettings();
}

void TfrmVYMain::ReloadAfterSettings() {
  // The request lock may be held by an exchange that waits for a message only this thread delivers: try
  // again later instead of blocking.
  try {
    // False means not now, and a fresh single shot repeats the attempt until it succeeds or
    // throws; an exception ends the retries with a line in the lower memo.
    if (!program_->TryReloadAfterSettings())
      QTimer::singleShot(kReloadRetryMs, this, [this] { ReloadAfterSettings(); });
  } catch (const std::exception& error) {
    AppendMemo(Memo2, error.what());
  }
}

void TfrmVYMain::StartOnlineShop(bool setup) {
  // Zero means started; another value is shown to the operator as the error number.
  if (const int error = program_->StartOnlineShop(setup); error != 0) {
    QMessageBox::critical(this, windowTitle(), U("打开网上餐厅失败！") + QString::number(error));
  }
}

}  // namespace gateway
