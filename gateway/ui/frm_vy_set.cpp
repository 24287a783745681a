/*
 * Lets the operator edit the gateway's settings file on three stacked pages. The constructor
 * builds the pages, connects the buttons and then fills the widgets from the file; OK gathers them
 * into a SettingsFormValues, writes it and closes the dialog if the save succeeded. Several
 * widgets are hidden but still carry their values from file to file, so saving does not drop them.
 * The start-with-session box stands apart: it reflects the session entry, not the file, and acts
 * as soon as it is clicked.
 */
#include "gateway/ui/frm_vy_set.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "shared/qt_text.h"

namespace gateway {

namespace {

// The parent owns the box. Names are plain Latin-1, while the visible text is UTF-8.
QCheckBox* Check(const char* name, const char* text, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromUtf8(text), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QLineEdit* Edit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

// Qt selects the first item added to an empty combo, so one built with items starts at index 0 and
// one built without at -1.
QComboBox* Combo(const char* name, std::initializer_list<const char*> items, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) combo->addItem(QString::fromUtf8(item));
  return combo;
}

// "闲置 [edit] 秒返回主界面"
QWidget* Framed(const char* before, QWidget* edit, const char* after, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QString::fromUtf8(before), row));
  // The layout moves the edit into the row, whatever parent it was created with.
  layout->addWidget(edit);
  layout->addWidget(new QLabel(QString::fromUtf8(after), row));
  layout->addStretch();
  return row;
}

}  // namespace

// The order matters: the pages must exist before cbStartup can be connected, and FormShow comes
// last because it writes to widgets of the three pages.
TfrmVYset::TfrmVYset(std::filesystem::path settings_file, std::filesystem::path executable, QWidget* parent)
    : QDialog(parent), settings_file_(std::move(settings_file)), executable_(std::move(executable)) {
  setObjectName("TfrmVYset");
  setWindowTitle(QString::fromUtf8("系统设置"));
  setModal(true);
  // The main window creates this dialog on its stack, so closing must not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QHBoxLayout;
  auto* group = new QButtonGroup(this);
  pages_ = new QStackedWidget(this);
  const char* titles[] = {"点菜服务网关配置", "其它设置", "自助支付设置"};
  // The builders run in the order written, matching the titles above: index i is at once the
  // title, the button id and the page number in the stack. A new page needs its place in both
  // arrays and a higher loop limit.
  QWidget* pages[] = {BuildServicePage(), BuildOtherPage(), BuildPaymentPage()};
  for (int i = 0; i < 3; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(titles[i]), this);
    button->setCheckable(true);
    button->setChecked(i == 0);
    // The group is exclusive by default, so checking one button releases the one before.
    group->addButton(button, i);
    tabs->addWidget(button);
    pages_->addWidget(pages[i]);
  }
  tabs->addStretch();
  // The clicked id can serve directly as page index, because buttons and pages were added with the
  // same i.
  connect(group, &QButtonGroup::idClicked, pages_, &QStackedWidget::setCurrentIndex);
  layout->addLayout(tabs);
  layout->addWidget(pages_);

  auto* buttons = new QHBoxLayout;
  auto* btOK = new QPushButton(QString::fromUtf8("确定"), this);
  btOK->setObjectName("btOK");
  auto* btCancel = new QPushButton(QString::fromUtf8("取消"), this);
  btCancel->setObjectName("btCancel");
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);
  connect(btOK, &QPushButton::clicked, this, [this] { sb_saveClick(); });
  // Cancel leaves the file untouched, but a change of the start-with-session entry has already
  // been made and stays.
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Only the operator's click changes the start-with-session entry, never filling the box.
  connect(cbStartup, &QCheckBox::clicked, this, [this] { cbStartupClick(); });

  FormShow();
}

