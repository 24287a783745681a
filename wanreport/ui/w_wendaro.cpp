#include "wanreport/ui/w_wendaro.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shared/desktop/program_icon.h"
#include "shared/qt_text.h"
#include "wanreport/core/curl_requester.h"
#include "wanreport/core/n_http.h"
#include "wanreport/core/wendaro_settings.h"
#include "wanreport/ui/w_set.h"

namespace wanreport {

// The client lives from the open event to the close event; the cycle reaches it through this holder, so
// that a cycle between the two finds it and one after the close finds none.
class w_wendaro::ClientHolder final : public DirectoryClient {
 public:
  std::unique_ptr<DirectoryClient> client;
  std::string of_getip() override { return client ? client->of_getip() : std::string(); }
  std::string of_postupdate(const std::string& dogid, const std::string& pass) override {
    return client ? client->of_postupdate(dogid, pass) : n_http::of_errtext("-100");
  }
  std::string of_getipfordogid(const std::string& dogid, const std::string& pass) override {
    return client ? client->of_getipfordogid(dogid, pass) : n_http::of_errtext("-100");
  }
  void Abort() override {
    if (client) client->Abort();
  }
};

w_wendaro::w_wendaro(Options options)
    : options_(std::move(options)),
      inv_http(std::make_unique<ClientHolder>()),
      inv_tray(options_.tray_available) {
  if (!options_.make_client) {
    options_.make_client = [](const std::string& address) -> std::unique_ptr<DirectoryClient> {
      return std::make_unique<n_http>(std::make_unique<CurlRequester>(), address);
    };
  }
  cycle_ = std::make_unique<ReportCycle>(*inv_http, *this, *options_.clock, &queue_.queue());

  setWindowTitle(QString::fromUtf8("外网地址上报服务"));
  setWindowIcon(shared::desktop::ProgramIcon("Wendaro"));
  parking_ = new shared::desktop::WindowParking(*this, options_.tray_available);
  resize(560, 400);

  cb_2 = new QPushButton(QString::fromUtf8("清空日志"), this);
  cb_3 = new QPushButton(QString::fromUtf8("立即上报"), this);
  cb_exit = new QPushButton(QString::fromUtf8("退出"), this);
  cb_1 = new QPushButton(QString::fromUtf8("设置"), this);
  dw_1 = new QTreeWidget(this);
  dw_1->setRootIsDecorated(false);
  dw_1->setUniformRowHeights(true);
  dw_1->setHeaderLabels({QString::fromUtf8("信息"), QString::fromUtf8("类型"), QString::fromUtf8("时间")});
  dw_1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  dw_1->header()->setStretchLastSection(false);
  dw_1->setColumnWidth(1, 50);
  dw_1->setColumnWidth(2, 150);
  st_4 = new QLabel(this);
  st_1 = new QLabel(QString::fromUtf8("软件加密狗:"), this);

  auto* rr_1 = new QFrame(this);
  rr_1->setObjectName(QStringLiteral("rr_1"));
  rr_1->setStyleSheet(QStringLiteral("#rr_1 { border: 1px solid #8aa4c8; border-radius: 8px; }"));
  auto* account = new QHBoxLayout(rr_1);
  account->addWidget(st_1);
  account->addWidget(st_4, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cb_1);
  buttons->addWidget(cb_3);
  buttons->addWidget(cb_2);
  buttons->addStretch();
  buttons->addWidget(cb_exit);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(rr_1);
  layout->addWidget(dw_1, 1);
  layout->addLayout(buttons);

  connect(cb_1, &QPushButton::clicked, this, [this] { OpenSettings(); });
  connect(cb_2, &QPushButton::clicked, this, [this] { dw_1->clear(); });
  connect(cb_3, &QPushButton::clicked, this, [this] { cycle_->Run(); });
  connect(cb_exit, &QPushButton::clicked, this, [this] { close(); });

  inv_tray.SetCallback([this](int code) { ue_trayicon(code); });

  // The report timer runs on the injected clock; this only looks once a second whether it is due.
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimerTick(); });
}

