/*
 * Shows the catalogue as a grid and hands back the code of the dish on the current row. Each time
 * the window is opened, the categories are reloaded and the grid is refilled along with codes_ and
 * quick_codes_, so a grid row is also an index into both lists. Typing and the arrow keys change
 * just the current row, and confirming turns that row back into a code. Catalogue texts are GBK
 * and are converted where they meet Qt.
 */
#include "gateway/ui/frm_caip_choose.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/pad_tools/category_tree.h"
#include "gateway/core/pad_tools/dish_search.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/ui/pad_widgets.h"
#include "shared/qt_text.h"

namespace gateway {

using pad::U;

namespace {

// The order must match the headers passed to MakeGrid, since these values serve as column numbers.
// kIntro and kSpare have a header entry but get no cells.
enum Column { kPosition, kCode, kName, kUnit, kIntro, kPicture, kQuickCode, kSpare, kColumns };

// Copies the children of a category below the given item, depth first. appendRow hands each item
// to its parent, so clearing the model later frees the whole tree. The category code travels as
// item data beside the visible caption.
void AddNodes(QStandardItem* parent, const CategoryNode& node) {
  for (const auto& child : node.children) {
    auto* item = new QStandardItem(shared::FromGbk(child->caption));
    item->setData(QString::fromStdString(child->code));
    parent->appendRow(item);
    AddNodes(item, *child);
  }
}

}  // namespace

// The menu, the categories and the media are kept as references and must outlive the dialog.
Tfrm_caip_choose::Tfrm_caip_choose(const TMenuList& menu, TCategoryList& categories, const DishMedia& media,
                                   QWidget* parent)
    : QDialog(parent), menu_(menu), categories_(categories), media_(media) {
  setObjectName("Tfrm_caip_choose");
  setWindowTitle(U("菜品选择"));
  resize(635, 444);
  pad::CenterOnScreen(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(U("选择类别："), this));
  tvCate = new QComboBox(this);
  tvCate->setObjectName("tvCate");
  auto* tree = new QTreeView(tvCate);
  tree->setHeaderHidden(true);
  // The combo's popup is a tree view, so it needs a model with nested items. FormShow relies on
  // both types when it casts the model and the view back.
  tvCate->setModel(new QStandardItemModel(tvCate));
  tvCate->setView(tree);
  tvCate->setMinimumWidth(200);
  top->addWidget(tvCate, 1);

  gd = pad::MakeGrid(
      this, "gd",
      {QString(), U("编码"), U("菜品名称"), U("单位"), U("介绍"), U("图片"), U("速查码"), QString()});
  gd->setColumnWidth(kPosition, 40);
  gd->setColumnWidth(kIntro, 3);
  gd->setColumnWidth(kPicture, 160);

  edt_chaxdm = new QLineEdit(this);
  edt_chaxdm->setObjectName("edt_chaxdm");
  // The filter sees keys before the line edit does, which lets Up, Down and Enter work on the grid
  // while the focus stays in the search box.
  edt_chaxdm->installEventFilter(this);
  sb_save = new QPushButton(U("确定(&O)"), this);
  sb_save->setObjectName("sb_save");
  sb_exit = new QPushButton(U("取消(&C)"), this);
  sb_exit->setObjectName("sb_exit");
  // Buttons in a QDialog are auto-default, so Enter could press one of them. With that off, Enter
  // in the search box is left to eventFilter.
  sb_save->setAutoDefault(false);
  sb_exit->setAutoDefault(false);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(edt_chaxdm, 1);
  bottom->addWidget(sb_save);
  bottom->addWidget(sb_exit);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(gd, 1);
  layout->addLayout(bottom);

  connect(edt_chaxdm, &QLineEdit::textChanged, this, [this] { edt_chaxdmChange(); });
  connect(sb_save, &QPushButton::clicked, this, [this] { sb_saveClick(); });
  connect(sb_exit, &QPushButton::clicked, this, &QDialog::reject);
  // activated fires on a choice by the user, not on setCurrentIndex, so FormShow does not list the
  // dishes twice. The handler ignores the chosen category and lists the full catalogue again.
  connect(tvCate, &QComboBox::activated, this, [this] { ListAllDishes(); });
}

void Tfrm_caip_choose::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. Skipping them keeps the operator's row and search text.
  if (!event->spontaneous()) FormShow();
}

