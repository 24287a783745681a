/*
 * Lists the dishes of one category with their media files and shows the current one in detail
 * beside the grid. rows_ mirrors the grid, row r being rows_[r], with one spare empty row after
 * the last dish. A change of row goes through gdSelectCell, which refills the detail widgets;
 * imports, deletions and text edits go to data_.media by PID. loading_ keeps text set by code from
 * being stored as an edit. ShowSizes has to run before an import if the widths in the settings
 * file are to apply.
 */
#include "gateway/ui/pad_picture_page.h"

#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gateway/core/pad_tools/picture_codec.h"
#include "gateway/core/program/settings_store.h"
#include "gateway/ui/frm_pad_tools.h"
#include "gateway/ui/pad_widgets.h"
#include "platform/files.h"
#include "shared/qt_text.h"
#include "shared/table_file.h"

namespace gateway {

using pad::U;

namespace {

enum Column { kPosition, kCode, kName, kUnit, kIntro, kPicture, kClip, kDelete, kColumns };

// 64 << 20 is 67,108,864 bytes, or 64 MiB, the limit given to the reader when a photo is loaded
// for display.
constexpr std::size_t kMaxShownBytes = 64u << 20;

// Yellow marks a dish that has the file, white one that has none, so gaps show up while scrolling.
QTableWidgetItem* PathCell(const std::filesystem::path& path) {
  auto* item = pad::Cell(QString::fromStdString(path.string()));
  item->setBackground(path.empty() ? Qt::white : Qt::yellow);
  return item;
}

}  // namespace

PadPicturePage::PadPicturePage(PadToolsData& data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName("pagePictures");
  auto named = [](QWidget* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
  };
  cbCate = new QComboBox(this);
  named(cbCate, "cbCate");
  btGoodCaip = new QPushButton(U("特色菜"), this);
  named(btGoodCaip, "btGoodCaip");
  btNewCaip = new QPushButton(U("新品"), this);
  named(btNewCaip, "btNewCaip");
  gd = pad::MakeGrid(
      this, "gd",
      {QString(), U("编码"), U("菜品名称"), U("单位"), U("介绍"), U("图片"), U("语音"), QString()});
  gd->setColumnWidth(kPosition, 40);
  // ShowRows puts nothing in this column. A width of 3 is possible because MakeGrid lowers the
  // minimum section size to 1.
  gd->setColumnWidth(kIntro, 3);
  gd->setColumnWidth(kPicture, 150);
  gd->setColumnWidth(kClip, 150);

  GroupBox1 = new QGroupBox(U("菜品图片"), this);
  named(GroupBox1, "GroupBox1");
  Image1 = new QLabel(GroupBox1);
  named(Image1, "Image1");
  Image1->setScaledContents(true);
  // A shown photo must not grow the window: the box takes the room the layout gives it.
  Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  Image1->setMinimumSize(200, 150);
  Label5 = new QLabel(U("已加密"), GroupBox1);
  named(Label5, "Label5");
  QFont bold = Label5->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 6);
  Label5->setFont(bold);
  Label5->setStyleSheet("color: red");
  Label5->setAlignment(Qt::AlignCenter);
  Label5->hide();
  auto* photo_layout = new QGridLayout(GroupBox1);
  // Both labels share cell 0,0, so the notice lies over the place of the photo instead of taking
  // room beside it.
  photo_layout->addWidget(Image1, 0, 0);
  photo_layout->addWidget(Label5, 0, 0, Qt::AlignCenter);
  Image2 = new QLabel(this);
  named(Image2, "Image2");
  Image2->setScaledContents(true);
  Image2->setFixedSize(160, 120);
  btGetThumb = new QPushButton(U("缩略图"), this);
  named(btGetThumb, "btGetThumb");
  edtECaipname = new QLineEdit(this);
  named(edtECaipname, "edtECaipname");
  mMemo = new QPlainTextEdit(this);
  named(mMemo, "mMemo");
  Edit2 = new QLineEdit(this);
  named(Edit2, "Edit2");
  Edit2->setReadOnly(true);
  Button6 = new QPushButton(U("导入媒体"), this);
  named(Button6, "Button6");
  edtX = new QLineEdit(this);
  named(edtX, "edtX");
  edtX->setReadOnly(true);
  edtY = new QLineEdit(this);
  named(edtY, "edtY");
  edtY->setReadOnly(true);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(U("选择菜品类别："), this));
  top->addWidget(cbCate, 1);
  top->addWidget(btGoodCaip);
  top->addWidget(btNewCaip);
  auto* left = new QVBoxLayout;
  left->addLayout(top);
  left->addWidget(gd, 1);

  auto* details = new QGridLayout;
  details->addWidget(new QLabel(U("照片宽度："), this), 0, 0);
  details->addWidget(edtX, 0, 1);
  details->addWidget(new QLabel(U("缩略图宽度："), this), 1, 0);
  details->addWidget(edtY, 1, 1);
  details->addWidget(Image2, 2, 0, 1, 2, Qt::AlignLeft);
  details->addWidget(btGetThumb, 3, 0, 1, 2);
  details->addWidget(new QLabel(U("英文名："), this), 4, 0);
  details->addWidget(edtECaipname, 4, 1);
  details->addWidget(new QLabel(U("简介："), this), 5, 0, Qt::AlignTop);
  details->addWidget(mMemo, 5, 1);
  details->addWidget(new QLabel(U("语音："), this), 6, 0);
  details->addWidget(Edit2, 6, 1);
  details->addWidget(Button6, 7, 0, 1, 2);
  auto* right = new QVBoxLayout;
  right->addWidget(GroupBox1, 1);
  right->addLayout(details);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 5);
  layout->addLayout(right, 3);

  // Labels have no double-click signal, hence the filter. The box is watched too because Image1 is
  // hidden while no photo is shown, and the click then lands on the box.
  for (QWidget* w :
       {static_cast<QWidget*>(Image1), static_cast<QWidget*>(Image2), static_cast<QWidget*>(GroupBox1)})
    w->installEventFilter(this);
  // activated fires for the operator's choice, not when FillCategoryCombo refills the list. Entry
  // 0 has no code, so entry 3 stands for category_codes_[2].
  connect(cbCate, &QComboBox::activated, this, [this](int index) {
    if (index >= 1 && index <= static_cast<int>(category_codes_.size()))
      ListDishes(category_codes_[static_cast<std::size_t>(index - 1)]);
  });
  // No dish carries a featured or new mark in the dish table: these two list nothing.
  for (QPushButton* b : {btGoodCaip, btNewCaip}) {
    // Clearing category_ as well keeps a deletion still in the queue from bringing the old listing
    // back.
    connect(b, &QPushButton::clicked, this, [this] {
      category_.reset();
      rows_.clear();
      ShowRows();
    });
  }
  connect(gd, &QTableWidget::currentCellChanged, this, [this](int row, int, int old_row, int) {
    if (row != old_row) gdSelectCell(row);
  });
  // The import methods work on the current row, so a double click reported for another row is
  // ignored.
  connect(gd, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    if (row != gd->currentRow()) return;
    if (column == kPicture) ImportPictureClick();
    if (column == kClip) ImportMediaClick();
  });
  connect(btGetThumb, &QPushButton::clicked, this, [this] { btGetThumbClick(); });
  connect(Button6, &QPushButton::clicked, this, [this] { ImportMediaClick(); });
  connect(edtECaipname, &QLineEdit::textChanged, this, [this] { edtECaipnameChange(); });
  connect(mMemo, &QPlainTextEdit::textChanged, this, [this] { mMemoChange(); });
  gd->setRowCount(0);
}

