// The programs' own icons, for their windows, tray icons and launchers (SVG files built into the programs).
#pragma once

#include <QIcon>
#include <string_view>

namespace shared::desktop {

// `program`: a program's name in any case ("Orvane", "VY", "Pellgrin", "Basilon", "Corvella", "Dunmere",
// "Wendaro", "Quillet"); another name gives a null icon.
QIcon ProgramIcon(std::string_view program);

}  // namespace shared::desktop
