// The settings file and the autostart entry as the settings window opens and saves them.
#include "wanreport/core/wendaro_settings.h"

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace wanreport {
namespace {

namespace fs = std::filesystem;

// Fixture for the settings functions without a window: the settings file, machine key and
// autostart entry all live in a temporary folder. Tests write the file directly or through
// SaveSetForm(), then compare what OpenSetForm() and ReadWendaroSettings() return with the raw
// stored text.
class WendaroSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_);
    platform::SetMachineKeyPathForTesting(root_.path() / "machine.key");
    platform::SetAutostartFolderForTesting(root_.path() / "autostart");
  }
  void TearDown() override {
    platform::SetMachineKeyPathForTesting({});
    platform::SetAutostartFolderForTesting({});
  }
  void WriteIni(const std::string& utf8_body) {
    ASSERT_TRUE(platform::WriteFileAtomic(program_ / "wendaro.ini", shared::Utf8ToGbk(utf8_body)));
  }
  // The value as it stands in the file, still protected, unlike ReadWendaroSettings(), which
  // returns the usable password.
  std::string StoredPassword() const {
    return platform::IniFile(program_ / "wendaro.ini").ReadString("wendaro", "PassWord");
  }
  // A filled-in form with fixed account and interval. The password is given in UTF-8 and
  // converted, as the form holds GBK bytes.
  SetFormValues Values(const char* utf8_password, bool autostart = false) const {
    return {.softdog = "8001",
            .password = shared::Utf8ToGbk(utf8_password),
            .autotime = "5",
            .autostart = autostart};
  }

  testsupport::TempFolder root_;
  fs::path program_ = root_.path() / "program";
  // The space, quotes and dollar sign make the autostart command depend on correct quoting. No
  // file is created at this path.
  fs::path exe_ = program_ / "my \"shop\" $1" / "Wendaro";
};

TEST_F(WendaroSettingsTest, MissingFileReadsAsDefaults) {
  const WendaroSettings settings = ReadWendaroSettings(program_);
  EXPECT_EQ(settings.softdog, "");
  EXPECT_EQ(settings.password, "");
  EXPECT_EQ(settings.autotime, "4");
  EXPECT_EQ(settings.service_address, "");
  const SetFormValues form = OpenSetForm(program_);
  EXPECT_EQ(form.autotime, "4");
  EXPECT_FALSE(form.autostart);
}

TEST_F(WendaroSettingsTest, AutoTimeAsTheWindowShowsIt) {
  // The whole text must be a number: "12abc" gives 0, not 12. One sign is accepted, so "+8" gives
  // 8 but "+-1" gives 0. 32767 is the largest value kept and 32768 becomes 0, while negative
  // values pass through.
  const std::pair<const char*, const char*> cases[] = {
      {"4", "4"},  {"007", "7"},       {"", "0"},      {"abc", "0"}, {"12abc", "0"}, {"-3", "-3"},
      {"+8", "8"}, {"32767", "32767"}, {"32768", "0"}, {"+-1", "0"}, {"600", "600"},
  };
  for (const auto& [stored, shown] : cases) {
    WriteIni(std::string("[wendaro]\r\nAutoTime=") + stored + "\r\n");
    EXPECT_EQ(OpenSetForm(program_).autotime, shown) << stored;
  }
}

TEST_F(WendaroSettingsTest, PasswordIsStoredProtectedAndReadsBack) {
  for (const char* password : {"secret", "中文密码", ""}) {
    SaveSetForm(program_, Values(password), exe_);
    const std::string stored = StoredPassword();
    if (*password) {
      EXPECT_TRUE(platform::IsProtected(stored)) << stored;
      // Checked for non-empty passwords alone: searching for an empty string succeeds at position
      // 0.
      EXPECT_EQ(stored.find(shared::Utf8ToGbk(password)), std::string::npos);
    } else {
      // An empty password is stored as empty text, not as a protected value.
      EXPECT_EQ(stored, "");
    }
    EXPECT_EQ(OpenSetForm(program_).password, shared::Utf8ToGbk(password));
    EXPECT_EQ(ReadWendaroSettings(program_).password, shared::Utf8ToGbk(password));
  }
}

