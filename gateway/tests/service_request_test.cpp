// Printing, report pages and the guest's service requests: request files and reply halves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/core/request_path/text_helpers.h"
#include "gateway/tests/order_fixture.h"

namespace gateway::testing {
namespace {

using ::testing::ElementsAre;

// These requests run in two halves. Ask returns false once the request lines are ready for the
// back office, and Answer then feeds in the reply lines, code first. After that, Data,
// ErrorMessage and LogText show what the client is told and what is logged.
class ServiceRequestTest : public OrderFixture {
 protected:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // Request lines are GBK while the literals in this file are UTF-8, so they are converted
    // before being compared.
    for (const std::string& line : client_->RequestLines()) lines.push_back(shared::GbkToUtf8(line));
    return lines;
  }
  // The page of an htmcx answer, unscrambled.
  std::string Page() {
    // The steps undo the encoding from the outside in: Base64 first, then the scrambling with the
    // key from the settings, then GBK to UTF-8.
    const std::string encrypted = Data().child("encrypt").text().get();
    return shared::GbkToUtf8(client_->UnscrambleText(Base64Decode(encrypted), context_.settings.htmcx_key));
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (XmlNode row : Data().children("row")) rows.push_back(Text(row));
    return rows;
  }
};

TEST_F(ServiceRequestTest, RequestFilesByteForByte) {
  // The spaces in the expected lines are part of the format. The command code fills five columns,
  // so HJ is followed by three spaces, and the table code fills eight. In pingj each of the four
  // marks fills five columns, and the free text gets a line of its own.
  struct Case {
    std::string cmd, data;
    std::vector<std::string> lines;
    std::string log;
  } cases[] = {
      {"print", "<a/><b>A01</b>", {"DJZD P01", "A01     PDA0001 "}, "打印帐单,编号:A01"},
      {"printalldish", "<a>X9</a>", {"DKYD P01", "X9      PDA0001 "}, "打印客单,编号:X9"},
      {"htmcx",
       "<file>rep\\day.htm</file><b>2026-12-01</b><c>2026-12-17</c>",
       {"CHAX P01", "rep\\day.htm", "2026-12-01", "2026-12-17"},
       "查询 rep\\day.htm"},
      {"call", "<a>w1</a><b>A01</b>", {"HJ   P01", "A01     PDA0001 "}, "服务呼叫, 桌台编号:A01"},
      {"call",
       "<a>w1</a><b>A01</b><param1>加水</param1>",
       {"HJ   P01", "A01     PDA0001 ", "加水"},
       "服务呼叫, 桌台编号:A01"},
      {"share",
       "<a>w1</a><b>A01</b><param1>微信</param1><param2>X9</param2>",
       {"FENX P01", "A01     X9", "微信"},
       " 分享, 操作员[w1], 桌台[A01]"},
      {"game", "<a>w1</a><b>A01</b>", {"GAME P01", "A01     "}, "读取二维码, 操作员[w1], 桌台[A01]"},
      {"pingj",
       "<a/><b>A01</b><ztpf>5</ztpf><kouw>4</kouw><fwzl>5</fwzl><cthj>3</cthj><yjjy>很好</yjjy>",
       {"KHPJ P01", "A01     5    4    5    3    ", "很好"},
       "客户评价, 桌台[A01]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.data);
    ASSERT_FALSE(Ask(c.cmd, c.data));
    EXPECT_EQ(Lines(), c.lines);
    // The log is compared after each request and holds that request's text alone, not the text of
    // earlier cases.
    EXPECT_EQ(LogText(), c.log);
  }
  // With lantype the terminal field heads game and pingj.
  ASSERT_FALSE(client_->ProcessRequest(
      G(XmlRequest("game", "<a/><b>A01</b>", kPdaUid, "pda", "GBK", " lantype=\"1\""))));
  EXPECT_EQ(Lines()[0], "GAME P01    1");
}

TEST_F(ServiceRequestTest, PrintAndCallAlwaysAnswerThroughTheErrorReply) {
  ASSERT_FALSE(Ask("print", "<a/><b>A01</b>"));
  Answer({"DJZD", "打印成功"});
  EXPECT_EQ(ErrorMessage(), "打印成功");
  EXPECT_EQ(LogText(), "打印成功print打印成功");
  ASSERT_FALSE(Ask("printalldish", "<a>X9</a>"));
  // Reply lines after the code are joined without a separator: 已送 and 厨房 give 已送厨房.
  Answer({"DKYD", "已送", "厨房"});
  EXPECT_EQ(ErrorMessage(), "已送厨房");
  ASSERT_FALSE(Ask("call", "<a>w1</a><b>A01</b>"));
  Answer({"HJ", "已呼叫服务员"});
  EXPECT_EQ(ErrorMessage(), "已呼叫服务员");
  ASSERT_FALSE(Ask("pingj", "<a/><b>A01</b>"));
  Answer({"KHPJ", "谢谢评价"});
  EXPECT_EQ(ErrorMessage(), "谢谢评价");
}

TEST_F(ServiceRequestTest, ShareSucceedsOnAWordAnywhereInTheReply) {
  ASSERT_FALSE(Ask("share", "<a>w1</a><b>A01</b>"));
  // The first text line does not report success but the second does, and that is enough for a
  // normal answer. In the refusal below, the error is the request's log text followed by the
  // reply.
  Answer({"FENX", "已记录", "分享完成"});
  EXPECT_EQ(Text(Data().child("waiterid")), "w1");
  EXPECT_EQ(Text(Data().child("deskid")), "A01");
  ASSERT_FALSE(Ask("share", "<a>w1</a><b>A01</b>"));
  Answer({"FENX", "未开台"});
  EXPECT_EQ(ErrorMessage(), " 分享, 操作员[w1], 桌台[A01]未开台");
}

TEST_F(ServiceRequestTest, GameItems) {
  ASSERT_FALSE(Ask("game", "<a>w1</a><b>A01</b>"));
  const std::string long_name(300, 'n');
  // A bar separates items, and the first comma in an item separates the address from the name.
  // Later commas belong to the name, so the first item is named 抽奖,第一. An empty item still gives
  // an empty url element, and a name of 300 characters is cut to 255.
  Answer({"GAME", "2 ok", "http://a/1,抽奖,第一|http://b/2||http://c/3," + long_name});
  XmlNode data = Data();
  // stat is not the number at the start of the reply: "2 ok" followed by items gives 1, while a
  // lone "1" gives 0 and no url.
  EXPECT_EQ(Text(data.child("stat")), "1");
  std::vector<std::string> urls;
  for (XmlNode url : data.children("url"))
    urls.push_back(Text(url) + (url.attribute("name") ? "|" + Attr(url, "name") : std::string()));
  EXPECT_THAT(
      urls, ElementsAre("http://a/1|抽奖,第一", "http://b/2", "", "http://c/3|" + long_name.substr(0, 255)));
  ASSERT_FALSE(Ask("game", "<a>w1</a><b>A01</b>"));
  Answer({"GAME", "1"});
  EXPECT_EQ(Text(Data().child("stat")), "0");
  EXPECT_FALSE(Data().child("url"));
}

TEST_F(ServiceRequestTest, ReportPagesFillTheTemplateOrListTheLines) {
  // The file is stored as Rep/Day.HTM but requested as rep\day.htm, so the lookup has to accept
  // backslashes and ignore case. The placeholders vary in case for the same reason.
  TempFolder::File(folder_.path() / "Rep" / "Day.HTM", "<p>/STRING1/ and /string2/ and /String3/x</p>");
  TempFolder::File(folder_.path() / "vylist0.dat.htm.bak", "no");
  const std::vector<std::string> reply = {"CHAX", "一", "二", "三"};
  ASSERT_FALSE(Ask("htmcx", "<file>rep\\day.htm</file><b>1</b><c>2</c>"));
  Answer(reply);
  EXPECT_EQ(Page(), "<p>一 and 二 and 三x</p>");
  // The request half logs the file name, and the reply half appends the two dates, here 1 and 2.
  EXPECT_EQ(LogText(), "查询 rep\\day.htm 1 2");

  // A line may carry a later placeholder, which is filled in turn; an earlier one stays as it is.
  TempFolder::File(folder_.path() / "chain.html", "/STRING1/|/STRING2/|/string9/");
  ASSERT_FALSE(Ask("htmcx", "<file>chain.html</file>"));
  // Filling STRING1 gives a/STRING2/|/STRING2/|/string9/. Filling STRING2 then replaces both
  // copies with b/string1/, whose placeholder number has already been passed. There is no ninth
  // line, so /string9/ stays.
  Answer({"CHAX", "a/STRING2/", "b/string1/"});
  EXPECT_EQ(Page(), "ab/string1/|b/string1/|/string9/");

  // Anything but a page below the program folder is a missing template: the lines come back as rows.
  for (const char* file : {"missing.htm", "..\\day.htm", "rep\\..\\rep\\day.htm", "/etc/passwd", "C:\\x.htm",
                           "vylist0.dat", "vyqen.ini", "rep"}) {
    // The path rep\..\rep\day.htm leads back to the page written above and is still refused, while
    // rep names a folder and not a page.
    SCOPED_TRACE(file);
    ASSERT_FALSE(Ask("htmcx", std::string("<file>") + file + "</file>"));
    Answer(reply);
    EXPECT_FALSE(Data().child("encrypt"));
    EXPECT_THAT(Rows(), ElementsAre("一", "二", "三"));
  }
}

}  // namespace
}  // namespace gateway::testing
