// Configuration tables, the machine-number field, packed orders, reply pages and short messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/device_number_field.h"
#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/order_decoder.h"
#include "radiomanager/core/reply_pages.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace radiomanager {
namespace {

using ::testing::ElementsAre;

// The shop's files and packets are GBK, two bytes for a Chinese character, so the widths in these
// tests count GBK bytes, not those of the UTF-8 literals.
std::string G(const char* utf8) {
  return shared::Utf8ToGbk(utf8);
}

// Gives each test an empty folder of its own for the configuration files it writes, so a file that
// was not written counts as missing.
class TablesTest : public ::testing::Test {
 protected:
  void Write(const char* utf8_name, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteFileAtomic(temp_.path() / utf8_name, bytes));
  }
  const std::filesystem::path& folder() const { return temp_.path(); }

 private:
  testsupport::TempFolder temp_{"vy-tables"};
};

TEST_F(TablesTest, StationIdsTakeTheFirstCharacterOfTheFirstEightLines) {
  Write(kStationFile,
        "12 COM1\r\n\r\n 3 COM3\r\n4\tCOM4\r\n9 COM9\r\nA COM5\r\n5 COM5\r\n6 COM6\r\n7 COM7\r\n");
  std::vector<std::string> skipped;
  // Line by line: 1 comes from "12", the empty line and the one that starts with a blank give
  // nothing, 4 counts, 9 and A are reported as skipped, then 5 and 6. The empty line uses up one
  // of the eight places, so "7 COM7" is the ninth and is not read.
  EXPECT_THAT(ReadStationIds(folder(), [&](const std::string& s) { skipped.push_back(s); }),
              ElementsAre(1, 4, 5, 6));
  EXPECT_THAT(skipped, ElementsAre("9 COM9", "A COM5"));
  const auto table = ReadStationTable(folder());
  ASSERT_GE(table.size(), 2u);
  // The table takes the whole number, 12, where the id list takes only its first digit. The empty
  // line and the line with a leading blank make no row, so COM4 comes second.
  EXPECT_EQ(table[0].id, 12);
  EXPECT_EQ(table[0].port, "COM1");
  EXPECT_EQ(table[1].port, "COM4");
  EXPECT_TRUE(ReadStationIds(folder() / "none").empty());
}

TEST_F(TablesTest, ChannelsCountOnlyAtTheSamePosition) {
  Write(kStationFile, "1 COM1\r\n2 COM2\r\n");
  Write(kChannelFile, "COM2 5\r\nCOM2 6\r\n");
  auto table = ReadStationTable(folder());
  // The first channel line names COM2 while the first station is COM1, so the channel stays 0. On
  // the second line both name COM2 and 6 is taken.
  EXPECT_EQ(table[0].channel, 0);
  EXPECT_EQ(table[1].channel, 6);
  ASSERT_TRUE(RecordChannel(folder(), "COM1", 3));
  ASSERT_TRUE(RecordChannel(folder(), "COM2", 7));
  // A port already in the file has its first line rewritten, 5 to 7, and a port not yet there is
  // added at the end.
  EXPECT_EQ(*platform::ReadWholeFile(folder() / kChannelFile), "COM2 7\r\nCOM2 6\r\nCOM1 3\r\n");
}

TEST_F(TablesTest, LinesOfTabsAloneNameNoStationAndNoTerminal) {
  Write(kStationFile, "\t\r\n1 COM1\r\n\t\t\r\n");
  Write(kTerminalFile, "\t\r\n008 1 2\r\n");
  const auto stations = ReadStationTable(folder());
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].port, "COM1");
  const auto entries = ReadTerminalEntries(folder());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, 8);
}

TEST_F(TablesTest, TerminalEntries) {
  Write(kTerminalFile, "008 1 2\r\n009\t2\r\n 010 1\r\n011 1 1\r\n");
  const auto entries = ReadTerminalEntries(folder());
  // The line that starts with a blank is dropped, so 011 becomes the third entry.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].number, "008");
  EXPECT_EQ(entries[0].id, 8);
  EXPECT_EQ(entries[0].station, 1);
  EXPECT_EQ(TerminalTypeText(entries[0].type), "电子菜谱");
  // This line has no type column, and the entry falls back to a default type.
  EXPECT_EQ(TerminalTypeText(entries[1].type), "点菜宝");
  EXPECT_EQ(TerminalTypeText(entries[2].type), "PDA");
  TerminalTable table;
  table.Load(entries);
  // The result lists the rows that were changed. Terminal 8 belongs to station 1, so the same
  // number at station 2 changes none.
  EXPECT_THAT(table.MarkPowered(8, 1), ElementsAre(0));
  EXPECT_TRUE(table.MarkPowered(8, 2).empty());
  EXPECT_THAT(table.SetOperator(9, 2, "Li"), ElementsAre(1));
  EXPECT_TRUE(table.Snapshot()[1].name_known);
}

