// CDevListDlg (131): the terminal list (number, operator, type or power state) and the beacon interval.
#pragma once

#include <QWidget>

#include "radiomanager/core/vy_program.h"

class QComboBox;
class QTreeWidget;

namespace radiomanager {

class CDevListDlg : public QWidget {
 public:
  CDevListDlg(VyProgram& program, QWidget* parent);
  // Page start-up: fill the list, select the beacon interval of VY.ini.
  void Start();
  // Message 0x403: redraw one row.
  void UpdateRow(int row);
  QTreeWidget* list() const { return list_; }

 private:
  void Apply();

  VyProgram& program_;
  QTreeWidget* list_ = nullptr;
  QComboBox* interval_ = nullptr;
};

}  // namespace radiomanager