QWidget* TfrmVYset::BuildServicePage() {
  auto* page = new QWidget(this);
  auto* box = new QGroupBox(QString::fromUtf8("其他设置"), page);
  auto* column = new QVBoxLayout(box);
  cbDelSend = Check("cbDelSend", "退单直接发送", box);
  cbSendClose = Check("cbSendClose", "发送后退出", box);
  cbDebug = Check("cbDebug", "输出调试日志", box);
  cbNewZengs = Check("cbNewZengs", "赠送新协议", box);
  cbLongSocket = Check("cbLongSocket", "保持TCP连接", box);
  cbNewAddDish = Check("cbNewAddDish", "下单(DC)新协议", box);
  for (QCheckBox* c : {cbDelSend, cbSendClose, cbDebug, cbNewZengs, cbLongSocket, cbNewAddDish})
    column->addWidget(c);
  // Hidden, not removed: FormShow still loads the two values and Collect hands them back, so a
  // setting that was on in the file is still on after a save.
  cbLongSocket->hide();
  cbNewAddDish->hide();
  (new QVBoxLayout(page))->addWidget(box);
  return page;
}

QWidget* TfrmVYset::BuildOtherPage() {
  auto* page = new QWidget(this);
  auto* form = new QVBoxLayout(page);
  cbStartup = Check("cbStartup", "开机启动", page);
  cbOnlyOneUser = Check("cbOnlyOneUser", "禁止一个用户重复登录多个PDA", page);
  edtIdle = Edit("edtIdle", page);
  edtBillTimeout = Edit("edtBillTimeout", page);
  edtPadPhone = Edit("edtPadPhone", page);
  edtWxBarcode = Edit("edtWxBarcode", page);
  form->addWidget(cbStartup);
  form->addWidget(cbOnlyOneUser);
  form->addWidget(Framed("闲置", edtIdle, "秒返回主界面", page));
  form->addWidget(Framed("上菜时间倒计时", edtBillTimeout, "分钟", page));
  form->addWidget(Framed("电话号码：", edtPadPhone, "", page));
  form->addWidget(Framed("微信地址：", edtWxBarcode, "", page));
  form->addWidget(new QLabel(QStringLiteral("http://weixin.qq.com/r/xxxxxxxxxxxxxxxxxxxx"), page));

  auto* print = new QGroupBox(QString::fromUtf8("账单打印"), page);
  auto* row = new QHBoxLayout(print);
  cbLocalPrint = Check("cbLocalPrint", "直接打印：", print);
  // Created empty; FormShow adds the printers found on the machine.
  cbDefaultPrinter = Combo("cbDefaultPrinter", {}, print);
  // Being editable, the box can show and keep the name of a printer that is not in the list, for
  // instance one not installed at the moment.
  cbDefaultPrinter->setEditable(true);
  cbDefaultPrinter->setToolTip(QString::fromUtf8("如果后台不支持，可以在这边直接指定打印机输出账单"));
  row->addWidget(cbLocalPrint);
  row->addWidget(cbDefaultPrinter, 1);
  form->addWidget(print);

  auto* btPadTool = new QPushButton(QString::fromUtf8("图片导入"), page);
  btPadTool->setObjectName("btPadTool");
  form->addWidget(btPadTool);
  cbPrint = Check("cbPrint", "", page);
  cbKeydCP = Check("cbKeydCP", "", page);
  cbCateLev = Combo("cbCateLev", {"一层分类（按明细类）", "一层分类（按一级类）", "多级分类"}, page);
  cbCateLev->setCurrentIndex(-1);  // no level until the file names one; OK then leaves the key out
  // These three carry settings without offering them: loaded by FormShow, read again by Collect.
  for (QWidget* hidden : std::initializer_list<QWidget*>{cbPrint, cbKeydCP, cbCateLev}) hidden->hide();
  form->addStretch();
  return page;
}