TEST_F(TablesTest, RestaurantNameIsCentred) {
  EXPECT_EQ(CentreName("abcdef"), std::string(7, ' ') + "abcdef" + std::string(7, ' '));
  // Of 13 spare bytes 6 go before the name and 7 after it: the odd one goes to the right.
  EXPECT_EQ(CentreName("abcdefg"), std::string(6, ' ') + "abcdefg" + std::string(7, ' '));
  // Leading blanks and the line end are dropped before centring, otherwise they would shift the
  // name.
  EXPECT_EQ(CentreName("   ab\r\n"), std::string(9, ' ') + "ab" + std::string(9, ' '));
  EXPECT_EQ(CentreName(""), std::string(20, ' '));
  // 19 bytes then a character cut at byte 20: its lead byte goes.
  const std::string cut = std::string(19, 'x') + G("菜");
  EXPECT_EQ(CentreName(cut), std::string(19, 'x') + " ");
  EXPECT_EQ(RestaurantNameField(folder()), std::string(20, ' '));
  Write(kRestaurantNameFile, G("老店") + "\r\n");
  EXPECT_EQ(RestaurantNameField(folder()), std::string(8, ' ') + G("老店") + std::string(8, ' '));
  Write("bt.TXT", "New");
  EXPECT_EQ(RestaurantNameField(folder()).substr(8, 3), "New");
}

TEST(DeviceNumberFieldTest, TableOfKindsAndSettings) {
  // The result is the offset of the machine number behind the 10-byte head line, and 0 is a valid
  // offset. Kinds without such a field give no value, which is why the result is optional.
  EXPECT_EQ(DeviceNumberField(1), 0u);
  EXPECT_EQ(DeviceNumberField(17), 3u);
  EXPECT_EQ(DeviceNumberField(11), 59u);
  EXPECT_EQ(DeviceNumberField(22), 34u);
  EXPECT_FALSE(DeviceNumberField(8));
  EXPECT_FALSE(DeviceNumberField(37));
  EXPECT_FALSE(DeviceNumberField(21));

  const std::string head = "DL   005\r\n";
  const std::string login = head + "ABC1234567\r\n";
  const std::string with_more = head + "ABC1234567 0001 pass\r\n";
  // The "TC  " rule: kind 32 has its field at 33 + 10 = 43.
  std::string tc = "TC   005\r\n" + std::string(33, '.') + "ABC1234567 rest\r\n";
  // Marks the two bytes 25 and 26 behind the head. Setting 1 drops them as well as shortening the
  // number, while setting 0 leaves them in place.
  tc[35] = '#';
  tc[36] = '#';
  // Setting 2 leaves the text alone, 1 keeps the last seven of the ten characters, and 0 takes out
  // the field with the blank or line end after it.
  const struct {
    std::string text;
    int kind;
    int setting;
    std::string expected;
  } cases[] = {
      {login, 1, 2, login},
      {login, 1, 1, head + "1234567\r\n"},
      {login, 1, 0, head},
      {with_more, 1, 0, head + "0001 pass\r\n"},
      {with_more, 1, 1, head + "1234567 0001 pass\r\n"},
      {tc, 32, 1, "TC   005\r\n" + std::string(31, '.') + "1234567 rest\r\n"},
      {tc, 32, 0, "TC   005\r\n" + std::string(25, '.') + "##" + std::string(6, '.') + "rest\r\n"},
      {head + "ABC12", 1, 0, head + "ABC12"},  // too short for its field: whole
      {head + "ABC12", 1, 1, head + "ABC12"},
      {login, 8, 0, login},  // kind without the field
      {"x", 1, 0, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyDevIdSetting(c.text, c.kind, c.setting), c.expected) << c.kind << "/" << c.setting;
  }
}

// An order record as a terminal packs it.
struct Dish {
  std::string code = "00012";
  std::string quantity = "2   ";
  std::string name;
  // Length of the optional tail in bytes. The 33 are 9 + 20 + 4, and OrderRecord() sets one of two
  // flag bytes to say which tail follows.
  int extra = 0;  // 0, 9 or 33
};

