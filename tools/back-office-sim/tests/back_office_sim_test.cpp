/*
 * Tests the simulator from the outside, with a window of the test standing in for the device
 * program. Most tests greet the simulator, write a request file, post its code and then check both
 * the returned message and the files in the exchange folder. Two others run real programs: a demo
 * device, and a tool that posts a single message. Each test works in its own temporary folder.
 */
#include "back_office_sim/back_office_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "demo_data/demo_data.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace back_office_sim {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Generous limits: they only bound a failing test, a passing one returns as soon as the answer is there.
constexpr auto kWait = 10s;

// Holds one simulator and one device window per test; tests that start a program of their own
// leave the window unset.
class BackOfficeSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "program");
    env_.MessagesIn(root_);
    demo_data::WriteDemoRestaurant(root_ / "data");
  }
  // The simulator goes first, because its worker may still post to the device window.
  void TearDown() override {
    sim_.reset();
    device_.reset();
  }

  // Starts the simulator and greets it from a window of the test, as a device program would.
  void StartAndGreet() {
    SimOptions options;
    options.program_folder = root_ / "program";
    options.data_folder = root_ / "data";
    sim_ = std::make_unique<BackOfficeSim>(options);
    sim_->Start();
    // The handle of this window is the lParam of the hello, and the simulator sends its messages
    // there from then on.
    device_ = platform::MessageWindow::Create();
    ASSERT_TRUE(platform::PostMessage(sim_->handle(), shared::WM_BACKOFFICE, 0, device_->handle()));
    ASSERT_EQ(sim_->WaitHello(kWait), device_->handle());
  }
  fs::path txt() const { return root_ / "program" / "TXT"; }
  void Post(std::int64_t code) {
    ASSERT_TRUE(platform::PostMessage(sim_->handle(), shared::WM_BACKOFFICE, 0, code));
  }
  // Gives nullopt when no message comes in time, so a comparison with the expected code fails
  // instead of hanging.
  std::optional<std::int64_t> NextCode(std::chrono::milliseconds timeout = kWait) {
    const auto message = device_->Receive(timeout);
    if (!message) return std::nullopt;
    EXPECT_EQ(message->message, shared::WM_BACKOFFICE);
    return message->lparam;
  }
  std::vector<std::string> FilesRead() const {
    std::vector<std::string> names;
    for (const Event& e : sim_->events()) {
      if (e.kind == Event::Kind::kFileRead) names.push_back(e.text);
    }
    return names;
  }

  // The order of these members matters: root_ is initialised from temp_, and the folder must
  // outlive whatever uses it.
  testsupport::TempFolder temp_{"bosim"};
  testsupport::ScopedEnv env_;
  const fs::path root_ = temp_.path();
  std::unique_ptr<BackOfficeSim> sim_;
  std::unique_ptr<platform::MessageWindow> device_;
};

// Slot 1 holds a request that is never announced, so any trace of it would show that the simulator
// reads more than the posted slot.
TEST_F(BackOfficeSimTest, SlotThreeReadsOnlyT3AndWritesOnlyR3) {
  StartAndGreet();
  ReplyRule rule;
  rule.status = shared::Utf8ToGbk("开台成功");
  sim_->AddRule("KT", rule);
  ASSERT_TRUE(shared::WriteRequest(txt(), 1, {"ZZ   other slot"}));
  ASSERT_TRUE(shared::WriteRequest(txt(), 3, {shared::TerminalRequestHeader("KT", 7), "A01"}));
  Post(3);
  EXPECT_EQ(NextCode(), 3);
  const auto reply = shared::ReadReply(txt(), 3);
  ASSERT_TRUE(reply);
  // The reply echoes the request header, in which the code KT is padded to five columns, followed
  // by the status line.
  EXPECT_EQ(*reply, (std::vector<std::string>{"KT   007", shared::Utf8ToGbk("开台成功")}));
  EXPECT_FALSE(fs::exists(txt() / "R1.TXT"));
  EXPECT_EQ(FilesRead(), std::vector<std::string>{"T3.TXT"});
  const auto request = sim_->WaitRequest(3, kWait);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->code, "KT");
  EXPECT_EQ(request->lines.back(), "A01");
  EXPECT_FALSE(sim_->WaitRequest(3, 0ms)) << "each request is returned once";
}