// 1024 and 266 serve twice: as the text for a missing key and as the number when the text does not
// convert. The members keep the same values as defaults until this runs.
void PadPicturePage::ShowSizes() {
  SettingsStore settings(data_.settings_file);
  pic_size_ = shared::IntOr(settings.Text("PICSIZE", "1024"), 1024);
  small_pic_ = shared::IntOr(settings.Text("SMALLPIC", "266"), 266);
  edtX->setText(QString::number(pic_size_));
  edtY->setText(QString::number(small_pic_));
  settings.SetText("PICSIZE", std::to_string(pic_size_));
  settings.SetText("SMALLPIC", std::to_string(small_pic_));
  settings.Save();
}

// category_codes_ grows in step with the combo entries, so an unused category has to be skipped
// for both. With A and C used and B not, the entries are all, A, C and the codes are A, C.
void PadPicturePage::FillCategoryCombo() {
  data_.categories.Reload();
  cbCate->clear();
  category_codes_.clear();
  cbCate->addItem(U("<全部>"));
  for (int i = 0; i < data_.categories.Count(); ++i) {
    const TCategory& category = data_.categories.Items(i);
    if (!TCategoryList::IsCategoryUsed(category, data_.menu)) continue;
    cbCate->addItem(shared::FromGbk(category.Name));
    category_codes_.push_back(category.Code);
  }
}

