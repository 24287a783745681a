/*
 * Lets the operator pick a menu on the left, tick its dishes on the right and reorder its category
 * tree in the middle. Selecting a row loads that menu into files_, from which the counts, the
 * ticks and tree_ are then drawn. Ticks go to files_ at once, while moves in the tree stay in
 * tree_ until Button19 saves them. filling_ mutes the grid signals while code fills the grids.
 * Tree items hold plain pointers into tree_, so ShowTree has to follow a change of tree_ before an
 * item is used again.
 */
#include "gateway/ui/pad_menu_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gateway/core/request_path/text_helpers.h"
#include "gateway/ui/frm_pad_tools.h"
#include "gateway/ui/pad_widgets.h"
#include "shared/back_office.h"
#include "shared/qt_text.h"
#include "shared/table_file.h"

namespace gateway {

using pad::U;

namespace {

// Column numbers in the order of the captions passed to MakeGrid below; the two change together.
// DishColumn is tied to sgCaip in the same way.
enum MenuColumn { kMenuFixed, kMenuId, kMenuName, kMenuDishes };
enum DishColumn { kDishPosition, kDishCode, kDishName, kDishUnit, kDishChecked };

// Reads back the node address stored by ShowTree, asking for const void* because that is the type
// put in. Without an item the result is nullptr.
const CategoryNode* NodeOf(const QTreeWidgetItem* item) {
  return item ? static_cast<const CategoryNode*>(item->data(0, Qt::UserRole).value<const void*>()) : nullptr;
}

}  // namespace

// Builds the widgets and ends in the unloaded state. The menu list is not read here: sgCaipu stays
// empty until LoadMenuList runs.
PadMenuPage::PadMenuPage(PadToolsData& data, QWidget* parent)
    : QWidget(parent), data_(data), files_(shared::ExchangeFolder(data.program_folder)), tree_(Gbk("类别")) {
  setObjectName("pageMenus");
  sgCaipu = pad::MakeGrid(this, "sgCaipu", {QString(), U("编码"), U("菜谱名称"), U("菜品")});
  sgCaipu->setColumnWidth(kMenuFixed, 12);
  edtCaipuid = new QLineEdit(this);
  edtCaipuid->setObjectName("edtCaipuid");
  edtCaipuMC = new QLineEdit(this);
  edtCaipuMC->setObjectName("edtCaipuMC");
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  btNewCaipu = button("btNewCaipu", "新增");
  Button11 = button("Button11", "删除");
  tvCate = new QTreeWidget(this);
  tvCate->setObjectName("tvCate");
  tvCate->setHeaderHidden(true);
  Button17 = button("Button17", "上移");
  Button18 = button("Button18", "下移");
  Button19 = button("Button19", "保存");
  sgCaip = pad::MakeGrid(this, "sgCaip", {QString(), U("编码"), U("菜品名称"), U("单位"), U("选中")});
  sgCaip->setColumnWidth(kDishPosition, 40);
  Button12 = button("Button12", "全选");
  Button13 = button("Button13", "全消");

  auto* box = new QGroupBox(U("请输入菜谱编号和名称"), this);
  auto* form = new QGridLayout(box);
  form->addWidget(new QLabel(U("菜谱编号（4位）："), box), 0, 0);
  form->addWidget(edtCaipuid, 0, 1);
  form->addWidget(new QLabel(U("菜谱名称（10位）："), box), 1, 0);
  form->addWidget(edtCaipuMC, 1, 1);
  auto* box_buttons = new QHBoxLayout;
  box_buttons->addWidget(btNewCaipu);
  box_buttons->addWidget(Button11);
  form->addLayout(box_buttons, 2, 0, 1, 2);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(U("选择菜谱："), this));
  left->addWidget(sgCaipu, 1);
  left->addWidget(box);
  auto* middle = new QVBoxLayout;
  middle->addWidget(new QLabel(U("关联菜谱类别："), this));
  middle->addWidget(tvCate, 1);
  auto* tree_buttons = new QHBoxLayout;
  for (QPushButton* b : {Button17, Button18, Button19}) tree_buttons->addWidget(b);
  middle->addLayout(tree_buttons);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(U("关联菜谱菜品："), this));
  right->addWidget(sgCaip, 1);
  auto* dish_buttons = new QHBoxLayout;
  dish_buttons->addWidget(Button12);
  dish_buttons->addWidget(Button13);
  dish_buttons->addStretch();
  right->addLayout(dish_buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 3);
  layout->addLayout(middle, 2);
  layout->addLayout(right, 4);

  // A click also reloads the row that is already current, which currentCellChanged does not
  // report; that second signal covers the keyboard.
  connect(sgCaipu, &QTableWidget::cellClicked, this, [this](int row, int) { sgCaipuSelectCell(row); });
  connect(sgCaipu, &QTableWidget::currentCellChanged, this, [this](int row, int, int old_row, int) {
    if (!filling_ && row >= 0 && row != old_row) sgCaipuSelectCell(row);
  });
  connect(sgCaip, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { sgCaipCheckBoxClick(item); });
  connect(btNewCaipu, &QPushButton::clicked, this, [this] { btNewCaipuClick(); });
  connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
  connect(Button12, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(Button13, &QPushButton::clicked, this, [this] { CheckAll(false); });
  connect(Button17, &QPushButton::clicked, this, [this] { Move(true); });
  connect(Button18, &QPushButton::clicked, this, [this] { Move(false); });
  connect(Button19, &QPushButton::clicked, this, [this] { Button19Click(); });
  ResetMenu();
}

