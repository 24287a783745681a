/*
 * Renders a round button pixel by pixel and turns mouse events into its down state. A setter that
 * changes the look goes through Changed to BuildImages, which draws the rings, face, glyph,
 * caption and border, then merges them with the mask into one finished picture for each state;
 * paintEvent picks between these by down_. Press remembers the state before the click in
 * down_at_press_, moves preview the outcome, and the release settles it for this button and its
 * group. The pictures fit one size, so Built compares sizes before they are used.
 */
#include "termmanager/ui/hemi_btn.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace termmanager {
namespace {

constexpr double kPi = 3.14159265358979323846;

int Clamp255(double v) {
  return std::clamp(static_cast<int>(v), 0, 255);
}

// Pixel (px, py) is on the ellipse inscribed in the rectangle inset by `inset` on every side.
bool InEllipse(int px, int py, int w, int h, double inset) {
  // Pixels are judged by their centres, hence the 0.5 below. With width 25 and inset 2, rx is
  // 10.5: on the middle row pixel 2 gives -10/10.5 and is inside, pixel 1 gives -11/10.5 and is
  // outside.
  const double rx = w / 2.0 - inset;
  const double ry = h / 2.0 - inset;
  // Insets that reach the centre leave no ellipse; returning here also avoids a division by zero.
  if (rx <= 0 || ry <= 0) return false;
  const double x = (px + 0.5 - w / 2.0) / rx;
  const double y = (py + 0.5 - h / 2.0) / ry;
  return x * x + y * y <= 1.0;
}

// The grey of a ring pixel at offset (x, y) from the centre: a 45-degree slope facing away from (raised) or
// towards (lowered) the centre, lit from (-1, -1, 1).
int RingGrey(double x, double y, THemisphereBevel style) {
  const double s = style == THemisphereBevel::hbRaised ? 1.0 : -1.0;
  const double rho = std::sqrt(x * x + y * y);
  const double nx = rho > 0 ? s * x / rho : 0.0;
  const double ny = rho > 0 ? s * y / rho : 0.0;
  // The divisors are the lengths of the slope's normal (nx, ny, 1) and of the light vector. A
  // raised ring gives grey 254 at the upper left, where the dot product is 0.986, and 106 at the
  // lower right, where it is -0.169; a lowered ring swaps the two.
  const double dot = (-nx - ny + 1.0) / (std::sqrt(2.0) * std::sqrt(3.0));
  return std::clamp(128 + static_cast<int>(std::lround(128 * dot)), 0, 255);
}

// Points of the ellipse with semi-axes (a, b) by the midpoint algorithm, one quadrant; the caller mirrors.
std::vector<QPointF> MidpointQuadrant(double a, double b) {
  std::vector<QPointF> points;
  // A band too wide for the widget gives negative semi-axes; without points no ring is painted.
  if (a < 0 || b < 0) return points;
  const double a2 = a * a, b2 = b * b;
  double x = 0, y = b;
  double dx = 0, dy = 2 * a2 * y;
  // The ellipse equation at (1, b - 1/2), the midpoint between the two candidates for the next
  // point. A negative value means the midpoint is inside, so y stays.
  double d1 = b2 - a2 * b + a2 / 4;
  while (dx < dy) {
    points.emplace_back(x, y);
    x += 1;
    dx += 2 * b2;
    if (d1 < 0) {
      d1 += dx + b2;
    } else {
      y -= 1;
      dy -= 2 * a2;
      d1 += dx - dy + b2;
    }
  }
  // From here the curve is steeper than 45 degrees, so y steps each time and the test decides
  // about x. Stepping x further would leave gaps.
  double d2 = b2 * (x + 0.5) * (x + 0.5) + a2 * (y - 1) * (y - 1) - a2 * b2;
  while (y >= 0) {
    points.emplace_back(x, y);
    y -= 1;
    dy -= 2 * a2;
    if (d2 > 0) {
      d2 += a2 - dy;
    } else {
      x += 1;
      dx += 2 * b2;
      d2 += dx - dy + a2;
    }
  }
  return points;
}

// Paints the ring filling the band between the insets `outer` and `inner` into `out` (both looks share it).
void PaintRing(QImage& out, int outer, int inner, double mid, int bw, THemisphereBevel style) {
  const int w = out.width(), h = out.height();
  // mid cancels out: the centre is (w - 1) / 2, so rings of any inset are concentric. For width 25
  // it is 12, and mid 1 gives a semi-axis of 11.
  const double cx = mid + (w - 2 * mid - 1) / 2.0;
  const double cy = mid + (h - 2 * mid - 1) / 2.0;
  const int r = (bw + 1) / 2 + 1;  // ceil(bw / 2) + 1
  // Squares around neighbouring curve points overlap, so they are collected here first and each
  // pixel is shaded once. The squares are wider than the band; the two ellipse tests below cut it
  // to shape.
  std::vector<char> stamped(static_cast<std::size_t>(w) * h, 0);
  for (const QPointF& p : MidpointQuadrant((w - 2 * mid - 1) / 2.0, (h - 2 * mid - 1) / 2.0)) {
    for (int sx : {-1, 1}) {
      for (int sy : {-1, 1}) {
        const int px = static_cast<int>(std::lround(cx + sx * p.x()));
        const int py = static_cast<int>(std::lround(cy + sy * p.y()));
        for (int qy = std::max(py - r, 0); qy <= std::min(py + r, h - 1); ++qy)
          for (int qx = std::max(px - r, 0); qx <= std::min(px + r, w - 1); ++qx)
            stamped[static_cast<std::size_t>(qy) * w + qx] = 1;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      if (!stamped[static_cast<std::size_t>(y) * w + x]) continue;
      if (!InEllipse(x, y, w, h, outer) || InEllipse(x, y, w, h, inner)) continue;
      const int g = RingGrey(x - cx, y - cy, style);
      line[x] = qRgb(g, g, g);
    }
  }
}

QRgb Shade(QRgb c, double t) {
  // Adds a share of the channel's own value, so hue is roughly kept and black stays black. A
  // channel of 128 becomes 192 for t = 0.5 and 64 for t = -0.5.
  auto part = [t](int v) { return Clamp255(v + std::lround(v * t)); };
  return qRgb(part(qRed(c)), part(qGreen(c)), part(qBlue(c)));
}

}  // namespace

THemiBtn::THemiBtn(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt reports moves only while a button is held, and OnMouseMove would miss
  // plain hovering.
  setMouseTracking(true);
  resize(25, 25);
  BuildImages();
}

int THemiBtn::BevelCount() const {
  return (bevel_inner_ != THemisphereBevel::hbNone) + (bevel_outer_ != THemisphereBevel::hbNone);
}

void THemiBtn::Changed() {
  BuildImages();
  update();
}

// An unchanged value returns early, because Changed renders the whole button again.
#define HEMI_SETTER(Name, member, Type)  \
  void THemiBtn::Set##Name(Type value) { \
    if (member == value) return;         \
    member = value;                      \
    Changed();                           \
  }
