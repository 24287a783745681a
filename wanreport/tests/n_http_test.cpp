// The directory client: reply texts through a scripted requester, and the wire through libcurl against
// the loopback directory service.
#include "wanreport/core/n_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "directory_sim/directory_sim.h"
#include "shared/gbk.h"
#include "wanreport/core/curl_requester.h"

namespace wanreport {
namespace {

using namespace std::chrono_literals;

std::string Gbk(const char* utf8) {
  return shared::Utf8ToGbk(utf8);
}

// Answers each request with the next scripted body, or fails when the script holds nullptr.
class ScriptedRequester final : public HttpRequester {
 public:
  // Taken from the front, one per request; once the queue is empty, further requests fail too.
  std::deque<const char*> bodies;
  // Failed requests are recorded as well, so an index here is the number of the request.
  std::vector<std::string> urls;
  int GetUrl(const std::string& url, n_cst_internet& receiver) override {
    urls.push_back(url);
    const char* body = bodies.empty() ? nullptr : bodies.front();
    if (!bodies.empty()) bodies.pop_front();
    // Leaves without calling Receive. The -1 differs from CurlRequester's 0, so the client is held
    // to treating anything but 1 as failure.
    if (!body) return -1;
    return receiver.Receive(body);
  }
};

// One reply body and the text each account call must make of it. The expected texts pass through
// Gbk before they are compared.
struct ReplyCase {
  const char* body;
  const char* postupdate;  // UTF-8
  const char* getipfordogid;
};

// Pins where blanks matter: they are dropped around "1" and around an address, but not around an
// error code, so " -3" is unknown. Tabs and line ends are kept, which makes "1\r\n" no success and
// leaves the tab in front of the address.
TEST(NHttpTest, ReplyTextsFollowTheCodeTable) {
  const ReplyCase cases[] = {
      {"1", "1", "未知错误"},
      {"  1   ", "1", "未知错误"},
      {"1\r\n", "未知错误", "未知错误"},
      {"-2", "服务密码不正确", "服务密码不正确"},
      {"-3", "服务已过期", "服务已过期"},
      {" -3", "未知错误", "未知错误"},
      {"-4", "非法加软件加密狗号或服务密码不正确", "非法加软件加密狗号或服务密码不正确"},
      {"-100", "网络错误", "网络错误"},
      {"", "未知错误", "未知错误"},
      {"  203.0.113.7 ", "未知错误", "203.0.113.7"},
      {"\t203.0.113.7", "未知错误", "\t203.0.113.7"},
      {"-1.5", "未知错误", "-1.5"},
  };
  for (const ReplyCase& c : cases) {
    auto requester = std::make_unique<ScriptedRequester>();
    // The body is queued twice because each case sends two requests.
    requester->bodies = {c.body, c.body};
    n_http client(std::move(requester), "http://directory.invalid");
    EXPECT_EQ(client.of_postupdate("D1", "p"), Gbk(c.postupdate)) << "body [" << c.body << "]";
    EXPECT_EQ(client.of_getipfordogid("D1", "p"), Gbk(c.getipfordogid)) << "body [" << c.body << "]";
  }
}

// The first two failures each follow a good reply, so a result taken from the leftover body would
// show. The base address ends in a slash here, and the expected URLs still have a single one
// before the path.
TEST(NHttpTest, FailedRequestsGiveNetworkErrorAndNeverAnEarlierBody) {
  auto owned = std::make_unique<ScriptedRequester>();
  // Ownership moves into the client below; this reference stays valid as long as the client lives.
  ScriptedRequester& requester = *owned;
  requester.bodies = {"198.51.100.1", nullptr, "1", nullptr, nullptr};
  n_http client(std::move(owned), "http://directory.invalid/");
  EXPECT_EQ(client.of_getip(), "198.51.100.1");
  EXPECT_EQ(client.of_getip(), "");
  EXPECT_EQ(client.of_postupdate("D1", "p"), "1");
  EXPECT_EQ(client.of_postupdate("D1", "p"), Gbk("网络错误"));
  EXPECT_EQ(client.of_getipfordogid("D1", "p"), Gbk("网络错误"));
  // Requests 0, 2 and 4 cover the three paths; 1 and 3 are failed repeats of the first two.
  EXPECT_EQ(requester.urls[0], "http://directory.invalid/GetIp.aspx");
  EXPECT_EQ(requester.urls[2], "http://directory.invalid/PostUpdate.aspx?dogid=D1&pass=p");
  EXPECT_EQ(requester.urls[4], "http://directory.invalid/GetIpfordogid.aspx?dogid=D1&pass=p");
}

TEST(NHttpTest, WithoutAnAddressNothingIsRequested) {
  auto owned = std::make_unique<ScriptedRequester>();
  ScriptedRequester& requester = *owned;
  n_http client(std::move(owned), "");
  EXPECT_EQ(client.of_getip(), "");
  EXPECT_EQ(client.of_postupdate("D1", "p"), Gbk("网络错误"));
  // The empty script would make a request fail with the same texts, so only the empty list shows
  // that the requester was not called.
  EXPECT_TRUE(requester.urls.empty());
}

TEST(NHttpTest, ErrTextOfCodes) {
  EXPECT_EQ(n_http::of_errtext("-100"), Gbk("网络错误"));
  EXPECT_EQ(n_http::of_errtext(""), Gbk("未知错误"));
  // A trailing blank is enough to miss the code, as of_errtext does no trimming.
  EXPECT_EQ(n_http::of_errtext("-2 "), Gbk("未知错误"));
}

// Against the loopback service over libcurl.
class NHttpWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(sim_.Start());
    sim_.AddAccount("8001", "secret");
  }
  // Each call builds a new requester with its own HTTP client. The base address is read at that
  // moment, after SetUp has started the service.
  n_http Client(CurlLimits limits = {}) {
    return n_http(std::make_unique<CurlRequester>(limits), sim_.base_address());
  }
  directory_sim::DirectorySim sim_;
};

