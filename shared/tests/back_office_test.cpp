/*
 * Checks the file formats shared with the back office: request headers, slot files, short
 * messages, the login answer and the operation code table. File tests run in a temporary program
 * folder, where they write raw bytes with Put, call the function under test and compare the bytes
 * on disk with Slurp. Byte escapes in the expected values are GBK text.
 */
#include "shared/back_office.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace shared {
namespace {

using namespace std::string_literals;

class ExchangeTest : public ::testing::Test {
 protected:
  // A missing file yields a visible marker, so a comparison fails with a readable message instead
  // of matching an empty file.
  static std::string Slurp(const fs::path& path) {
    return platform::ReadWholeFile(path).value_or("<missing>");
  }
  // Binary mode keeps line ends and byte-order marks exactly as given.
  static void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  testsupport::TempFolder temp_{"exchange"};
  // Must stay declared after temp_, because members are initialised in declaration order.
  const fs::path program_ = temp_.path();
};

TEST(RequestHeaderTest, CodeInFiveColumnsThenIdentity) {
  // The code is padded to five columns and the terminal number to three digits, so 7 becomes 007.
  EXPECT_EQ(TerminalRequestHeader("KJ", 7), "KJ   007");
  EXPECT_EQ(TerminalRequestHeader("DC", 123), "DC   123");
  EXPECT_EQ(RequestHeader("ZDCX", "PDA01"), "ZDCX PDA01");
  EXPECT_EQ(RequestHeader("KT", "a\r\nb"), "KT   a  b");  // a device name can never start a new line
}

TEST_F(ExchangeTest, ExchangeFolderIsFoundInAnyCase) {
  // Nothing exists yet, so the upper-case default name comes back.
  EXPECT_EQ(ExchangeFolder(program_), program_ / "TXT");
  fs::create_directories(program_ / "txt");
  EXPECT_EQ(ExchangeFolder(program_), program_ / "txt");
  Put(program_ / "txt" / "r3.txt", "KT\r\n");
  EXPECT_EQ(ReplyFile(ExchangeFolder(program_), 3), program_ / "txt" / "r3.txt");
  // Only the reply was created; the missing request file gets its default name inside the folder
  // that was found.
  EXPECT_EQ(RequestFile(ExchangeFolder(program_), 3), program_ / "txt" / "T3.TXT");
}

TEST_F(ExchangeTest, SlotThreeUsesOnlyItsOwnFiles) {
  const fs::path txt = program_ / "TXT";
  fs::create_directories(txt);
  // A decoy: reading it instead of R3.TXT would change the first line of the reply.
  Put(txt / "R1.TXT", "KT   wrong slot\r\n");
  Put(txt / "R3.TXT", "KT   ok\r\n\xB2\xCB\r\n");
  ASSERT_TRUE(WriteRequest(txt, 3, {TerminalRequestHeader("KT", 7), "A01"}));
  EXPECT_EQ(Slurp(txt / "T3.TXT"), "KT   007\r\nA01\r\n");
  EXPECT_FALSE(fs::exists(txt / "T1.TXT"));
  const auto reply = ReadReply(txt, 3);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (std::vector<std::string>{"KT   ok", "\xB2\xCB"}));
  EXPECT_EQ(ReplyCode(*reply), "KT");
  const auto request = ReadRequest(txt, 3);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->front(), "KT   007");
}

TEST_F(ExchangeTest, SlotsOutsideOneToEightAreRefused) {
  const fs::path txt = program_ / "TXT";
  fs::create_directories(txt);
  EXPECT_FALSE(WriteRequest(txt, 0, {"KT"}));
  EXPECT_FALSE(WriteRequest(txt, 9, {"KT"}));
  // Refused for its number, whereas slot 2 below is valid and merely has no file.
  EXPECT_FALSE(ReadReply(txt, 9));
  EXPECT_FALSE(ReadReply(txt, 2));  // missing
}

TEST_F(ExchangeTest, Utf16ReplyWithByteOrderMarkReadsAsGbk) {
  const fs::path txt = program_ / "TXT";
  fs::create_directories(txt);
  Put(txt / "R1.TXT", "\xFF\xFE"s + Utf8ToUtf16le("刷新 好\r\n第二行\r\n"));
  const auto reply = ReadReply(txt, 1);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ(GbkToUtf8((*reply)[1]), "第二行");
  EXPECT_EQ(GbkToUtf8(ReplyCode(*reply)), "刷新");
  // The code is GBK here, while OpCodeTableTest looks up the same word in UTF-8; both spellings
  // must be found.
  ASSERT_NE(FindOpCode(ReplyCode(*reply)), nullptr);

  ASSERT_TRUE(WriteReply(txt, 2, {Utf8ToGbk("好")}, /*utf16=*/true));
  // The UTF-16 form starts with the byte-order mark and keeps CRLF line ends.
  EXPECT_EQ(Slurp(txt / "R2.TXT"), "\xFF\xFE"s + Utf8ToUtf16le("好\r\n"));
}

