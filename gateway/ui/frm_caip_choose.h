// Tfrm_caip_choose: the dish chooser ("菜品选择"). The operator picks one dish of the catalogue by its row;
// a quick code typed into the search box moves to the first dish whose quick code begins with it.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "gateway/core/pad_tools/dish_media.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace gateway {

class TCategoryList;
class TMenuList;

class Tfrm_caip_choose : public QDialog {
 public:
  Tfrm_caip_choose(const TMenuList& menu, TCategoryList& categories, const DishMedia& media,
                   QWidget* parent = nullptr);

  // The PID of the grid's current row; empty on the trailing empty row.
  std::string ChosenCode() const;
  // "确定(&O)" and Enter: closes with OK only on a dish row.
  void sb_saveClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void ListAllDishes();
  void edt_chaxdmChange();
  void MoveTo(int row);

  const TMenuList& menu_;
  TCategoryList& categories_;
  const DishMedia& media_;
  std::vector<MediaDishRow> rows_;
  std::vector<std::string> codes_;        // column 1 of each dish row
  std::vector<std::string> quick_codes_;  // column 6
  QComboBox* tvCate = nullptr;
  QTableWidget* gd = nullptr;
  QLineEdit* edt_chaxdm = nullptr;
  QPushButton* sb_save = nullptr;
  QPushButton* sb_exit = nullptr;
};

}  // namespace gateway