// The Chinese character must arrive as its two GBK bytes, %D6%D0; sent as UTF-8 it would be three.
// The four unreserved marks at the end must stay unescaped.
TEST_F(NHttpWireTest, QueryBytesArePercentEncodedFromGbk) {
  n_http client = Client();
  client.of_postupdate("8001", "secret");
  client.of_postupdate(Gbk("80 01"), Gbk("a&b+c d中~._-"));
  const auto requests = sim_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line, "GET /PostUpdate.aspx?dogid=8001&pass=secret HTTP/1.1");
  EXPECT_EQ(requests[1].request_line,
            "GET /PostUpdate.aspx?dogid=80%2001&pass=a%26b%2Bc%20d%D6%D0~._- HTTP/1.1");
}

TEST_F(NHttpWireTest, SendsNoHeaderOrCookieOfItsOwn) {
  n_http client = Client();
  EXPECT_EQ(client.of_getip(), "127.0.0.1");
  const auto requests = sim_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /GetIp.aspx HTTP/1.1");
  // libcurl adds Host and Accept by itself; a User-Agent or Cookie header would fail here.
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_TRUE(name == "Host" || name == "Accept") << name << ": " << value;
  }
}

// The read-back comes after an accepted update, so the loopback address it returns is the one just
// recorded. A wrong password and an unknown account must give different texts.
TEST_F(NHttpWireTest, TheServiceRecordsAndReadsBackTheAddress) {
  n_http client = Client();
  EXPECT_EQ(client.of_postupdate("8001", "wrong"), Gbk("服务密码不正确"));
  EXPECT_EQ(client.of_postupdate("8001", "secret"), "1");
  EXPECT_EQ(client.of_getipfordogid("8001", "secret"), "127.0.0.1");
  EXPECT_EQ(client.of_getipfordogid("9999", "secret"), Gbk("非法加软件加密狗号或服务密码不正确"));
}

// Each body would count as success for the update, so only the status, the size, the time-out or
// the dropped connection can cause the failure. The long one is 65537 bytes, one over the default
// limit.
TEST_F(NHttpWireTest, BadAnswersAreNetworkFailures) {
  const directory_sim::Answer bad[] = {
      {.status = 500, .body = "1"},
      {.status = 302, .body = "1"},
      {.status = 200, .body = std::string(64 * 1024 + 1, '1')},
      {.status = 200, .body = "1", .delay = 5s},
      {.status = 200, .body = "1", .drop = true},
  };
  for (const auto& answer : bad) {
    sim_.Script("/PostUpdate.aspx", {answer});
    sim_.Script("/GetIp.aspx", {answer});
    // The 300 ms total limit ends the request that is answered after 5 s, which also keeps the
    // test short.
    n_http client = Client({.connect_timeout = 2000ms, .total_timeout = 300ms});
    EXPECT_EQ(client.of_postupdate("8001", "secret"), Gbk("网络错误")) << answer.status;
    EXPECT_EQ(client.of_getip(), "") << answer.status;
  }
  // A body of exactly the limit still counts.
  sim_.Script("/GetIp.aspx", {{.status = 200, .body = std::string(64 * 1024, '7')}});
  // Uses the default limits again. The probe returns the body unexamined, so its size shows that
  // all 65536 bytes came through.
  EXPECT_EQ(Client().of_getip().size(), 64u * 1024);
}

// The same client works before and after the stop, so the failure also has to be noticed by a
// requester that has already completed a request.
TEST_F(NHttpWireTest, AServiceThatIsDownIsANetworkFailure) {
  n_http client = Client();
  EXPECT_EQ(client.of_getip(), "127.0.0.1");
  sim_.Stop();
  EXPECT_EQ(client.of_getip(), "");
  EXPECT_EQ(client.of_getipfordogid("8001", "secret"), Gbk("网络错误"));
}

}  // namespace
}  // namespace wanreport
