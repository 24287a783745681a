// Message boxes that do not block the window's thread: shown window-modal and deleted when closed, so
// that the packet and back-office messages keep flowing meanwhile.
#pragma once

#include <QMessageBox>

namespace radiomanager {

inline QMessageBox* ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                const QString& title = QString::fromUtf8("无线点菜机管理")) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setObjectName("message");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

}  // namespace radiomanager
