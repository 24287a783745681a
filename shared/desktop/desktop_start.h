// The start every program's window layer makes on the desktop: Qt's own texts (button captions, file
// dialogs) in Chinese like the rest of the windows, and the program's icon and launcher name.
#pragma once

#include <string_view>

namespace shared::desktop {

// Once the QApplication exists. `program` is the program's name ("Orvane", "VY", ...); its icon becomes
// every window's, and its launcher is "<program in lower case>.desktop".
void StartDesktop(std::string_view program);

// Installs Qt's Chinese translations (Debian qt6-translations-l10n); false when they are not installed,
// and Qt's texts then stay English.
bool LoadQtChinese();

}  // namespace shared::desktop
