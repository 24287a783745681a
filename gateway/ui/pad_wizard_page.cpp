/*
 * Edits the set meals held in doc_: the left grid lists them, the right one shows the dishes of
 * the current meal, grouped and totalled. Changes go into doc_ first, and the affected grid is
 * then redrawn from it where needed. Both grids end in ShowSetMeal, which also refreshes the total
 * and the enabled buttons. dish_rows_ mirrors the right grid row by row, and filling_ keeps the
 * cells written by code from being taken for edits. LoadWizard has to run before there is anything
 * to edit.
 */
#include "gateway/ui/pad_wizard_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "gateway/core/program/settings_store.h"
#include "gateway/ui/frm_pad_tools.h"
#include "gateway/ui/pad_widgets.h"
#include "shared/qt_text.h"
#include "shared/table_file.h"

namespace gateway {

using pad::U;

namespace {

enum MealColumn { kMealId, kMealName, kMealPersons };
enum DishColumn { kNode, kGroup, kCode, kName, kPrice, kUnit, kQuantity, kDefault };

}  // namespace

// Only the path of the document is set up here; its content is read by LoadWizard.
PadWizardPage::PadWizardPage(PadToolsData& data, QWidget* parent)
    : QWidget(parent), data_(data), doc_(data.program_folder / "CaipPic" / "Wiz.dat") {
  setObjectName("pageWizard");
  AdvStringGrid2 = pad::MakeGrid(this, "AdvStringGrid2", {U("编号"), U("套餐名称"), U("人数")});
  AdvStringGrid2->setColumnWidth(kMealId, 1);
  AdvStringGrid2->setColumnWidth(kMealName, 155);
  // MakeGrid turns editing off for the whole grid, so it is turned on again here. What stays
  // read-only is then decided per cell: pad::Cell drops the editable flag, a plain item keeps it.
  AdvStringGrid2->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  AdvStringGrid1 = pad::MakeGrid(
      this, "AdvStringGrid1",
      {U("xx"), U("类别"), U("编号"), U("菜品名称"), U("单价"), U("单位"), U("数量"), U("默认")});
  AdvStringGrid1->setColumnWidth(kNode, 30);
  AdvStringGrid1->setColumnWidth(kCode, 80);
  AdvStringGrid1->setColumnWidth(kName, 100);
  AdvStringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(U(text), this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  Button1 = button("Button1", "新建套餐");
  Button4 = button("Button4", "删除套餐");
  Button2 = button("Button2", "添加菜品");
  Button3 = button("Button3", "移去菜品");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setReadOnly(true);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(U("备选套餐："), this));
  left->addWidget(AdvStringGrid2, 1);
  auto* meal_buttons = new QHBoxLayout;
  meal_buttons->addWidget(Button1);
  meal_buttons->addWidget(Button4);
  left->addLayout(meal_buttons);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(U("菜品列表："), this));
  right->addWidget(AdvStringGrid1, 1);
  auto* dish_buttons = new QHBoxLayout;
  dish_buttons->addWidget(Button2);
  dish_buttons->addWidget(Button3);
  dish_buttons->addStretch();
  dish_buttons->addWidget(new QLabel(U("合计金额："), this));
  dish_buttons->addWidget(Edit1);
  right->addLayout(dish_buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right, 3);

  connect(AdvStringGrid2, &QTableWidget::currentCellChanged, this, [this](int row, int, int old_row, int) {
    if (!filling_ && row >= 0 && row != old_row) AdvStringGrid2SelectCell(row);
  });
  connect(AdvStringGrid2, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { AdvStringGrid2EditCellDone(item); });
  connect(AdvStringGrid1, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { AdvStringGrid1EditCellDone(item); });
  // Column 0 holds the group nodes, so a click there folds or unfolds the group of that row.
  connect(AdvStringGrid1, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column == kNode && row >= 0 && row < static_cast<int>(dish_rows_.size()))
      ToggleGroup(dish_rows_[static_cast<std::size_t>(row)].group);
  });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

// The listing runs after a failed load as well, so the grids and buttons match whatever state doc_
// is left in.
void PadWizardPage::LoadWizard() {
  std::string error;
  if (!doc_.Load(&error))
    data_.dialogs.Message(this, U("Wiz.dat 无法读取：") + QString::fromStdString(error));
  ListSetMeals();
}

// Creating and renaming need a usable document; deleting a meal and changing its dishes need a
// current meal too, which a negative Current() rules out.
void PadWizardPage::UpdateEnabled() {
  const bool usable = doc_.Usable();
  const bool has_meal = doc_.Current() >= 0;
  Button1->setEnabled(usable);
  Button4->setEnabled(has_meal);
  Button2->setEnabled(has_meal);
  Button3->setEnabled(has_meal);
  AdvStringGrid2->setEditTriggers(usable
                                      ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                      : QAbstractItemView::NoEditTriggers);
}

