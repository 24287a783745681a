/*
 * Checks the way of a handheld's request through TPDAClient and back. ProcessRequest returns true
 * when the reply is ready at once; false means that request lines were made for the back office,
 * whose answer goes in through SetReplyLines and ProcessBackOfficeReply. ReplyText gives the
 * finished reply in both cases. Around that path the tests cover the scrambling used with tablets,
 * the masking of requests for the log and the errors that BackOfficeExchange treats as fatal. One
 * client serves a whole test, so a request must not see leftovers of the one before.
 */
#include <gtest/gtest.h>

#include <random>

#include "gateway/core/request_path/back_office_exchange.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/tests/gateway_fixture.h"
#include "gateway/tests/request_path_support.h"
#include "shared/gbk.h"

namespace gateway::test {
namespace {

// The extra text goes in as raw attributes and has to bring its own leading blank.
std::string Request(std::string_view cmd, std::string_view data = "<data/>", std::string_view uid = "PDA01",
                    std::string_view extra = "") {
  return testing::XmlEnvelope(cmd, uid, data, "pda", "GBK", extra);
}

class Protocol : public TempProgram {
 protected:
  void SetUp() override {
    TempProgram::SetUp();
    // Request lines carry this number, not the UID: PDA01 appears in them as 007.
    devices.names["PDA01"] = "007";
  }
  XmlDoc ParseReply(const std::string& text) {
    XmlDoc doc;
    doc.Parse(text);
    return doc;
  }
  // Runs a back-office reply for a request that expected `expected`.
  XmlDoc BackOfficeReply(const std::string& command, std::vector<std::string> lines) {
    // The command has to be one that waits for the back office. This call also sets the code that
    // the first reply line is checked against.
    EXPECT_FALSE(client.ProcessRequest(Request(command, "<data><a>1</a></data>")));
    client.SetReplyLines(std::move(lines));
    client.ProcessBackOfficeReply();
    return ParseReply(client.ReplyText());
  }
  std::string Describe(const XmlDoc& doc) { return NamedChildText(doc.Root().child("data"), "describe"); }

  // context belongs to the base class, so it exists before the client is built. The client also
  // reads it later: a changed scramble key in the settings takes effect without a new client.
  TPDAClient client{context, TestTables()};
};

TEST_F(Protocol, CommandNameIsFoldedAndTheReplyRepeatsTheRawCommand) {
  ASSERT_TRUE(client.ProcessRequest(Request("ReBateXiaoF")));
  EXPECT_EQ(client.CommandName(), "rebatexiaof");
  const XmlDoc reply = ParseReply(client.ReplyText());
  // The lower-case name is for the lookup only; the sender gets its command back spelled as it was
  // sent.
  EXPECT_EQ(AttrText(reply.Root(), "cmd"), "ReBateXiaoF");
  EXPECT_EQ(AttrText(reply.Root(), "ack"), "0");
  EXPECT_EQ(reply.DeclaredEncoding(), "GBK");
  // Looks at the raw text because parsing would hide the blank before the end of the declaration.
  EXPECT_NE(client.ReplyText().find("encoding=\"GBK\" ?>"), std::string::npos);
}

TEST_F(Protocol, ReplyTextDropsIndentationBeforeTags) {
  ASSERT_TRUE(client.ProcessRequest(Request("check")));
  const std::string text = client.ReplyText();
  // One search covers deeper indentation too, since a longer run of blanks also ends in three
  // blanks and a bracket.
  EXPECT_EQ(text.find("   <"), std::string::npos) << text;
  EXPECT_NE(text.find("<answer>local</answer>"), std::string::npos) << text;
}

// The rule as worded: at each position, 9 blanks and "<", else 6, else 3, lose their blanks.
std::string IndentationRemovedByTheWord(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool dropped = false;
    // The longest run is tried first. With 3 first, the result would be the same only because the
    // bracket must follow directly; the order mirrors the rule.
    for (std::size_t n : {9u, 6u, 3u}) {
      if (text.substr(i, n) == std::string(n, ' ') && i + n < text.size() && text[i + n] == '<') {
        i += n;
        dropped = true;
        break;
      }
    }
    // Only one character is copied before the next try, so an uneven run loses its last blanks. Of
    // 7 blanks before a bracket the first is kept and 6 go; of 12, three are kept and 9 go.
    if (!dropped) out += text[i++];
  }
  return out;
}

TEST(RemoveIndentation, KeepsToTheRuleAcrossPieces) {
  // The fixed seed makes a failing round come back the same on the next run.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, ' ');
    // Two times out of three the character is a blank outright, otherwise one of the three at
    // random. That makes long runs of blanks common, which is where the rule has its edge cases.
    for (char& c : text) c = " <a"[random() % 3 == 0 ? random() % 3 : 0];
    const std::size_t a = text.empty() ? 0 : random() % (text.size() + 1);
    // Keeps a <= b <= size. Equal cuts are allowed, so empty pieces occur, and a cut may fall
    // inside a run of blanks or just before its bracket.
    const std::size_t b = a + (text.size() == a ? 0 : random() % (text.size() - a + 1));
    const std::string_view t = text;
    EXPECT_EQ(RemoveIndentation({t.substr(0, a), t.substr(a, b - a), t.substr(b)}),
              IndentationRemovedByTheWord(t))
        << "[" << text << "] cut at " << a << ", " << b;
  }
}

