// The request path over real loopback connections, with the simulated back office answering on slot 1.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "back_office_sim/back_office_sim.h"
#include "gateway/core/request_path/gateway_core.h"
#include "gateway/tests/request_path_support.h"
#include "handheld/handheld_client.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace gateway::test {
namespace {

using namespace std::chrono_literals;
using handheld::HandheldClient;
using handheld::Mode;

back_office_sim::ReplyRule Status(std::string utf8_status) {
  back_office_sim::ReplyRule rule;
  rule.status = Gbk(utf8_status);
  return rule;
}

class Gateway : public TempProgram {
 protected:
  void SetUp() override {
    TempProgram::SetUp();
    devices.names = {{"PDA01", "007"}, {"PDA02", "008"}};
    sim = std::make_unique<back_office_sim::BackOfficeSim>(back_office_sim::SimOptions{folder, {}, 0, {}});
    sim->AddRule("*", Status("OK"));
  }
  void TearDown() override {
    core.reset();
    sim.reset();
  }
  // Virtual time for the cases where the back office stays silent: the waits keep their real limits.
  void StartGateway(bool virtual_time = false) {
    sim->Start();
    GatewayCoreOptions options;
    options.listen_address = "127.0.0.1";
    options.port = 0;
    options.back_office = sim->handle();
    options.run_timer = false;
    options.commands = TestTables();
    if (virtual_time) options.clock = &clock;
    core = std::make_unique<GatewayCore>(context, options);
    core->Start();
    ASSERT_NE(sim->WaitHello(5s), 0u);
  }
  std::unique_ptr<HandheldClient> Connect(Mode mode = Mode::kPda, std::string uid = "PDA01",
                                          std::chrono::milliseconds timeout = 10s) {
    handheld::ClientOptions options;
    options.port = core->Port();
    options.mode = mode;
    options.uid = std::move(uid);
    options.timeout = timeout;
    auto client = std::make_unique<HandheldClient>(options);
    client->Connect();
    return client;
  }
  XmlDoc Parse(const std::optional<std::string>& reply) {
    XmlDoc doc;
    EXPECT_TRUE(reply.has_value());
    if (reply) doc.Parse(*reply);
    return doc;
  }
  std::string Data(const XmlDoc& doc, std::string_view name) {
    return NamedChildText(doc.Root().child("data"), name);
  }
  std::string DailyLogText() { return ReadText(context.log->CurrentFile()); }
  // The log line of a failed exchange is written once the exchange gives up, after the handheld stopped
  // waiting.
  std::string WaitForLog(const std::string& text) {
    for (int i = 0; i < 1000 && DailyLogText().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    return DailyLogText();
  }
  std::string Txt(std::string_view name) { return ReadText(folder / "TXT" / name); }
  // Lets the exchange's wait for a silent back office run out.
  void RunOutTheWait(std::chrono::milliseconds limit) {
    clock.AwaitSleepers(1);
    clock.Advance(limit);
  }
  std::smatch DetailLogOfReply() {
    std::smatch m;
    static const std::regex title("\r\n([0-9]+)ms ----- R1.txt -------- \r\n");
    log_text = DailyLogText();
    std::regex_search(log_text, m, title);
    return m;
  }

  platform::ManualClock clock;
  std::string log_text;
  std::unique_ptr<back_office_sim::BackOfficeSim> sim;
  std::unique_ptr<GatewayCore> core;
};

TEST_F(Gateway, OrderGoesThroughSlotOneAndTheWaitEndsOnTheNotice) {
  context.settings.debug = true;
  StartGateway();
  auto client = Connect();
  const XmlDoc reply = Parse(client->Exchange("adddish", "<a>fish</a>"));
  EXPECT_EQ(Data(reply, "header"), "DC   007");
  EXPECT_EQ(Data(reply, "status"), "OK");
  EXPECT_EQ(AttrText(reply.Root(), "cmd"), "adddish");
  EXPECT_EQ(Txt("T1.TXT"), "DC   007\r\nfish      \r\n");
  // The detail log shows the measured wait: far below the 50 ms pauses of a polling wait.
  std::smatch m;
  const std::string log = DailyLogText();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("\r\n([0-9]+)ms ----- R1.txt -------- \r\nDC   007")));
  EXPECT_LT(std::stoi(m[1]), 3000);
  EXPECT_NE(log.find("order fish"), std::string::npos);
}

