// w_set: the report service's settings window (modal). Save writes everything and closes with 1; cancel
// or any other way of closing writes nothing and gives 0.
#pragma once

#include <QDialog>
#include <filesystem>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wanreport {

class w_set : public QDialog {
 public:
  w_set(std::filesystem::path program_folder, std::filesystem::path executable, QWidget* parent = nullptr);

  QLabel* st_5 = nullptr;
  QPushButton* cb_2 = nullptr;  // cancel
  QPushButton* cb_1 = nullptr;  // save
  QLineEdit* em_1 = nullptr;    // AutoTime
  QLabel* st_4 = nullptr;
  QCheckBox* cbx_1 = nullptr;  // start with the session
  QLineEdit* sle_2 = nullptr;  // PassWord, masked
  QLabel* st_3 = nullptr;
  QLineEdit* sle_1 = nullptr;  // SoftDog
  QLabel* st_2 = nullptr;
  QLabel* st_1 = nullptr;
  QGroupBox* gb_1 = nullptr;

 private:
  void Save();

  std::filesystem::path program_folder_;
  std::filesystem::path executable_;
};

}  // namespace wanreport