HEMI_SETTER(AttenControl, atten_control_, double)
HEMI_SETTER(BevelInner, bevel_inner_, THemisphereBevel)
HEMI_SETTER(BevelOuter, bevel_outer_, THemisphereBevel)
HEMI_SETTER(BorderColor, border_color_, QColor)
HEMI_SETTER(BorderStyle, border_style_, HemiBorderStyle)
HEMI_SETTER(Caption, caption_, const QString&)
HEMI_SETTER(FaceColor, face_color_, QColor)
HEMI_SETTER(FaceShaded, face_shaded_, bool)
HEMI_SETTER(FaceTransparent, face_transparent_, bool)
HEMI_SETTER(Font, font_, const QFont&)
HEMI_SETTER(GlyphMapped, glyph_mapped_, bool)
HEMI_SETTER(GlyphShaded, glyph_shaded_, bool)
HEMI_SETTER(GlyphTransparent, glyph_transparent_, bool)
HEMI_SETTER(NumGlyphs, num_glyphs_, int)
#undef HEMI_SETTER

void THemiBtn::SetBevelWidth(int value) {
  if (value <= 0 || value == bevel_width_) return;
  bevel_width_ = value;
  Changed();
}

void THemiBtn::SetDown(bool value) {
  if (value == down_) return;
  down_ = value;
  // Both looks are already rendered. repaint() draws at once, where update() would wait for the
  // event loop and a slow OnClick could run before the pressed look appears.
  repaint();
}

