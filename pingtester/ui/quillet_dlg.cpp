/*
 * Lays out the ping dialog and keeps its widgets in step with the session that does the counting.
 * A button press asks the session to toggle, and its answer starts or stops the one-second timer,
 * whose timeouts are passed on as ticks. When an outcome comes back, the session calls ShowCounts,
 * which copies its texts into hidden labels and requests a repaint. paintEvent then draws the
 * numbers itself, taking both text and position from those labels.
 */
#include "pingtester/ui/quillet_dlg.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "shared/desktop/program_icon.h"

namespace pingtester {
namespace {

// Dialog units of the classic 9-point dialog font, in pixels.
QRect Dlu(int x, int y, int w, int h) {
  // Multiplies before dividing, so only the final fraction is cut off: Dlu(187, 174, 50, 16)
  // becomes x 280, y 282, width 75, height 26.
  const auto px = [](int dlu) { return dlu * 3 / 2; };
  const auto py = [](int dlu) { return dlu * 13 / 8; };
  return QRect(px(x), py(y), px(w), py(h));
}

// The parent owns the label and deletes it, so callers may drop the pointer.
QLabel* AddLabel(QWidget* parent, const char* utf8, QRect rect) {
  auto* label = new QLabel(QString::fromUtf8(utf8), parent);
  label->setGeometry(rect);
  return label;
}

}  // namespace

QIcon QuilletIcon() {
  return shared::desktop::ProgramIcon("Quillet");
}

CQuilletDlg::CQuilletDlg(HostResolver& resolver, EchoPinger& pinger, const QString& host, QWidget* parent)
    : QDialog(parent), session_(resolver, pinger, &queue_.queue()) {
  setWindowTitle(QStringLiteral("Quillet"));
  m_icon = QuilletIcon();
  setWindowIcon(m_icon);
  setFixedSize(Dlu(0, 0, 298, 193).size());

  m_ok = new QPushButton(QString::fromUtf8("检测"), this);
  m_ok->setGeometry(Dlu(187, 174, 50, 16));
  // Enter in the host box then presses this button.
  m_ok->setDefault(true);
  m_cancel = new QPushButton(QString::fromUtf8("退出"), this);
  m_cancel->setGeometry(Dlu(242, 174, 50, 16));
  AddLabel(this, "IP地址:", Dlu(7, 12, 28, 8));
  m_edit = new QLineEdit(host, this);
  m_edit->setGeometry(Dlu(35, 10, 257, 14));
  AddLabel(this, "发包数：", Dlu(5, 48, 36, 8));
  AddLabel(this, "失败数：", Dlu(5, 96, 36, 8));
  AddLabel(this, "收包率：", Dlu(5, 140, 36, 8));
  m_sentLabel = AddLabel(this, "", Dlu(41, 35, 250, 37));
  m_failLabel = AddLabel(this, "", Dlu(41, 81, 250, 37));
  m_rateLabel = AddLabel(this, "", Dlu(41, 128, 250, 38));
  // Hidden labels still keep their geometry and text, which is all paintEvent needs; shown, they
  // would draw the text a second time over the painted numbers.
  for (QLabel* label : {m_sentLabel, m_failLabel, m_rateLabel}) label->hide();
  m_hint = AddLabel(this, "", Dlu(5, 168, 178, 24));
  m_hint->setWordWrap(true);
  m_hint->setStyleSheet(QStringLiteral("color: #c00000;"));
  m_hint->setText(NoPermissionText());
  m_hint->hide();

  m_font.setFamily(QStringLiteral("Arial"));
  // Set in pixels to fit the painted rectangles, which are also fixed in pixels: 37 units high
  // makes 60.
  m_font.setPixelSize(40);
  m_font.setWeight(QFont::DemiBold);

  session_.SetOnCounted([this] { ShowCounts(); });

  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  connect(m_ok, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

QString CQuilletDlg::NoPermissionText() {
  return QString::fromUtf8(
      "无权发送ICMP回显：请以 setcap cap_net_raw+ep 授予本程序原始套接字权限，"
      "或让 net.ipv4.ping_group_range 包含本用户的组。");
}

void CQuilletDlg::OnBnClickedOk() {
  // The session's own state decides between start and stop, so the timer and the caption follow
  // its answer and not the box's contents.
  switch (session_.OnBnClickedOk(m_edit->text().toStdString())) {
    case PingSession::Toggle::kStarted:
      timer_->start();
      m_ok->setText(QString::fromUtf8("停止"));
      break;
    case PingSession::Toggle::kStopped:
      timer_->stop();
      m_ok->setText(QString::fromUtf8("检测"));
      break;
    case PingSession::Toggle::kNothing:
      break;
  }
}

void CQuilletDlg::OnTimer() {
  session_.OnTimer();
}

void CQuilletDlg::ShowCounts() {
  // The members go back to the controls: the host being tested shows in the box again.
  const QString host = QString::fromStdString(session_.host());
  // Set only when different, because setText moves the cursor and drops the selection even for
  // equal text.
  if (m_edit->text() != host) m_edit->setText(host);
  m_sentLabel->setText(QString::fromStdString(session_.strSent()));
  m_failLabel->setText(QString::fromStdString(session_.strFail()));
  m_rateLabel->setText(QString::fromStdString(session_.strRate()));
  // A hidden label's setText does not repaint the dialog, so without these updates the old numbers
  // would stay on screen.
  update(m_sentLabel->geometry());
  update(m_failLabel->geometry());
  update(m_rateLabel->geometry());
  m_hint->setVisible(session_.no_permission());
}

void CQuilletDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setFont(m_font);
  const struct {
    QLabel* label;
    QColor color;
  } numbers[] = {
      {m_rateLabel, Qt::black},
      {m_sentLabel, QColor(0, 0, 255)},
      {m_failLabel, QColor(255, 0, 0)},
  };
  for (const auto& number : numbers) {
    const QRect rect = number.label->geometry();
    // The fill comes before the text and wipes the previous number. Before the first tick the
    // texts are empty and only the cyan bars show.
    painter.fillRect(rect, QColor(0, 255, 255));
    painter.setPen(number.color);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, number.label->text());
  }
}

std::unique_ptr<QMenu> CQuilletDlg::BuildContextMenu() {
  auto menu = std::make_unique<QMenu>();
  QAction* about = menu->addAction(QString::fromUtf8("关于 Quillet(&A)..."));
  connect(
      about, &QAction::triggered, this, [this] { ShowAbout(); }, Qt::QueuedConnection);
  return menu;
}

void CQuilletDlg::contextMenuEvent(QContextMenuEvent* event) {
  // The temporary menu lives until the end of this statement; exec() blocks until a choice is
  // made, and then the menu is deleted.
  BuildContextMenu()->exec(event->globalPos());
}

void CQuilletDlg::ShowAbout() {
  // Can live on the stack because exec() returns only when the box is closed.
  CAboutDlg about(m_icon, this);
  about.exec();
}

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("关于 Quillet"));
  auto* picture = new QLabel(this);
  picture->setPixmap(icon.pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("Quillet Version 1.0"), this);
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  auto* row = new QHBoxLayout;
  row->addWidget(picture);
  row->addWidget(text, 1);
  row->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  // The same unit conversion as the main dialog: 235 by 55 units gives 352 by 89 pixels.
  setFixedSize(Dlu(0, 0, 235, 55).size());
}

}  // namespace pingtester
