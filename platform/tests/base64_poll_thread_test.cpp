// Base64 with known vectors, form query values, and the poll thread: input reaches the handler, Stop always
// ends the wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

#include "platform/base64.h"
#include "platform/http_get.h"
#include "platform/poll_thread.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Base64Test, KnownVectorsBothWays) {
  const struct {
    std::string_view bytes, text;
  } cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string_view("\0\xFF\xFE", 3), "AP/+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), std::string(c.bytes));
  }
}

// The encoder is our own table and the decoder libsodium's: each checks the other at every length's padding.
TEST(Base64Test, EveryLengthComesBackThroughTheDecoder) {
  std::string bytes;
  for (int n = 0; n < 200; ++n) {
    EXPECT_EQ(Base64Encode(bytes).size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Base64Test, BlanksAndLineEndsAreSkippedAnythingElseIsRefused) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy "), "foobar");
  for (const char* bad : {"not base64!", "Zm9", "Zm=v", "Z-9v"})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

TEST(FormValueTest, DecodesTheNamedValueOfAQueryOrTarget) {
  EXPECT_EQ(FormValue("a=1&dogid=12+3%21%e4&pass=x", "dogid"), "12 3!\xE4");
  EXPECT_EQ(FormValue("/report?dogid=7&pass=p%2", "pass"), "p%2");  // a cut escape stays as it is
  EXPECT_EQ(FormValue("xdogid=1&dogid=2", "dogid"), "2");
  EXPECT_EQ(FormValue("dogid", "dogid"), "");
}

TEST(PollThreadTest, InputReachesTheHandlerAndStopEndsTheWait) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::promise<char> got;
  PollThread thread;
  thread.Start({-1, pipe_fds[0]}, [&](std::size_t index) {
    char c = 0;
    if (index == 1 && ::read(pipe_fds[0], &c, 1) == 1) got.set_value(c);
  });
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), 'x');
  const auto start = std::chrono::steady_clock::now();
  thread.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(thread.Running());
  thread.Stop();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace platform