TEST_F(Protocol, UnknownCommandGetsTheErrorReply) {
  ASSERT_TRUE(client.ProcessRequest(Request("fly")));
  const XmlDoc reply = ParseReply(client.ReplyText());
  const XmlNode data = reply.Root().child("data");
  // ChildText counts from 1, so errorflag has to be the first field.
  EXPECT_EQ(ChildText(data, 1), "errorflag");
  EXPECT_EQ(NamedChildText(data, "ackcommand"), "fly");
  EXPECT_EQ(NamedChildText(data, "successful"), "0");
  EXPECT_EQ(Describe(reply), Gbk("不支持的指令：fly"));
  // An error reply is named ack; the refused command moves to the ackcommand field.
  EXPECT_EQ(AttrText(reply.Root(), "cmd"), "ack");
  EXPECT_EQ(client.LogText(), Gbk("不支持的指令：fly"));
}

TEST_F(Protocol, LongErrorMessageContinuesAfterByte40) {
  client.ProcessRequest(Request("check"));
  const std::string message(50, 'm');
  client.SetErrorReply(message);
  // SetErrorReply only prepares the error; FinishReply has to follow before ReplyText is read.
  client.FinishReply();
  EXPECT_EQ(Describe(ParseReply(client.ReplyText())), std::string(40, 'm') + " " + std::string(10, 'm'));
  // 39 bytes and a two-byte character: the cut stays short, so nothing continues.
  client.SetErrorReply(std::string(39, 'x') + Gbk("中文"));
  client.FinishReply();
  EXPECT_EQ(Describe(ParseReply(client.ReplyText())), std::string(39, 'x'));
  client.ErrorReplyWithCode(0);
  client.FinishReply();
  const XmlDoc coded = ParseReply(client.ReplyText());
  // Code 0 means success even though it goes through the error reply.
  EXPECT_EQ(NamedChildText(coded.Root().child("data"), "successful"), "1");
  EXPECT_EQ(NamedChildText(coded.Root().child("data"), "code"), "0");
}

TEST_F(Protocol, RequestHalfWritesLinesAndExpectsItsCode) {
  EXPECT_FALSE(client.ProcessRequest(Request("adddish", "<data><a>" + Gbk("鱼") + "</a></data>")));
  // The code is padded to five bytes before the terminal number. The field is padded in bytes as
  // well: two for the character and eight blanks.
  EXPECT_EQ(client.RequestLines(), (std::vector<std::string>{"DC   007", Gbk("鱼") + "        "}));
  EXPECT_EQ(client.ExpectedReplyCode(), "DC");
}

TEST_F(Protocol, TerminalFieldWithLantype) {
  client.ProcessRequest(Request("check", "<data/>", "PDA01", " lantype=\"0\""));
  // The attribute value 0 is reported as 1, and TerminalField places it behind the padded number.
  // Without the attribute the value is -1 and the field is the bare number.
  EXPECT_EQ(client.LanType(), 1);
  EXPECT_EQ(client.TerminalField(), "007    1");
  client.ProcessRequest(Request("check"));
  EXPECT_EQ(client.LanType(), -1);
  EXPECT_EQ(client.TerminalField(), "007");
}

