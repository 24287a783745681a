/*
 * Runs the main window between three states: parked, waiting for a manager login, and shown. Calls
 * from core threads are posted to queue_ and touch the pages, the tray icon and the login state
 * only when the dialog's thread runs them. TrayRestore leads through the login to ShowAccepted,
 * while a cancelled or unanswered login leads back to HideToTray. The constructor builds the
 * pages, Start then gives them what the running program offers, and closeEvent and the destructor
 * stop the program.
 */
#include "radiomanager/ui/vy_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "radiomanager/ui/broadcast_dl.h"
#include "radiomanager/ui/dev_list_dlg.h"
#include "radiomanager/ui/logon_dlg.h"
#include "radiomanager/ui/message_box.h"
#include "radiomanager/ui/sys_set.h"
#include "radiomanager/ui/test_dlg.h"
#include "shared/desktop/program_icon.h"
#include "shared/exchange_cycle.h"
#include "shared/start_failure.h"

namespace radiomanager {

namespace {

QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

constexpr int kHideAfterStartMs = 100;

}  // namespace

CVYDlg::CVYDlg(VyProgram& program) : program_(program) {
  program_.SetEvents(*this);
  setObjectName("102");
  setWindowTitle(U("无线点菜机管理"));
  setWindowIcon(shared::desktop::ProgramIcon("VY"));
  // Without a tray host, or with TrayIcon=0, the window waits minimised on the task bar; brought back from
  // there it asks for the login as a double click on the tray icon does.
  parking_ = new shared::desktop::WindowParking(
      *this, [this] { return program_.settings().tray_icon() && shared::desktop::TrayHostPresent(); });
  // Parking again first keeps the window out of sight while the login is open. ShowAccepted
  // unparks it, at once when the settings ask for no login.
  parking_->SetOnRestore([this] {
    parking_->Park();
    TrayRestore();
  });
  resize(560, 420);

  auto* buttons = new QHBoxLayout();
  const struct {
    const char* id;
    const char* text;
  } captions[] = {
      {"1005", "设备状态"}, {"1006", "测试"}, {"1007", "下载"}, {"1008", "设置"}, {"1004", "隐藏"}};
  std::vector<QPushButton*> made;
  // The position in captions is the index into made, which the connects below rely on: made[1] is
  // button 1006 and opens test_page_. Change both together.
  for (const auto& entry : captions) {
    auto* button = new QPushButton(U(entry.text), this);
    button->setObjectName(entry.id);
    // Push buttons in a QDialog are auto-default, so Enter would otherwise press one of them.
    button->setAutoDefault(false);
    buttons->addWidget(button);
    made.push_back(button);
  }
  version_ = new QLabel(this);
  version_->setObjectName("1077");
  pages_ = new QWidget(this);
  // Constructing the layout with pages_ as parent installs it there; BuildPages and ShowPage fetch
  // it back through pages_->layout() and cast it to this type.
  new QStackedLayout(pages_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(pages_, 1);
  layout->addWidget(version_);

  BuildPages();
  connect(made[0], &QPushButton::clicked, this, [this] { ShowPage(dev_list_); });
  connect(made[1], &QPushButton::clicked, this, [this] { ShowPage(test_page_); });
  connect(made[2], &QPushButton::clicked, this, [this] { ShowPage(download_page_); });
  connect(made[3], &QPushButton::clicked, this, [this] { ShowPage(sys_set_); });
  connect(made[4], &QPushButton::clicked, this, [this] { HideToTray(); });

  // The system menu's "&About VY..." entry: Qt has no system menu to extend, so it is the context menu.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* about = new QAction(U("&About VY..."), this);
  connect(about, &QAction::triggered, this, [this] {
    // open() returns at once, so the box must live on the heap; WA_DeleteOnClose frees it.
    auto* box =
        new QMessageBox(QMessageBox::NoIcon, U("About VY"), U("VY Version 2.0"), QMessageBox::Ok, this);
    box->setObjectName("100");
    box->setIconPixmap(windowIcon().pixmap(32, 32));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  addAction(about);

  hide_timer_.setSingleShot(true);
  connect(&hide_timer_, &QTimer::timeout, this, [this] { parking_->Park(); });
  login_timer_.setSingleShot(true);
  connect(&login_timer_, &QTimer::timeout, this, [this] {
    // No answer from the back office: the window stays hidden and the tray icon comes back.
    program_.CancelLogin();
    HideToTray();
  });
}

// This body runs before queue_ and the child pages are destroyed, so the program is stopped while
// its event target is still whole. After a normal close it is the second Stop, which therefore has
// to bear repetition.
CVYDlg::~CVYDlg() {
  program_.Stop();
}

void CVYDlg::BuildPages() {
  auto* stack = static_cast<QStackedLayout*>(pages_->layout());
  dev_list_ = new CDevListDlg(program_, pages_);
  test_page_ = new CTestDlg(pages_);
  // The download page starts with an empty context; Start fills it through SetContext before
  // starting the page.
  download_page_ = new CBroadcastDL({}, pages_);
  sys_set_ = new CSysSet(program_.settings(), pages_);
  for (QWidget* page : std::initializer_list<QWidget*>{dev_list_, test_page_, download_page_, sys_set_}) {
    stack->addWidget(page);
  }
  stack->setCurrentWidget(dev_list_);
  current_ = dev_list_;
}

std::optional<int> CVYDlg::Start() {
  std::string failure;
  switch (program_.Start(&failure)) {
    case VyProgram::StartResult::kRunning:
      break;
    case VyProgram::StartResult::kSecondStartEnds:
      return 0;  // a copy started after this one runs in its place
    case VyProgram::StartResult::kFailed:
      closing_ = true;  // a close queued meanwhile has nothing to save
      // The program's name as the title: the dialog's caption would be cut in a box this narrow.
      return shared::ReportStartFailure("VY", failure);
  }
  // Decided once: if ToTray is false here, tray_ stays null and SetTray and UpdateTrayTip do
  // nothing from then on.
  if (parking_->ToTray()) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) TrayRestore();
    });
  }
  SetTray(true);
  version_->setText(QString::fromStdString(program_.version_text()));
  UpdateTrayTip();
  // Passed as a function so that a page can take a new snapshot whenever it needs the current
  // rows; the test page's stations are a copy made once.
  const auto terminals = [this] { return program_.terminals().Snapshot(); };
  test_page_->Start({program_.link_test(), program_.stations(), terminals});
  dev_list_->Start();
  DownloadPageContext download;
  download.exchange_folder = program_.exchange_folder();
  download.device = program_.radio();
  download.transfer = program_.download();
  download.stations = program_.stations();
  download.terminals = terminals;
  download.model_name = program_.settings().k37();
  download.segment_size = program_.settings().segment_size();
  download.post_download_data = [this] { shared::PostDownloadData(program_.BackOffice()); };
  // A pointer into program_, which stays valid because program_ outlives the dialog and its pages.
  download.tables_ready = &program_.tables_ready();
  download.model_changed = [this] {
    program_.settings().SetDlDevSel(0);
    ShowPage(download_page_);
  };
  download_page_->SetContext(std::move(download));
  download_page_->Start();
  sys_set_->Start();
  ShowPage(dev_list_);
  // Run follows the start of all four pages, so they are ready for what it sets going.
  program_.Run();
  show();
  hide_timer_.start(kHideAfterStartMs);
  return std::nullopt;
}

