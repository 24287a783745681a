/*
 * Puts the pad tools' questions to the operator in modal boxes. Each call blocks until answered,
 * and where a value is asked for, a cancelled box gives an empty optional.
 */
#include "gateway/ui/pad_dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "gateway/ui/frm_caip_choose.h"

namespace gateway {

// Only Yes or OK gives true; closing the box counts as a refusal.
bool PadDialogs::Confirm(QWidget* parent, const QString& title, const QString& text, Buttons buttons) {
  if (buttons == Buttons::kYesNo) {
    return QMessageBox::information(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void PadDialogs::Message(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString(), text);
}

std::optional<QString> PadDialogs::Input(QWidget* parent, const QString& title, const QString& prompt) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
  // Keeps Cancel apart from an empty text confirmed with OK, which is returned as an empty string.
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> PadDialogs::OpenFile(QWidget* parent, const QString& title, const QString& filter,
                                            const QString& default_suffix, const QString& start) {
  QFileDialog dialog(parent, title, start, filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(default_suffix);
  // Preselects the given file, so accepting at once returns it again.
  if (!start.isEmpty()) dialog.selectFile(start);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<std::string> PadDialogs::ChooseDish(QWidget* parent, const TMenuList& menu,
                                                  TCategoryList& categories, const DishMedia& media) {
  // Lives on the stack until the chosen code has been read from it.
  Tfrm_caip_choose chooser(menu, categories, media, parent);
  if (chooser.exec() != QDialog::Accepted) return std::nullopt;
  return chooser.ChosenCode();
}

}  // namespace gateway
