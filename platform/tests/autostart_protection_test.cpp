/*
 * Tests autostart entries and the protection of stored secrets against real files. Each fixture
 * points the library at a path inside its own temporary folder, so the tests touch neither the
 * user's autostart entries nor the machine's key. The autostart tests check both what is read back
 * and the raw file text, because two layers of escaping meet there. The protection tests follow
 * the key file as well as the values, since a value can be read back only with the key it was made
 * under.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  // temp_ is initialised before this body and destroyed after the destructor's body, so the folder
  // exists for as long as the setting points into it.
  AutostartTest() { SetAutostartFolderForTesting(temp_.path() / "autostart"); }
  ~AutostartTest() override { SetAutostartFolderForTesting({}); }
  testsupport::TempFolder temp_{"platform"};
};

TEST_F(AutostartTest, WriteReadDelete) {
  EXPECT_EQ(ReadAutostart("PivoradMorlund"), std::nullopt);
  ASSERT_TRUE(WriteAutostart("PivoradMorlund", "\"/opt/orvane/Orvane\""));
  EXPECT_EQ(ReadAutostart("PivoradMorlund"), "\"/opt/orvane/Orvane\"");
  const auto text = ReadWholeFile(temp_.path() / "autostart/PivoradMorlund.desktop");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The newlines on both sides pin Exec to a whole line of its own, with the command's quotes kept
  // as given.
  EXPECT_NE(text->find("\nExec=\"/opt/orvane/Orvane\"\n"), std::string::npos);

  ASSERT_TRUE(WriteAutostart("PivoradMorlund", "/other"));
  EXPECT_EQ(ReadAutostart("PivoradMorlund"), "/other");
  EXPECT_TRUE(DeleteAutostart("PivoradMorlund"));
  EXPECT_EQ(ReadAutostart("PivoradMorlund"), std::nullopt);
  // Deleting an entry that is already gone still counts as success.
  EXPECT_TRUE(DeleteAutostart("PivoradMorlund"));
}

TEST_F(AutostartTest, CommandTextSurvivesEscapesAndBadNamesAreRefused) {
  // Holds backslashes, a tab and a newline; written raw, the newline would end the Exec line early
  // and cut the command short.
  const std::string command = "C:\\wendaro\\wendaro.exe\tx\ny";
  ASSERT_TRUE(WriteAutostart("KELDWANIP", command));
  EXPECT_EQ(ReadAutostart("KELDWANIP"), command);
  // None of these can be a plain file name inside the folder: they are empty, name a directory or
  // contain a slash.
  for (const char* name : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(WriteAutostart(name, "x")) << name;
    EXPECT_EQ(ReadAutostart(name), std::nullopt) << name;
  }
}

TEST(AutostartCommandTest, QuotesByTheDesktopEntryRules) {
  // Every argument is quoted, even an empty one. Inside the quotes a backslash goes before a
  // double quote, backtick, dollar sign or backslash, and a percent sign is doubled, so 100%
  // becomes 100%%. Spaces, single quotes, semicolons and non-ASCII text pass unchanged.
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* command;
  } cases[] = {
      {"/opt/orvane/Orvane", {}, R"("/opt/orvane/Orvane")"},
      {"/opt/my programs/Orvane", {}, R"("/opt/my programs/Orvane")"},
      {"/opt/wendaro/Wendaro", {"-min", "12"}, R"("/opt/wendaro/Wendaro" "-min" "12")"},
      {"/opt/a\"b/x", {}, R"("/opt/a\"b/x")"},
      {"/opt/a`b/x", {}, R"("/opt/a\`b/x")"},
      {"/opt/$HOME/x", {}, R"("/opt/\$HOME/x")"},
      {"/opt/a\\b/x", {}, R"("/opt/a\\b/x")"},
      {"/opt/100%/x", {"%f"}, R"("/opt/100%%/x" "%%f")"},
      {"/opt/点菜/x", {""}, R"("/opt/点菜/x" "")"},
      {"/opt/'single'; rm -rf ~/x", {}, R"("/opt/'single'; rm -rf ~/x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutostartCommand(c.program, c.args), c.command) << c.program;
}

TEST_F(AutostartTest, AQuotedBackslashIsFourInTheFile) {
  // The string escape of the file comes on top of the quoting, so one backslash in a path is four there.
  ASSERT_TRUE(WriteAutostart("KELDWANIP", AutostartCommand("/opt/a\\b/Wendaro")));
  // Reading undoes the file's string escape only, so the two backslashes made by the quoting
  // remain.
  EXPECT_EQ(ReadAutostart("KELDWANIP"), R"("/opt/a\\b/Wendaro")");
  const auto text = ReadWholeFile(temp_.path() / "autostart/KELDWANIP.desktop");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\nExec=\"/opt/a\\\\\\\\b/Wendaro\"\n"), std::string::npos) << *text;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  DataProtectionTest() { SetMachineKeyPathForTesting(temp_.path() / "keys/machine.key"); }
  ~DataProtectionTest() override { SetMachineKeyPathForTesting({}); }
  testsupport::TempFolder temp_{"platform"};
};

TEST_F(DataProtectionTest, RoundTripOfAnyBytesAsOneLineOfText) {
  // The second value is not valid UTF-8. The third needs its explicit length of 6, or the string
  // would end at the NUL after the first letter.
  for (const std::string& plain : {std::string("k3y"), std::string("\xC3\xDC\xC2\xEB"),
                                   std::string("a\0b\r\n=", 6), std::string(300, 'x')}) {
    const auto stored = Protect(plain);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(IsProtected(*stored));
    // The length of 4 brings the NUL and the space into the set of forbidden characters.
    EXPECT_EQ(stored->find_first_of(std::string("\r\n\0 ", 4)), std::string::npos);
    EXPECT_EQ(stored->find(plain), std::string::npos);
    EXPECT_EQ(Unprotect(*stored), plain);
  }
  EXPECT_NE(Protect("same"), Protect("same")) << "a fresh nonce each time";
  // Empty text stays empty instead of becoming a protected value.
  EXPECT_EQ(Protect(""), "");
}

TEST_F(DataProtectionTest, KeyFileIsMadeOnceAndOwnerOnly) {
  ASSERT_TRUE(Protect("x").has_value());
  const auto key = ReadWholeFile(MachineKeyPath());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(MachineKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(Protect("y").has_value());
  // The second Protect must reuse the key; a new one would make everything stored earlier
  // unreadable.
  EXPECT_EQ(ReadWholeFile(MachineKeyPath()), key);
}

TEST_F(DataProtectionTest, ValuesNotInTheProtectedFormAreUsedAsTheyStand) {
  const auto foreign = Protect("secret");
  SetMachineKeyPathForTesting(temp_.path() / "other.key");  // another machine
  // Makes a key at the new path, so the foreign value below fails on a wrong key and not merely on
  // a missing one.
  ASSERT_TRUE(Protect("x").has_value());
  // In turn: no prefix, nothing at all, a prefix alone, a payload that does not decode, one far
  // too short, and one made under another key.
  const std::string cases[] = {
      "plain password", "", "sbx1:", "sbx1:!!notbase64", "sbx1:AAAA", *foreign,
  };
  for (const auto& stored : cases) EXPECT_EQ(Unprotect(stored), stored) << stored;
}

TEST_F(DataProtectionTest, ProtectSecretNeverStoresTheClearText) {
  const std::string stored = ProtectSecret("merchant key");
  EXPECT_TRUE(IsProtected(stored));
  EXPECT_EQ(Unprotect(stored), "merchant key");
  EXPECT_EQ(ProtectSecret(""), "");

  // A regular file stands where the key's folder would have to be, so creating the key fails
  // whatever the user's permissions.
  ASSERT_TRUE(WriteFileAtomic(temp_.path() / "file", "x"));
  SetMachineKeyPathForTesting(temp_.path() / "file" / "machine.key");  // no key can be made there
  EXPECT_THROW(ProtectSecret("merchant key"), std::runtime_error);
}

TEST_F(DataProtectionTest, UnprotectNeverMakesAKey) {
  EXPECT_EQ(Unprotect("sbx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
            "sbx1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  // The folder starts out without a key, so one found here could only have come from the Unprotect
  // above.
  EXPECT_FALSE(fs::exists(MachineKeyPath()));
}

}  // namespace
}  // namespace platform