// Lays out a record: 7 bytes of table, three of time, the number of dishes, two more, the name
// width, the header's length and text, then 4 + 4 + 2 bytes. Each dish takes 22 fixed bytes, the
// last of them the length of its name, followed by the name and the tail. Lengths and counts are
// single bytes.
std::vector<std::uint8_t> OrderRecord(int width, const std::string& header, const std::vector<Dish>& dishes) {
  std::string r = "A01    ";
  r += static_cast<char>(12);
  r += static_cast<char>(5);
  r += static_cast<char>(9);
  r += static_cast<char>(dishes.size());
  r += "XY";
  r += static_cast<char>(width);
  r += static_cast<char>(header.size());
  r += header + "AAAA" + "BBBB" + "CC";
  for (const Dish& d : dishes) {
    r += d.code + d.quantity + "DD" + "E";
    r += static_cast<char>(d.extra == 9);
    r += static_cast<char>(d.extra == 33);
    r += "FFFF";
    r += "G";
    r += "HH";
    r += static_cast<char>(d.name.size());
    r += d.name;
    if (d.extra == 9) r += "123456789";
    if (d.extra == 33) r += "123456789" + std::string(20, 'r') + "wxyz";
  }
  return std::vector<std::uint8_t>(r.begin(), r.end());
}

TEST(OrderDecoderTest, LinesOfAnOrder) {
  const auto record = OrderRecord(
      10, "note",
      {{"00012", "2   ", G("鱼香肉丝"), 0}, {"00013", "10  ", "ab", 9}, {"00014", " 3  ", "c", 33}});
  // With align 0 the quantity stays as sent, "2   "; with 1 it is moved to the right of its four
  // bytes, "   2".
  for (int align : {0, 1}) {
    const auto text = DecodeOrderPacket(LzwEncode(record), 5, align);
    ASSERT_TRUE(text);
    const auto lines = platform::SplitLines(*text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "DC   005");
    EXPECT_EQ(lines[1], "A01     AAAA       note            12:05:09 BBBB CC  ");
    // The 82 fixed bytes are 19 up to the name, 27 between the name and the tail, and 36 for the
    // tail. The name column adds the record's width of 10.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(lines[i].size(), 82u + 10u) << i;
    EXPECT_EQ(lines[2].substr(0, 19), align ? "A01     00012    2 " : "A01     00012 2    ");
    EXPECT_EQ(lines[2].substr(19, 10), G("鱼香肉丝") + "  ");
    // A dish without a tail still gets its 36 bytes as blanks, 1 + 9 + 1 + 20 + 1 + 4, so all dish
    // lines are equally long.
    EXPECT_EQ(lines[2].substr(29), " DD E 12:05:09 FFFF XY G HH" + std::string(36, ' '));
    EXPECT_EQ(lines[3].substr(56), " 123456789" + std::string(26, ' '));
    EXPECT_EQ(lines[4].substr(56), " 123456789 " + std::string(20, 'r') + " wxyz");
  }
  // Width 50 is the largest; names are cut to it.
  EXPECT_TRUE(OrderRecordToRequest(OrderRecord(50, "h", {{"00001", "1   ", std::string(60, 'n'), 0}}), 1, 1));
}

TEST(OrderDecoderTest, RefusesRecordsThatDoNotHoldTogether) {
  const auto good = OrderRecord(10, "note", {{"00012", "2   ", "fish", 33}});
  EXPECT_TRUE(OrderRecordToRequest(good, 5, 1));
  // Tries each shorter length, down to none at all, so every field is once the one that runs past
  // the end.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(OrderRecordToRequest(std::span(good.data(), cut), 5, 1)) << cut;
  }
  EXPECT_FALSE(OrderRecordToRequest(OrderRecord(51, "h", {}), 5, 1));
  auto more = good;
  // Byte 10 is the number of dishes, after 7 bytes of table and 3 of time.
  more[10] = 2;  // two dishes announced, one present
  EXPECT_FALSE(OrderRecordToRequest(more, 5, 1));
  // Not a stream, and a record beyond 6144 bytes.
  EXPECT_FALSE(DecodeOrderPacket(good, 5, 1));
  EXPECT_FALSE(DecodeOrderPacket(LzwEncode(std::vector<std::uint8_t>(7000, 'a')), 5, 1));
  // A line end inside a field stays inside its line.
  auto nasty = OrderRecord(10, "a\r\nDC", {{"00012", "2\r\n ", "x\ny", 0}});
  const auto text = OrderRecordToRequest(nasty, 5, 0);
  ASSERT_TRUE(text);
  // Head, table line and one dish: the line ends in the note, the quantity and the name have not
  // made further lines, which the back office would read as other data.
  EXPECT_EQ(platform::SplitLines(*text).size(), 3u);
}

