// The pad tools page "多菜谱": the menu list, a menu's dishes (checked when in the menu) and its category
// tree. Dish and category edits go to the menu loaded by the last selection; without one they are off.
#pragma once

#include <QWidget>

#include "gateway/core/pad_tools/category_tree.h"
#include "gateway/core/pad_tools/menu_files.h"

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;

namespace gateway {

struct PadToolsData;

class PadMenuPage : public QWidget {
 public:
  PadMenuPage(PadToolsData& data, QWidget* parent);

  void ResetMenu();     // no menu loaded, the tree holds "类别"
  void LoadMenuList();  // sgCaipu from the menu list

 private:
  void sgCaipuSelectCell(int row);
  void ListMenuDishes();
  void ShowTree(const CategoryNode* select = nullptr);
  void ShowCounts();
  void UpdateEnabled();
  void sgCaipCheckBoxClick(QTableWidgetItem* item);
  void CheckAll(bool checked);
  void btNewCaipuClick();
  void Button11Click();
  void Move(bool up);
  void Button19Click();
  std::string CurrentMenuId() const;

  PadToolsData& data_;
  MenuFiles files_;
  CategoryTree tree_;
  bool filling_ = false;
  QTableWidget* sgCaipu = nullptr;
  QLineEdit* edtCaipuid = nullptr;
  QLineEdit* edtCaipuMC = nullptr;
  QPushButton* btNewCaipu = nullptr;
  QPushButton* Button11 = nullptr;
  QTreeWidget* tvCate = nullptr;
  QPushButton* Button17 = nullptr;
  QPushButton* Button18 = nullptr;
  QPushButton* Button19 = nullptr;
  QTableWidget* sgCaip = nullptr;
  QPushButton* Button12 = nullptr;
  QPushButton* Button13 = nullptr;
};

}  // namespace gateway
