// WindowParking: where a program's window goes when it leaves the screen. With a tray host it hides behind
// the program's tray icon; on a desktop without one (Debian's default desktop has none) it is minimised
// instead, so that its task-bar entry still brings it back.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace shared::desktop {

// Whether the session has a tray host to show tray icons in.
bool TrayHostPresent();
// Tests decide it (nullopt: ask Qt again).
void SetTrayHostForTesting(std::optional<bool> present);

class WindowParking : public QObject {
 public:
  // `to_tray` says whether the window can go into the tray now; the default asks TrayHostPresent. A
  // program that shows no tray icon (a setting) answers false, so its window stays on the task bar too.
  explicit WindowParking(QWidget& window, std::function<bool()> to_tray = {});

  // True when Park hides the window rather than minimising it.
  bool ToTray() const;
  // Hides the window, or minimises it where there is no tray.
  void Park();
  // Shows the window again: normal size, raised, active.
  void Unpark();
  // From Park until Unpark or until the user brings the window back from the task bar.
  bool parked() const { return parked_; }
  // Called (from the event loop) when the user brings a window parked on the task bar back; the handler
  // decides what follows, a login say. Without a handler the window simply comes back.
  void SetOnRestore(std::function<void()> handler) { on_restore_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  std::function<bool()> to_tray_;
  std::function<void()> on_restore_;
  bool parked_ = false;
};

}  // namespace shared::desktop
