/*
 * Offers two groups of radio buttons whose button ids are the very values passed to the settings.
 * A click goes straight to the matching setter, with no confirm step. Start works the other way,
 * ticking the buttons that match the stored values.
 */
#include "radiomanager/ui/sys_set.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace radiomanager {

namespace {

QRadioButton* Radio(QWidget* parent, const char* id, const char* text) {
  auto* radio = new QRadioButton(QString::fromUtf8(text), parent);
  radio->setObjectName(id);
  return radio;
}

}  // namespace

CSysSet::CSysSet(VySettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  setObjectName("141");
  auto* align_text = new QLabel(QString::fromUtf8("1、“点菜”消息中的“菜品数量”数据对齐方式："), this);
  align_text->setObjectName("1073");
  left_ = Radio(this, "1068", "左对齐");
  right_ = Radio(this, "1069", "右对齐");
  auto* id_text = new QLabel(QString::fromUtf8("2、交互数据中的“机器设备号”字段设置："), this);
  id_text->setObjectName("1074");
  last7_ = Radio(this, "1071", "使用后7位");
  all10_ = Radio(this, "1072", "使用10位");
  none_ = Radio(this, "1070", "不使用");
  // Stays in the group although hidden, so that a stored 0 has a button to tick; ticking it clears
  // the other two through the group's exclusivity.
  none_->hide();
  // Radio buttons with the same parent exclude one another by default; separate groups let one
  // choice in each question stay ticked.
  auto* align = new QButtonGroup(this);
  align->addButton(left_, 0);
  align->addButton(right_, 1);
  auto* id = new QButtonGroup(this);
  id->addButton(none_, 0);
  id->addButton(last7_, 1);
  id->addButton(all10_, 2);
  // idClicked comes from user clicks, not from setChecked, so Start does not write the settings
  // back.
  connect(align, &QButtonGroup::idClicked, this, [this](int value) { settings_.SetDishNumAlign(value); });
  connect(id, &QButtonGroup::idClicked, this, [this](int value) { settings_.SetDevIdSetting(value); });
  auto* layout = new QVBoxLayout(this);
  for (QWidget* w :
       std::initializer_list<QWidget*>{align_text, left_, right_, id_text, last7_, all10_, none_}) {
    layout->addWidget(w);
  }
  layout->addStretch();
}

void CSysSet::Start() {
  (settings_.dish_num_align() == 0 ? left_ : right_)->setChecked(true);
  const int id = settings_.dev_id_setting();
  if (id == 1) last7_->setChecked(true);
  if (id == 2) all10_->setChecked(true);
  if (id == 0) none_->setChecked(true);  // hidden: no visible radio is ticked
}

}  // namespace radiomanager
