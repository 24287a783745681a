// CSysSet (141): the two switches that shape the requests VY passes on (dish quantity alignment and the
// terminal's machine number), each written to VY.ini when clicked.
#pragma once

#include <QWidget>

#include "radiomanager/core/vy_settings.h"

class QRadioButton;

namespace radiomanager {

class CSysSet : public QWidget {
 public:
  CSysSet(VySettings& settings, QWidget* parent);
  void Start();

 private:
  VySettings& settings_;
  QRadioButton* left_ = nullptr;
  QRadioButton* right_ = nullptr;
  QRadioButton* none_ = nullptr;
  QRadioButton* last7_ = nullptr;
  QRadioButton* all10_ = nullptr;
};

}  // namespace radiomanager