// DeleteClick passes *category_ itself, so the parameter can refer to the very string being
// assigned. Assigning it to itself is harmless; resetting category_ first would destroy it.
void PadPicturePage::ListDishes(const std::string& category) {
  category_ = category;
  rows_ = data_.media.ListDishes(data_.menu, &category);
  ShowRows();
}

// Redraws the grid from rows_. Setting 0 rows first also removes the old delete buttons along with
// their rows.
void PadPicturePage::ShowRows() {
  loading_ = true;
  gd->setRowCount(0);
  gd->setRowCount(static_cast<int>(rows_.size()) + 1);  // the row after the last dish stays empty
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const MediaDishRow& dish = rows_[static_cast<std::size_t>(r)];
    gd->setItem(r, kPosition, pad::Cell(QString::number(dish.index)));
    gd->setItem(r, kCode, pad::Cell(shared::FromGbk(dish.pid)));
    gd->setItem(r, kName, pad::Cell(shared::FromGbk(dish.name)));
    gd->setItem(r, kUnit, pad::Cell(shared::FromGbk(dish.units)));
    gd->setItem(r, kPicture, PathCell(dish.photo));
    gd->setItem(r, kClip, PathCell(dish.clip));
    if (!dish.photo.empty()) {
      auto* button = new QPushButton(U("删除"), gd);
      button->setObjectName(QString("btDelete_%1").arg(r));
      const std::string pid = dish.pid;
      // The queued call lets the button finish its own signal first, since DeleteClick may relist
      // and so destroy that button. The PID is captured by value because rows_ may have been
      // replaced by then.
      connect(
          button, &QPushButton::clicked, this, [this, pid] { DeleteClick(pid); }, Qt::QueuedConnection);
      gd->setCellWidget(r, kDelete, button);
    }
  }
  loading_ = false;
  gd->setCurrentCell(-1, -1);
  // Called directly because clearing a selection that was already empty emits no signal, and the
  // details would keep the former dish.
  gdSelectCell(-1);
}