TEST_F(ExchangeTest, OversizedReplyIsUnreadable) {
  const fs::path txt = program_ / "TXT";
  fs::create_directories(txt);
  // One byte over the limit is enough for the read to fail as a whole; no shortened reply is
  // returned.
  Put(txt / "R4.TXT", std::string(kMaxExchangeFileBytes + 1, 'x'));
  EXPECT_FALSE(ReadReply(txt, 4));
}

// Leading blanks are skipped, then the code ends at a blank or after four bytes: "ZDCXPDA01" gives
// "ZDCX", and two GBK characters fill the four bytes exactly.
TEST(ReplyCodeTest, FirstWordOfAtMostFourBytes) {
  const struct {
    std::string line, code;
  } cases[] = {
      {"DC   0028", "DC"},   {"ZDCX PDA01", "ZDCX"},
      {"ZDCXPDA01", "ZDCX"}, {"KT", "KT"},
      {"D C", "D"},          {"\xCB\xA2\xD0\xC2 x", "\xCB\xA2\xD0\xC2"},
      {"  KT 1", "KT"},      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LineCode(c.line), c.code) << c.line;
  EXPECT_EQ(ReplyCode({}), "");
  EXPECT_EQ(ReplyCode({" ZS\tx"}), "ZS");
  EXPECT_EQ(ReplyCode({"CPZS"}), "CPZS");
  EXPECT_EQ(ReplyCode({""}), "");
}

// The sender stands in bytes 1 to 3, the target in 5 to 7 and the text from byte 9. Seven bytes
// are therefore the shortest message, and "001 00" with six is refused.
TEST(ShortMessageTest, ParsesColumns) {
  struct Case {
    std::string line;
    // No value means the line must be refused.
    std::optional<int> target;
    std::string sender, text;
  };
  const Case cases[] = {
      {"001 007 \xC4\xE3\xBA\xC3", 7, "001", "\xC4\xE3\xBA\xC3"},
      {"001 007 ", 7, "001", ""},  // ends right after byte 8: a message without text
      {"001 007", 7, "001", ""},
      {"9   123 hi there\r\n", 123, "9", "hi there"},
      {"001 00", std::nullopt, "", ""},
      {"001 A07 x", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    const auto message = ParseShortMessage(c.line);
    ASSERT_EQ(message.has_value(), c.target.has_value()) << c.line;
    if (!message) continue;
    EXPECT_EQ(message->target, *c.target) << c.line;
    EXPECT_EQ(message->sender, c.sender) << c.line;
    EXPECT_EQ(message->text, c.text) << c.line;
  }
}

TEST_F(ExchangeTest, ShortMessageFileRoundTrip) {
  const fs::path txt = program_ / "TXT";
  fs::create_directories(txt);
  ASSERT_TRUE(WriteShortMessage(txt, {"1", 7, "line\r\nbreak"}));
  // CR and LF each become a space, which keeps the message on one line; hence the two spaces
  // between the words.
  EXPECT_EQ(Slurp(txt / "DX.TXT"), "1   007 line  break\r\n");
  const auto message = ReadShortMessage(txt);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->target, 7);
  EXPECT_EQ(message->text, "line  break");
}

TEST(LoginTest, FirstCharacterOneMeansAccepted) {
  EXPECT_TRUE(LoginAccepted("1"));
  EXPECT_TRUE(LoginAccepted("1 ok\r\n"));
  EXPECT_FALSE(LoginAccepted(""));
  // The very first byte decides; leading blanks are not skipped.
  EXPECT_FALSE(LoginAccepted(" 1"));
  EXPECT_FALSE(LoginAccepted("0"));
}

TEST(OpCodeTableTest, CodesAreUniqueAndWellFormed) {
  std::set<std::string_view> seen;
  for (const OpCodeInfo& info : OpCodeTable()) {
    // insert reports false in second when the code was already in the set.
    EXPECT_TRUE(seen.insert(info.code).second) << info.code;
    EXPECT_FALSE(info.used_by.empty()) << info.code;
  }
  ASSERT_NE(FindOpCode("KJ"), nullptr);
  EXPECT_EQ(FindOpCode("KJ")->used_by, "245");
  EXPECT_NE(FindOpCode("刷新"), nullptr);
  // Lookup is case-sensitive.
  EXPECT_EQ(FindOpCode("kj"), nullptr);
  EXPECT_EQ(FindOpCode("XXXX"), nullptr);
}

}  // namespace
}  // namespace shared
