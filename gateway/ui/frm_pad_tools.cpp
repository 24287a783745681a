/*
 * Builds the pad menu window with its three tabs and runs it modally. One PadToolsData is created
 * per window and shared by the wizard, picture and menu pages, so they work on the same menu,
 * stores and categories. The constructor just wires things up, and the pages are filled each time
 * the window is opened.
 */
#include "gateway/ui/frm_pad_tools.h"

#include <QMessageBox>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gateway/core/program/settings_store.h"
#include "gateway/ui/pad_menu_page.h"
#include "gateway/ui/pad_picture_page.h"
#include "gateway/ui/pad_widgets.h"
#include "gateway/ui/pad_wizard_page.h"
#include "shared/back_office.h"
#include "shared/qt_text.h"
#include "shared/table_file.h"

namespace gateway {

using pad::U;

// stores is built from menu, so menu must be declared before it in the class: members are
// initialised in declaration order, whatever the order written here. media gets the program folder
// itself, not the exchange folder.
PadToolsData::PadToolsData(const std::filesystem::path& folder, PadDialogs& dialogs_in)
    : program_folder(folder),
      settings_file(SettingsFile(folder)),
      menu(shared::ExchangeFolder(folder)),
      stores(shared::ExchangeFolder(folder), menu),
      categories(shared::ExchangeFolder(folder)),
      media(folder),
      dialogs(dialogs_in) {}

TfrmPadTools::TfrmPadTools(const std::filesystem::path& program_folder, QWidget* parent,
                           std::shared_ptr<PadDialogs> dialogs)
    : QDialog(parent), dialogs_(dialogs ? std::move(dialogs) : std::make_shared<PadDialogs>()) {
  setObjectName("TfrmPadTools");
  setWindowTitle(U("电子菜牌管理"));
  resize(978, 616);
  pad::CenterOnScreen(this);

  // This must come before the pages, which receive a reference to the data.
  data_ = std::make_unique<PadToolsData>(program_folder, *dialogs_);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  wizard_ = new PadWizardPage(*data_, PageControl1);
  pictures_ = new PadPicturePage(*data_, PageControl1);
  menus_ = new PadMenuPage(*data_, PageControl1);
  PageControl1->addTab(wizard_, U("智能配菜"));
  PageControl1->addTab(pictures_, U("菜品图片"));
  PageControl1->addTab(menus_, U("多菜谱"));
  PageControl1->setCurrentWidget(pictures_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl1);
}

TfrmPadTools::~TfrmPadTools() = default;

void TfrmPadTools::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Being restored by the window system does not refill the pages, so work in progress stays.
  if (!event->spontaneous()) FormShow();
}

void TfrmPadTools::FormShow() {
  menus_->ResetMenu();
  pictures_->ShowSizes();
  wizard_->LoadWizard();
  pictures_->FillCategoryCombo();
  menus_->LoadMenuList();
}

void OpenPadTools(QWidget* parent, const std::filesystem::path& program_folder) {
  std::unique_ptr<TfrmPadTools> window;
  try {
    // Reading the data may throw during construction, so that step stands inside the try. The
    // window is owned here and destroyed on return, even though it has a Qt parent.
    window = std::make_unique<TfrmPadTools>(program_folder, parent);
  } catch (const std::exception& error) {
    QMessageBox::warning(parent, U("提示"), shared::FromGbk(error.what()));  // the core's texts are GBK
    return;
  }
  window->exec();
}

}  // namespace gateway