// Request and reply share DL.TXT, so the simulator overwrites what the device wrote.
TEST_F(BackOfficeSimTest, LoginIsAnsweredInDlTxt) {
  StartAndGreet();
  ASSERT_TRUE(platform::WriteFileAtomic(txt() / "DL.TXT", "admin   1234\r\n"));
  Post(shared::BO_LOGIN);
  EXPECT_EQ(NextCode(), shared::BO_LOGIN);
  EXPECT_TRUE(shared::LoginAccepted(platform::ReadWholeFile(txt() / "DL.TXT").value_or("")));
  EXPECT_EQ(FilesRead(), std::vector<std::string>{"DL.TXT"});

  // Replaces the built-in login rule, which answers "1". The second login needs no new file, since
  // the earlier reply is still there to be read.
  ReplyRule refuse;
  refuse.header = ReplyRule::Header::kNone;
  refuse.status = "0";
  sim_->AddRule(std::string(kLoginRule), refuse);
  Post(shared::BO_LOGIN);
  EXPECT_EQ(NextCode(), shared::BO_LOGIN);
  EXPECT_FALSE(shared::LoginAccepted(platform::ReadWholeFile(txt() / "DL.TXT").value_or("")));
}

// Changes a table at its source after the start, so the new content can only arrive through the
// download.
TEST_F(BackOfficeSimTest, DownloadRewritesTheTables) {
  StartAndGreet();
  const fs::path dishes = txt() / "菜品表.TXT";
  ASSERT_TRUE(fs::exists(dishes)) << "the tables are there from the start";
  ASSERT_TRUE(platform::WriteFileAtomic(root_ / "data" / "菜品表.TXT", "01001011\r\n"));
  Post(shared::BO_DOWNLOAD_DATA);
  EXPECT_EQ(NextCode(), shared::BO_DOWNLOAD_DATA);
  // The counter rises after the message is posted, so the message alone does not prove that it has
  // been raised.
  EXPECT_TRUE(sim_->WaitDownloads(1, kWait));
  EXPECT_EQ(platform::ReadWholeFile(dishes), "01001011\r\n");
}

// Gives each rule option a request code of its own, and a slot of its own, so the effects cannot
// mix.
TEST_F(BackOfficeSimTest, RulesShapeTheAnswer) {
  StartAndGreet();
  ReplyRule late;
  late.delay = 300ms;
  sim_->AddRule("KT", late);
  ReplyRule silent;
  silent.answer = false;
  sim_->AddRule("HT", silent);
  ReplyRule wrong;
  wrong.wrong_code = "XX";
  sim_->AddRule("BT", wrong);
  ReplyRule wide;
  wide.utf16 = true;
  wide.status = shared::Utf8ToGbk("成功");
  sim_->AddRule("DC", wide);
  ReplyRule quiet;
  quiet.post = false;
  sim_->AddRule("GT", quiet);

  // Removes the old reply, so that a file found later is new, and returns once the simulator has
  // read the request, not once it has answered.
  const auto ask = [&](int slot, const char* code) {
    fs::remove(shared::ReplyFile(txt(), slot));
    EXPECT_TRUE(shared::WriteRequest(txt(), slot, {shared::RequestHeader(code, "PDA01")}));
    Post(slot);
    EXPECT_TRUE(sim_->WaitRequest(slot, kWait)) << code;
  };

  const auto start = Clock::now();
  ask(1, "KT");
  EXPECT_EQ(NextCode(), 1);
  EXPECT_GE(Clock::now() - start, 300ms) << "delay";

  // These three are asked in order with the same default delay, so a message for slot 2 or 4 would
  // arrive before the one for slot 3. The first code received being 3 shows there was none, and
  // also that R4.TXT is already written.
  ask(2, "HT");
  ask(4, "GT");
  ask(3, "BT");
  EXPECT_EQ(NextCode(), 3) << "no message for HT (no answer) nor GT (file only)";
  EXPECT_EQ(shared::ReplyCode(*shared::ReadReply(txt(), 3)), "XX");
  EXPECT_FALSE(fs::exists(txt() / "R2.TXT"));
  EXPECT_EQ(shared::ReadReply(txt(), 4), std::vector<std::string>{"GT   PDA01"});

  ask(5, "DC");
  EXPECT_EQ(NextCode(), 5);
  // FF FE is the byte order mark of UTF-16LE. The reader below still returns the lines as GBK.
  EXPECT_TRUE(platform::ReadWholeFile(txt() / "R5.TXT").value_or("").starts_with("\xFF\xFE"));
  EXPECT_EQ(shared::ReadReply(txt(), 5), (std::vector<std::string>{"DC   PDA01", shared::Utf8ToGbk("成功")}));
}

