/*
 * Wraps Qt's event delivery in a catch-all that passes the exception, the window caption and a way
 * to picture the screen to the log. The screen grab, JPEG encoding and error boxes are static and
 * need no application state.
 */
#include "termmanager/ui/manager_application.h"

#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "shared/jpeg_writer.h"

namespace termmanager {

bool ManagerApplication::notify(QObject* receiver, QEvent* event) {
  if (!log_) return QApplication::notify(receiver, event);
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    log_->ReportException(std::current_exception(), CurrentScreen());
    // Qt takes false as an event not handled.
    return false;
  }
}

ExceptionLog::Screen ManagerApplication::CurrentScreen() {
  ExceptionLog::Screen screen;
  // The cut counts UTF-16 units, not bytes: 255 Chinese characters become 765 bytes of UTF-8.
  if (QWidget* active = QApplication::activeWindow())
    screen.active_caption = active->windowTitle().left(255).toStdString();
  // Hands over the function, not its result, so nothing is grabbed here.
  screen.picture = &ManagerApplication::ScreenPicture;
  return screen;
}

std::optional<std::string> ManagerApplication::ScreenPicture() {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary) return std::nullopt;
  const QImage image = primary->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) return std::nullopt;
  // Qt pads rows to four bytes, hence the separate stride: 1366 pixels need 4098 bytes but occupy
  // 4100.
  const shared::RgbPicture picture{image.width(),
                                   image.height(),
                                   static_cast<std::size_t>(image.bytesPerLine()),
                                   {image.constBits(), static_cast<std::size_t>(image.sizeInBytes())}};
  return shared::EncodeJpeg(picture, kExceptionPictureQuality);
}

void ManagerApplication::ShowErrorBox(const ErrorBox& box) {
  if (box.error_icon) {
    QMessageBox::critical(nullptr, QString::fromStdString(box.title), QString::fromStdString(box.text));
  } else {
    // The information box ignores box.title.
    QMessageBox::information(nullptr, QApplication::applicationDisplayName(),
                             QString::fromStdString(box.text));
  }
}

}  // namespace termmanager