void CVYDlg::Queue(std::function<void()> task) {
  queue_.Post(std::move(task));
}

void CVYDlg::DownloadMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
  Queue([this, message, wparam, lparam] { download_page_->OnRunMessage(message, wparam, lparam); });
}
void CVYDlg::LinkTestMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
  Queue([this, message, wparam, lparam] { test_page_->OnTestMessage(message, wparam, lparam); });
}

// The tip is rebuilt with the row because it counts the powered terminals.
void CVYDlg::TerminalRowChanged(int row) {
  Queue([this, row] {
    dev_list_->UpdateRow(row);
    UpdateTrayTip();
  });
}
void CVYDlg::ShowRequested() {
  Queue([this] { TrayRestore(); });
}
void CVYDlg::LoginAnswered() {
  Queue([this] { OnLoginAnswer(); });
}
void CVYDlg::RestoreRequested() {
  // The flag is set inside the task, so only the dialog's thread touches it. If a login is already
  // open, TrayRestore returns at once, but the flag still sends that login to the download page.
  Queue([this] {
    page_after_login_ = true;
    TrayRestore();
  });
}
void CVYDlg::DownloadPageRequested() {
  Queue([this] {
    ShowPage(download_page_);
    program_.settings().SetDlDevSel(0);
  });
}
void CVYDlg::CloseRequested() {
  Queue([this] { close(); });
}
void CVYDlg::Notice(const std::string& utf8) {
  // The text is copied into the task, as the caller's string may be gone when the task runs.
  Queue([this, text = QString::fromStdString(utf8)] { version_->setToolTip(text); });
}