// Despite its name, describe_prefix is compared with the whole describe text, and with the log
// text too.
struct ReplyCheckCase {
  std::string command;
  std::string line1;
  std::string describe_prefix;  // empty: the reply half ran
};

TEST_F(Protocol, ReplyFirstWordIsCheckedAgainstTheExpectedCode) {
  // The first word is compared without regard to case. A wrong code is reported with the received
  // word first and the expected one second, while the last case is reported as an unsupported
  // command instead of a mismatch.
  const ReplyCheckCase cases[] = {
      {"adddish", "DC   0028", ""},
      {"adddish", "dc   0028", ""},
      {"adddish", "KT   0028", Gbk("R1.txt返回指令错误：KT DC")},
      {"rebatedish", "CPZS 007", ""},
      {"adddish", Gbk("刷新") + " 007", Gbk("不支持的指令：刷新")},
  };
  for (const auto& c : cases) {
    const XmlDoc reply = BackOfficeReply(c.command, {c.line1, "OK"});
    if (c.describe_prefix.empty()) {
      // The second reply line comes back as the status field, which proves that the reply half of
      // the command ran.
      EXPECT_EQ(NamedChildText(reply.Root().child("data"), "status"), "OK") << Utf8(c.line1);
      EXPECT_EQ(AttrText(reply.Root(), "cmd"), c.command);
    } else {
      EXPECT_EQ(Describe(reply), c.describe_prefix) << Utf8(c.line1);
      EXPECT_EQ(client.LogText(), c.describe_prefix);
    }
  }
  EXPECT_EQ(Describe(BackOfficeReply("adddish", {})), Gbk("R1.txt没有内容"));
}

TEST_F(Protocol, ScramblerRoundTripsAndDependsOnKeyAndKeyText) {
  const std::string text = "<?xml version=\"1.0\"?><pivorad>" + Gbk("点菜") + "</pivorad>";
  const std::string uid(40, 'a');
  const std::string scrambled = client.ScrambleText(text, uid);
  EXPECT_NE(scrambled, text);
  EXPECT_EQ(client.UnscrambleText(scrambled, uid), text);
  EXPECT_NE(client.ScrambleText(text, std::string(40, 'b')), scrambled);
  // The scrambled text has to change with the key text alone, while the uid stays the same.
  context.settings.scramble_key = "another key text";
  EXPECT_NE(client.ScrambleText(text, uid), scrambled);
  EXPECT_EQ(client.UnscrambleText(client.ScrambleText("", ""), ""), "");
}