// Gives nullptr without a current row and on the spare last row. The pointer leads into rows_ and
// is good until rows_ is replaced.
const MediaDishRow* PadPicturePage::CurrentDish() const {
  const int row = gd->currentRow();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

void PadPicturePage::ShowThumbnail(const MediaDishRow& dish) {
  auto file = data_.media.ThumbnailFile(dish.pid);
  QPixmap thumb;
  if (file && thumb.load(QString::fromStdString(file->string()))) {
    Image2->setPixmap(thumb);
    Image2->show();
  }
}

// A file that cannot be read within the limit and one that does not decode end the same way, with
// Label5 in place of the photo.
void PadPicturePage::ShowPhoto(const MediaDishRow& dish) {
  auto bytes = platform::ReadWholeFile(dish.photo, kMaxShownBytes);
  auto photo = bytes ? PictureCodec::DecodeJpeg(*bytes) : std::nullopt;
  if (photo) {
    Image1->setPixmap(QPixmap::fromImage(*photo));
    Image1->show();
  } else {
    // Photos scrambled for the devices are no JPEG; nothing on disk changes.
    Label5->show();
  }
}

// Hides everything first, because ShowPhoto and ShowThumbnail only turn things on. The dish comes
// from the grid's current row, not from the parameter. loading_ has to be set before the texts, or
// filling them would store them straight back.
void PadPicturePage::gdSelectCell(int /*row*/) {
  Label5->hide();
  Image1->clear();
  Image1->hide();
  Image2->clear();
  Image2->hide();
  loading_ = true;
  const MediaDishRow* dish = CurrentDish();
  edtECaipname->setText(dish ? shared::FromGbk(data_.media.Eng(dish->pid)) : QString());
  std::string memo = dish ? data_.media.Memo(dish->pid) : std::string();
  // The text file stands in for an empty description. It is displayed but not stored until the
  // operator edits it.
  if (dish && memo.empty()) memo = data_.media.MemoFileText(dish->pid);
  mMemo->setPlainText(shared::FromGbk(memo));
  if (dish && !dish->photo.empty()) {
    ShowThumbnail(*dish);
    ShowPhoto(*dish);
  }
  loading_ = false;
  Edit2->setText(dish ? QString::fromStdString(dish->clip.string()) : QString());
}

// Runs at each change of the text, so there is no separate save step on this page. Text entered
// while no dish is current is not stored.
void PadPicturePage::edtECaipnameChange() {
  const MediaDishRow* dish = CurrentDish();
  if (loading_ || !dish) return;
  data_.media.SetEng(dish->pid, shared::ToGbk(edtECaipname->text()));
}

void PadPicturePage::mMemoChange() {
  const MediaDishRow* dish = CurrentDish();
  if (loading_ || !dish) return;
  data_.media.SetMemo(dish->pid, shared::ToGbk(mMemo->toPlainText()));
}

// Returning true ends the event here; a double click on Image1 could otherwise pass on to
// GroupBox1, also watched, and ask for a file twice.
bool PadPicturePage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == Image1 || watched == Image2 || watched == GroupBox1)) {
    ImportPictureClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The row number is kept across the dialog and the dish looked up from it afterwards. On success
// the row, its cell and the two pictures are updated in place; on failure the row loses its photo
// path and the cell turns white.
void PadPicturePage::ImportPictureClick() {
  const MediaDishRow* current = CurrentDish();
  if (!current) return;
  const int row = gd->currentRow();
  Image1->hide();
  Image2->hide();
  auto file = data_.dialogs.OpenFile(this, U("选择照片"), U("jpg File (*.jpg)"), U("JPG"), last_file_);
  if (!file) return;
  last_file_ = *file;
  MediaDishRow& dish = rows_[static_cast<std::size_t>(row)];
  std::string error;
  if (data_.media.ImportPicture(file->toStdString(), dish.pid, pic_size_, small_pic_, &error)) {
    // Relies on a successful import leaving a photo that PhotoFile finds under this PID.
    dish.photo = *data_.media.PhotoFile(dish.pid);
    gd->setItem(row, kPicture, PathCell(dish.photo));
    ShowPhoto(dish);
    ShowThumbnail(dish);
    // A dish listed without a photo got no delete button from ShowRows, so its first import adds
    // one; a replaced photo keeps the button it has.
    if (!gd->cellWidget(row, kDelete)) {
      auto* button = new QPushButton(U("删除"), gd);
      button->setObjectName(QString("btDelete_%1").arg(row));
      const std::string pid = dish.pid;
      connect(
          button, &QPushButton::clicked, this, [this, pid] { DeleteClick(pid); }, Qt::QueuedConnection);
      gd->setCellWidget(row, kDelete, button);
    }
  } else {
    dish.photo.clear();
    gd->setItem(row, kPicture, PathCell({}));
    data_.dialogs.Message(this, U("照片无法导入：") + QString::fromStdString(error));
  }
}

// Makes the thumbnail again from the photo already stored, at the width in small_pic_, so a dish
// without a photo is passed over.
void PadPicturePage::btGetThumbClick() {
  const MediaDishRow* dish = CurrentDish();
  if (!dish || dish->pid.empty() || dish->photo.empty()) return;
  if (data_.media.MakeThumbnail(dish->photo, dish->pid, small_pic_)) ShowThumbnail(*dish);
}

// Unlike a failed photo import, a failed copy leaves the earlier clip in the row. last_file_ is
// shared with the photo import, so either dialog starts from the last file chosen in the other.
void PadPicturePage::ImportMediaClick() {
  const MediaDishRow* current = CurrentDish();
  if (!current) return;
  const int row = gd->currentRow();
  auto file = data_.dialogs.OpenFile(this, U("选择媒体文件"), U("媒体文件 (*.avi *.wav *.mpg *.mp3 *.mp4)"),
                                     QString(), last_file_);
  if (!file) return;
  last_file_ = *file;
  MediaDishRow& dish = rows_[static_cast<std::size_t>(row)];
  std::string error;
  auto copied = data_.media.ImportMedia(file->toStdString(), dish.pid, &error);
  if (!copied) {
    data_.dialogs.Message(this, U("媒体文件无法导入：") + QString::fromStdString(error));
    return;
  }
  dish.clip = *copied;
  Edit2->setText(QString::fromStdString(copied->string()));
  gd->setItem(row, kClip, PathCell(*copied));
}

// Relists after a failure too, so the grid shows what data_.media then reports. Without a listed
// category there is nothing to redraw.
void PadPicturePage::DeleteClick(const std::string& pid) {
  std::string error;
  if (!data_.media.DeletePicture(pid, &error))
    data_.dialogs.Message(this, U("照片无法删除：") + QString::fromStdString(error));
  if (category_) ListDishes(*category_);
}

}  // namespace gateway
