// nvo_addicontray: the report service's tray icon. Adding it hides the window; removing it shows the
// window again. The icon's mouse actions reach the window as the classic tray codes (515 left double
// click, 516 right button pressed), so the window reacts to them in one place.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace wanreport {

class nvo_addicontray {
 public:
  static constexpr int kLeftDoubleClick = 515;
  static constexpr int kRightButtonDown = 516;
  static constexpr int kLeftButtonDown = 513;
  static constexpr int kMiddleButtonDown = 519;

  // `available` says whether the session has a tray; the default asks shared::desktop::TrayHostPresent.
  explicit nvo_addicontray(std::function<bool()> available = {});
  ~nvo_addicontray();

  // Adds the icon (window icon, tooltip from the title) and hides the window. False, with the window left
  // as it was, when there is no tray or the icon is already there.
  bool of_addtotray(QWidget* window);
  // Shows the window, brings it forward and removes the icon; false when there was no icon.
  bool of_restorefromtray(QWidget* window);
  void of_setforeground(QWidget* window);
  // Takes the icon away without touching the window (when the program ends).
  void Remove();
  bool present() const;
  QSystemTrayIcon* icon() const { return icon_.get(); }

  // Receives the tray codes of the icon's mouse actions.
  void SetCallback(std::function<void(int)> callback) { callback_ = std::move(callback); }

  // The tooltip: the title cut to 63 GBK bytes, never inside a character.
  static QString TipFor(const QString& title);

 private:
  std::function<bool()> available_;
  std::function<void(int)> callback_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace wanreport
