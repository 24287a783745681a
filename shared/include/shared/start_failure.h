// How a window program whose start fails says so: the log's text on standard error, the program's own
// message in a box where a display is there, and a non-zero status to end with. Qt Widgets; link
// shared_qt.
#pragma once

#include <string_view>

namespace shared {

// `log_text` (UTF-8) is what the program's log gets: it goes to standard error after the program's name.
// `message` (UTF-8) is what the program shows, in a box titled with its name; empty: `log_text`. Returns
// `status`, the status to end with. Works with or without a QApplication; without one it makes a
// short-lived one only to show the box.
int ReportStartFailure(std::string_view program, std::string_view log_text, std::string_view message = {},
                       int status = 1);

// True when a message box would reach a person: a Qt platform other than offscreen or minimal, and a
// display to put it on.
bool DisplayAvailable();

}  // namespace shared
