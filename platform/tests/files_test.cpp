/*
 * Exercises the file helpers inside a temporary folder that the fixture owns: lookup without
 * regard to case, capped reads, atomic replacement, the writable-folder check and the removal of
 * leftover temporary files. Touch lays out the files a test needs, and ReadWholeFile reads back
 * what WriteFileAtomic wrote. Counting the folder's entries afterwards shows whether a helper left
 * something behind. The name and line rules at the end work on strings alone and need no folder.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/temp_folder.h"

namespace platform {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  // An ofstream does not create folders, so the parents come first. The stream is a temporary, so
  // the file is written and closed when the statement ends.
  void Touch(const fs::path& relative, std::string_view bytes = "x") {
    fs::create_directories((temp_.path() / relative).parent_path());
    std::ofstream(temp_.path() / relative, std::ios::binary) << bytes;
  }
  testsupport::TempFolder temp_{"platform"};
};

TEST_F(FilesTest, ProgramFolderIsTheExecutablesFolderUnlessOverridden) {
  EXPECT_TRUE(fs::exists(ProgramFolder() / "platform_tests"));
  SetProgramFolderForTesting(temp_.path());
  EXPECT_EQ(ProgramFolder(), temp_.path());
  // An empty path lifts the override. It is not tied to the fixture, so without this line it would
  // outlast the temporary folder it points to.
  SetProgramFolderForTesting({});
  EXPECT_TRUE(fs::exists(ProgramFolder() / "platform_tests"));
}

TEST_F(FilesTest, FindNoCasePrefersExactSpellingThenIgnoresAsciiCase) {
  Touch("TXT/T1.TXT");
  Touch("TXT/r1.txt");
  Touch("菜品表.TXT");
  // Folder and file parts are both matched without case: "txt/t1.txt" finds "TXT/T1.TXT", and the
  // result carries the spelling on disk. The Chinese name differs in its ASCII extension alone.
  const struct {
    const char* name;
    const char* found;  // nullptr: none
  } cases[] = {
      {"TXT/T1.TXT", "TXT/T1.TXT"}, {"txt/t1.txt", "TXT/T1.TXT"}, {"Txt/R1.TXT", "TXT/r1.txt"},
      {"菜品表.txt", "菜品表.TXT"}, {"txt/T2.TXT", nullptr},      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = FindNoCase(temp_.path(), c.name);
    if (c.found) {
      EXPECT_EQ(found, temp_.path() / c.found) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
  }
}

// Needs a case-sensitive file system, where the two Touch calls make two files.
TEST_F(FilesTest, ExactSpellingWinsOverAnotherCase) {
  Touch("a.txt");
  Touch("A.TXT");
  EXPECT_EQ(FindNoCase(temp_.path(), "A.TXT"), temp_.path() / "A.TXT");
  EXPECT_EQ(FindNoCase(temp_.path(), "a.txt"), temp_.path() / "a.txt");
}

TEST_F(FilesTest, ResolveNoCaseKeepsTheGivenSpellingForNewFiles) {
  Touch("txt/T1.TXT");
  EXPECT_EQ(ResolveNoCase(temp_.path(), "TXT/t1.txt"), temp_.path() / "txt/T1.TXT");
  // The part that exists takes its spelling from disk and the part that does not keeps the
  // caller's: "TXT" becomes "txt", "R1.TXT" stays.
  EXPECT_EQ(ResolveNoCase(temp_.path(), "TXT/R1.TXT"), temp_.path() / "txt/R1.TXT");
  EXPECT_EQ(ResolveNoCase(temp_.path(), "New/R1.TXT"), temp_.path() / "New/R1.TXT");
}

TEST_F(FilesTest, ReadWholeFileHonoursTheCap) {
  Touch("f", std::string("a\0b", 3));
  EXPECT_EQ(ReadWholeFile(temp_.path() / "f"), std::string("a\0b", 3));
  // The cap is inclusive: three bytes pass a cap of 3, while a cap of 2 refuses the file instead
  // of cutting it short.
  EXPECT_EQ(ReadWholeFile(temp_.path() / "f", 3), std::string("a\0b", 3));
  EXPECT_EQ(ReadWholeFile(temp_.path() / "f", 2), std::nullopt);
  EXPECT_EQ(ReadWholeFile(temp_.path() / "missing"), std::nullopt);
  EXPECT_EQ(ReadWholeFile(temp_.path()), std::nullopt);
}

TEST_F(FilesTest, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  for (const Durability durability : {Durability::kDurable, Durability::kTransient}) {
    const auto path = temp_.path() / "R1.TXT";
    ASSERT_TRUE(WriteFileAtomic(path, "first version, longer\r\n", durability));
    // The second text is shorter than the first, so writing over the old file in place would leave
    // a tail of it behind.
    ASSERT_TRUE(WriteFileAtomic(path, "second\r\n", durability));
    EXPECT_EQ(ReadWholeFile(path), "second\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0044 holds the read bits of group and others, and the check passes if either is set. A file
    // made by mkstemp starts as 0600 and would fail here.
    EXPECT_NE(st.st_mode & 0044, 0u) << "other programs must be able to read it";
  }
}

TEST_F(FilesTest, WriteFileAtomicFailsIntoAMissingFolder) {
  EXPECT_FALSE(WriteFileAtomic(temp_.path() / "no/such/folder/f", "x"));
  EXPECT_FALSE(WriteFileAtomic(temp_.path() / "no/such/folder/f", "x", Durability::kTransient));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
}

TEST_F(FilesTest, WritableFolderCheckLeavesNothingAndSaysWhyNot) {
  // The result is an error code, so false means the folder can be written to.
  EXPECT_FALSE(CheckWritableFolder(temp_.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 0);
  Touch("file");
  EXPECT_EQ(CheckWritableFolder(temp_.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(CheckWritableFolder(temp_.path() / "missing"), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, StaleTemporaryFilesOfOurPatternGoAtStart) {
  // One hour is well past the one-minute limit passed below; "young.TXT.tmp42" keeps its fresh
  // time and so survives in spite of its matching name.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A match needs a name, then ".tmp", then digits up to the end. "keep.tmp" has no digits,
  // ".tmp12" has no name before it, and "R1.TXT.tmp55x" ends in a letter.
  for (const char* name : {"T1.TXT.tmp123", "vylist0.dat.tmp987654321", "keep.tmp", "keep.tmpx1", ".tmp12",
                           "R1.TXT.tmp55x", "young.TXT.tmp42"}) {
    Touch(name);
    if (std::string_view(name) != "young.TXT.tmp42") fs::last_write_time(temp_.path() / name, old);
  }
  Touch("sub/T1.TXT.tmp7");
  fs::last_write_time(temp_.path() / "sub/T1.TXT.tmp7", old);
  EXPECT_EQ(RemoveStaleTempFiles(temp_.path(), std::chrono::minutes(1)), 2u);
  for (const char* gone : {"T1.TXT.tmp123", "vylist0.dat.tmp987654321"})
    EXPECT_FALSE(fs::exists(temp_.path() / gone)) << gone;
  // Other names, a write that may still be under way, and other folders stay.
  for (const char* kept :
       {"keep.tmp", "keep.tmpx1", ".tmp12", "R1.TXT.tmp55x", "young.TXT.tmp42", "sub/T1.TXT.tmp7"})
    EXPECT_TRUE(fs::exists(temp_.path() / kept)) << kept;
}

TEST(PlainNameTest, OneRuleForEveryNameFromOutside) {
  for (std::string_view name : {"a.jpg", "宫保鸡丁.jpg", "..a", "a..b.png", "a b"}) {
    EXPECT_TRUE(IsPlainName(name)) << name;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NUL: "a\0.jpg"sv has six characters, while a plain C string
  // would end after "a" and pass as a good name.
  for (std::string_view name : {""sv, "."sv, ".."sv, "../a.jpg"sv, "a/b"sv, "/etc/passwd"sv, "..\\a"sv,
                                "a\\b"sv, "C:a.jpg"sv, "a\0.jpg"sv}) {
    EXPECT_FALSE(IsPlainName(name)) << name;
  }
}

TEST(LinesTest, SplitsOnCrLfLfOrCr) {
  using Lines = std::vector<std::string>;
  // A line end closes a line instead of separating two, so "a\r\n" is one line and empty input is
  // none. "a\n\r" holds two line ends, LF and a lone CR, hence the empty second line; "a\r\r\n" is
  // read as CR followed by CRLF.
  const struct {
    std::string_view bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\r", {"a", ""}},
      {"a\r\r\n", {"a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines) << c.bytes;
}

TEST(LinesTest, JoinsWithCrLfAfterEveryLine) {
  EXPECT_EQ(JoinLinesCrlf({}), "");
  EXPECT_EQ(JoinLinesCrlf({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(SplitLines(JoinLinesCrlf({"a", "", "b"})), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace platform
