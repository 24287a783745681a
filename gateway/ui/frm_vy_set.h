// TfrmVYset: the settings window ("系统设置"), three pages shown as buttons, OK and Cancel.
#pragma once

#include <QDialog>
#include <filesystem>

#include "gateway/core/program/settings_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QStackedWidget;
class QWidget;

namespace gateway {

class TfrmVYset : public QDialog {
 public:
  // `settings_file`: vyqen.ini; `executable`: the path the start-with-session entry starts.
  TfrmVYset(std::filesystem::path settings_file, std::filesystem::path executable, QWidget* parent = nullptr);

 private:
  QWidget* BuildServicePage();
  QWidget* BuildOtherPage();
  QWidget* BuildPaymentPage();
  void FormShow();
  SettingsFormValues Collect() const;
  void sb_saveClick();
  void cbStartupClick();

  std::filesystem::path settings_file_;
  std::filesystem::path executable_;
  QStackedWidget* pages_ = nullptr;
  QCheckBox *cbDelSend, *cbSendClose, *cbDebug, *cbNewZengs, *cbLongSocket, *cbNewAddDish;
  QCheckBox *cbStartup, *cbOnlyOneUser, *cbLocalPrint, *cbPrint, *cbKeydCP;  // cbPrint holds MANUAL
  QLineEdit *edtIdle, *edtBillTimeout, *edtPadPhone, *edtWxBarcode;
  QComboBox *cbDefaultPrinter, *cbCateLev, *cbSelfOrderDish;
  QLineEdit *edtOrderTitle, *edtShopID, *edtAliShopid, *edtAliShopKey, *edtWxShopID, *edtWxShopKey,
      *edtWXAPPID;
};

}  // namespace gateway
