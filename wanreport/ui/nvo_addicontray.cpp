/*
 * Moves a window between the screen and a Qt tray icon, and turns the icon's activations into
 * numeric codes for one callback. icon_ is the state everything goes by: it is set from adding
 * until removal. Codes that arrive while no callback is set are dropped.
 */
#include "wanreport/ui/nvo_addicontray.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include "shared/desktop/window_parking.h"
#include "shared/gbk.h"

namespace wanreport {

nvo_addicontray::nvo_addicontray(std::function<bool()> available) : available_(std::move(available)) {
  if (!available_) available_ = [] { return shared::desktop::TrayHostPresent(); };
}

nvo_addicontray::~nvo_addicontray() = default;

QString nvo_addicontray::TipFor(const QString& title) {
  // The limit counts GBK bytes, hence the conversion there and back: 40 two-byte characters (80
  // bytes) come back as 31 (62 bytes).
  const std::string gbk = shared::Utf8ToGbk(title.toStdString());
  return QString::fromStdString(shared::GbkToUtf8(shared::GbkPrefix(gbk, 63)));
}

bool nvo_addicontray::of_addtotray(QWidget* window) {
  // Both checks come before the window is touched, so a refusal leaves it visible.
  if (present() || !available_()) return false;
  icon_ = std::make_unique<QSystemTrayIcon>(window->windowIcon());
  icon_->setToolTip(TipFor(window->windowTitle()));
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     int code = 0;
                     switch (reason) {
                       case QSystemTrayIcon::DoubleClick:
                         code = kLeftDoubleClick;
                         break;
                       case QSystemTrayIcon::Context:
                         code = kRightButtonDown;
                         break;
                       case QSystemTrayIcon::Trigger:
                         code = kLeftButtonDown;
                         break;
                       case QSystemTrayIcon::MiddleClick:
                         code = kMiddleButtonDown;
                         break;
                       default:
                         return;
                     }
                     if (callback_) callback_(code);
                   });
  icon_->show();
  window->hide();
  return true;
}

bool nvo_addicontray::of_restorefromtray(QWidget* window) {
  window->showNormal();
  of_setforeground(window);
  // Taken before Remove(), which empties icon_ and makes present() false.
  const bool removed = present();
  Remove();
  return removed;
}

void nvo_addicontray::of_setforeground(QWidget* window) {
  window->raise();
  window->activateWindow();
}

void nvo_addicontray::Remove() {
  if (!icon_) return;
  // Hidden at once, because the deletion itself waits for the event loop.
  icon_->hide();
  // The icon may be the sender of the signal being handled; let Qt delete it afterwards.
  icon_.release()->deleteLater();
}

bool nvo_addicontray::present() const {
  return icon_ != nullptr;
}

}  // namespace wanreport