void THemiBtn::SetGlyphIndex(int value) {
  // The index is checked against the current count, so NumGlyphs has to be set before GlyphIndex.
  if (value <= 0 || value > num_glyphs_ || value == glyph_index_) return;
  glyph_index_ = value;
  Changed();
}

void THemiBtn::SetGlyph(const QImage& value) {
  if (value.isNull()) {
    glyph_ = QImage();
    glyph_valid_ = false;
  } else {
    // This format has no alpha, so transparency in a glyph comes from a key colour, see
    // BuildImages.
    glyph_ = value.convertToFormat(QImage::Format_RGB32);
    glyph_valid_ = true;
    const int w = glyph_.width(), h = glyph_.height();
    // A width that is a multiple of the height is taken as a row of squares: 64x16 gives 4
    // pictures, 50x16 gives 1. SetNumGlyphs can override this afterwards.
    num_glyphs_ = h != 0 && w % h == 0 ? w / h : 1;
    glyph_index_ = 1;
  }
  Changed();
}

void THemiBtn::SetAllowAllUp(bool value) {
  if (group_index_ == 0) {
    allow_all_up_ = value;
    return;
  }
  // Any member may be the one released, so all carry the same value. A button joining later keeps
  // its own, so set the group index first.
  for (THemiBtn* b : Group()) b->allow_all_up_ = value;
}

std::vector<THemiBtn*> THemiBtn::Group() const {
  std::vector<THemiBtn*> group;
  if (!parentWidget()) return {const_cast<THemiBtn*>(this)};
  for (QObject* child : parentWidget()->children()) {
    auto* b = dynamic_cast<THemiBtn*>(child);
    if (b && b->group_index_ == group_index_) group.push_back(b);
  }
  return group;
}

bool THemiBtn::InsideButton(QPoint point) const {
  const double d = BevelCount() * bevel_width_;
  const double rx = width() / 2.0 - d, ry = height() / 2.0 - d;
  if (rx <= 0 || ry <= 0) return false;
  const double x = (point.x() - width() / 2.0) / rx;
  const double y = (point.y() - height() / 2.0) / ry;
  return x * x + y * y <= 1.0;
}