// Fresh objects replace the old ones, so the loaded menu and its tree go together. sgCaipu keeps
// its rows until LoadMenuList runs.
void PadMenuPage::ResetMenu() {
  files_ = MenuFiles(shared::ExchangeFolder(data_.program_folder));
  tree_ = CategoryTree(Gbk("类别"));
  sgCaip->setRowCount(0);
  ShowTree();
  UpdateEnabled();
}

// Has to run after a step that may load or drop a menu. The casts give the braced list one element
// type, without which the loop would not compile.
void PadMenuPage::UpdateEnabled() {
  const bool loaded = files_.LoadedMenu().has_value();
  for (QWidget* w :
       {static_cast<QWidget*>(sgCaip), static_cast<QWidget*>(Button12), static_cast<QWidget*>(Button13),
        static_cast<QWidget*>(Button17), static_cast<QWidget*>(Button18), static_cast<QWidget*>(Button19)})
    w->setEnabled(loaded);
}

void PadMenuPage::LoadMenuList() {
  files_.LoadMenuList();
  // Shrinking the grid can move the current cell to a remaining row, and that signal would load a
  // menu in mid-fill.
  filling_ = true;
  sgCaipu->setRowCount(static_cast<int>(files_.Rows().size()));
  for (int r = 0; r < sgCaipu->rowCount(); ++r) {
    const MenuRow& menu = files_.Rows()[static_cast<std::size_t>(r)];
    sgCaipu->setItem(r, kMenuFixed, pad::Cell(QString()));
    sgCaipu->setItem(r, kMenuId, pad::Cell(shared::FromGbk(menu.id)));
    sgCaipu->setItem(r, kMenuName, pad::Cell(shared::FromGbk(menu.name)));
    sgCaipu->setItem(r, kMenuDishes, pad::Cell(QString()));
  }
  sgCaipu->setCurrentCell(-1, -1);
  filling_ = false;
  ShowCounts();
}

// Bounded by both lengths, as the grid and files_ can differ. A menu without a count shows blank,
// one with a count of 0 shows 0.
void PadMenuPage::ShowCounts() {
  for (int r = 0; r < sgCaipu->rowCount() && r < static_cast<int>(files_.Rows().size()); ++r) {
    const auto& count = files_.Rows()[static_cast<std::size_t>(r)].dish_count;
    if (QTableWidgetItem* item = sgCaipu->item(r, kMenuDishes))
      item->setText(count ? QString::number(*count) : QString());
  }
}

std::string PadMenuPage::CurrentMenuId() const {
  const int row = sgCaipu->currentRow();
  const QTableWidgetItem* item = row >= 0 ? sgCaipu->item(row, kMenuId) : nullptr;
  return item ? shared::ToGbk(item->text()) : std::string();
}

// SelectMenu comes first: the counts, the ticks, the categories and the enabled state are then
// taken from the menu it selected.
void PadMenuPage::sgCaipuSelectCell(int row) {
  const QTableWidgetItem* item = sgCaipu->item(row, kMenuId);
  if (!item) return;
  files_.SelectMenu(shared::ToGbk(item->text()));
  ShowCounts();
  ListMenuDishes();
  // This refills a list shared with the other pages, which is why the picture and wizard pages
  // call Reload on it.
  files_.LoadCategories(data_.categories);
  tree_.Build(data_.categories);
  ShowTree();
  UpdateEnabled();
}

// Lists the whole dish table, ticked where the loaded menu contains the dish. Going through 0 rows
// drops the old items, so the spare row is really empty: with 3 dishes there are 4 rows, and
// item() gives nullptr in row 3.
void PadMenuPage::ListMenuDishes() {
  filling_ = true;
  sgCaip->setUpdatesEnabled(false);
  const TMenuList& menu = data_.menu;
  sgCaip->setRowCount(0);
  sgCaip->setRowCount(menu.Count() + 1);  // the row after the last dish stays empty
  for (int i = 0; i < menu.Count(); ++i) {
    const TProduct& dish = menu.Items(i);
    sgCaip->setItem(i, kDishPosition, pad::Cell(QString::number(i)));
    sgCaip->setItem(i, kDishCode, pad::Cell(shared::FromGbk(dish.PID)));
    sgCaip->setItem(i, kDishName, pad::Cell(shared::FromGbk(dish.Name1)));
    sgCaip->setItem(i, kDishUnit, pad::Cell(shared::FromGbk(dish.Units)));
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    check->setCheckState(files_.Contains(dish.PID) ? Qt::Checked : Qt::Unchecked);
    sgCaip->setItem(i, kDishChecked, check);
  }
  sgCaip->setUpdatesEnabled(true);
  filling_ = false;
}