// The name and the number of persons are plain items and so can be edited, the id cannot. The
// highlight is set while filling_ is on, because doc_ already has this meal as its current one.
void PadWizardPage::ListSetMeals() {
  filling_ = true;
  const auto meals = doc_.SetMeals();
  AdvStringGrid2->setRowCount(static_cast<int>(meals.size()));
  for (int r = 0; r < static_cast<int>(meals.size()); ++r) {
    const SetMealRow& meal = meals[static_cast<std::size_t>(r)];
    AdvStringGrid2->setItem(r, kMealId, pad::Cell(shared::FromGbk(meal.id)));
    AdvStringGrid2->setItem(r, kMealName, new QTableWidgetItem(shared::FromGbk(meal.name)));
    AdvStringGrid2->setItem(r, kMealPersons, new QTableWidgetItem(shared::FromGbk(meal.rens)));
  }
  // The highlighted row is the current set meal: the first one after every listing.
  if (doc_.Current() >= 0) {
    AdvStringGrid2->setCurrentCell(doc_.Current(), kMealName);
  } else {
    AdvStringGrid2->setCurrentCell(-1, -1);
  }
  filling_ = false;
  ShowSetMeal();
}

// Old spans and rows go first. Dropping the rows also forgets which were hidden, so the groups
// come back unfolded, in line with the minus sign drawn on each.
void PadWizardPage::ShowSetMeal() {
  filling_ = true;
  shared::Currency total;
  dish_rows_ = doc_.ShowSetMeal(data_.menu, &total);
  AdvStringGrid1->clearSpans();
  AdvStringGrid1->setRowCount(0);
  AdvStringGrid1->setRowCount(static_cast<int>(dish_rows_.size()));
  for (int r = 0; r < static_cast<int>(dish_rows_.size()); ++r) {
    const WizardDishRow& dish = dish_rows_[static_cast<std::size_t>(r)];
    AdvStringGrid1->setItem(r, kGroup, pad::Cell(shared::FromGbk(dish.group_name)));
    AdvStringGrid1->setItem(r, kCode, pad::Cell(shared::FromGbk(dish.code)));
    AdvStringGrid1->setItem(r, kName, pad::Cell(shared::FromGbk(dish.name)));
    AdvStringGrid1->setItem(r, kPrice, pad::Cell(shared::FromGbk(dish.price)));
    AdvStringGrid1->setItem(r, kUnit, pad::Cell(shared::FromGbk(dish.unit)));
    AdvStringGrid1->setItem(r, kQuantity, new QTableWidgetItem(shared::FromGbk(dish.quantity)));
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    check->setCheckState(dish.is_default ? Qt::Checked : Qt::Unchecked);
    AdvStringGrid1->setItem(r, kDefault, check);
  }
  // One node per group in column 0, spanning the group's rows.
  for (int r = 0; r < static_cast<int>(dish_rows_.size());) {
    // Finds the end of the run of rows with the same group. For groups 1, 1, 2 the first pass
    // gives rows 0 to 1 and a span of 2, the second row 2 alone. A group whose rows were not
    // adjacent would get several nodes.
    int end = r;
    while (end < static_cast<int>(dish_rows_.size()) &&
           dish_rows_[static_cast<std::size_t>(end)].group == dish_rows_[static_cast<std::size_t>(r)].group)
      ++end;
    AdvStringGrid1->setItem(r, kNode, pad::Cell(U("−")));
    // Qt warns about a span of a single cell, so a group of one row goes without.
    if (end - r > 1) AdvStringGrid1->setSpan(r, kNode, end - r, 1);
    r = end;
  }
  Edit1->setText(QString::fromStdString(total.ToString()));
  filling_ = false;
  UpdateEnabled();
}

// The sign on the first row is the state: minus means unfolded. For a group in rows 2 to 4, a
// click turns the sign in row 2 to plus and hides rows 3 and 4; the next click reverses both.
void PadWizardPage::ToggleGroup(int group) {
  // The group's first row carries the node and stays visible.
  int first = -1;
  bool collapse = false;
  for (int r = 0; r < static_cast<int>(dish_rows_.size()); ++r) {
    if (dish_rows_[static_cast<std::size_t>(r)].group != group) continue;
    if (first < 0) {
      first = r;
      QTableWidgetItem* node = AdvStringGrid1->item(r, kNode);
      collapse = node->text() == U("−");
      // This fires itemChanged with filling_ off, but the handler acts on the quantity and default
      // columns alone. The sign must be the same character that ShowSetMeal draws, not an ASCII
      // hyphen.
      node->setText(collapse ? U("+") : U("−"));
      continue;
    }
    AdvStringGrid1->setRowHidden(r, collapse);
  }
}