void THemiBtn::BuildImages() {
  const int w = width(), h = height();
  // Recorded before the size test, so a widget too small to draw is not tried again until its size
  // changes.
  built_size_ = size();
  if (w < 2 || h < 2) {
    image_out_ = image_in_ = image_mask_ = paint_out_ = paint_in_ = QImage();
    return;
  }
  ++build_count_;
  const int bw = bevel_width_;
  const int n = BevelCount();
  const double face_inset = n * bw;

  image_mask_ = QImage(w, h, QImage::Format_RGB32);
  image_out_ = QImage(w, h, QImage::Format_RGB32);
  image_out_.fill(face_color_);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image_mask_.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = InEllipse(x, y, w, h, 0) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
  }

  // Rings: the outer bevel's (or the inner's alone), then the inner one of two.
  if (n == 2) {
    // With bevel width 2 the outer ring fills insets 0 to 2 around midline 1, the inner one 2 to 4
    // around midline 3.
    PaintRing(image_out_, 0, bw, std::floor(bw / 2.0), bw, bevel_outer_);
    PaintRing(image_out_, bw, 2 * bw, std::ceil(1.5 * bw), bw, bevel_inner_);
  } else if (bevel_outer_ != THemisphereBevel::hbNone) {
    PaintRing(image_out_, 0, bw, std::floor(bw / 2.0), bw, bevel_outer_);
  } else if (bevel_inner_ != THemisphereBevel::hbNone) {
    PaintRing(image_out_, 0, bw, std::ceil(bw / 2.0), bw, bevel_inner_);
  }
  // Copied after the rings, which therefore look the same in both states; the face below is what
  // differs.
  image_in_ = image_out_.copy();

  // Face.
  const int num = std::max(num_glyphs_, 1);
  const int gw = glyph_valid_ ? glyph_.width() / num : 0;
  const int gh = glyph_valid_ ? glyph_.height() : 0;
  const int gx0 = (glyph_index_ - 1) * gw;
  // The bottom left pixel of the whole strip is the key colour for all its pictures.
  const QRgb transparent = glyph_valid_ ? glyph_.pixel(0, glyph_.height() - 1) : 0;
  const double sqrt3 = std::sqrt(3.0);
  for (int py = 0; py < h; ++py) {
    auto* out = reinterpret_cast<QRgb*>(image_out_.scanLine(py));
    auto* in = reinterpret_cast<QRgb*>(image_in_.scanLine(py));
    auto* mask = reinterpret_cast<QRgb*>(image_mask_.scanLine(py));
    for (int px = 0; px < w; ++px) {
      if (!InEllipse(px, py, w, h, face_inset)) continue;
      const double x = (px - w / 2.0) / (w / 2.0);
      const double y = (py - h / 2.0) / (h / 2.0);
      // Height of the surface: 1 in the centre, falling to 0 at the widget's rim. With
      // atten_control_ 1, t is 0.577 in the centre, 0.746 at x = y = -0.5 and -0.408 at x = y =
      // 0.5.
      const double z = 1.0 - std::sqrt(x * x + y * y);
      const double t = atten_control_ * (z - x - y) / sqrt3;

      bool glyph_pixel = false;
      QRgb base = face_color_.rgb();
      if (glyph_valid_ && gw > 0 && gh > 0) {
        int col, row;
        // Wraps the picture over the dome by angle: the left rim gives column 0, the centre the
        // middle one, the right rim the last.
        if (glyph_mapped_) {
          col = static_cast<int>(std::floor(std::atan2(z, -x) * (gw - 1) / kPi));
          row = static_cast<int>(std::floor(std::atan2(z, -y) * (gh - 1) / kPi));
        } else {
          // Unscaled and centred: a picture 16 wide on a button 25 wide covers pixels 5 to 20.
          // Columns outside the picture fail the range test below and show the face.
          col = static_cast<int>(std::floor(gw / 2.0 + px - w / 2.0));
          row = static_cast<int>(std::floor(gh / 2.0 + py - h / 2.0));
        }
        if (col >= 0 && col < gw && row >= 0 && row < gh) {
          const QRgb g = glyph_.pixel(gx0 + col, row);
          if (!(glyph_transparent_ && g == transparent)) {
            base = g;
            glyph_pixel = true;
          }
        }
      }
      if (!glyph_pixel && face_transparent_) {
        // Glyph pixels do not come here, so a glyph stays visible on a transparent face.
        mask[px] = qRgb(255, 255, 255);
        continue;
      }
      const bool shaded = glyph_pixel ? glyph_shaded_ : face_shaded_;
      out[px] = shaded ? Shade(base, t) : base;
      // The negated t turns the light round, which makes the face look pressed in.
      in[px] = shaded ? Shade(base, -t) : base;
    }
  }

  if (!caption_.isEmpty()) {
    const QFontMetrics metrics(font_);
    const int left = static_cast<int>(std::lround((w - metrics.horizontalAdvance(caption_) - 2) / 2.0));
    const int top = static_cast<int>(std::lround((h - metrics.height() - 2) / 2.0));
    // On a transparent face the caption goes into the mask as well: its black strokes make those
    // pixels opaque, or the text would vanish with the face.
    for (QImage* image : {&image_out_, &image_in_, face_transparent_ ? &image_mask_ : nullptr}) {
      if (!image) continue;
      QPainter p(image);
      p.setFont(font_);
      p.setPen(Qt::black);
      p.drawText(QPoint(left, top + metrics.ascent()), caption_);
    }
  }
  if (border_style_ == HemiBorderStyle::bsSingle) {
    for (QImage* image : {&image_out_, &image_in_}) {
      QPainter p(image);
      p.setPen(border_color_);
      // An outline covers one pixel more than its rectangle, hence the -1: inset 2 on width 25
      // spans pixels 2 to 22.
      p.drawEllipse(QRectF(face_inset, face_inset, w - 2 * face_inset - 1, h - 2 * face_inset - 1));
    }
  }

  // The looks with the mask as alpha, so that a paint is one image draw over the parent's pixels.
  paint_out_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  paint_in_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    const auto* mask = reinterpret_cast<const QRgb*>(image_mask_.constScanLine(y));
    const auto* out = reinterpret_cast<const QRgb*>(image_out_.constScanLine(y));
    const auto* in = reinterpret_cast<const QRgb*>(image_in_.constScanLine(y));
    auto* po = reinterpret_cast<QRgb*>(paint_out_.scanLine(y));
    auto* pi = reinterpret_cast<QRgb*>(paint_in_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const bool opaque = qRed(mask[x]) < 128;
      po[x] = opaque ? (out[x] | 0xFF000000u) : 0u;
      pi[x] = opaque ? (in[x] | 0xFF000000u) : 0u;
    }
  }
}