TEST(ReplyPagesTest, PageFileAndPages) {
  const std::string text = ReplyToPageText({"ZDCX 005", std::string(45, 'x'), ""});
  const auto lines = platform::SplitLines(text);
  // One line for the head, three for the 45 characters (20 + 20 + 5), and one blank line for the
  // empty string, which is kept.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "ZDCX 005" + std::string(12, ' '));
  EXPECT_EQ(lines[3], std::string(5, 'x') + std::string(15, ' '));
  EXPECT_EQ(lines[4], std::string(20, ' '));
  // A character on the cut is split: the terminals count bytes.
  const auto split = platform::SplitLines(ReplyToPageText({std::string(19, 'a') + G("菜") + "b"}));
  EXPECT_EQ(split[0].size(), 20u);
  EXPECT_EQ(split[1].substr(0, 2), G("菜").substr(1) + "b");

  // The head line is not counted and a page holds seven lines: 8 lines are one full page, 9 start
  // a second, and 16 leave 15 to show and need three. A head alone still counts as one page.
  EXPECT_EQ(PageCount(1), 1);
  EXPECT_EQ(PageCount(8), 1);
  EXPECT_EQ(PageCount(9), 2);
  EXPECT_EQ(PageCount(10), 2);
  EXPECT_EQ(PageCount(16), 3);
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::string(20, static_cast<char>('a' + i)));
  // Ten lines are a head and nine to show, which is two pages. Page numbers start at 1, so 0 is
  // refused like 3.
  EXPECT_FALSE(BuildReplyPage(ten, 3, 7));
  EXPECT_FALSE(BuildReplyPage(ten, 0, 7));
  const auto page2 = BuildReplyPage(ten, 2, 7);
  ASSERT_TRUE(page2);
  EXPECT_EQ(page2->size(), 4u + 2 * 20);
  // The line of 'i' is the ninth: the head and seven lines come before page 2.
  EXPECT_EQ((std::vector<std::uint8_t>(page2->begin(), page2->begin() + 5)),
            (std::vector<std::uint8_t>{'U', 7, 2, 2, 'i'}));
  EXPECT_EQ(BuildReplyPage(ten, 1, 7)->size(), 4u + 7 * 20);
  // With nothing but the head line the page is its four bytes alone.
  EXPECT_EQ(BuildReplyPage({std::string(20, ' ')}, 1, 3)->size(), 4u);
}

// A terminal reaches 255 pages at most (the count and the page number are one byte each): the page file
// keeps the lines it can reach and counts the rest, and VY's reply read limit costs no page it could reach.
TEST(ReplyPagesTest, AtMost255Pages) {
  std::size_t lines = 0;
  const auto page_lines =
      platform::SplitLines(ReplyToPageText(std::vector<std::string>(3000, std::string(45, 'x')), &lines));
  // The full number of lines, three for each of 3000 strings, is reported although the text holds
  // only those a terminal can reach.
  EXPECT_EQ(lines, 9000u);
  ASSERT_EQ(page_lines.size(), kMaxPageFileLines);
  EXPECT_EQ(PageCount(kMaxPageFileLines), kMaxPages);
  EXPECT_EQ(PageCount(kMaxPageFileLines + 1), kMaxPages + 1);
  EXPECT_EQ(BuildReplyPage(page_lines, kMaxPages, 3)->size(), 4u + 7 * 20) << "the last page is whole";
  // A longer page file (an older one, a second-model copy): count 255 and no page beyond.
  const std::vector<std::string> longer(3000, std::string(20, 'y'));
  // The count byte cannot hold the real number of pages, so it stays at 255 and requests beyond
  // that page are refused.
  EXPECT_EQ(BuildReplyPage(longer, 1, 3)->at(2), kMaxPages);
  EXPECT_EQ(BuildReplyPage(longer, kMaxPages, 3)->at(3), kMaxPages);
  EXPECT_FALSE(BuildReplyPage(longer, kMaxPages + 1, 3));

  // The fewest page lines a reply at the read limit makes: 20-byte lines in UTF-16 (44 bytes each).
  const std::size_t limit = shared::ProgramRules(shared::ExchangeProgram::kRadioManager).max_reply_bytes;
  std::string utf16(shared::kUtf16leBom);
  const std::string line = shared::GbkToUtf16le(std::string(20, 'z') + "\r\n");
  while (utf16.size() < limit) utf16 += line;
  // Cuts the last line so that the text is exactly as long as the read limit allows.
  utf16.resize(limit);
  ReplyToPageText(shared::ParseExchangeLines(utf16), &lines);
  EXPECT_GT(lines, kMaxPageFileLines);
}

}  // namespace
}  // namespace radiomanager
