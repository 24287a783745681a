// GBK bytes of the core to and from Qt's strings, at the window's edge.
#pragma once

#include <QString>
#include <string>

#include "shared/gbk.h"

namespace wanreport {

inline QString FromGbk(const std::string& gbk) {
  return QString::fromStdString(shared::GbkToUtf8(gbk));
}
inline std::string ToGbk(const QString& text) {
  return shared::Utf8ToGbk(text.toStdString());
}

}  // namespace wanreport
