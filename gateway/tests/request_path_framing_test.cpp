/*
 * Checks how the bytes of a connection are cut into requests and how a cut request is prepared.
 * RequestFramer gathers reads through Feed until the closing tag is there; Take then hands out one
 * request and keeps what follows it. PrepareRequest works on that text: it adds a missing XML
 * declaration, builds the log part and extracts the flags, the resume offset and the UID. It is
 * told the text mode, which the framer detects from the bytes.
 */
#include <gtest/gtest.h>

#include "gateway/core/request_path/request_framer.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway::test {
namespace {

using State = RequestFramer::State;

const std::string kRequest = "<pivorad UID=\"U1\" cmd=\"check\"><data/></pivorad>";

TEST(Framing, RequestSplitOverSegmentsCompletesAtTheClosingTag) {
  RequestFramer framer;
  // Stops one byte short of the end, so the closing tag itself arrives in single bytes and has to
  // be recognised across reads.
  for (std::size_t i = 0; i + 1 < kRequest.size(); ++i) {
    ASSERT_EQ(framer.Feed(kRequest.substr(i, 1)), State::kNeedMore) << i;
  }
  EXPECT_EQ(framer.Feed(kRequest.substr(kRequest.size() - 1)), State::kComplete);
  EXPECT_EQ(framer.Mode(), TextMode::kAnsi);
  EXPECT_EQ(framer.Take(), kRequest);
  EXPECT_EQ(framer.Size(), 0u);
}

TEST(Framing, BytesAfterTheClosingTagAreKeptForTheNextRequest) {
  const std::string second = "<pivorad UID=\"U2\" cmd=\"login\"><data/></pivorad>";
  RequestFramer framer;
  EXPECT_EQ(framer.Feed(kRequest + "\r\n" + second.substr(0, 10)), State::kComplete);
  EXPECT_EQ(framer.Take(), kRequest);
  // Feeding nothing looks again at the kept bytes; here they are only the start of the second
  // request.
  EXPECT_EQ(framer.Feed({}), State::kNeedMore);
  EXPECT_EQ(framer.Feed(second.substr(10) + "\r\n"), State::kComplete);
  // Neither the line break before this request nor the one after it is handed out, and the size of
  // 0 shows that none stays behind.
  EXPECT_EQ(framer.Take(), second);
  EXPECT_EQ(framer.Size(), 0u);

  // A UTF-16 peer's two requests in one read: the second is found without reading more.
  RequestFramer utf16;
  // The explicit length is needed because the text contains zero bytes; without it the string
  // would end after the first one.
  const std::string crlf16("\r\0\n\0", 4);
  ASSERT_EQ(utf16.Feed(AnsiToUtf16(kRequest) + crlf16 + AnsiToUtf16(second)), State::kComplete);
  EXPECT_EQ(utf16.Take(), AnsiToUtf16(kRequest));
  ASSERT_EQ(utf16.Feed({}), State::kComplete);
  EXPECT_EQ(utf16.Mode(), TextMode::kUtf16);
  EXPECT_EQ(utf16.Take(), AnsiToUtf16(second));
}

TEST(Framing, ZeroSecondByteMeansUtf16) {
  const std::string utf16 = AnsiToUtf16(kRequest);
  RequestFramer framer;
  // The ANSI terminator inside UTF-16 text never matches; the UTF-16 one does, also split across reads.
  EXPECT_EQ(framer.Feed(utf16.substr(0, utf16.size() - 7)), State::kNeedMore);
  EXPECT_EQ(framer.Mode(), TextMode::kUtf16);
  // Seven bytes are three and a half UTF-16 units, so the cut falls inside a character of the
  // closing tag.
  EXPECT_EQ(framer.Feed(utf16.substr(utf16.size() - 7)), State::kComplete);
  const PreparedRequest r = PrepareRequest(framer.Take(), TextMode::kUtf16, "10.0.0.5", false);
  EXPECT_TRUE(r.text.ends_with(kRequest));
  // The log counts the bytes received, not the converted text: the 47 characters of kRequest give
  // U94 here and A47 as ANSI.
  EXPECT_EQ(r.log_part, " ,U" + std::to_string(2 * kRequest.size()));
}

TEST(Framing, OverlongRequestWithoutClosingTagIsRefused) {
  RequestFramer framer(1000);
  EXPECT_EQ(framer.Feed(std::string(1000, 'x')), State::kNeedMore);
  // The limit is inclusive: 1000 bytes still wait for more, and byte 1001 is refused.
  EXPECT_EQ(framer.Feed("x"), State::kTooLarge);
  RequestFramer full;
  const std::string block(1 << 20, 'y');
  State state = State::kNeedMore;
  for (int i = 0; i < 5 && state == State::kNeedMore; ++i) state = full.Feed(block);
  EXPECT_EQ(state, State::kTooLarge);
  // The buffer may pass the cap by the block that crossed it, but by no more than that.
  EXPECT_LE(full.Size(), kMaxRequestBytes + block.size());
}

TEST(Prepare, DeclarationIsAddedWhenMissing) {
  const PreparedRequest plain = PrepareRequest(kRequest, TextMode::kAnsi, "10.0.0.5", false);
  EXPECT_EQ(plain.text, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n\r\n" + kRequest);
  EXPECT_EQ(plain.log_part, " ,A" + std::to_string(kRequest.size()));
  const PreparedRequest old = PrepareRequest(kRequest, TextMode::kAnsi, "10.0.0.5", true);
  EXPECT_EQ(old.text, "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n\r\n<!--IP:10.0.0.5-->" + kRequest);
  EXPECT_EQ(old.peer_address, "10.0.0.5");
}

TEST(Prepare, AddressCommentNamesThePeer) {
  const PreparedRequest r = PrepareRequest("<?xml version=\"1.0\"?><!--IP:192.168.1.9\r\n-->" + kRequest,
                                           TextMode::kAnsi, "10.0.0.5", false);
  // The address in the comment wins over the one passed in. CR and LF each become a blank, hence
  // the two at the end, and the log line stays in one piece.
  EXPECT_EQ(r.peer_address, "192.168.1.9  ");
  EXPECT_TRUE(r.log_part.ends_with(" ,192.168.1.9  "));
}

struct FlagCase {
  std::string request;
  bool disconnect, close_after, resume;
  std::size_t resume_from;
  std::optional<std::string> uid;
};

TEST(Prepare, ControlRequests) {
  // dnt is accepted in either kind of quotes, the UID only in double ones. A rest value that is
  // not a number, or is negative, resumes from 0, and without a UID there is no resume at all.
  const FlagCase cases[] = {
      {"<pivorad UID=\"U1\" cmd=\"disconnect\"/></pivorad>", true, false, false, 0, "U1"},
      {"<pivorad UID=\"U1\" cmd=\"check\" dnt=\"1\"></pivorad>", false, true, false, 0, "U1"},
      {"<pivorad UID='U1' cmd=\"check\" dnt='1'></pivorad>", false, true, false, 0, std::nullopt},
      {"<pivorad UID=\"U1\" cmd=\"rest\" rest=\"5\"></pivorad>", false, false, true, 5, "U1"},
      {"<pivorad UID=\"U1\" cmd=\"rest\" rest=\"abc\"></pivorad>", false, false, true, 0, "U1"},
      {"<pivorad UID=\"U1\" cmd=\"rest\" rest=\"-3\"></pivorad>", false, false, true, 0, "U1"},
      {"<pivorad cmd=\"rest\" rest=\"5\"></pivorad>", false, false, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const PreparedRequest r = PrepareRequest(c.request, TextMode::kAnsi, "p", false);
    EXPECT_EQ(r.disconnect, c.disconnect) << c.request;
    EXPECT_EQ(r.close_after, c.close_after) << c.request;
    EXPECT_EQ(r.resume, c.resume) << c.request;
    EXPECT_EQ(r.resume_from, c.resume_from) << c.request;
    EXPECT_EQ(r.uid, c.uid) << c.request;
  }
}

}  // namespace
}  // namespace gateway::test