QWidget* TfrmVYset::BuildPaymentPage() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  auto* top = new QFormLayout;
  // The settings hold the item's index, not the number in its label: "1.先刷卡" is 0 and "3.收银台结算" is
  // 2. Reordering the items would change the meaning of saved files.
  cbSelfOrderDish = Combo("cbSelfOrderDish", {"1.先刷卡", "2.后结算", "3.收银台结算"}, page);
  edtOrderTitle = Edit("edtOrderTitle", page);
  edtShopID = Edit("edtShopID", page);
  top->addRow(QString::fromUtf8("自助模式"), cbSelfOrderDish);
  top->addRow(QString::fromUtf8("订单标题"), edtOrderTitle);
  top->addRow(QString::fromUtf8("门店编号"), edtShopID);
  column->addLayout(top);

  auto* ali = new QGroupBox(QString::fromUtf8("支付宝账号设置"), page);
  auto* ali_form = new QFormLayout(ali);
  edtAliShopid = Edit("edtAliShopid", ali);
  edtAliShopKey = Edit("edtAliShopKey", ali);
  ali_form->addRow(QString::fromUtf8("支付宝用户"), edtAliShopid);
  ali_form->addRow(QStringLiteral("ShopKey"), edtAliShopKey);
  column->addWidget(ali);

  auto* wx = new QGroupBox(QString::fromUtf8("微信支付账号设置"), page);
  auto* wx_form = new QFormLayout(wx);
  edtWxShopID = Edit("edtWxShopID", wx);
  edtWxShopKey = Edit("edtWxShopKey", wx);
  edtWXAPPID = Edit("edtWXAPPID", wx);
  wx_form->addRow(QString::fromUtf8("商户号"), edtWxShopID);
  wx_form->addRow(QStringLiteral("ShopKey"), edtWxShopKey);
  wx_form->addRow(QStringLiteral("APPID"), edtWXAPPID);
  column->addWidget(wx);
  // This masks the keys on the screen alone; text() still returns the real characters, so Collect
  // saves them unchanged.
  for (QLineEdit* key : {edtAliShopKey, edtWxShopKey}) key->setEchoMode(QLineEdit::Password);
  column->addStretch();
  return page;
}

void TfrmVYset::FormShow() {
  // The printers go in before the current text is set, since adding the first item also selects
  // it. The setCurrentText below replaces that choice, and an empty setting leaves the box empty
  // instead of naming the first printer.
  for (const QString& name : QPrinterInfo::availablePrinterNames()) cbDefaultPrinter->addItem(name);
  const SettingsFormValues v = ReadSettingsForm(SettingsStore(settings_file_));
  // The pairs point into v, so v has to stay a local that outlives the loop. A new text setting
  // needs an entry here and its counterpart in Collect.
  const std::pair<QLineEdit*, const std::string*> texts[] = {
      {edtIdle, &v.idle_to_back},       {edtBillTimeout, &v.bill_timeout}, {edtAliShopid, &v.ali_shop_id},
      {edtAliShopKey, &v.ali_shop_key}, {edtWxShopID, &v.wx_shop_id},      {edtWxShopKey, &v.wx_shop_key},
      {edtWXAPPID, &v.wx_app_id},       {edtPadPhone, &v.pad_phone},       {edtWxBarcode, &v.pad_weixin},
      {edtOrderTitle, &v.order_title},  {edtShopID, &v.local_shopid},
  };
  for (const auto& [edit, text] : texts) edit->setText(shared::FromGbk(*text));
  cbDefaultPrinter->setCurrentText(shared::FromGbk(v.default_printer));
  // Values 0 to 2 are taken as they are; -1 or 3 falls back to the first mode. The limit 3 has to
  // follow the number of items given in BuildPaymentPage.
  cbSelfOrderDish->setCurrentIndex(v.self_order_dish >= 0 && v.self_order_dish < 3 ? v.self_order_dish : 0);
  const std::pair<QCheckBox*, bool> checks[] = {
      {cbDebug, v.debug},
      {cbPrint, v.manual},
      {cbKeydCP, v.keydcp},
      {cbDelSend, v.del_send},
      {cbSendClose, v.send_close},
      {cbLongSocket, v.long_socket},
      {cbOnlyOneUser, v.only_one_user},
      {cbNewZengs, v.new_zengs},
      {cbNewAddDish, v.new_add_dish},
  };
  for (const auto& [box, on] : checks) box->setChecked(on);
  // Unlike the payment mode, a level outside the list is not replaced: the combo stays at -1.
  if (v.cate_level >= 0 && v.cate_level < cbCateLev->count()) cbCateLev->setCurrentIndex(v.cate_level);
  // Read from the session entry itself, which is why Collect has no field for this box.
  cbStartup->setChecked(StartupEntryPresent());
}

