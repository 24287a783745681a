// Pictures of the manager's windows to look at: set TERMMANAGER_SCREENSHOTS to a folder.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdlib>

namespace termmanager {

inline void Grab(QWidget& widget, const char* name) {
  if (const char* folder = std::getenv("TERMMANAGER_SCREENSHOTS"))
    widget.grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

}  // namespace termmanager
