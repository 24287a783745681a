// The questions the pad tools window asks the operator, behind one interface so that tests can answer them
// without modal loops.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace gateway {

class TCategoryList;
class TMenuList;
class DishMedia;

class PadDialogs {
 public:
  virtual ~PadDialogs() = default;

  enum class Buttons { kYesNo, kOkCancel };
  // True for Yes or OK. Yes/No questions carry the information icon, OK/Cancel ones the warning icon.
  virtual bool Confirm(QWidget* parent, const QString& title, const QString& text, Buttons buttons);
  virtual void Message(QWidget* parent, const QString& text);
  // nullopt when cancelled.
  virtual std::optional<QString> Input(QWidget* parent, const QString& title, const QString& prompt);
  virtual std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& filter,
                                          const QString& default_suffix, const QString& start);
  // The dish chooser, modally; the PID of the chosen dish, nullopt when cancelled.
  virtual std::optional<std::string> ChooseDish(QWidget* parent, const TMenuList& menu,
                                                TCategoryList& categories, const DishMedia& media);
};

}  // namespace gateway