// The commands need a greeted device, as they are posted to the window from the hello.
TEST_F(BackOfficeSimTest, CommandsReachTheDevice) {
  StartAndGreet();
  ASSERT_TRUE(sim_->SendShortMessage({"001", 7, shared::Utf8ToGbk("请到前台")}));
  EXPECT_EQ(NextCode(), shared::BO_SHORT_MESSAGE);
  const auto message = shared::ReadShortMessage(txt());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->target, 7);
  EXPECT_EQ(shared::GbkToUtf8(message->text), "请到前台");
  ASSERT_TRUE(sim_->SendShow());
  EXPECT_EQ(NextCode(), shared::BO_SHOW);
  ASSERT_TRUE(sim_->SendClosing());
  EXPECT_EQ(NextCode(), shared::BO_CLOSING);
}

// Here the hello comes from a real program, which learns the simulator's handle from its first
// argument. A second start with a missing file must fail and name it in the error.
TEST_F(BackOfficeSimTest, StartsADeviceProgramWithItsHandle) {
  fs::copy_file(DEMO_DEVICE_PATH, root_ / "program" / "demo-device");
  SimOptions options;
  options.program_folder = root_ / "program";
  sim_ = std::make_unique<BackOfficeSim>(options);
  sim_->Start();
  std::string error;
  ASSERT_TRUE(sim_->StartDevice(root_ / "program" / "demo-device", {"KT", "0101"}, &error)) << error;
  const auto request = sim_->WaitRequest(1, kWait);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->code, "KT");
  EXPECT_NE(sim_->device_window(), 0u);
  EXPECT_EQ(sim_->WaitDevice(kWait), 0);

  EXPECT_FALSE(sim_->StartDevice(root_ / "program" / "missing", {}, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// Covers the exit codes of the tool: 0 for a posted message, 1 when the window does not exist, 2
// for bad arguments. The negative lParam must arrive unchanged.
TEST_F(BackOfficeSimTest, WmpostPostsOneMessageFromTheCommandLine) {
  const auto window = platform::MessageWindow::Create();
  const auto run = [&](std::vector<std::string> args) {
    std::string error;
    auto child = ChildProcess::Start(WMPOST_PATH, args, {}, &error);
    EXPECT_TRUE(child) << error;
    return child ? child->Wait(kWait) : std::nullopt;
  };
  EXPECT_EQ(run({std::to_string(window->handle()), "1280", "7", "-3"}), 0);
  EXPECT_EQ(window->Receive(kWait), (platform::WindowMessage{1280, 7, -3}));
  // Flipping the lowest bit gives a handle that differs from the open window's.
  EXPECT_EQ(run({std::to_string(window->handle() ^ 1), "1280", "0", "1"}), 1) << "no such window";
  // The lParam is left out here, so the arguments are refused before the window matters.
  EXPECT_EQ(run({"12", "1280", "0"}), 2);
  EXPECT_EQ(run({"12", "1280", "-1", "0"}), 2) << "wParam is unsigned";
}

}  // namespace
}  // namespace back_office_sim