TEST_F(Gateway, SegmentedAnsiAndUtf16RequestsAreAnsweredInTheirOwnText) {
  StartGateway();
  auto pda = Connect();
  pda->Send(pda->BuildRequest("check", ""), 1);
  EXPECT_EQ(Data(Parse(pda->ReadReply()), "answer"), "local");

  auto utf16 = Connect(Mode::kUtf16);
  const std::string dish = Gbk("鱼香肉丝");
  utf16->Send(utf16->BuildRequest("adddish", "<a>" + dish + "</a>"), 7);
  const XmlDoc reply = Parse(utf16->ReadReply());  // found only with the 00 00 0D 0A end
  EXPECT_EQ(Data(reply, "status"), "OK");
  EXPECT_EQ(GbkCopy(Txt("T1.TXT"), 11, 8), dish);
}

TEST_F(Gateway, RequestsSentTogetherInOneWriteAreEachAnswered) {
  StartGateway();
  auto pda = Connect();
  pda->Send(pda->BuildRequest("check", "") + "\r\n" + pda->BuildRequest("adddish", "<a>fish</a>"));
  EXPECT_EQ(Data(Parse(pda->ReadReply()), "answer"), "local");
  EXPECT_EQ(Data(Parse(pda->ReadReply()), "status"), "OK");
  EXPECT_EQ(Txt("T1.TXT"), "DC   007\r\nfish      \r\n");
}

TEST_F(Gateway, DisconnectAndDntCloseTheConnection) {
  StartGateway();
  auto a = Connect();
  a->Send("<pivorad UID=\"PDA01\" cmd=\"disconnect\"></pivorad>");
  EXPECT_TRUE(a->WaitClosed());
  auto b = Connect();
  b->Send(b->BuildRequest("check", "", " dnt=\"1\""));
  EXPECT_TRUE(b->ReadReply().has_value());
  EXPECT_TRUE(b->WaitClosed());
}

TEST_F(Gateway, RestResendsTheLastReplyFromTheGivenCharacter) {
  StartGateway();
  auto client = Connect();
  const auto first = client->Exchange("adddish", "<a>x</a>");
  ASSERT_TRUE(first);
  client->Send("<pivorad UID=\"PDA01\" cmd=\"rest\" rest=\"5\"></pivorad>");
  EXPECT_EQ(client->ReadReply(), first->substr(5));
  client->Send("<pivorad UID=\"PDA01\" cmd=\"rest\" rest=\"x5\"></pivorad>");
  EXPECT_EQ(client->ReadReply(), *first);
  const auto memo = events.Upper();
  EXPECT_NE(std::find(memo.begin(), memo.end(), "PDA01" + Gbk(",续传,") + "5"), memo.end());
  EXPECT_EQ(sim->requests().size(), 1u);  // resumes never reach the back office
}

TEST_F(Gateway, SecondConnectionFromAnAddressReusesItsRow) {
  StartGateway();
  auto a = Connect();
  a->Exchange("check");
  a->Close();
  events.WaitRows(2);
  auto b = Connect();
  b->Exchange("check");
  b->Close();
  EXPECT_EQ(events.WaitRows(4), (std::vector<std::string>{"add 0 127.0.0.1", "off 0", "on 0", "off 0"}));
  EXPECT_EQ(core->Server().RecordCount(), 1u);
}

TEST_F(Gateway, OverlongRequestClosesOnlyItsConnection) {
  StartGateway();
  auto big = Connect();
  const std::string block(1 << 20, 'x');
  bool sent = true;
  for (int i = 0; i < 5 && sent; ++i) {
    try {
      big->SendBytes(block);
    } catch (const std::system_error&) {
      sent = false;  // the gateway closed while we were still writing
    }
  }
  EXPECT_TRUE(big->WaitClosed());
  auto other = Connect();
  EXPECT_TRUE(other->Exchange("check").has_value());
}