// The reverse of FormShow: widget text goes back from Unicode to GBK, and indexes and check marks
// are taken as they stand. A field loaded there but left out here would be written with the
// default of SettingsFormValues, losing the operator's value.
SettingsFormValues TfrmVYset::Collect() const {
  SettingsFormValues v;
  v.idle_to_back = shared::ToGbk(edtIdle->text());
  v.bill_timeout = shared::ToGbk(edtBillTimeout->text());
  v.default_printer = shared::ToGbk(cbDefaultPrinter->currentText());
  v.ali_shop_id = shared::ToGbk(edtAliShopid->text());
  v.ali_shop_key = shared::ToGbk(edtAliShopKey->text());
  v.wx_shop_id = shared::ToGbk(edtWxShopID->text());
  v.wx_shop_key = shared::ToGbk(edtWxShopKey->text());
  v.wx_app_id = shared::ToGbk(edtWXAPPID->text());
  v.pad_phone = shared::ToGbk(edtPadPhone->text());
  v.pad_weixin = shared::ToGbk(edtWxBarcode->text());
  v.order_title = shared::ToGbk(edtOrderTitle->text());
  v.local_shopid = shared::ToGbk(edtShopID->text());
  v.self_order_dish = cbSelfOrderDish->currentIndex();
  // Gives -1 while no level is selected, the state BuildOtherPage sets up.
  v.cate_level = cbCateLev->currentIndex();
  v.debug = cbDebug->isChecked();
  v.manual = cbPrint->isChecked();
  v.keydcp = cbKeydCP->isChecked();
  v.del_send = cbDelSend->isChecked();
  v.send_close = cbSendClose->isChecked();
  v.long_socket = cbLongSocket->isChecked();
  v.only_one_user = cbOnlyOneUser->isChecked();
  v.new_zengs = cbNewZengs->isChecked();
  v.new_add_dish = cbNewAddDish->isChecked();
  return v;
}

// Writes the form to the file and closes the dialog on success. On failure it returns before
// accept(), so the dialog stays open with the entries intact and the operator can try again.
void TfrmVYset::sb_saveClick() {
  try {
    // Opened anew for the save, not kept from FormShow, so no store stays around while the dialog
    // is open.
    SettingsStore store(settings_file_);
    WriteSettingsForm(store, Collect());
    // Save reports failure by its result; throwing with the file's path brings that into the same
    // warning as an exception from the lines above.
    if (!store.Save()) throw std::runtime_error(settings_file_.string());
  } catch (const std::exception& error) {
    QMessageBox::warning(this, windowTitle(),
                         QString::fromUtf8("保存设置失败：") + QString::fromStdString(error.what()));
    return;
  }
  QMessageBox::information(this, windowTitle(), QString::fromUtf8("新设置将在下次启动程序后才会有效！"));
  // Makes exec() return Accepted, the signal on which the main window reloads its settings.
  accept();
}

// Takes effect at the click without waiting for OK; the new state of the box decides whether the
// entry is set or removed.
void TfrmVYset::cbStartupClick() {
  // As with a Run key that cannot be opened, a failure is not reported.
  SetStartupEntry(cbStartup->isChecked(), executable_);
}

}  // namespace gateway