std::string FromHex(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time; an odd last digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// Answers worked out from the scrambler's definition, not from this code: the handheld applications must
// produce the same bytes.
TEST(ScramblerTest, KnownAnswers) {
  const std::string uid = "0123456789abcdef0123456789abcdef01234567";
  const std::string key_text = "Pivorad.Morlund/7990";
  // In the first case the bytes added are 0x78, 0x7b and 0x7e: 0x61 + 0x78 = 0xd9, 0x62 + 0x7b =
  // 0xdd and 0x63 + 0x7e = 0xe1.
  const struct {
    std::string text, key, key_text;
    std::string hex;
  } cases[] = {
      // S = {0x41-0x78, 0x42, 0x78}, n = 3; x = 3, e = 2, step 3: f stays 2 and c grows by 3 per byte.
      {"abc", "AB", "x", "d9dde1"},
      {"query", uid, key_text, "3939397b43"},
      {"query", "123", key_text, "e7c2c959ee"},
      {"<?xml version=\"1.0\"?><pivorad>query</pivorad>", uid, key_text,
       "04034c7636166c9c6a769ea6a79f86975f635776a7abd197e5dbe0909d6e3b3b3b7d453427a9637ba6ab9cc8a4"},
      // A key stream shorter than two bytes leaves the text as it is.
      {"abc", "k", "", "616263"},
  };
  for (const auto& c : cases) {
    // Each direction is held against the fixed bytes. A round trip alone would still pass if both
    // directions changed together.
    EXPECT_EQ(ScrambleText(c.text, c.key, c.key_text), FromHex(c.hex)) << c.text;
    EXPECT_EQ(UnscrambleText(FromHex(c.hex), c.key, c.key_text), c.text) << c.text;
  }
  // Key "AB" alone: S = {0x41, 0x42}, e = 1, step 2, so every byte is 0x42 + 2 * its index (mod 256): the
  // carry wraps after byte 127.
  const std::string zeros(130, '\0');
  // Scrambling adds to each byte, so a text of zeros shows the added values themselves.
  const std::string scrambled = ScrambleText(zeros, "AB", "");
  EXPECT_EQ(scrambled.substr(0, 2), "\x42\x44");
  // Byte 127 gets 0x42 + 254 = 0x140, which leaves 0x40; the next two are 0x42 and 0x44, as at the
  // start.
  EXPECT_EQ(scrambled.substr(127), "\x40\x42\x44");
  EXPECT_EQ(Base64Encode(ScrambleText("query", uid, key_text)), "OTk5e0M=");
}

TEST_F(Protocol, TabletCommandIsDecodedAndItsQueryReplyScrambled) {
  const std::string uid = "0123456789abcdef0123456789abcdef01234567";  // 40 characters: a tablet
  // A tablet sends the command name scrambled with its own uid and then as Base64, so that it fits
  // into an attribute.
  const std::string cmd = Base64Encode(client.ScrambleText("query", uid));
  ASSERT_TRUE(client.ProcessRequest(Request(cmd, "<data/>", uid)));
  EXPECT_TRUE(client.IsTablet());
  EXPECT_EQ(client.CommandName(), "query");
  const std::string text = client.ReplyText();
  ASSERT_TRUE(text.ends_with("</pivorad>"));
  // The reply is Base64 followed by the closing tag in plain text. Its 10 characters have to come
  // off before decoding.
  const std::string plain = client.UnscrambleText(Base64Decode(text.substr(0, text.size() - 10)), uid);
  const XmlDoc reply = ParseReply(plain);
  EXPECT_EQ(reply.DeclaredEncoding(), "UTF-8");
  // The reply repeats the command in its encoded form, just as it arrived.
  EXPECT_EQ(AttrText(reply.Root(), "cmd"), cmd);

  // Other tablet replies, and errors, are plain XML.
  ASSERT_TRUE(
      client.ProcessRequest(Request(Base64Encode(client.ScrambleText("check", uid)), "<data/>", uid)));
  EXPECT_NO_THROW(ParseReply(client.ReplyText()));
  ASSERT_TRUE(client.ProcessRequest(Request(Base64Encode(client.ScrambleText("nope", uid)), "<data/>", uid)));
  EXPECT_EQ(Describe(ParseReply(client.ReplyText())), Gbk("不支持的指令：nope"));
}

TEST_F(Protocol, RequestTextIsTakenAsGbkWhateverItsDeclaration) {
  const std::string dish = Gbk("宫保鸡丁");
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pivorad UID=\"PDA01\" cmd=\"adddish\">"
      "<data><a>" +
      dish + "</a></data></pivorad>";
  EXPECT_FALSE(client.ProcessRequest(request));
  // The bytes come back unchanged although the declaration says UTF-8. Child counts from 1, and a
  // field that does not exist reads as empty.
  EXPECT_EQ(client.Child(1), dish);
  EXPECT_EQ(client.Param("a"), dish);
  EXPECT_EQ(client.Child(2), "");
}

TEST_F(Protocol, MalformedXmlAndEntitiesAreRejectedOrLeftUnresolved) {
  EXPECT_THROW(client.ProcessRequest("<pivorad UID=\"x\" cmd=\"check\"><data>"), XmlError);
  EXPECT_THROW(client.ProcessRequest(""), XmlError);
  const std::string with_entity =
      "<?xml version=\"1.0\"?><!DOCTYPE pivorad [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<pivorad UID=\"PDA01\" cmd=\"adddish\"><data><a>&x;</a></data></pivorad>";
  EXPECT_FALSE(client.ProcessRequest(with_entity));
  // On a Unix system that file has an entry for root, so the word would show up if the entity were
  // replaced by the file's content.
  EXPECT_EQ(client.Child(1).find("root"), std::string::npos);
}

TEST_F(Protocol, DeeplyNestedFieldIsReadAndMaskedWithoutRecursion) {
  // Half a million levels fit under the request cap; a recursive walk would overflow the stack.
  constexpr int kDepth = 500000;
  std::string nested;
  // A level takes 7 bytes, 3 to open and 4 to close, so the text comes to about 3.5 MB.
  nested.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) nested += "<b>";
  nested += "x";
  for (int i = 0; i < kDepth; ++i) nested += "</b>";
  const std::string request = Request("adddish", "<data><a>" + nested + "</a><c>y</c></data>");
  EXPECT_FALSE(client.ProcessRequest(request));
  // The text of a field is found however deep it lies, and the field after it still counts as the
  // second.
  EXPECT_EQ(client.Child(1), "x");
  EXPECT_EQ(client.Child(2), "y");
  const std::string login = Request("login", "<data><user>w1</user><p>" + nested + "</p></data>");
  EXPECT_EQ(MaskedRequestForLog(login, client).find(">x<"), std::string::npos);
}