const THemiBtn& THemiBtn::Built() const {
  // Other properties rebuild in their setters, so size is the one thing to compare. The cast lets
  // const readers refresh the cache.
  if (size() != built_size_) const_cast<THemiBtn*>(this)->BuildImages();
  return *this;
}

void THemiBtn::paintEvent(QPaintEvent* /*event*/) {
  Built();
  const QImage& look = down_ ? paint_in_ : paint_out_;
  if (look.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, look);
}

void THemiBtn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (size() != built_size_) {
    BuildImages();
    update();
  }
}

void THemiBtn::Press(QMouseEvent* event, bool double_click) {
  const QPoint at = event->position().toPoint();
  if (!isEnabled() || !InsideButton(at)) return;
  if (OnMouseDown) OnMouseDown(event->button(), at);
  if (event->button() != Qt::LeftButton) return;
  tracking_ = true;
  // Read before SetDown(true) overwrites it; move and release both depend on it.
  down_at_press_ = down_;
  SetDown(true);
  if (double_click && OnDblClick) OnDblClick();
}

void THemiBtn::mousePressEvent(QMouseEvent* event) {
  Press(event, false);
}
void THemiBtn::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends the second press of a double click as this event instead of a press, so it has to
  // push the button too or that click would be lost.
  Press(event, true);
}

void THemiBtn::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // A button that was up follows the pointer on and off the face; one that was already down stays
  // down until the release.
  if (tracking_ && !down_at_press_) SetDown(InsideButton(at));
  if (OnMouseMove) OnMouseMove(at);
}

void THemiBtn::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (tracking_) {
    tracking_ = false;
    if (InsideButton(at)) {
      // The handler must leave the button alive, because its members are still used below.
      if (OnClick) OnClick();  // sees Down still set: the group handling follows
      if (group_index_ == 0) {
        SetDown(false);
      } else if (allow_all_up_ || !down_at_press_) {
        for (THemiBtn* b : Group())
          if (b != this) b->SetDown(false);
        SetDown(!down_at_press_);
      }
    } else if (group_index_ == 0 || !down_at_press_) {
      // Released off the face, the click is cancelled and the state before the press returns.
      SetDown(down_at_press_);
    }
  }
  if (OnMouseUp) OnMouseUp(event->button(), at);
}

}  // namespace termmanager