// itemChanged also reports other columns and changes made by code, so both are filtered out before
// the tick is passed on.
void PadMenuPage::sgCaipCheckBoxClick(QTableWidgetItem* item) {
  if (filling_ || item->column() != kDishChecked) return;
  const QTableWidgetItem* code = sgCaip->item(item->row(), kDishCode);
  if (!code || code->text().isEmpty()) return;
  files_.SetChecked(shared::ToGbk(code->text()), item->checkState() == Qt::Checked);
  ShowCounts();
}

// Hands the codes to files_ in one call, then redraws the boxes from files_ instead of setting
// them here. The spare last row has no code item and drops out.
void PadMenuPage::CheckAll(bool checked) {
  std::vector<std::string> pids;
  for (int r = 0; r < sgCaip->rowCount(); ++r) {
    if (const QTableWidgetItem* code = sgCaip->item(r, kDishCode))
      pids.push_back(shared::ToGbk(code->text()));
  }
  files_.SetAll(pids, checked);
  ShowCounts();
  ListMenuDishes();
}

// The messages show the id that NewMenu gives back, not the typed text. Incomplete input ends
// silently. A failed write still goes on to the reload, so the grid shows the list as it is then
// read.
void PadMenuPage::btNewCaipuClick() {
  std::string id;
  switch (files_.NewMenu(shared::ToGbk(edtCaipuid->text()), shared::ToGbk(edtCaipuMC->text()), &id)) {
    case MenuFiles::NewResult::kIncomplete:
      return;
    case MenuFiles::NewResult::kExists:
      data_.dialogs.Message(this, U("菜谱已存在！") + shared::FromGbk(id));
      return;
    case MenuFiles::NewResult::kBadId:
      data_.dialogs.Message(this, U("菜谱编号不能用作文件名：") + shared::FromGbk(id));
      return;
    case MenuFiles::NewResult::kWriteFailed:
      data_.dialogs.Message(this, U("菜谱文件写入失败！"));
      break;
    case MenuFiles::NewResult::kAdded:
      break;
  }
  LoadMenuList();
}

// The id is taken before the question, so the answer applies to the menu that was current when the
// button was pressed.
void PadMenuPage::Button11Click() {
  const std::string id = CurrentMenuId();
  if (sgCaipu->currentRow() < 0) return;
  if (!data_.dialogs.Confirm(this, U("提示"), U("你确定要删除这个菜谱？"), PadDialogs::Buttons::kYesNo))
    return;
  switch (files_.DeleteMenu(id)) {
    case MenuFiles::DeleteResult::kNoList:
      data_.dialogs.Message(this, U("找不到菜谱表.TXT！"));
      return;
    case MenuFiles::DeleteResult::kWriteFailed:
      data_.dialogs.Message(this, U("菜谱文件写入失败！"));
      break;
    case MenuFiles::DeleteResult::kDeleted:
      break;
  }
  // Deleting may leave no menu loaded; the dishes and the tree then return to their unloaded look.
  if (!files_.LoadedMenu()) {
    sgCaip->setRowCount(0);
    tree_ = CategoryTree(Gbk("类别"));
    ShowTree();
  }
  LoadMenuList();
  UpdateEnabled();
}

// Rebuilds the widget from tree_. select is compared by address, which is how the highlight
// follows a node through a move.
void PadMenuPage::ShowTree(const CategoryNode* select) {
  tvCate->clear();
  // The lambda takes itself as a parameter in order to recurse, and needs the written return type
  // because it calls itself before one could be deduced.
  auto add = [&](auto& self, QTreeWidgetItem* parent_item, const CategoryNode& node) -> void {
    auto* item = new QTreeWidgetItem(QStringList{shared::FromGbk(node.caption)});
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<const void*>(&node)));
    if (parent_item) {
      parent_item->addChild(item);
    } else {
      tvCate->addTopLevelItem(item);
    }
    if (&node == select) tvCate->setCurrentItem(item);
    for (const auto& child : node.children) self(self, item, *child);
  };
  add(add, nullptr, tree_.Root());
  tvCate->expandAll();
}

// The nodes belong to this page's own tree_, so casting away the const that NodeOf adds is
// allowed. The root stays put, and a move that reports false causes no redraw.
void PadMenuPage::Move(bool up) {
  auto* node = const_cast<CategoryNode*>(NodeOf(tvCate->currentItem()));
  if (!node || node == &tree_.Root()) return;
  if (up ? CategoryTree::MoveUp(*node) : CategoryTree::MoveDown(*node)) ShowTree(node);
}

// Writes the order built up by Move. Selecting a menu before this rebuilds tree_ from the loaded
// categories instead.
void PadMenuPage::Button19Click() {
  if (!files_.SaveCategories(tree_)) data_.dialogs.Message(this, U("菜谱类别保存失败！"));
}

}  // namespace gateway
