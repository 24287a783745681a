/*
 * Checks the helpers for the stored interval, number texts, table files and the log against real
 * files in temporary folders. For the interval, a test writes plain text through the byte
 * negation, lets the loader read it or the saver change it, then negates the file again to compare
 * the text. The log tests prepare a file byte by byte, write one entry and compare the result with
 * what the ini code makes of the same bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "shared/gbk.h"
#include "termmanager/core/mystream.h"
#include "termmanager/core/publicu.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared: `file` is built from temp.path(), so
// `temp` has to stay above it. Each test gets a new fixture and so starts without a settings file.
class MystreamTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only; the test itself runs on.
  void Store(const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, Tmystream::Negate(text)));
  }
  // Dereferences the read without a check, so the file has to exist when this is called.
  std::string Plain() { return Tmystream::Negate(*platform::ReadWholeFile(file)); }
  testsupport::TempFolder temp{"mystream"};
  fs::path file = SettingsFilePath(temp.path(), "Basilon");
  std::string key = shared::Utf8ToGbk("点菜机无应答间隔时间");
};

TEST_F(MystreamTest, NegationKeepsOnlyZeroAnd0x80) {
  std::string all;
  // Byte b stands at index b, so negated[b] is the image of b: 0x01 becomes 0xFF, while 0x80 gives
  // 256 - 128 = 0x80 again.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string negated = Tmystream::Negate(all);
  for (int b = 0; b < 256; ++b) {
    if (b == 0 || b == 0x80) {
      EXPECT_EQ(negated[b], all[b]);
    } else {
      EXPECT_NE(negated[b], all[b]) << b;
    }
  }
  // Negating twice gives the start text back, which is why Store and Plain can share one function.
  EXPECT_EQ(Tmystream::Negate(negated), all);
}

TEST_F(MystreamTest, IntervalReadAndWritten) {
  EXPECT_EQ(file.filename(), "Basilon.dat");
  EXPECT_EQ(LoadInterval(file), std::nullopt);  // no file: the default applies
  Store("[" + key + "] ==45");
  EXPECT_EQ(LoadInterval(file), 45);
  EXPECT_EQ(LoadInterval(file), 45);
  // The value is replaced within its line; with the file gone, the next save creates it with this
  // one line and no line end.
  ASSERT_TRUE(SaveInterval(file, 80));
  EXPECT_EQ(Plain(), "[" + key + "] ==80");
  fs::remove(file);
  ASSERT_TRUE(SaveInterval(file, 80));
  EXPECT_EQ(Plain(), "[" + key + "] ==80");
}

TEST_F(MystreamTest, OtherLinesKeptAndKeyMatchedWithItsBrackets) {
  // A match on the key without its closing bracket would read 99 here. The last line has no line
  // end, so the save has to put \r\n before the line it adds.
  Store("[Port] ==COM2\r\n[" + key + "X] ==99\r\n[Timeout] ==5");
  EXPECT_EQ(LoadInterval(file), std::nullopt);
  ASSERT_TRUE(SaveInterval(file, 70));
  EXPECT_EQ(Plain(), "[Port] ==COM2\r\n[" + key + "X] ==99\r\n[Timeout] ==5\r\n[" + key + "] ==70");
}

TEST_F(MystreamTest, StoredValuesOutOfRangeAreIgnored) {
  // 65536 is one above the highest value accepted below, and 99999999999 does not fit 32 bits.
  // Each of these gives no value rather than a clamped one.
  for (const std::string value : {"0", "65536", "abc", "", "-5", "99999999999"}) {
    Store("[" + key + "] ==" + value);
    EXPECT_EQ(LoadInterval(file), std::nullopt) << value;
  }
  Store("[" + key + "] ==65535");
  EXPECT_EQ(LoadInterval(file), 65535);
}

TEST_F(MystreamTest, IntervalEdit) {
  int setting = 60;
  // The two refusals leave the setting at 60 and create no file. 30 is accepted where 25 is not,
  // and changes both the variable and the file.
  EXPECT_EQ(EditInterval("", setting, file), IntervalEdit::kEmpty);
  EXPECT_EQ(EditInterval("25", setting, file), IntervalEdit::kBelowMinimum);
  EXPECT_EQ(setting, 60);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(EditInterval("60", setting, file), IntervalEdit::kSame);
  EXPECT_EQ(EditInterval("30", setting, file), IntervalEdit::kStored);
  EXPECT_EQ(setting, 30);
  EXPECT_EQ(LoadInterval(file), 30);
}

TEST(PublicuTest, NumbersAndText) {
  EXPECT_EQ(NumText(" 12 "), "12");
  EXPECT_EQ(NumText("007"), "7");
  EXPECT_EQ(NumText("3.50"), "3.5");
  EXPECT_EQ(NumText("1.2.3"), "0");
  EXPECT_EQ(NumText(""), "0");
  EXPECT_EQ(NumText("1a"), "0");
  EXPECT_TRUE(IsNumber(" 4.5 "));
  EXPECT_FALSE(IsNumber("4..5"));
}

TEST(PublicuTest, LoadTxtFileOfAMissingTable) {
  testsupport::TempFolder temp("publicu");
  // The stale line shows that a failed load empties the list; the same call also creates the
  // folder.
  std::vector<std::string> lines{"stale"};
  EXPECT_FALSE(LoadTxtFile(temp.path() / "TXT", "菜品", lines));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_directory(temp.path() / "TXT"));
  ASSERT_TRUE(SaveTxtFile(temp.path() / "TXT", "菜品", {"a", "b"}));
  EXPECT_TRUE(LoadTxtFile(temp.path() / "TXT", "菜品", lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(LoadTxtFile("/proc/no/such/TXT", "x", lines), std::runtime_error);
}

TEST(PublicuTest, WriteLogEntryEmptiesABigFileFirst) {
  testsupport::TempFolder temp("logentry");
  const fs::path log = temp.path() / "Basilon.txt";
  // One byte decides: at 51327 bytes the old content stays, at 51328 it is dropped before the
  // entry goes in.
  for (const auto& [size, emptied] :
       std::vector<std::pair<std::size_t, bool>>{{51327, false}, {51328, true}}) {
    ASSERT_TRUE(platform::WriteFileAtomic(log, std::string(size, 'x')));
    WriteLogEntry("port failed U_LessThread--1", "2026-12-17 10:00:00", log, "/opt/Basilon");
    const std::string text = *platform::ReadWholeFile(log);
    EXPECT_EQ(text.find("xxxx") == std::string::npos, emptied) << size;
    EXPECT_EQ(platform::IniFile(log).ReadString("/opt/Basilon", "2026-12-17 10:00:00"),
              "port failed U_LessThread--1");
  }
  WriteLogEntry("x", "k", "/proc/no/such/file", "s");  // never throws
}

// Gives 0 when stat fails, so two missing files would compare as equal; use it on files that
// exist.
ino_t Inode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An entry whose section is the file's last and whose key is new is appended; any other is written through
// the ini rules. Either way the file's bytes are those of the ini rewrite.
TEST(PublicuTest, WriteLogEntryAppendsANewLastLineWithTheIniRewritesBytes) {
  const std::string section = "/opt/Basilon";
  struct Case {
    const char* name;
    std::string before;
    std::string key;
    std::string value;
    bool appended;
  };
  const std::string head = "[/opt/Basilon]\r\n";
  // In the appended cases the file ends in \r\n and the section is its last, occurs once and lacks
  // the key. The others depart from that or hold a line form left to the rewrite: LF ends, a bare
  // CR, a blank last line. Case does not count: K1 finds k1.
  const Case cases[] = {
      {"new key", head + "k1=v\r\n", "k2", "port failed", true},
      {"header alone, other sections before", "[x]\r\na=1\r\n[ /OPT/Basilon ]\r\n", "k", "v", true},
      {"exception lines in the section", head + "k=v\r\n    1 2026-12-17 10:00:00 box\r\n", "k2", "v", true},
      {"line breaks and control bytes", head + "k=v\r\n", " k2 ", "a\r\nb\tc\x01", true},
      {"key only in another section", "[x]\r\nk=1\r\n" + head, "K", "v", true},
      {"key present, other case", head + "k1=v\r\n", "K1", "w", false},
      {"section not last", head + "k1=v\r\n[other]\r\na=b\r\n", "k2", "v", false},
      {"section missing", "[other]\r\na=b\r\n", "k", "v", false},
      {"section twice", head + "a=1\r\n[x]\r\n[/opt/basilon]\r\nb=2\r\n", "c", "v", false},
      {"blank last line", head + "k1=v\r\n \r\n", "k2", "v", false},
      {"LF line ends", "[/opt/Basilon]\nk1=v\n", "k2", "v", false},
      {"bare CR inside", head + "k1=v\rw\r\n", "k2", "v", false},
      {"no final line end", head + "k1=v", "k2", "v", false},
      {"empty file", "", "k", "v", false},
  };
  testsupport::TempFolder temp("logappend");
  const fs::path log = temp.path() / "Basilon.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFileAtomic(log, c.before));
    // Taken while the old file exists. A replacement written beside it cannot share its number, so
    // the comparison below tells an append from a rewrite.
    const ino_t before = Inode(log);
    WriteLogEntry(c.value, c.key, log, section);
    // Built by the ini code alone from the same starting bytes, with the value's control bytes
    // blanked first.
    platform::IniFile expected = platform::IniFile::FromBytes(c.before);
    expected.WriteString(section, c.key, shared::BlankControlBytes(c.value));
    EXPECT_EQ(*platform::ReadWholeFile(log), expected.ToBytes());
    EXPECT_EQ(Inode(log) == before, c.appended);  // a rewrite renames a new file over the old one
  }
}

}  // namespace
}  // namespace termmanager