TEST_F(WendaroSettingsTest, PlainPasswordIsUsedAsItStandsUntilTheNextSave) {
  // The section name is in capitals and the password in plain text; both must still be read. The
  // comment line is there to show that a save leaves it in place.
  WriteIni("; kept\r\n[WENDARO]\r\nsoftdog=8001\r\nPassWord=老密码\r\nAutoTime=007\r\n");
  const SetFormValues form = OpenSetForm(program_);
  EXPECT_EQ(form.password, shared::Utf8ToGbk("老密码"));
  EXPECT_EQ(ReadWendaroSettings(program_).password, shared::Utf8ToGbk("老密码"));
  // Saving the form unchanged is enough to turn the plain password into a protected one.
  SaveSetForm(program_, form, exe_);
  EXPECT_TRUE(platform::IsProtected(StoredPassword()));
  EXPECT_EQ(ReadWendaroSettings(program_).password, shared::Utf8ToGbk("老密码"));
  const std::string text = shared::GbkToUtf8(*platform::ReadWholeFile(program_ / "wendaro.ini"));
  EXPECT_NE(text.find("; kept"), std::string::npos);
  EXPECT_NE(text.find("AutoTime=7"), std::string::npos);  // the field's text, as the window showed it
}

TEST_F(WendaroSettingsTest, SaveWritesTheFieldsWithoutValidation) {
  SaveSetForm(program_, {.softdog = "", .password = "", .autotime = "", .autostart = false}, exe_);
  const WendaroSettings settings = ReadWendaroSettings(program_);
  // The default "4" stands in for a missing file, not for an empty value: the saved empty text
  // comes back empty and counts as 0.
  EXPECT_EQ(settings.autotime, "");
  EXPECT_EQ(AutoTimeValue(settings.autotime), 0);
}

TEST_F(WendaroSettingsTest, PasswordThatCannotBeProtectedKeepsTheOldValue) {
  SaveSetForm(program_, Values("old"), exe_);
  const std::string old_stored = StoredPassword();
  // A key path under a plain file can never be made.
  ASSERT_TRUE(platform::WriteFileAtomic(root_.path() / "file", "x"));
  platform::SetMachineKeyPathForTesting(root_.path() / "file" / "machine.key");
  SetFormValues values = Values("new-secret");
  // A changed account shows that the other fields are still written when the password is not.
  values.softdog = "8002";
  // The failure is reported through password_saved, and the file keeps the old protected value
  // instead of falling back to plain text.
  EXPECT_FALSE(SaveSetForm(program_, values, exe_).password_saved);
  EXPECT_EQ(StoredPassword(), old_stored);
  const std::string text = *platform::ReadWholeFile(program_ / "wendaro.ini");
  EXPECT_EQ(text.find("new-secret"), std::string::npos);
  EXPECT_EQ(ReadWendaroSettings(program_).softdog, "8002");
}

TEST_F(WendaroSettingsTest, AutostartEntry) {
  // Tick: the entry names the program by its quoted path.
  SaveSetForm(program_, Values("p", true), exe_);
  const auto command = platform::ReadAutostart(kAutostartEntry);
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, platform::AutostartCommand(exe_));
  EXPECT_TRUE(OpenSetForm(program_).autostart);
  // Untick removes it.
  SaveSetForm(program_, Values("p", false), exe_);
  EXPECT_FALSE(platform::ReadAutostart(kAutostartEntry));
  EXPECT_FALSE(OpenSetForm(program_).autostart);
  // Another program's entry, or ours in capitals: not ticked, and an unticked save deletes it.
  for (const char* other : {"/opt/other/Orvane", "/opt/WENDARO"}) {
    ASSERT_TRUE(platform::WriteAutostart(kAutostartEntry, other));
    EXPECT_FALSE(OpenSetForm(program_).autostart) << other;
    // An unticked save removes the entry by its name, whatever command it holds.
    SaveSetForm(program_, Values("p", false), exe_);
    EXPECT_FALSE(platform::ReadAutostart(kAutostartEntry)) << other;
  }
}

}  // namespace
}  // namespace wanreport