TEST(RequestLog, LoginPasswordFieldIsMaskedWhateverTheDeviceIdLength) {
  const std::vector<std::string> masked = MaskedRequestLines({"DL   P01", "ZOVA1 8001 secret12", "A01  0"});
  // The password is found as the third word and not at a fixed column: the device ids here have 5
  // and 10 characters. The padding blanks are masked as well, so pw and secret12 both give eight
  // stars.
  EXPECT_EQ(masked.at(1), "ZOVA1 8001 ********");
  EXPECT_EQ(MaskedRequestLines({"DL   P01", "ZOVDA00001 8001 pw      "}).at(1), "ZOVDA00001 8001 ********");
  EXPECT_EQ(masked.at(2), "A01  0");
}

TEST_F(Protocol, UnparsableRequestKeepsOnlyItsEnvelopeInTheLog) {
  // Not XML: the password's own "<" must not end its masking, nor may a tag-like part of it stay.
  for (const std::string password : {"se<cret", "a<b c>d", "x>y<z"}) {
    const std::string request = Request("login", "<data><user>w1</user><pwd>" + password + "</pwd></data>");
    const std::string logged = MaskedRequestForLog(request, client);
    SCOPED_TRACE(password);
    // The same length means that characters are replaced one for one and nothing is cut out.
    EXPECT_EQ(logged.size(), request.size());
    EXPECT_EQ(logged.find("cret"), std::string::npos);
    EXPECT_EQ(logged.find("b c"), std::string::npos);
    EXPECT_EQ(logged.find('z'), std::string::npos);
    // The user name goes too, because text that cannot be parsed gives no way to tell the fields
    // apart; the command in the envelope stays readable.
    EXPECT_EQ(logged.find("w1"), std::string::npos);
    EXPECT_NE(logged.find("cmd=\"login\""), std::string::npos);
  }
}

TEST_F(Protocol, FatalTextsCountInAnErrorsOwnWordsNotInWhatTheHandheldSent) {
  struct Case {
    std::string request;
    bool fatal;
  };
  // The first two requests carry such a text in a field and in the UID, where the handheld chooses
  // the words. Only boom fails with an error whose own words count.
  const Case cases[] = {
      {Request("quote", "<data><a>" + Gbk("连接异常") + "</a></data>"), false},
      {Request("quote", "<data/>", Gbk("未指定的错误")), false},
      {Request("boom"), true},
  };
  DailyLog log(folder, false);
  // The context holds just a pointer, so log has to live as long as the exchanges that use it.
  context.log = &log;
  for (const auto& c : cases) {
    // A new exchange for each case keeps a fatal result from showing up in the next one.
    BackOfficeExchange exchange(context, client);
    std::string log_line;
    // A failed exchange returns an empty reply; the reason is found only in log_line and Fatal.
    EXPECT_EQ(exchange.ExchangeWithBackOffice(c.request, "10.0.0.5", TextMode::kAnsi, log_line), "");
    EXPECT_NE(log_line.find(Gbk(",数据处理错误 ,")), std::string::npos) << Utf8(log_line);
    EXPECT_EQ(exchange.Fatal(), c.fatal) << Utf8(c.request);
  }
}

}  // namespace
}  // namespace gateway::test
