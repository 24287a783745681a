// Backslash escapes that keep any text on one line: desktop-entry values, and the lines of the simulators'
// script files.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "\" becomes "\\", and a line feed, carriage return or tab "\n", "\r" or "\t".
std::string EscapeText(std::string_view text);
// Undoes EscapeText, and reads "\s" as a blank; any other escaped character stands for itself, and a
// backslash at the very end stays as it is.
std::string UnescapeText(std::string_view text);

}  // namespace platform