TEST_F(Gateway, GarbageIsLoggedCutWithItsSize) {
  StartGateway();
  auto client = Connect();
  // 2.5 MB that parse as nothing but end like a request.
  std::string garbage(5u << 19, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>('A' + i * 7919 % 53);
  client->SendBytes(garbage + "</pivorad>");
  const std::string log = WaitForLog(Gbk(",数据处理错误 ,"));
  EXPECT_LT(log.size(), 3 * shared::kMaxQuotedBytes);
  // The request is cut once: the count is the quoted request's (with the XML declaration put before it),
  // not the line's.
  std::smatch count;
  ASSERT_TRUE(std::regex_search(log, count, std::regex(" \\.\\.\\.\\(([0-9]+) bytes\\)\r\n")));
  EXPECT_GE(std::stoul(count[1]), garbage.size());
  EXPECT_NE(log.find(garbage.substr(0, 2 * shared::kMaxQuotedBytes / 3)), std::string::npos);
  for (const std::string& line : events.Upper()) EXPECT_LT(line.size(), 3 * shared::kMaxQuotedBytes);
  EXPECT_TRUE(client->Exchange("check").has_value());  // the connection still serves
}

TEST_F(Gateway, UnfinishedBytesOfAllConnectionsTogetherAreBounded) {
  StartGateway();
  core->Server().SetUnfinishedLimit(1u << 20);
  auto first = Connect();
  const std::string request = first->BuildRequest("check", "<pad>" + std::string(700u << 10, 'a') + "</pad>");
  const std::size_t cut = request.rfind("</pivorad>");
  first->SendBytes(request.substr(0, cut));  // unfinished, within the limit
  for (int i = 0; i < 500 && core->Server().UnfinishedBytes() < (700u << 10); ++i)
    std::this_thread::sleep_for(10ms);
  auto second = Connect(Mode::kPda, "PDA02");
  try {
    second->SendBytes(std::string(700u << 10, 'b'));  // would take both past it
  } catch (const std::system_error&) {
  }
  EXPECT_TRUE(second->WaitClosed());
  EXPECT_NE(WaitForLog(Gbk("连接已关闭")).find(Gbk("超过 1 MiB")), std::string::npos);
  // The first finishes its request and is answered; then nothing unfinished is left counted.
  first->SendBytes(request.substr(cut));
  EXPECT_TRUE(first->ReadReply().has_value());
  first.reset();
  for (int i = 0; i < 500 && core->Server().UnfinishedBytes() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(core->Server().UnfinishedBytes(), 0u);
}

TEST_F(Gateway, HandheldsSendingTogetherAreAnsweredOneAfterTheOther) {
  auto rule = Status("OK");
  rule.delay = 20ms;
  sim->AddRule("DC", rule);
  StartGateway();
  std::vector<std::future<std::string>> answers;
  for (const std::string uid : {"PDA01", "PDA02", "PDA01", "PDA02"}) {
    answers.push_back(std::async(std::launch::async, [this, uid] {
      auto client = Connect(Mode::kPda, uid);
      return Data(Parse(client->Exchange("adddish", "<a>" + uid + "</a>")), "header");
    }));
  }
  EXPECT_EQ(answers[0].get(), "DC   007");
  EXPECT_EQ(answers[1].get(), "DC   008");
  EXPECT_EQ(answers[2].get(), "DC   007");
  EXPECT_EQ(answers[3].get(), "DC   008");
  // Every request was read by the back office before the next one replaced T1.TXT.
  ASSERT_EQ(sim->requests().size(), 4u);
  for (const auto& r : sim->requests()) {
    EXPECT_EQ(r.lines[1], r.lines[0] == "DC   007" ? "PDA01     " : "PDA02     ");
  }
}

TEST_F(Gateway, CannedReplyAndUtf16ReplyFile) {
  context.settings.debug = true;
  auto silent = Status("");
  silent.answer = false;
  sim->AddRule("DC", silent);
  auto utf16 = Status("成功");
  utf16.utf16 = true;
  sim->AddRule("DL", utf16);
  StartGateway(true);
  ASSERT_TRUE(platform::WriteFileAtomic(folder / "TXT" / "adddish_R1.TXT", "DC   007\r\nCANNED\r\n"));
  auto client = Connect();
  client->Send(client->BuildRequest("adddish", "<a>x</a>"));
  RunOutTheWait(150050ms);  // the canned reply is read once the full wait has passed
  EXPECT_EQ(Data(Parse(client->ReadReply()), "status"), "CANNED");
  EXPECT_EQ(DetailLogOfReply()[1], "150050");
  EXPECT_FALSE(fs::exists(folder / "TXT" / "R1.TXT"));
  EXPECT_EQ(Data(Parse(client->Exchange("login", "<u>1</u><p>2</p>")), "status"), Gbk("成功"));
}

TEST_F(Gateway, StaleReplyFileIsNeverTakenForTheNewRequest) {
  auto silent = Status("");
  silent.answer = false;
  sim->AddRule("DC", silent);
  StartGateway(true);
  const fs::path r1 = folder / "TXT" / "R1.TXT";
  ASSERT_TRUE(platform::WriteFileAtomic(r1, "DC   007\r\nSTALE\r\n"));
  fs::last_write_time(r1, fs::file_time_type::clock::now() - 1h);
  auto client = Connect(Mode::kPda, "PDA01", 500ms);
  client->Send(client->BuildRequest("adddish", "<a>x</a>"));
  RunOutTheWait(150050ms);
  EXPECT_FALSE(client->ReadReply().has_value());
  EXPECT_NE(WaitForLog(Gbk("后台没有为此请求写回 R1.TXT")).find(Gbk("后台没有为此请求写回")),
            std::string::npos);

  // File times are coarse: an R1.TXT with T1.TXT's own time stamp may be the earlier reply. A link to
  // T1.TXT gives the same stamp every time.
  fs::remove(r1);
  fs::create_symlink("T1.TXT", r1);
  client->Send(client->BuildRequest("adddish", "<a>y</a>"));
  RunOutTheWait(150050ms);
  EXPECT_FALSE(client->ReadReply().has_value());
  const std::string marker = Gbk("后台没有为此请求写回 R1.TXT");
  std::string log;
  for (int i = 0; i < 1000; ++i, std::this_thread::sleep_for(10ms)) {
    log = DailyLogText();
    if (log.find(marker, log.find(marker) + 1) != std::string::npos) break;
  }
  EXPECT_NE(log.find(marker, log.find(marker) + 1), std::string::npos) << log;
}

// A back office whose window is gone answers nobody: the request ends at once with a log line that says
// so, and the handhelds behind it are not held up (the Parts' waits stand only where the notice was posted).
TEST_F(Gateway, ABackOfficeThatIsGoneEndsTheExchangeAtOnce) {
  StartGateway(true);  // virtual time: a wait of its limit would never end here
  sim.reset();
  auto client = Connect(Mode::kPda, "PDA01", 200ms);
  client->Send(client->BuildRequest("adddish", "<a>x</a>"));
  // Logged only once the exchange gave up: the virtual clock never reaches the Part's wait.
  EXPECT_NE(WaitForLog(Gbk("后台程序没有运行")).find(Gbk("T1.TXT 的请求无人处理")), std::string::npos);
  EXPECT_FALSE(client->ReadReply().has_value());
  // Another handheld's local request is answered meanwhile, and so is the next exchange's failure.
  EXPECT_TRUE(Connect(Mode::kPda, "PDA02")->Exchange("check", "").has_value());
}

// A request file that cannot be written is logged; nothing goes to the back office.
TEST_F(Gateway, ARequestFileThatCannotBeWrittenIsLogged) {
  StartGateway(true);
  fs::create_directories(folder / "TXT" / "T1.TXT");
  auto client = Connect(Mode::kPda, "PDA01", 200ms);
  client->Send(client->BuildRequest("adddish", "<a>x</a>"));
  EXPECT_NE(WaitForLog(Gbk("T1.TXT写入失败")).find(Gbk("T1.TXT写入失败")), std::string::npos);
  EXPECT_FALSE(client->ReadReply().has_value());
}

TEST_F(Gateway, AutoReadTakesTheReplyFileWithoutTheNotice) {
  context.settings.auto_read_r1 = true;
  auto silent = Status("");
  silent.answer = false;
  sim->AddRule("DC", silent);
  StartGateway(true);
  const fs::path r1 = folder / "TXT" / "R1.TXT";
  ASSERT_TRUE(platform::WriteFileAtomic(r1, "DC   007\r\nEARLIER\r\n"));
  fs::last_write_time(r1, fs::file_time_type::clock::now() - 1h);
  auto client = Connect();
  client->Send(client->BuildRequest("adddish", "<a>x</a>"));
  RunOutTheWait(3050ms);  // the short wait of AUTOREADR1
  EXPECT_EQ(Data(Parse(client->ReadReply()), "status"), "EARLIER");
}

TEST_F(Gateway, FatalFlagComesOnlyFromTheBackOffice) {
  auto window = platform::MessageWindow::Create();
  StartGateway();
  core->Exchange().SetWatchdogWindow(window->handle());
  auto client = Connect();
  client->Exchange("adddish", "<a>" + Gbk("连接异常") + "</a>");  // the handheld's own text
  EXPECT_FALSE(core->Exchange().Fatal());
  core->Tick();
  const auto tick = window->Receive(5s);
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->message, shared::WM_WATCHDOG_TICK);
  EXPECT_EQ(tick->wparam, static_cast<std::uint64_t>(getpid()));
  EXPECT_FALSE(events.ended);

  sim->AddRule("DC", Status("数据库连接异常"));
  client->Exchange("adddish", "<a>x</a>");
  EXPECT_TRUE(core->Exchange().Fatal());
  core->Tick();
  EXPECT_TRUE(events.ended);
  EXPECT_NE(DailyLogText().find(Gbk("  自动关闭！")), std::string::npos);
}

TEST_F(Gateway, PasswordsAreMaskedInEveryLog) {
  context.settings.debug = true;
  auto silent = Status("");
  silent.answer = false;
  sim->AddRule("ZTDK", silent);
  StartGateway(true);
  auto client = Connect(Mode::kPda, "PDA01", 1s);
  client->Exchange("login", "<user>12</user><pwd>secret12</pwd>");
  EXPECT_NE(Txt("T1.TXT").find("secret12"), std::string::npos);
  client->Send(client->BuildRequest("cardxiaof", "<cardid>C1</cardid><pass>card99</pass>"));
  RunOutTheWait(150050ms);
  EXPECT_FALSE(client->ReadReply().has_value());  // no answer: the error path logs the request
  const std::string log = WaitForLog("<pass>");
  EXPECT_NE(log.find("********"), std::string::npos);
  EXPECT_NE(log.find("<pass>******</pass>"), std::string::npos);
  EXPECT_EQ(log.find("secret12"), std::string::npos);
  EXPECT_EQ(log.find("card99"), std::string::npos);
}

TEST_F(Gateway, ControlBytesInFieldsBecomeBlanks) {
  StartGateway();
  auto client = Connect();
  client->Exchange("adddish", "<a>a&#13;&#10;b</a>");
  EXPECT_EQ(Txt("T1.TXT"), "DC   007\r\na  b      \r\n");
}

TEST_F(Gateway, OnlineOrderIsRelayedAndItsReplyCopied) {
  StartGateway();
  ASSERT_TRUE(platform::WriteFileAtomic(folder / "TXT" / "t0.txt", "WD   001\r\norder\tline\r\n"));
  core->Tick();
  EXPECT_FALSE(fs::exists(folder / "TXT" / "t0.txt"));
  EXPECT_EQ(Txt("T1.TXT"), "WD   001\r\norder\tline\r\n");  // the order program's lines unchanged
  EXPECT_EQ(Txt("R0.TXT"), "WD   001\r\nOK\r\n");
  EXPECT_EQ(Txt("R0.TXT"), Txt("R1.TXT"));
}

TEST_F(Gateway, OnlineOrderStaysWhenTheRequestFileCannotBeWritten) {
  StartGateway(true);
  fs::create_directories(folder / "TXT" / "T1.TXT");
  ASSERT_TRUE(platform::WriteFileAtomic(folder / "TXT" / "t0.txt", "WD   001\r\n"));
  core->Tick();
  EXPECT_TRUE(fs::exists(folder / "TXT" / "t0.txt"));
}

}  // namespace
}  // namespace gateway::test
