// THemiBtn: the round push button of the manager's windows. An elliptical face shaded like a dome lit from
// the upper left, up to two bevel rings, an optional border line, caption and glyph; outside the ellipse the
// parent shows through. A plain push button, or one of a group (same parent, same GroupIndex) of which one
// is down. Every look is rendered once per change into three cached images; painting only composes them.
//
// Form streaming of the finished images has no counterpart here: Qt windows are built in code, so the
// images are always rendered from the properties.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

namespace termmanager {

enum class THemisphereBevel { hbNone, hbLowered, hbRaised };
enum class HemiBorderStyle { bsNone, bsSingle };

class THemiBtn : public QWidget {
 public:
  explicit THemiBtn(QWidget* parent = nullptr);

  bool AllowAllUp() const { return allow_all_up_; }
  void SetAllowAllUp(bool value);
  double AttenControl() const { return atten_control_; }
  void SetAttenControl(double value);
  THemisphereBevel BevelInner() const { return bevel_inner_; }
  void SetBevelInner(THemisphereBevel value);
  THemisphereBevel BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(THemisphereBevel value);
  int BevelWidth() const { return bevel_width_; }
  void SetBevelWidth(int value);  // 0 or less is ignored
  QColor BorderColor() const { return border_color_; }
  void SetBorderColor(QColor value);
  HemiBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(HemiBorderStyle value);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& value);
  bool Down() const { return down_; }
  void SetDown(bool value);  // repaints without rebuilding
  QColor FaceColor() const { return face_color_; }
  void SetFaceColor(QColor value);
  bool FaceShaded() const { return face_shaded_; }
  void SetFaceShaded(bool value);
  bool FaceTransparent() const { return face_transparent_; }
  void SetFaceTransparent(bool value);
  QFont Font() const { return font_; }
  void SetFont(const QFont& value);
  // A strip of NumGlyphs pictures side by side; a null image clears it.
  const QImage& Glyph() const { return glyph_; }
  void SetGlyph(const QImage& value);
  bool GlyphValid() const { return glyph_valid_; }
  int GlyphIndex() const { return glyph_index_; }
  void SetGlyphIndex(int value);  // 1..NumGlyphs, else ignored
  bool GlyphMapped() const { return glyph_mapped_; }
  void SetGlyphMapped(bool value);
  bool GlyphShaded() const { return glyph_shaded_; }
  void SetGlyphShaded(bool value);
  bool GlyphTransparent() const { return glyph_transparent_; }
  void SetGlyphTransparent(bool value);
  int GroupIndex() const { return group_index_; }
  void SetGroupIndex(int value) { group_index_ = value; }
  int NumGlyphs() const { return num_glyphs_; }
  void SetNumGlyphs(int value);

  // The control's own events (mouse events only on the face, see InsideButton).
  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  std::function<void(Qt::MouseButton, QPoint)> OnMouseDown;
  std::function<void(QPoint)> OnMouseMove;
  std::function<void(Qt::MouseButton, QPoint)> OnMouseUp;

  // On the face ellipse (inset by the bevels).
  bool InsideButton(QPoint point) const;

  // The cached looks, for tests and benchmarks: released, pressed, and the mask (black: the button is
  // opaque; white: the parent shows through). Null before the first build and for sizes below 2.
  const QImage& ImageOut() const { return Built().image_out_; }
  const QImage& ImageIn() const { return Built().image_in_; }
  const QImage& ImageMask() const { return Built().image_mask_; }
  int BuildCount() const { return build_count_; }
  void BuildImages();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Changed();  // rebuild and repaint
  // A hidden widget gets its resize event only when shown: the size is checked where the images are used.
  const THemiBtn& Built() const;
  void Press(QMouseEvent* event, bool double_click);
  std::vector<THemiBtn*> Group() const;  // the buttons of our group, this one included
  int BevelCount() const;

  bool allow_all_up_ = false;
  double atten_control_ = 1.0;
  THemisphereBevel bevel_inner_ = THemisphereBevel::hbNone;
  THemisphereBevel bevel_outer_ = THemisphereBevel::hbLowered;
  int bevel_width_ = 2;
  QColor border_color_{0x80, 0x80, 0x80};
  HemiBorderStyle border_style_ = HemiBorderStyle::bsNone;
  QString caption_;
  bool down_ = false;
  QColor face_color_{0x80, 0x80, 0x80};
  bool face_shaded_ = true;
  bool face_transparent_ = false;
  QFont font_;
  QImage glyph_;
  bool glyph_valid_ = false;
  int glyph_index_ = 1;
  bool glyph_mapped_ = false;
  bool glyph_shaded_ = true;
  bool glyph_transparent_ = true;
  int group_index_ = 0;
  int num_glyphs_ = 1;

  QImage image_out_, image_in_, image_mask_;
  QImage paint_out_, paint_in_;  // the looks with the mask as alpha: one draw per paint
  QSize built_size_;
  int build_count_ = 0;
  bool tracking_ = false;
  bool down_at_press_ = false;
};

}  // namespace termmanager
