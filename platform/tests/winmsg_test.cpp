#include "platform/winmsg.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "message_folder_test.h"
#include "platform/post_queue.h"
#include "testsupport/dead_window.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using WinMsgTest = testing::MessageFolderTest;

// A raw datagram socket bound at a handle's path, as another program of any kind would bind it.
int BindRaw(Hwnd handle) {
  const std::string path = (MessageFolder() / std::to_string(handle)).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST_F(WinMsgTest, FolderIsPrivate) {
  struct stat st {};
  ASSERT_EQ(::stat(MessageFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WinMsgTest, RoundTripBetweenTwoWindows) {
  auto office = MessageWindow::Create();
  auto device = MessageWindow::Create(4242);
  ASSERT_NE(office->handle(), 0u);
  EXPECT_LT(office->handle(), 0x80000000u);
  EXPECT_EQ(device->handle(), 4242u);

  ASSERT_TRUE(PostMessage(office->handle(), 0x0500, device->handle(), device->handle()));
  EXPECT_EQ(office->Receive(milliseconds(5000)), (WindowMessage{0x0500, 4242, 4242}));

  ASSERT_TRUE(PostMessage(device->handle(), 0x0500, 0xFFFFFFFFFFFFFFFFull, -3));
  ASSERT_TRUE(PostMessage(device->handle(), 0x0BDD, 7, 0));
  EXPECT_EQ(device->Receive(milliseconds(5000)), (WindowMessage{0x0500, 0xFFFFFFFFFFFFFFFFull, -3}));
  EXPECT_EQ(device->TryReceive(), (WindowMessage{0x0BDD, 7, 0}));
  EXPECT_EQ(device->TryReceive(), std::nullopt);
}

TEST_F(WinMsgTest, ReceiveWaitsOnTheClock) {
  ManualClock clock;
  auto window = MessageWindow::Create();
  std::optional<WindowMessage> got = WindowMessage{};
  std::thread receiver([&] { got = window->Receive(std::chrono::seconds(20), clock); });
  clock.AwaitSleepers(1);
  clock.Advance(std::chrono::seconds(19));
  clock.Advance(std::chrono::seconds(1));  // twenty seconds without an answer, in no real time
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  const auto deadline = clock.Now() + std::chrono::seconds(20);
  std::thread second([&] { got = window->ReceiveUntil(deadline, clock); });
  clock.AwaitSleepers(1);
  clock.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(PostMessage(window->handle(), 0x0BDD, 1, 2));
  second.join();
  EXPECT_EQ(got, (WindowMessage{0x0BDD, 1, 2}));
  EXPECT_LT(clock.Now(), deadline);

  clock.SetAutoAdvance(true);
  EXPECT_EQ(window->Receive(std::chrono::hours(1), clock), std::nullopt);
}

TEST_F(WinMsgTest, ReceiveWakesOnAPostFromAnotherThread) {
  auto window = MessageWindow::Create();
  std::thread poster([h = window->handle()] { EXPECT_TRUE(PostMessage(h, 16, 0, 12)); });
  EXPECT_EQ(window->Receive(milliseconds(10000)), (WindowMessage{16, 0, 12}));
  poster.join();
}

TEST_F(WinMsgTest, DatagramIsLittleEndianTwentyFourBytes) {
  const int fd = BindRaw(77);
  ASSERT_TRUE(PostMessage(77, 0x0500, 0x0102030405060708ull, -2));
  unsigned char buf[64];
  ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 24);
  const unsigned char expected[24] = {0x00, 0x05, 0, 0, 0,    0,    0,    0,    8,    7,    6,    5,
                                      4,    3,    2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(buf, expected, 24), 0);
  ::close(fd);
}

TEST_F(WinMsgTest, ForeignDatagramsOfOtherSizesAreSkipped) {
  auto window = MessageWindow::Create(91);
  const int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (MessageFolder() / "91").c_str());
  ASSERT_EQ(::sendto(raw, "short", 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 5);
  ::close(raw);
  ASSERT_TRUE(PostMessage(91, 1, 2, 3));
  EXPECT_EQ(window->TryReceive(), (WindowMessage{1, 2, 3}));
}

TEST_F(WinMsgTest, IsWindowFollowsTheWindowsLifeAndTheSocketIsRemoved) {
  auto window = MessageWindow::Create(500);
  EXPECT_TRUE(IsWindow(500));
  EXPECT_FALSE(IsWindow(501));
  EXPECT_FALSE(IsWindow(0));
  window.reset();
  EXPECT_FALSE(IsWindow(500));
  EXPECT_FALSE(std::filesystem::exists(MessageFolder() / "500"));
}

TEST_F(WinMsgTest, StaleSocketOfADeadProcessIsReclaimed) {
  ::close(BindRaw(600));  // the binder is gone, its socket file stays
  ASSERT_TRUE(std::filesystem::exists(MessageFolder() / "600"));
  EXPECT_FALSE(IsWindow(600));
  EXPECT_FALSE(PostMessage(600, 1, 0, 0));

  auto window = MessageWindow::Create(600);
  ASSERT_TRUE(PostMessage(600, 1, 0, 0));
  EXPECT_TRUE(window->TryReceive().has_value());
}

// A killed process leaves its window's socket; the sweep removes it and nothing else: not a live window, not
// a socket under another name, not other files.
TEST_F(WinMsgTest, SweepRemovesTheSocketsOfKilledWindowsOnly) {
  ASSERT_TRUE(testsupport::LeaveDeadWindow(700));
  const auto folder = MessageFolder();
  ASSERT_TRUE(std::filesystem::is_socket(folder / "700"));
  auto live = MessageWindow::Create(701);
  ::close(BindRaw(702));
  std::filesystem::rename(folder / "702", folder / "control");  // someone else's, under a name of its own
  std::filesystem::copy_file("/proc/self/cmdline", folder / "703");

  EXPECT_EQ(RemoveDeadWindows(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / "700"));
  EXPECT_TRUE(IsWindow(701));
  EXPECT_TRUE(std::filesystem::exists(folder / "control"));
  EXPECT_TRUE(std::filesystem::exists(folder / "703"));
}

// A poster keeps its socket to a window: it must follow the window when the handle is bound anew.
TEST_F(WinMsgTest, PostsReachAWindowBoundAgainUnderTheSameHandle) {
  auto first = MessageWindow::Create(650);
  ASSERT_TRUE(PostMessage(650, 1, 0, 1));
  EXPECT_EQ(first->TryReceive(), (WindowMessage{1, 0, 1}));
  first.reset();
  EXPECT_FALSE(PostMessage(650, 1, 0, 2));

  auto second = MessageWindow::Create(650);
  ASSERT_TRUE(PostMessage(650, 1, 0, 3));
  EXPECT_EQ(second->TryReceive(), (WindowMessage{1, 0, 3}));
  second.reset();
  ::close(BindRaw(650));  // dead in between: a stale socket file
  EXPECT_FALSE(PostMessage(650, 1, 0, 4));
  auto third = MessageWindow::Create(650);
  ASSERT_TRUE(PostMessage(650, 1, 0, 5));
  EXPECT_EQ(third->TryReceive(), (WindowMessage{1, 0, 5}));
}

TEST_F(WinMsgTest, HandleOfALiveWindowIsNotTaken) {
  auto window = MessageWindow::Create(700);
  EXPECT_EQ(MessageWindow::Create(700), nullptr);
  EXPECT_THROW(MessageWindow::Create(0x80000000u), std::system_error);
  EXPECT_TRUE(IsWindow(700));
}

TEST_F(WinMsgTest, PostsToNoWindowAreDropped) {
  for (const Hwnd to : {0u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(PostMessage(to, 0x0500, 0, 0)) << to;
  }
}

TEST_F(WinMsgTest, FullQueueDropsWithoutBlockingAndKeepsWhatWasAccepted) {
  auto sleeper = MessageWindow::Create(800);
  int accepted = 0;
  while (accepted < 100000 && PostMessage(800, 1, 0, accepted)) ++accepted;
  ASSERT_LT(accepted, 100000) << "the queue never filled";
  EXPECT_FALSE(PostMessage(800, 1, 0, -1));

  for (int i = 0; i < accepted; ++i) {
    const auto message = sleeper->TryReceive();
    ASSERT_TRUE(message.has_value()) << i;
    EXPECT_EQ(message->lparam, i);
  }
  EXPECT_EQ(sleeper->TryReceive(), std::nullopt);
  EXPECT_TRUE(PostMessage(800, 1, 0, 0));
}

TEST(ParseHandleTest, AcceptsOnlyDecimalHandlesInRangeFromTextAndMessageParameters) {
  constexpr std::optional<Hwnd> kNone;
  const struct {
    const char* text;
    std::optional<Hwnd> handle;
  } texts[] = {
      {"1", 1},
      {"2147483647", 0x7FFFFFFF},
      {"2147483648", kNone},
      {"0", 0},
      {"", kNone},
      {"-5", kNone},
      {"+5", kNone},
      {" 5", kNone},
      {"5 ", kNone},
      {"12a", kNone},
      {"0x10", kNone},
      {"007", 7},
      {"99999999999999999999", kNone},
  };
  for (const auto& c : texts) EXPECT_EQ(ParseHandle(c.text), c.handle) << c.text;
  const struct {
    std::int64_t value;
    std::optional<Hwnd> handle;
  } values[] = {{0, 0}, {1, 1}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, kNone}, {-1, kNone}};
  for (const auto& c : values) EXPECT_EQ(ParseHandle(c.value), c.handle) << c.value;
  // A wParam past the signed range is no handle either.
  EXPECT_EQ(ParseHandle(static_cast<std::int64_t>(std::uint64_t{1} << 63)), kNone);
}

TEST(PostQueueTest, RunsTasksFromOtherThreadsInOrderOnTheOwnerThread) {
  PostQueue queue;
  std::vector<int> seen;
  const auto owner = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      queue.Post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        seen.push_back(i);
      });
    }
  });
  worker.join();
  pollfd pfd{queue.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 0), 1) << "a loop watching fd() must see the work";
  EXPECT_EQ(queue.WaitAndRun(milliseconds(5000)), 3u);
  EXPECT_EQ(::poll(&pfd, 1, 0), 0);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.RunPending(), 0u);

  ManualClock clock;
  clock.SetAutoAdvance(true);
  const auto start = clock.Now();
  EXPECT_EQ(queue.WaitAndRun(std::chrono::minutes(5), clock), 0u);
  EXPECT_EQ(clock.Now() - start, std::chrono::minutes(5));
}

}  // namespace
}  // namespace platform
