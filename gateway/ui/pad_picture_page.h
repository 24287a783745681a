// The pad tools page "菜品图片": per dish the photo and thumbnail, a clip, the English name and the
// description. Every edit acts on the dish of the grid's current row, by its PID.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "gateway/core/pad_tools/dish_media.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace gateway {

struct PadToolsData;

class PadPicturePage : public QWidget {
 public:
  PadPicturePage(PadToolsData& data, QWidget* parent);

  // PICSIZE and SMALLPIC into edtX and edtY, and the shown values back into the settings file.
  void ShowSizes();
  void FillCategoryCombo();
  void ListDishes(const std::string& category);

  void ImportPictureClick();
  void ImportMediaClick();
  void btGetThumbClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const MediaDishRow* CurrentDish() const;
  void ShowRows();
  void gdSelectCell(int row);
  void ShowPhoto(const MediaDishRow& dish);
  void ShowThumbnail(const MediaDishRow& dish);
  void DeleteClick(const std::string& pid);
  void edtECaipnameChange();
  void mMemoChange();

  PadToolsData& data_;
  int pic_size_ = 1024;
  int small_pic_ = 266;
  std::vector<std::string> category_codes_;
  std::optional<std::string> category_;  // the category listed
  std::vector<MediaDishRow> rows_;
  QString last_file_;
  bool loading_ = false;

  QComboBox* cbCate = nullptr;
  QPushButton* btGoodCaip = nullptr;
  QPushButton* btNewCaip = nullptr;
  QTableWidget* gd = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Image2 = nullptr;
  QPushButton* btGetThumb = nullptr;
  QLineEdit* edtECaipname = nullptr;
  QPlainTextEdit* mMemo = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button6 = nullptr;
  QLineEdit* edtX = nullptr;
  QLineEdit* edtY = nullptr;
};

}  // namespace gateway