// A row that doc_ does not accept leaves the dish grid as it is.
void PadWizardPage::AdvStringGrid2SelectCell(int row) {
  if (!doc_.SelectSetMeal(row)) return;
  ShowSetMeal();
}

// Name and persons are passed together whichever was edited. No redraw follows, since the cells
// already show the new text.
void PadWizardPage::AdvStringGrid2EditCellDone(QTableWidgetItem* item) {
  if (filling_ || item->column() == kMealId) return;
  const int row = item->row();
  const QTableWidgetItem* name = AdvStringGrid2->item(row, kMealName);
  const QTableWidgetItem* persons = AdvStringGrid2->item(row, kMealPersons);
  if (!name || !persons) return;
  doc_.EditSetMeal(row, shared::ToGbk(name->text()), shared::ToGbk(persons->text()));
}

// The grid row is used as the row number in doc_, which holds because ShowSetMeal draws the rows
// in that order. An accepted change leads to a full redraw, which brings the total up to date.
void PadWizardPage::AdvStringGrid1EditCellDone(QTableWidgetItem* item) {
  if (filling_) return;
  const int row = item->row();
  bool changed = false;
  if (item->column() == kQuantity) {
    changed = doc_.SetQuantity(row, shared::ToGbk(item->text()));
  } else if (item->column() == kDefault) {
    changed = doc_.SetDefault(row, item->checkState() == Qt::Checked);
  }
  // Redrawn once the edit's own signal is over: the grid must not lose the item while it reports it.
  if (changed) QTimer::singleShot(0, this, [this] { ShowSetMeal(); });
}

// Cancelling gives no name and ends quietly, while an empty name is answered with a message. The
// new meal appears through a full relisting.
void PadWizardPage::Button1Click() {
  if (!doc_.Usable()) return;
  auto name = data_.dialogs.Input(this, U("新建套餐"), U("请输入套餐名称"));
  if (!name) return;
  if (name->isEmpty()) {
    data_.dialogs.Message(this, U("套餐名称不能为空！"));
    return;
  }
  doc_.AddSetMeal(shared::ToGbk(*name));
  ListSetMeals();
}

// Current() doubles as the grid row, as ListSetMeals lists the meals in the order of doc_.
void PadWizardPage::Button4Click() {
  if (doc_.Current() < 0) return;
  const QTableWidgetItem* name = AdvStringGrid2->item(doc_.Current(), kMealName);
  const QString text = U("是否要删除这个套餐？[") + (name ? name->text() : QString()) + U("]");
  if (!data_.dialogs.Confirm(this, U("注意！！！"), text, PadDialogs::Buttons::kOkCancel)) return;
  doc_.DeleteCurrent();
  ListSetMeals();
}

// Cancelling the chooser, or a code the dish table does not know, leaves the meal unchanged.
// CateLevel is read again at each call, so a changed setting applies to the next dish added.
void PadWizardPage::Button2Click() {
  if (doc_.Current() < 0) return;
  auto code = data_.dialogs.ChooseDish(this, data_.menu, data_.categories, data_.media);
  if (!code) return;
  const int found = data_.menu.FindProduct(*code);
  if (found < 0) return;
  const int cate_level = shared::IntOr(SettingsStore(data_.settings_file).Text("CateLevel", "0"), 0);
  // Groups are named from the standard categories, whatever the menu page loaded last.
  data_.categories.Reload();
  std::string group_name;
  // The result identifies the group and the last argument receives its name; AddDish needs both.
  const std::string group = DishGroup(data_.menu.Items(found), cate_level, data_.categories, &group_name);
  doc_.AddDish(*code, group, group_name);
  ShowSetMeal();
}

void PadWizardPage::Button3Click() {
  const int row = AdvStringGrid1->currentRow();
  if (doc_.Current() < 0 || row < 0 || row >= static_cast<int>(dish_rows_.size())) return;
  // A copy, because the dialog can let a redraw queued by a cell edit run, and that replaces
  // dish_rows_. For the same reason the dish is removed by its code and not by its row.
  const WizardDishRow dish = dish_rows_[static_cast<std::size_t>(row)];
  const QString text = U("是否要移去这个菜品？[") + shared::FromGbk(dish.name) + U("]");
  if (!data_.dialogs.Confirm(this, U("注意！！！"), text, PadDialogs::Buttons::kOkCancel)) return;
  doc_.RemoveDish(dish.code);
  ShowSetMeal();
}

}  // namespace gateway
