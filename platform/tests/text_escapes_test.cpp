#include "platform/text_escapes.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextEscapesTest, EscapedTextStaysOnOneLineAndComesBackWhole) {
  for (const std::string text :
       {"", "plain", "C:\\a\\b", "tab\there", "two\r\nlines", "end\\", "\\n is text"}) {
    const std::string escaped = EscapeText(text);
    EXPECT_EQ(escaped.find_first_of("\r\n\t"), std::string::npos) << text;
    EXPECT_EQ(UnescapeText(escaped), text) << text;
  }
}

TEST(TextEscapesTest, ReadsWhatHandsWrite) {
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"a\\sb", "a b"},    // a blank that a word split would lose
      {"\\q\\\"", "q\""},  // any other escaped character stands for itself
      {"end\\", "end\\"},  // a backslash at the very end stays
      {"\\\\s", "\\s"},    // an escaped backslash does not start an escape
      {"\\r\\n\\t", "\r\n\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeText(c.text), c.plain) << c.text;
}

}  // namespace
}  // namespace platform