void CVYDlg::StationSkipped(const std::string& utf8_line) {
  Queue([text = QString::fromStdString(utf8_line)] {
    ShowMessage(nullptr, QMessageBox::Warning,
                U("基站.TXT：") + text + U("\n基站编号须为 1 至 8，此行已跳过。"));
  });
}

// The page must be one of the four in the stack: Qt leaves the stack unchanged for another widget,
// while current_ would still take it.
void CVYDlg::ShowPage(QWidget* page) {
  if (program_.sdk()) program_.sdk()->StartBeacon();
  static_cast<QStackedLayout*>(pages_->layout())->setCurrentWidget(page);
  current_ = page;
}

void CVYDlg::SetTray(bool on) {
  if (!tray_) return;  // TrayIcon=0, or no tray host
  tray_shown_ = on;
  tray_->setVisible(on);
}

void CVYDlg::HideToTray() {
  parking_->Park();
  SetTray(true);
}

QString CVYDlg::tray_tip() const {
  // The title, then how many stations and how many of their terminals are on.
  int powered = 0;
  // One snapshot serves both numbers, so they agree: with 5 terminals of which 3 are powered, the
  // last line ends in "3 / 5".
  const auto terminals = program_.terminals().Snapshot();
  for (const TerminalEntry& entry : terminals) powered += entry.powered ? 1 : 0;
  return U("无线点菜机管理\n基站：%1 个\n开机点菜机：%2 / %3")
      .arg(program_.stations().size())
      .arg(powered)
      .arg(terminals.size());
}

void CVYDlg::UpdateTrayTip() {
  if (tray_) tray_->setToolTip(tray_tip());
}

void CVYDlg::TrayRestore() {
  // Repeated double clicks or show requests must not open a second login, nor start one while an
  // answer is awaited or the dialog is closing.
  if (closing_ || logon_ || program_.LoginPending()) return;
  if (!program_.settings().login()) {
    ShowAccepted();
    return;
  }
  // The window stays hidden until the back office accepts the login.
  logon_ = new CLogonDlg(nullptr);
  logon_->setAttribute(Qt::WA_DeleteOnClose);
  // logon_ is cleared first so that a later TrayRestore can open a new dialog. The old one is
  // still readable here, since WA_DeleteOnClose defers the deletion to the event loop.
  connect(logon_, &QDialog::finished, this, [this](int result) {
    CLogonDlg* dialog = logon_;
    logon_ = nullptr;
    if (result == QDialog::Accepted && !closing_) {
      if (program_.SubmitLogin(dialog->user(), dialog->password())) login_timer_.start(login_answer_ms_);
    } else {
      page_after_login_ = false;
      HideToTray();
    }
  });
  logon_->open();
}

void CVYDlg::OnLoginAnswer() {
  switch (program_.TakeLoginAnswer()) {
    case VyProgram::LoginAnswer::kNone:
      return;
    case VyProgram::LoginAnswer::kAccepted:
      login_timer_.stop();
      ShowAccepted();
      return;
    case VyProgram::LoginAnswer::kRefused:
      login_timer_.stop();
      ShowMessage(nullptr, QMessageBox::Warning, U("用户名或密码错误，请重试！！"));
      // The answer has been taken and the timer stopped before a new login opens;
      // page_after_login_ survives a refusal, so the next accepted login still reaches the
      // download page.
      TrayRestore();
      return;
  }
}

void CVYDlg::ShowAccepted() {
  // A login accepted within the first 100 ms would otherwise be followed by the start's timer
  // parking the window again.
  hide_timer_.stop();
  parking_->Unpark();
  SetTray(false);
  if (page_after_login_) ShowPage(download_page_);
  page_after_login_ = false;
}

void CVYDlg::closeEvent(QCloseEvent* event) {
  if (!closing_) {
    // Set before anything else, so that the login's finished handler submits nothing and
    // TrayRestore tasks still queued do nothing.
    closing_ = true;
    program_.settings().SaveDlDevSel();
    if (logon_) logon_->reject();
    // Must follow the reject above, whose finished handler calls HideToTray and so turns the icon
    // on again.
    SetTray(false);
    program_.Stop();
    // Asked for outright, because the dialog may be hidden and Qt's quitting after the last window
    // counts only visible ones.
    QCoreApplication::exit(0);
  }
  event->accept();
}

// closeEvent must not hand on to QDialog's version: that calls reject and, finding the dialog
// still visible afterwards, ignores the close.
void CVYDlg::reject() {}

}  // namespace radiomanager