void Tfrm_caip_choose::FormShow() {
  // The tree is built from the categories as they stand, so the reload has to come first.
  categories_.Reload();
  CategoryTree tree(Gbk("菜品类别"));
  tree.Build(categories_);
  auto* model = static_cast<QStandardItemModel*>(tvCate->model());
  model->clear();
  auto* root = new QStandardItem(shared::FromGbk(tree.Root().caption));
  model->appendRow(root);
  AddNodes(root, tree.Root());
  // Expansion applies to items already in the model, so it follows AddNodes.
  static_cast<QTreeView*>(tvCate->view())->expandAll();
  tvCate->setCurrentIndex(0);
  ListAllDishes();
  edt_chaxdm->setFocus();
}

void Tfrm_caip_choose::ListAllDishes() {
  rows_ = media_.ListDishes(menu_);
  // Both lists are rebuilt in the same pass as the grid. Changing one without the others would
  // make ChosenCode return the wrong dish.
  codes_.clear();
  quick_codes_.clear();
  // Going through zero rows deletes the old cells. Otherwise the last row could keep a dish from
  // an earlier, longer list.
  gd->setRowCount(0);
  gd->setRowCount(static_cast<int>(rows_.size()) + 1);  // the row after the last dish stays empty
  for (int r = 0; r < static_cast<int>(rows_.size()); ++r) {
    const MediaDishRow& dish = rows_[static_cast<std::size_t>(r)];
    codes_.push_back(dish.pid);
    quick_codes_.push_back(dish.quick_code);
    gd->setItem(r, kPosition, pad::Cell(QString::number(dish.index)));
    gd->setItem(r, kCode, pad::Cell(shared::FromGbk(dish.pid)));
    gd->setItem(r, kName, pad::Cell(shared::FromGbk(dish.name)));
    gd->setItem(r, kUnit, pad::Cell(shared::FromGbk(dish.price + dish.units)));
    auto* picture = pad::Cell(QString::fromStdString(dish.photo.string()));
    // Yellow marks the dishes that have a photo.
    picture->setBackground(dish.photo.empty() ? Qt::white : Qt::yellow);
    gd->setItem(r, kPicture, picture);
    gd->setItem(r, kQuickCode, pad::Cell(shared::FromGbk(dish.quick_code)));
  }
  MoveTo(0);
}

void Tfrm_caip_choose::MoveTo(int row) {
  // A row outside the grid leaves the current row as it is.
  if (row < 0 || row >= gd->rowCount()) return;
  gd->setCurrentCell(row, kCode);
  gd->scrollToItem(gd->item(row, kCode));
}

std::string Tfrm_caip_choose::ChosenCode() const {
  const int row = gd->currentRow();
  // codes_ is one shorter than the grid. With three dishes the grid has rows 0 to 3, and row 3
  // gives an empty code, as does -1 when no row is current.
  if (row < 0 || row >= static_cast<int>(codes_.size())) return {};
  return codes_[static_cast<std::size_t>(row)];
}

void Tfrm_caip_choose::sb_saveClick() {
  // The trailing empty row, or an empty list, chooses nothing.
  if (!ChosenCode().empty()) accept();
}

void Tfrm_caip_choose::edt_chaxdmChange() {
  // The typed text is converted because the quick codes it is compared with are GBK.
  MoveTo(DishSearch::First(quick_codes_, shared::ToGbk(edt_chaxdm->text()), gd->currentRow()));
}

// Returning true consumes the key, so neither the line edit nor the dialog acts on it as well.
// Other keys go on to the line edit, whose textChanged signal then starts the search.
bool Tfrm_caip_choose::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edt_chaxdm && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const std::string text = shared::ToGbk(edt_chaxdm->text());
    switch (key->key()) {
      case Qt::Key_Down:
        MoveTo(DishSearch::Next(codes_, text, gd->currentRow()));
        return true;
      case Qt::Key_Up:
        MoveTo(DishSearch::Previous(codes_, text, gd->currentRow()));
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        sb_saveClick();
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace gateway
