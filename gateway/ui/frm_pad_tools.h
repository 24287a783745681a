// TfrmPadTools: the pad tools window ("电子菜牌管理") for what only the tablets use: suggested set meals,
// dish photos and media, and several menus. It loads a catalogue and category list of its own, so the
// server threads' lists are never touched from here.
#pragma once

#include <QDialog>
#include <filesystem>
#include <memory>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/store_list.h"
#include "gateway/core/pad_tools/dish_media.h"
#include "gateway/ui/pad_dialogs.h"

class QTabWidget;

namespace gateway {

class PadMenuPage;
class PadPicturePage;
class PadWizardPage;

// What the pages share.
struct PadToolsData {
  // Loads the tables of the program folder; throws std::runtime_error when the dish table cannot be read.
  PadToolsData(const std::filesystem::path& program_folder, PadDialogs& dialogs);

  std::filesystem::path program_folder;
  std::filesystem::path settings_file;  // vyqen.ini
  TMenuList menu;
  TStoreList stores;  // completes the catalogue with the set dishes
  TCategoryList categories;
  DishMedia media;  // opens the dish extension file for the window's life
  PadDialogs& dialogs;
};

class TfrmPadTools : public QDialog {
 public:
  // `dialogs` answers the window's questions; the default asks the operator.
  TfrmPadTools(const std::filesystem::path& program_folder, QWidget* parent = nullptr,
               std::shared_ptr<PadDialogs> dialogs = nullptr);
  ~TfrmPadTools() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  std::shared_ptr<PadDialogs> dialogs_;
  std::unique_ptr<PadToolsData> data_;
  QTabWidget* PageControl1 = nullptr;
  PadWizardPage* wizard_ = nullptr;
  PadPicturePage* pictures_ = nullptr;
  PadMenuPage* menus_ = nullptr;
};

// "资料管理": the window for one showing, modally. A dish table that cannot be read is reported instead.
void OpenPadTools(QWidget* parent, const std::filesystem::path& program_folder);

}  // namespace gateway
