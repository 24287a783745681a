// The pad tools window and the dish chooser, offscreen, driven by their controls' names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <deque>

#include "gateway/core/pad_tools/dish_media.h"
#include "gateway/core/pad_tools/picture_codec.h"
#include "gateway/tests/menu_fixture.h"
#include "gateway/ui/frm_caip_choose.h"
#include "gateway/ui/frm_pad_tools.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;
using testing::Columns;
using testing::DishLine;
using testing::G;

// Answers the window's questions from a script and records its messages.
class ScriptedDialogs : public PadDialogs {
 public:
  // Title and text are stored as one string, "title|text", so a test can compare both at once.
  bool Confirm(QWidget*, const QString& title, const QString& text, Buttons) override {
    asked.push_back(title + "|" + text);
    return confirm;
  }
  void Message(QWidget*, const QString& text) override { messages.push_back(text); }
  // An empty QString is an answer with nothing typed in; the nullopt default is no answer at all.
  // The set meal test relies on the difference.
  std::optional<QString> Input(QWidget*, const QString&, const QString&) override { return input; }
  std::optional<QString> OpenFile(QWidget*, const QString& title, const QString&, const QString&,
                                  const QString&) override {
    asked.push_back(title);
    return file;
  }
  std::optional<std::string> ChooseDish(QWidget*, const TMenuList&, TCategoryList&,
                                        const DishMedia&) override {
    return dish;
  }

  bool confirm = true;
  std::optional<QString> input;
  std::optional<QString> file;
  std::optional<std::string> dish;
  QStringList asked;
  QStringList messages;
};

// Opens the windows on a small menu folder. The test and the window share one ScriptedDialogs, so
// answers are set before a click and questions read after it, and no modal dialog blocks the run.
class PadGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Table("菜品类别大类表.TXT", {Columns({{1, "01"}, {3, "热菜"}})});
    folder_.Table("菜品类别表.TXT",
                  {Columns({{1, "11"}, {3, "川菜"}, {13, "01"}}), Columns({{1, "21"}, {3, "酒"}})});
    // The quick codes matter to the chooser test: rows 1 and 3 (GBJD, GBXQ) begin with G, but only
    // row 3 has a dish code that does too.
    folder_.Table(
        "菜品表.TXT",
        {DishLine({.code = "00001",
                   .category = "11",
                   .name = "鱼香肉丝",
                   .price = "12.5",
                   .unit = "份",
                   .quick = "YXRS"}),
         DishLine({.code = "00002",
                   .category = "11",
                   .name = "宫保鸡丁",
                   .price = "18",
                   .unit = "份",
                   .quick = "GBJD"}),
         DishLine({.code = "00003", .category = "21", .name = "啤酒", .price = "6", .quick = "PJ"}),
         DishLine({.code = "GB004", .category = "11", .name = "宫保虾球", .price = "30", .quick = "GBXQ"})});
    // SMALLPIC is left out on purpose of the first test, which expects the window to add it and to
    // keep the DEBUG line.
    platform::WriteFileAtomic(folder_.path() / "vyqen.ini", "[MORLUND]\r\nDEBUG=YES\r\nPICSIZE=800\r\n");
  }

  // The tables must be in the folder before this call. Pointers that Find returns belong to the
  // window and end with it.
  std::unique_ptr<TfrmPadTools> Open() {
    auto window = std::make_unique<TfrmPadTools>(folder_.path(), nullptr, dialogs_);
    window->show();
    QApplication::processEvents();
    return window;
  }
  // Looks a control up by object name, so renaming a control in the window breaks these tests. A
  // wrong name or type is reported but still returns null, since a fatal assertion cannot be used
  // in a function that returns a value.
  template <class W>
  static W* Find(QWidget* window, const char* name) {
    W* widget = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // A cell that was never filled has no item and reads as empty text.
  static QString Text(QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
  }
  // The marker text keeps a missing file apart from an empty one in comparisons.
  std::string Bytes(const fs::path& path) const {
    return platform::ReadWholeFile(path).value_or("<missing>");
  }

  testing::TempFolder folder_;
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
};

