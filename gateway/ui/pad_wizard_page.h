// The pad tools page "智能配菜": the suggested set meals of CaipPic/Wiz.dat and the dishes of the current
// one. The highlighted list row is always the current set meal; a file that does not parse leaves the page
// read-only.
#pragma once

#include <QWidget>
#include <vector>

#include "gateway/core/pad_tools/wizard_document.h"

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace gateway {

struct PadToolsData;

class PadWizardPage : public QWidget {
 public:
  PadWizardPage(PadToolsData& data, QWidget* parent);

  void LoadWizard();

 private:
  void ListSetMeals();
  void ShowSetMeal();
  void UpdateEnabled();
  void AdvStringGrid2SelectCell(int row);
  void AdvStringGrid2EditCellDone(QTableWidgetItem* item);
  void AdvStringGrid1EditCellDone(QTableWidgetItem* item);
  void Button1Click();
  void Button4Click();
  void Button2Click();
  void Button3Click();
  void ToggleGroup(int group);

  PadToolsData& data_;
  WizardDocument doc_;
  std::vector<WizardDishRow> dish_rows_;
  bool filling_ = false;
  QTableWidget* AdvStringGrid2 = nullptr;
  QTableWidget* AdvStringGrid1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QLineEdit* Edit1 = nullptr;
};

}  // namespace gateway
