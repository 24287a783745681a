#include "platform/window_claim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "message_folder_test.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using WindowClaimTest = testing::MessageFolderTest;

TEST_F(WindowClaimTest, OneLiveClaimPerTitle) {
  const std::string title = "无线点菜机管理";
  EXPECT_EQ(FindWindowByTitle(title), 0u);
  auto claim = WindowClaim::Claim(title, 1234);
  ASSERT_NE(claim, nullptr);
  EXPECT_EQ(FindWindowByTitle(title), 1234u);
  EXPECT_EQ(WindowClaim::Claim(title, 99), nullptr);
  EXPECT_EQ(FindWindowByTitle("无线点菜机系统"), 0u);
  claim.reset();
  EXPECT_EQ(FindWindowByTitle(title), 0u);
  EXPECT_NE(WindowClaim::Claim(title, 99), nullptr);
}

TEST_F(WindowClaimTest, ClaimOfADeadProcessIsTakenOver) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto claim = WindowClaim::Claim("title", 55).release();  // never given up: the process just ends
    ::_exit(claim ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(FindWindowByTitle("title"), 0u);
  auto claim = WindowClaim::Claim("title", 66);
  ASSERT_NE(claim, nullptr);
  EXPECT_EQ(FindWindowByTitle("title"), 66u);
}

// The take-over claim: the newest claim counts, the one it replaced learns so, and its leaving does not take
// the newer claim with it.
TEST_F(WindowClaimTest, TakeOverReplacesTheLiveHolder) {
  const std::string name = "__VY_MUTEXT";
  Hwnd replaced = 99;
  auto first = WindowClaim::TakeOver(name, 11, &replaced);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(replaced, 0u);
  EXPECT_TRUE(first->Held());
  auto second = WindowClaim::TakeOver(name, 22, &replaced);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(replaced, 11u);
  EXPECT_FALSE(first->Held());
  EXPECT_TRUE(second->Held());
  EXPECT_EQ(FindWindowByTitle(name), 22u);
  EXPECT_EQ(WindowClaim::Claim(name, 33), nullptr);
  first.reset();
  EXPECT_EQ(FindWindowByTitle(name), 22u);
  second.reset();
  EXPECT_EQ(FindWindowByTitle(name), 0u);
  auto third = WindowClaim::TakeOver(name, 44, &replaced);
  EXPECT_EQ(replaced, 0u);
  EXPECT_EQ(FindWindowByTitle(name), 44u);
}

}  // namespace
}  // namespace platform
