// The ping tester's dialog, offscreen, over a scripted network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <clocale>
#include <deque>

#include "pingtester/ui/quillet_dlg.h"
#include "testsupport/pump_until.h"

namespace pingtester {
namespace {

// Hands the host text back as its own IPv4 address, so whatever is in the box can be pinged
// without a lookup.
class LoopbackResolver final : public HostResolver {
 public:
  std::vector<HostAddress> Resolve(const std::string& host) override { return {{host, true}}; }
};

class ScriptedPinger final : public EchoPinger {
 public:
  std::deque<bool> replies;
  bool no_permission = false;
  // Runs on the dialog's worker. The tests change the script only between ticks, when the session
  // is not busy, so the plain members need no lock. A permission throw leaves the replies
  // untouched.
  bool Ping(const std::string&) override {
    if (no_permission) throw NoIcmpPermission("no datagram ICMP socket and no raw one");
    const bool reply = replies.empty() || replies.front();
    if (!replies.empty()) replies.pop_front();
    return reply;
  }
};

class QuilletGuiTest : public ::testing::Test {
 protected:
  // One timer tick: its echo runs on the dialog's worker and its outcome comes back through the event loop.
  void Tick() {
    dialog_.OnTimer();
    // The event loop has to be pumped here: a plain blocking wait would keep the outcome from
    // being delivered, and busy() would not end.
    ASSERT_TRUE(testsupport::PumpUntil([this] { return !dialog_.session().busy(); }));
  }
  LoopbackResolver resolver_;
  ScriptedPinger pinger_;
  CQuilletDlg dialog_{resolver_, pinger_, QStringLiteral("192.168.1.1")};
};

TEST_F(QuilletGuiTest, StartTickAndStop) {
  EXPECT_EQ(dialog_.windowTitle(), "Quillet");
  EXPECT_EQ(dialog_.m_edit->text(), "192.168.1.1");
  EXPECT_EQ(dialog_.m_ok->text(), QString::fromUtf8("检测"));
  dialog_.m_ok->click();
  EXPECT_EQ(dialog_.m_ok->text(), QString::fromUtf8("停止"));
  EXPECT_TRUE(dialog_.timer()->isActive());
  EXPECT_EQ(dialog_.timer()->interval(), 1000);
  // A comma-decimal session must not change the rate's point.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  pinger_.replies = {true, true, false, true};
  // Calls OnTimer through Tick, so the four ticks need not wait for the one-second timer.
  for (int i = 0; i < 4; ++i) Tick();
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(dialog_.m_sentLabel->text(), "4");
  EXPECT_EQ(dialog_.m_failLabel->text(), "1");
  EXPECT_EQ(dialog_.m_rateLabel->text(), "75.00 %");
  // The host under test goes back into the box at each tick.
  dialog_.m_edit->setText("10.0.0.9");
  Tick();
  EXPECT_EQ(dialog_.m_edit->text(), "192.168.1.1");
  // Stop with the box emptied.
  dialog_.m_edit->clear();
  // A running session is stopped whatever the box holds; the empty text matters only for the next
  // press, which would be a start.
  dialog_.m_ok->click();
  EXPECT_EQ(dialog_.m_ok->text(), QString::fromUtf8("检测"));
  EXPECT_FALSE(dialog_.timer()->isActive());
  // With an empty box the button does nothing more.
  dialog_.m_ok->click();
  EXPECT_EQ(dialog_.m_ok->text(), QString::fromUtf8("检测"));
}

TEST_F(QuilletGuiTest, NumbersArePaintedOnCyanInTheirColours) {
  dialog_.m_ok->click();
  Tick();
  // The number labels are hidden, so what the image shows inside their rectangles was drawn by the
  // dialog's paintEvent.
  const QImage image = dialog_.grab().toImage();
  for (QLabel* label : {dialog_.m_sentLabel, dialog_.m_failLabel, dialog_.m_rateLabel}) {
    // Two pixels in from the corner is clear of the centred digits, so this is plain background.
    EXPECT_EQ(image.pixelColor(label->geometry().topLeft() + QPoint(2, 2)), QColor(0, 255, 255));
  }
  const auto has_colour = [&image](const QRect& rect, QColor colour) {
    // QRect's bottom() and right() are the last pixels inside it, hence the inclusive bounds. One
    // exact match is enough, since smoothed glyph edges are blends of text colour and cyan.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) {
        if (image.pixelColor(x, y) == colour) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_colour(dialog_.m_sentLabel->geometry(), QColor(0, 0, 255)));
  EXPECT_TRUE(has_colour(dialog_.m_failLabel->geometry(), QColor(255, 0, 0)));
  EXPECT_TRUE(has_colour(dialog_.m_rateLabel->geometry(), QColor(0, 0, 0)));
}

TEST_F(QuilletGuiTest, WithoutTheRightToSendTheWindowSaysWhatIsMissing) {
  EXPECT_TRUE(dialog_.m_hint->isHidden());
  dialog_.m_ok->click();
  pinger_.no_permission = true;
  Tick();
  EXPECT_EQ(dialog_.m_failLabel->text(), "1");
  EXPECT_FALSE(dialog_.m_hint->isHidden());
  EXPECT_TRUE(dialog_.m_hint->text().contains("setcap cap_net_raw+ep"));
  EXPECT_TRUE(dialog_.m_hint->text().contains("ping_group_range"));
  pinger_.no_permission = false;
  // The next echo that goes out must take the hint away again without a restart.
  Tick();
  EXPECT_TRUE(dialog_.m_hint->isHidden());
}

TEST_F(QuilletGuiTest, AboutFromTheContextMenu) {
  auto menu = dialog_.BuildContextMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("关于 Quillet(&A)..."));
  QString caption;
  // ShowAbout blocks in the About box's own event loop, so the closing is queued beforehand and
  // fires inside that loop, once the box is the active modal widget. `caption` can be captured by
  // reference because ShowAbout returns only after accept().
  QTimer::singleShot(0, [&caption] {
    auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    caption = about->windowTitle();
    about->accept();
  });
  dialog_.ShowAbout();
  EXPECT_EQ(caption, QString::fromUtf8("关于 Quillet"));
}

}  // namespace
}  // namespace pingtester
