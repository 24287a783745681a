#include "termmanager/ui/hemi_btn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "termmanager/tests/gui_grab.h"

namespace termmanager {
namespace {

void Mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

void Click(QWidget& w, QPoint at) {
  Mouse(w, QEvent::MouseButtonPress, at);
  Mouse(w, QEvent::MouseButtonRelease, at);
}

// The face formula for a grey face of 128 at pixel (px, py) of a w x h button.
int FaceGrey(int px, int py, int w, int h, bool pressed) {
  const double x = (px - w / 2.0) / (w / 2.0), y = (py - h / 2.0) / (h / 2.0);
  const double z = 1 - std::sqrt(x * x + y * y);
  const double t = (z - x - y) / std::sqrt(3.0) * (pressed ? -1 : 1);
  return 128 + static_cast<int>(std::lround(128 * t));
}

TEST(HemiBtn, Looks) {
  QWidget parent;
  parent.resize(320, 220);
  parent.setStyleSheet("background: #d4d0c8");
  THemiBtn ok(&parent), quit(&parent), big(&parent), glass(&parent);
  ok.setGeometry(10, 10, 75, 25);
  ok.SetCaption("确定");
  quit.setGeometry(100, 10, 75, 25);
  quit.SetCaption("退出");
  quit.SetBevelInner(THemisphereBevel::hbRaised);
  quit.SetBorderStyle(HemiBorderStyle::bsSingle);
  quit.SetFaceColor(QColor(0x30, 0x60, 0xC0));
  big.setGeometry(10, 50, 150, 150);
  big.SetBevelWidth(6);
  big.SetBevelOuter(THemisphereBevel::hbRaised);
  big.SetBevelInner(THemisphereBevel::hbLowered);
  big.SetFaceColor(QColor(0xC0, 0x40, 0x40));
  big.SetDown(true);
  glass.setGeometry(170, 50, 140, 140);
  QImage strip(32, 32, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QPainter(&strip).fillRect(4, 12, 24, 8, Qt::darkGreen);
  glass.SetGlyph(strip);
  glass.SetGlyphMapped(true);
  glass.SetFaceTransparent(true);
  glass.SetCaption("Hemi");
  parent.show();
  Grab(parent, "hemi_btn");
  // On screen each button is its cached look (pressed or not) where its mask is opaque, and the parent's
  // background elsewhere.
  const QImage screen = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb background = qRgb(0xd4, 0xd0, 0xc8);
  for (const THemiBtn* b : {&ok, &quit, &big, &glass}) {
    const QImage& look = b->Down() ? b->ImageIn() : b->ImageOut();
    int opaque = 0, clear = 0;
    for (int y = 0; y < b->height(); ++y) {
      for (int x = 0; x < b->width(); ++x) {
        const bool shown = b->ImageMask().pixel(x, y) == qRgb(0, 0, 0);
        const QRgb expected = shown ? look.pixel(x, y) | 0xFF000000 : background;
        ASSERT_EQ(screen.pixel(b->geometry().topLeft() + QPoint(x, y)), expected)
            << b->Caption().toStdString() << " at " << x << "," << y;
        ++(shown ? opaque : clear);
      }
    }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, 0);  // the corners at least
  }
  // What sets them apart: the blue face, the pressed dome lit from the lower right, the glass showing the
  // parent around its glyph.
  const QRgb blue = quit.ImageOut().pixel(8, 12);
  EXPECT_GT(qBlue(blue), qRed(blue));
  EXPECT_LT(qRed(big.ImageIn().pixel(45, 45)), qRed(big.ImageIn().pixel(105, 105)));
  EXPECT_EQ(screen.pixel(glass.geometry().topLeft() + QPoint(70, 25)), background);
  const QRgb glyph = screen.pixel(glass.geometry().topLeft() + QPoint(35, 70));
  EXPECT_GT(qGreen(glyph), 2 * std::max(qRed(glyph), qBlue(glyph)));
}

TEST(HemiBtn, FaceCentreFollowsTheDomeFormula) {
  THemiBtn b;
  ASSERT_EQ(b.size(), QSize(25, 25));
  EXPECT_EQ(FaceGrey(12, 12, 25, 25, false), 204);
  EXPECT_EQ(FaceGrey(12, 12, 25, 25, true), 52);
  EXPECT_EQ(b.ImageOut().pixel(12, 12), qRgb(204, 204, 204));
  EXPECT_EQ(b.ImageIn().pixel(12, 12), qRgb(52, 52, 52));
  // Lit from the upper left: brighter there than at the lower right when released.
  EXPECT_GT(qRed(b.ImageOut().pixel(7, 7)), qRed(b.ImageOut().pixel(17, 17)));
  EXPECT_EQ(qRed(b.ImageOut().pixel(7, 7)), FaceGrey(7, 7, 25, 25, false));
  // Mask: opaque inside the outline, the corners show the parent.
  EXPECT_EQ(b.ImageMask().pixel(12, 12), qRgb(0, 0, 0));
  EXPECT_EQ(b.ImageMask().pixel(0, 0), qRgb(255, 255, 255));

  b.SetAttenControl(0.5);
  b.SetFaceColor(QColor(200, 100, 0));
  const double t = 0.5 * (1 - std::sqrt(2 * 0.04 * 0.04) + 0.08) / std::sqrt(3.0);
  EXPECT_EQ(b.ImageOut().pixel(12, 12),
            qRgb(std::min(255L, 200 + std::lround(200 * t)), 100 + std::lround(100 * t), 0));
  b.SetFaceShaded(false);
  EXPECT_EQ(b.ImageOut().pixel(12, 12), qRgb(200, 100, 0));
  EXPECT_EQ(b.ImageIn().pixel(12, 12), qRgb(200, 100, 0));
}

TEST(HemiBtn, RingsShadeBySlopeAndStayWhenPressed) {
  THemiBtn b;
  b.resize(40, 40);
  b.SetBevelOuter(THemisphereBevel::hbRaised);
  b.SetBevelWidth(3);
  // A raised ring: light at the upper left, dark at the lower right; the same in both looks.
  const QRgb upper_left = b.ImageOut().pixel(7, 7), lower_right = b.ImageOut().pixel(32, 32);
  // On the diagonal N.L = (1 -/+ sqrt 2) / sqrt 6: grey 254 and 106.
  EXPECT_EQ(qRed(upper_left), 254);
  EXPECT_EQ(qRed(lower_right), 106);
  EXPECT_EQ(b.ImageIn().pixel(7, 7), upper_left);
  b.SetBevelOuter(THemisphereBevel::hbLowered);
  EXPECT_EQ(qRed(b.ImageOut().pixel(7, 7)), 106);
  EXPECT_EQ(qRed(b.ImageOut().pixel(32, 32)), 254);
}

TEST(HemiBtn, ImagesBuiltOnlyOnChange) {
  THemiBtn b;
  const int builds = b.BuildCount();
  b.SetFaceColor(QColor(0x80, 0x80, 0x80));  // the same value
  b.SetDown(true);
  b.SetBevelWidth(0);  // ignored
  b.SetGroupIndex(3);
  EXPECT_EQ(b.BuildCount(), builds);
  b.SetCaption("确定");
  EXPECT_EQ(b.BuildCount(), builds + 1);
  b.resize(25, 25);
  EXPECT_EQ(b.BuildCount(), builds + 1);
  b.resize(75, 25);
  EXPECT_EQ(b.ImageOut().size(), QSize(75, 25));
  EXPECT_EQ(b.BuildCount(), builds + 2);
  b.resize(1, 25);
  EXPECT_TRUE(b.ImageOut().isNull());
  EXPECT_TRUE(b.ImageMask().isNull());
}

TEST(HemiBtn, GlyphStripAndIndex) {
  THemiBtn b;
  QImage strip(64, 16, QImage::Format_RGB32);
  strip.fill(Qt::white);  // the bottom-left pixel: the transparent colour
  QPainter(&strip).fillRect(16 + 4, 4, 8, 8, Qt::red);
  b.SetGlyph(strip);
  EXPECT_TRUE(b.GlyphValid());
  EXPECT_EQ(b.NumGlyphs(), 4);
  EXPECT_EQ(b.GlyphIndex(), 1);
  b.SetGlyphIndex(5);
  EXPECT_EQ(b.GlyphIndex(), 1);
  b.SetGlyphShaded(false);
  EXPECT_EQ(b.ImageOut().pixel(12, 12), qRgb(FaceGrey(12, 12, 25, 25, false), 204, 204));  // picture 1: empty
  b.SetGlyphIndex(2);
  EXPECT_EQ(b.ImageOut().pixel(12, 12), qRgb(255, 0, 0));  // centred: column 8 + 12 - 12.5
  EXPECT_EQ(b.ImageIn().pixel(12, 12), qRgb(255, 0, 0));

  // Transparent face: only rings, glyph pixels and the caption hide the parent.
  b.SetFaceTransparent(true);
  EXPECT_EQ(b.ImageMask().pixel(12, 12), qRgb(0, 0, 0));       // glyph
  EXPECT_EQ(b.ImageMask().pixel(5, 12), qRgb(255, 255, 255));  // face
  EXPECT_EQ(b.ImageMask().pixel(0, 12), qRgb(0, 0, 0));        // ring
  b.SetGlyph(QImage());
  EXPECT_FALSE(b.GlyphValid());
}

TEST(HemiBtn, PressTrackingAndHitTest) {
  QWidget parent;
  THemiBtn b(&parent);
  int clicks = 0, downs = 0;
  bool down_seen_by_click = false;
  b.OnClick = [&] {
    ++clicks;
    down_seen_by_click = b.Down();
  };
  b.OnMouseDown = [&](Qt::MouseButton, QPoint) { ++downs; };
  EXPECT_TRUE(b.InsideButton({12, 12}));
  EXPECT_FALSE(b.InsideButton({1, 12}));  // on the bevel ring

  Mouse(b, QEvent::MouseButtonPress, {1, 12});
  EXPECT_EQ(downs, 0);
  EXPECT_FALSE(b.Down());

  Mouse(b, QEvent::MouseButtonPress, {12, 12});
  EXPECT_TRUE(b.Down());
  Mouse(b, QEvent::MouseMove, {24, 0});
  EXPECT_FALSE(b.Down());
  Mouse(b, QEvent::MouseMove, {13, 13});
  EXPECT_TRUE(b.Down());
  Mouse(b, QEvent::MouseMove, {24, 0});
  Mouse(b, QEvent::MouseButtonRelease, {24, 0});
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(b.Down());

  Click(b, {12, 12});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(down_seen_by_click);
  EXPECT_FALSE(b.Down());

  // A disabled button looks the same and cannot be pressed.
  const QImage enabled = b.grab().toImage();
  b.setEnabled(false);
  EXPECT_EQ(b.grab().toImage(), enabled);
  Click(b, {12, 12});
  EXPECT_EQ(clicks, 1);
}

TEST(HemiBtn, GroupsWithAndWithoutAllowAllUp) {
  QWidget parent;
  THemiBtn* b[3];
  for (int i = 0; i < 3; ++i) {
    b[i] = new THemiBtn(&parent);
    b[i]->SetGroupIndex(1);
  }
  THemiBtn other(&parent);  // another group: untouched
  other.SetGroupIndex(2);
  other.SetDown(true);
  int clicks = 0;
  b[1]->OnClick = [&] { ++clicks; };

  Click(*b[0], {12, 12});
  EXPECT_TRUE(b[0]->Down());
  Click(*b[1], {12, 12});
  EXPECT_FALSE(b[0]->Down());
  EXPECT_TRUE(b[1]->Down());
  Click(*b[1], {12, 12});  // the one that is down stays down
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(b[1]->Down());

  b[0]->SetAllowAllUp(true);  // the whole group takes it
  EXPECT_TRUE(b[2]->AllowAllUp());
  EXPECT_FALSE(other.AllowAllUp());
  Click(*b[1], {12, 12});
  EXPECT_FALSE(b[1]->Down());
  EXPECT_TRUE(other.Down());
}

}  // namespace
}  // namespace termmanager