w_wendaro::~w_wendaro() {
  cycle_->Stop();
  inv_tray.Remove();
}

void w_wendaro::Open() {
  const WendaroSettings settings = ReadWendaroSettings(options_.program_folder);
  inv_http->client = options_.make_client(settings.service_address);
  wf_loadsettings();
  timer_->start();
  if (!cycle_->configured()) {
    show();
  } else if (!inv_tray.of_addtotray(this)) {
    parking_->Park();  // no tray host: minimised on the task bar
  }
}

void w_wendaro::wf_loadsettings() {
  const WendaroSettings settings = ReadWendaroSettings(options_.program_folder);
  cycle_->LoadSettings(settings);
  st_4->setText(shared::FromGbk(cycle_->softdog()));
}

void w_wendaro::wf_addlog(const std::string& msg, int itype) {
  auto* row = new QTreeWidgetItem(dw_1);
  row->setText(0, shared::FromGbk(msg));
  row->setText(1, QString::number(itype));
  row->setData(1, Qt::UserRole, itype);
  const QDateTime now = QDateTime::currentDateTime();
  row->setText(2, now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  row->setData(2, Qt::UserRole, now);
  if (itype < 0) row->setForeground(0, QColor(0xc0, 0x20, 0x20));
  // The list runs for months unattended: keep the newest rows only.
  while (dw_1->topLevelItemCount() > kMaxLogRows) delete dw_1->takeTopLevelItem(0);
}

void w_wendaro::OnTimerTick() {
  cycle_->OnClock();
}

std::unique_ptr<QMenu> w_wendaro::BuildTrayMenu() {
  auto menu = std::make_unique<QMenu>();
  QAction* m_restore = menu->addAction(QString::fromUtf8("还原"));
  QAction* m_exit = menu->addAction(QString::fromUtf8("退出"));
  m_exit->setEnabled(cb_exit->isEnabled());
  // Queued, so the menu has closed before the window acts.
  connect(
      m_restore, &QAction::triggered, this, [this] { ue_restore(); }, Qt::QueuedConnection);
  connect(
      m_exit, &QAction::triggered, this, [this] { ue_exit(); }, Qt::QueuedConnection);
  return menu;
}

void w_wendaro::ue_trayicon(int lparam) {
  if (lparam == nvo_addicontray::kLeftDoubleClick) {
    ue_restore();
  } else if (lparam == nvo_addicontray::kRightButtonDown) {
    inv_tray.of_setforeground(this);
    const std::unique_ptr<QMenu> menu = BuildTrayMenu();
    menu->exec(QCursor::pos());
  }
}

void w_wendaro::ue_restore() {
  inv_tray.of_restorefromtray(this);
}

void w_wendaro::ue_exit() {
  close();
}

void w_wendaro::OpenSettings() {
  cycle_->BeginSettings();
  {
    w_set dialog(options_.program_folder, options_.executable, this);
    dialog.exec();
  }
  wf_loadsettings();
  cycle_->EndSettings();
}

void w_wendaro::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) return;
  // Some window systems report the state again once the window is hidden; only the user's minimise counts.
  if (!isVisible()) return;
  // Minimising goes to the tray; without a tray host the window stays minimised on the task bar.
  if (!parking_->ToTray()) return;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  QTimer::singleShot(0, this, [this] { inv_tray.of_addtotray(this); });
}

void w_wendaro::closeEvent(QCloseEvent* event) {
  timer_->stop();
  // A request under way is aborted, so the close does not wait out a slow service; then the client goes.
  cycle_->Stop();
  inv_http->client.reset();
  // A tray icon left behind would outlive the program as a dead entry.
  inv_tray.Remove();
  event->accept();
  if (options_.on_closed) options_.on_closed();
}

}  // namespace wanreport
