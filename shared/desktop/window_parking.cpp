/*
 * Takes a window off the screen and back, hiding or minimising it as to_tray_ answers at that
 * moment. Park and Unpark set parked_ themselves; the event filter clears it when the window
 * returns another way, and reports a return from the task bar to the handler.
 */
#include "shared/desktop/window_parking.h"

#include <QEvent>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace shared::desktop {
namespace {

std::optional<bool>& TrayHostOverride() {
  static std::optional<bool> present;
  return present;
}

}  // namespace

bool TrayHostPresent() {
  if (TrayHostOverride()) return *TrayHostOverride();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetTrayHostForTesting(std::optional<bool> present) {
  TrayHostOverride() = present;
}

WindowParking::WindowParking(QWidget& window, std::function<bool()> to_tray)
    : QObject(&window), window_(window), to_tray_(std::move(to_tray)) {
  if (!to_tray_) to_tray_ = [] { return TrayHostPresent(); };
  window_.installEventFilter(this);
}

bool WindowParking::ToTray() const {
  return to_tray_();
}

void WindowParking::Park() {
  parked_ = true;
  if (ToTray()) {
    window_.hide();
  } else if (!window_.isMinimized() || !window_.isVisible()) {
    // Also reached by a window never shown yet, which needs this call to get its task-bar entry.
    window_.showMinimized();
  }
}

void WindowParking::Unpark() {
  parked_ = false;
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

bool WindowParking::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  // Shown again by any means, a window is out of the tray.
  if (event->type() == QEvent::Show && ToTray() && !window_.isMinimized()) parked_ = false;
  if (event->type() != QEvent::WindowStateChange) return false;
  const auto old_state = static_cast<QWindowStateChangeEvent*>(event)->oldState();
  const bool minimised = window_.windowState() & Qt::WindowMinimized;
  if (parked_ && !minimised && (old_state & Qt::WindowMinimized) && window_.isVisible()) {
    // Brought back from the task bar by the user (Unpark clears the mark before it restores).
    parked_ = false;
    // Queued, so that a handler that parks the window again runs after this state change has been
    // delivered.
    if (on_restore_)
      QMetaObject::invokeMethod(
          this, [this] { on_restore_(); }, Qt::QueuedConnection);
  }
  // The filter only watches; false lets the window handle the event itself.
  return false;
}

}  // namespace shared::desktop
