// GBK bytes of the core to and from Qt's strings, at a window's edge. For the programs' Qt windows only:
// the shared library itself does not link Qt.
#pragma once

#include <QString>
#include <string>

#include "shared/gbk.h"

namespace shared {

inline QString FromGbk(const std::string& gbk) {
  return QString::fromStdString(GbkToUtf8(gbk));
}
inline std::string ToGbk(const QString& text) {
  return Utf8ToGbk(text.toStdString());
}

}  // namespace shared
