/*
 * Pins how IniFile reads settings and how it edits them without disturbing the rest of the text.
 * Content comes either from bytes or from a path; tests look values up directly, or change them,
 * call Save and compare the raw bytes of the file. Reading the saved file again shows that an edit
 * cannot alter the section structure.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace platform {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  fs::path Write(std::string_view bytes) {
    const auto path = temp_.path() / "vy.ini";
    EXPECT_TRUE(WriteFileAtomic(path, bytes));
    return path;
  }
  testsupport::TempFolder temp_{"platform"};
};

// Two sections differ only in case, and PK stands in the second of them and in [Other], so a
// lookup that merged sections or ignored their bounds would show. The other lines bring stray
// blanks, an empty value and a line without "=".
constexpr std::string_view kSample =
    "; settings\r\n"
    "[SETTINGS]\r\n"
    "  TrayIcon =  1  \r\n"
    "Login=\r\n"
    "Name=\xB2\xCB\xC6\xB7 \r\n"  // GBK bytes stay as they are
    "junk line\r\n"
    "\r\n"
    "[Other]\r\n"
    "PK=5000\r\n"
    "[settings]\r\n"
    "PK=1\r\n";

TEST_F(IniFileTest, ReadsWithProfileRules) {
  const IniFile ini = IniFile::FromBytes(kSample);
  // SETTINGS/PK gives the default because just the first of the two matching sections is searched.
  // "Login=" yields an empty string, since a key with no value is still present, whereas "junk
  // line" is no key at all.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"SETTINGS", "TrayIcon", "1"},
      {"settings", "trayicon", "1"},
      {" Settings ", " TRAYICON ", "1"},
      {"SETTINGS", "Login", ""},
      {"SETTINGS", "Name", "\xB2\xCB\xC6\xB7"},
      {"SETTINGS", "PK", "(default)"},
      {"other", "pk", "5000"},
      {"missing", "PK", "(default)"},
      {"SETTINGS", "junk line", "(default)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "(default)"), c.value) << c.section << "/" << c.key;
  }
  // Keys come in file order with their own spelling, again from the first matching section.
  EXPECT_EQ(ini.Keys("settings"), (std::vector<std::string>{"TrayIcon", "Login", "Name"}));
  EXPECT_TRUE(ini.SectionExists("OTHER"));
  EXPECT_FALSE(ini.SectionExists("none"));
}

TEST_F(IniFileTest, ReadIntegerTakesWholeDecimalNumbersOnly) {
  const IniFile ini =
      IniFile::FromBytes("[s]\r\na= 42 \r\nb=-7\r\nc=12abc\r\nd=\r\ne=99999999999\r\nf=+3\r\n");
  // The default passed below is -1, so every -1 here except none of the parsed values means
  // fallback: "12abc" is not cut to 12, and 99999999999 does not fit an int.
  const struct {
    const char* key;
    int value;
  } cases[] = {{"a", 42}, {"b", -7}, {"c", -1}, {"d", -1}, {"e", -1}, {"f", 3}, {"none", -1}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("s", c.key, -1), c.value) << c.key;
}

TEST_F(IniFileTest, BytesAndFilesReadAlike) {
  const IniFile from_file(Write(kSample));
  IniFile from_bytes = IniFile::FromBytes(kSample);
  EXPECT_EQ(from_bytes.ToBytes(), from_file.ToBytes());
  EXPECT_EQ(from_bytes.Keys("settings"), from_file.Keys("settings"));
  from_bytes.WriteString("s", "k", "v");
  EXPECT_FALSE(from_bytes.Save()) << "no path to save to";

  const auto path = temp_.path() / "given.ini";
  IniFile with_path = IniFile::FromBytes("[s]\nk=1\n", path);
  ASSERT_TRUE(with_path.Save());
  // Bare LF line ends in the input come out as CRLF.
  EXPECT_EQ(ReadWholeFile(path), "[s]\r\nk=1\r\n");
  EXPECT_TRUE(IniFile::FromBytes("[x]\r\n" + std::string(1000, ' ')).SectionExists("x"));
  // 16u << 20 is 16777216 blanks, to which the header adds five bytes. The input is then dropped
  // as a whole, header included, not cut at the cap.
  EXPECT_FALSE(IniFile::FromBytes("[x]\r\n" + std::string(16u << 20, ' ')).SectionExists("x"))
      << "over the cap";
  EXPECT_EQ(IniFile::FromBytes("").ToBytes(), "");
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedOnSave) {
  const auto path = temp_.path() / "new.ini";
  IniFile ini(path);
  // A missing file is no error on loading; lookups simply fall back to their defaults.
  EXPECT_EQ(ini.ReadString("MORLUND", "CateLevel", "0"), "0");
  EXPECT_FALSE(ini.SectionExists("MORLUND"));
  ini.WriteString("MORLUND", "CateLevel", "1");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadWholeFile(path), "[MORLUND]\r\nCateLevel=1\r\n");
}

TEST_F(IniFileTest, WritesKeepLayoutAndUnrelatedLines) {
  const auto path = Write(kSample);
  IniFile ini(path);
  // The edited line is rebuilt without its blanks, "  TrayIcon =  1  " becoming "TrayIcon=0",
  // while the untouched Name line keeps its trailing blank.
  ini.WriteString("settings", "TRAYICON", "0");         // existing key keeps its spelling and place
  // The new key goes below "junk line" but above the blank line, so the gap before [Other] stays.
  ini.WriteString("Settings", "BeaconInterval", "75");  // new key after the section's last line
  // CR and LF each turn into a blank, which gives "a  [x]" with two blanks.
  ini.WriteString("Other", "PK", "a\r\n[x]");           // a value never becomes extra lines
  ini.WriteString("New", "K", "v");
  ini.EraseKey("SETTINGS", "login");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadWholeFile(path),
            "; settings\r\n"
            "[SETTINGS]\r\n"
            "TrayIcon=0\r\n"
            "Name=\xB2\xCB\xC6\xB7 \r\n"
            "junk line\r\n"
            "BeaconInterval=75\r\n"
            "\r\n"
            "[Other]\r\n"
            "PK=a  [x]\r\n"
            "[settings]\r\n"
            "PK=1\r\n"
            "[New]\r\n"
            "K=v\r\n");
  IniFile reread(path);
  EXPECT_EQ(reread.ReadString("settings", "beaconinterval"), "75");
  EXPECT_FALSE(reread.SectionExists("x"));
}

}  // namespace
}  // namespace platform