TEST_F(PadGuiTest, OpensOnThePicturePageAndStoresTheShownSizes) {
  auto window = Open();
  EXPECT_EQ(window->objectName(), "TfrmPadTools");
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("电子菜牌管理"));
  EXPECT_EQ(window->size(), QSize(978, 616));
  auto* pages = Find<QTabWidget>(window.get(), "PageControl1");
  EXPECT_EQ(pages->tabText(pages->currentIndex()), QString::fromUtf8("菜品图片"));
  EXPECT_EQ(Find<QLineEdit>(window.get(), "edtX")->text(), "800");
  EXPECT_EQ(Find<QLineEdit>(window.get(), "edtY")->text(), "266");
  // Read with no button pressed: opening the window alone has stored both sizes.
  platform::IniFile ini(folder_.path() / "vyqen.ini");
  EXPECT_EQ(ini.ReadString("MORLUND", "PICSIZE"), "800");
  EXPECT_EQ(ini.ReadString("MORLUND", "SMALLPIC"), "266");
  EXPECT_EQ(ini.ReadString("MORLUND", "DEBUG"), "YES");
  // The combo lists the used categories only.
  auto* combo = Find<QComboBox>(window.get(), "cbCate");
  // The entry for everything, then 川菜 and 酒, the two categories that have dishes.
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0), QString::fromUtf8("<全部>"));
  EXPECT_EQ(combo->itemText(1), QString::fromUtf8("川菜"));
}

TEST_F(PadGuiTest, NewMenuAndDishChecks) {
  auto window = Open();
  auto* sgCaipu = Find<QTableWidget>(window.get(), "sgCaipu");
  auto* sgCaip = Find<QTableWidget>(window.get(), "sgCaip");
  EXPECT_FALSE(Find<QPushButton>(window.get(), "Button12")->isEnabled());  // no menu loaded yet

  Find<QLineEdit>(window.get(), "edtCaipuid")->setText("12");
  Find<QLineEdit>(window.get(), "edtCaipuMC")->setText(QString::fromUtf8("早餐"));
  Find<QPushButton>(window.get(), "btNewCaipu")->click();
  ASSERT_EQ(sgCaipu->rowCount(), 1);
  EXPECT_EQ(Text(sgCaipu, 0, 1), "12");
  // The same code a second time adds no row and only brings up the message.
  Find<QPushButton>(window.get(), "btNewCaipu")->click();
  ASSERT_EQ(dialogs_->messages.size(), 1);
  EXPECT_EQ(dialogs_->messages[0], QString::fromUtf8("菜谱已存在！12"));

  // Making the menu's row current is what loads the dish grid.
  sgCaipu->setCurrentCell(0, 1);
  ASSERT_EQ(sgCaip->rowCount(), 6);  // four dishes, the open-price dish, the empty row
  auto* tree = Find<QTreeWidget>(window.get(), "tvCate");
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromUtf8("菜品类别"));
  // Row 2 is ticked before row 0, and each tick is saved at once. The file keeps the order of
  // ticking, 00003 before 00001, not the order of the grid.
  for (int row : {2, 0}) sgCaip->item(row, 4)->setCheckState(Qt::Checked);
  EXPECT_EQ(Bytes(folder_.txt() / "菜谱12.TXT"), "00003\r\n00001\r\n");
  EXPECT_EQ(Text(sgCaipu, 0, 3), "2");

  Find<QPushButton>(window.get(), "Button12")->click();  // 全选
  // Selecting everything leaves the two codes already chosen in front and appends the others in
  // grid order; 199999 is the open-price dish.
  EXPECT_EQ(Bytes(folder_.txt() / "菜谱12.TXT"), "00003\r\n00001\r\n00002\r\nGB004\r\n199999\r\n");
  EXPECT_EQ(sgCaip->item(3, 4)->checkState(), Qt::Checked);
  Find<QPushButton>(window.get(), "Button19")->click();  // 保存
  EXPECT_EQ(platform::SplitLines(Bytes(folder_.txt() / "类别菜谱12.TXT")).size(), 3u);

  // The scripted answer is yes by default, so the deletion goes through and takes the menu's file
  // with it.
  Find<QPushButton>(window.get(), "Button11")->click();  // 删除, asked Yes/No under "提示"
  EXPECT_EQ(dialogs_->asked.back(), QString::fromUtf8("提示|你确定要删除这个菜谱？"));
  EXPECT_EQ(sgCaipu->rowCount(), 0);
  EXPECT_FALSE(fs::exists(folder_.txt() / "菜谱12.TXT"));
  EXPECT_FALSE(Find<QPushButton>(window.get(), "Button12")->isEnabled());
}

TEST_F(PadGuiTest, ChooserSearchArrowsAndEnter) {
  TMenuList menu(folder_.txt());
  TCategoryList categories(folder_.txt());
  DishMedia media(folder_.path());
  // One byte decides here: 11 bytes count as a picture, 10 do not. The five-byte mark left by a
  // deleted picture falls below that limit as well.
  testing::TempFolder::File(folder_.path() / "CaipPic" / "00002.bmp", std::string(11, 'x'));
  testing::TempFolder::File(folder_.path() / "CaipPic" / "00001.bmp", std::string(10, 'x'));
  Tfrm_caip_choose chooser(menu, categories, media);
  chooser.show();
  QApplication::processEvents();
  EXPECT_EQ(chooser.size(), QSize(635, 444));
  auto* gd = Find<QTableWidget>(&chooser, "gd");
  auto* search = Find<QLineEdit>(&chooser, "edt_chaxdm");
  ASSERT_EQ(gd->rowCount(), 6);
  EXPECT_EQ(Text(gd, 0, 3), QString::fromUtf8("12.5份"));
  EXPECT_EQ(Text(gd, 0, 5), "");  // 10 bytes: no picture
  EXPECT_EQ(Text(gd, 1, 5).toStdString(), (folder_.path() / "CaipPic" / "00002.bmp").string());
  EXPECT_EQ(gd->currentRow(), 0);

  // Typing ignores case and goes by quick code: row 1 has dish code 00002 but quick code GBJD. The
  // first match from the top wins.
  search->setText("gb");
  EXPECT_EQ(gd->currentRow(), 1);
  // Clearing the search leaves the selection where it was.
  search->setText("");
  EXPECT_EQ(gd->currentRow(), 1);
  search->setText("g");
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // The key goes to the search field, not the grid, as when a user types. sendEvent returns after
  // the event is handled, so the row can be checked at once.
  QApplication::sendEvent(search, &down);
  EXPECT_EQ(gd->currentRow(), 3);  // the next code beginning with G
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // The arrows go by dish code, unlike typing: row 1 matches G only through its quick code, so Up
  // does not return to it.
  QApplication::sendEvent(search, &up);
  EXPECT_EQ(gd->currentRow(), 3);  // no earlier code begins with G

  // Enter on the trailing empty row chooses nothing; on a dish it closes with OK.
  gd->setCurrentCell(5, 1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(search, &enter);
  EXPECT_TRUE(chooser.isVisible());
  gd->setCurrentCell(3, 1);
  QApplication::sendEvent(search, &enter);
  EXPECT_EQ(chooser.result(), QDialog::Accepted);
  EXPECT_EQ(chooser.ChosenCode(), "GB004");
}

TEST_F(PadGuiTest, NewSetMealAndAddedDish) {
  auto window = Open();
  auto* meals = Find<QTableWidget>(window.get(), "AdvStringGrid2");
  auto* dishes = Find<QTableWidget>(window.get(), "AdvStringGrid1");
  // No set meal: adding a dish does nothing.
  dialogs_->dish = "00002";
  Find<QPushButton>(window.get(), "Button2")->click();
  EXPECT_FALSE(fs::exists(folder_.path() / "CaipPic" / "Wiz.dat"));

  dialogs_->input = QString();
  Find<QPushButton>(window.get(), "Button1")->click();
  EXPECT_EQ(dialogs_->messages.back(), QString::fromUtf8("套餐名称不能为空！"));
  dialogs_->input = QString::fromUtf8("午餐A");
  Find<QPushButton>(window.get(), "Button1")->click();
  ASSERT_EQ(meals->rowCount(), 1);
  EXPECT_EQ(Text(meals, 0, 1), QString::fromUtf8("午餐A"));
  // The new set meal becomes the current row, so the dishes added next go into it without a
  // selection.
  EXPECT_EQ(meals->currentRow(), 0);

  // Adding the same dish twice gives two rows; they are not merged into a quantity.
  Find<QPushButton>(window.get(), "Button2")->click();
  Find<QPushButton>(window.get(), "Button2")->click();
  ASSERT_EQ(dishes->rowCount(), 2);
  EXPECT_EQ(Text(dishes, 0, 1), QString::fromUtf8("川菜"));
  EXPECT_EQ(Text(dishes, 0, 3), QString::fromUtf8("宫保鸡丁"));
  EXPECT_EQ(Text(dishes, 0, 4), "18");
  // The second row alone becomes a default dish of quantity 2.
  dishes->item(1, 6)->setText("2");
  QApplication::processEvents();
  dishes->item(1, 7)->setCheckState(Qt::Checked);
  QApplication::processEvents();
  // Only the ticked row counts: 2 x 18 = 36. The first row, quantity 1 and not ticked, adds
  // nothing.
  EXPECT_EQ(Find<QLineEdit>(window.get(), "Edit1")->text(), "36");
  EXPECT_EQ(Text(dishes, 0, 6), "1");

  dishes->setCurrentCell(0, 3);
  Find<QPushButton>(window.get(), "Button3")->click();
  EXPECT_EQ(dialogs_->asked.back(), QString::fromUtf8("注意！！！|是否要移去这个菜品？[宫保鸡丁]"));
  // Both rows are gone after one removal, because both hold dish 00002.
  EXPECT_EQ(dishes->rowCount(), 0);
}

TEST_F(PadGuiTest, ImportAndDeleteAPicture) {
  const fs::path source = folder_.path() / "photo.jpg";
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  testing::TempFolder::File(source, PictureCodec::EncodeJpeg(image, 90).value());
  auto window = Open();
  auto* combo = Find<QComboBox>(window.get(), "cbCate");
  combo->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test emits
  // it to have the list filled.
  emit combo->activated(1);
  auto* gd = Find<QTableWidget>(window.get(), "gd");
  ASSERT_EQ(gd->rowCount(), 4);  // three dishes of 川菜 and the empty row
  // Without a row nothing is imported.
  dialogs_->file = QString::fromStdString(source.string());
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(Find<QLabel>(window.get(), "Image1"), &click);
  // Not even the file dialog was opened.
  EXPECT_TRUE(dialogs_->asked.isEmpty());

  gd->setCurrentCell(1, 1);
  QApplication::sendEvent(Find<QLabel>(window.get(), "Image1"), &click);
  EXPECT_EQ(dialogs_->asked.back(), QString::fromUtf8("选择照片"));
  const fs::path photo = folder_.path() / "CaipPic" / "00002.bmp";
  EXPECT_EQ(Text(gd, 1, 5).toStdString(), photo.string());
  // The file is named .bmp but holds a JPEG. PICSIZE 800 sets the width, so the 400 x 300 source
  // is enlarged to 800 x 600.
  EXPECT_EQ(PictureCodec::DecodeJpeg(Bytes(photo))->size(), QSize(800, 600));
  EXPECT_FALSE(Find<QLabel>(window.get(), "Image1")->isHidden());

  Find<QLineEdit>(window.get(), "edtECaipname")->setText("Kung Pao");
  Find<QPlainTextEdit>(window.get(), "mMemo")->setPlainText(QString::fromUtf8("辣\n香"));
  platform::IniFile ext(folder_.txt() / "菜品表扩展.txt");
  EXPECT_EQ(ext.ReadString("00002", "Eng"), "Kung Pao");
  // The line break is stored as a space, which keeps the text on one line of the INI file. Both
  // fields are saved as they change, with no button pressed.
  EXPECT_EQ(ext.ReadString("00002", "memo"), G("辣 香"));

  auto* remove = gd->cellWidget(1, 7);
  ASSERT_NE(remove, nullptr);
  // The click removes the very button that sent it, so pending events are run before the cell is
  // checked.
  static_cast<QPushButton*>(remove)->click();
  QApplication::processEvents();
  // The photo is overwritten with a mark, not removed. The length 5 is needed because the mark
  // ends in a zero byte, at which a plain literal would stop.
  EXPECT_EQ(Bytes(photo), std::string("NULL\0", 5));
  EXPECT_EQ(Text(gd, 1, 5), "");
  EXPECT_EQ(gd->cellWidget(1, 7), nullptr);

  // A photo that is no JPEG shows "已加密".
  testing::TempFolder::File(photo, "scrambled photo bytes");
  // Choosing the category again rebuilds the list, so the changed file is looked at afresh.
  emit combo->activated(1);
  gd->setCurrentCell(1, 1);
  EXPECT_FALSE(Find<QLabel>(window.get(), "Label5")->isHidden());
}

}  // namespace
}  // namespace gateway
