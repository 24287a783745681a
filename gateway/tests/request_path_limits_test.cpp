// Bounds on what outside input may cost: cut log and memo lines, the memo queue, the unfinished bytes of
// all connections together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway/core/request_path/memo_batcher.h"
#include "shared/gbk.h"

namespace gateway {
namespace {

using ::testing::HasSubstr;
using Memo = GatewayEvents::Memo;

TEST(MemoBatcher, HandsLinesOverInOrderAndCountsWhatItDropsWhenFarBehind) {
  MemoBatcher batcher(3);
  batcher.Add(Memo::kUpper, "a");
  batcher.Add(Memo::kLower, "x");
  batcher.Add(Memo::kUpper, "b");
  EXPECT_EQ(batcher.Take(Memo::kUpper), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(batcher.Take(Memo::kUpper), std::vector<std::string>{});
  for (const char* line : {"1", "2", "3", "4", "5"}) batcher.Add(Memo::kUpper, line);
  EXPECT_EQ(batcher.Take(Memo::kUpper), (std::vector<std::string>{DroppedLinesNote(2), "3", "4", "5"}));
  EXPECT_EQ(batcher.Take(Memo::kLower), std::vector<std::string>{"x"});
}

TEST(MemoBatcher, CutsALineQuotingOutsideInput) {
  MemoBatcher batcher(10);
  batcher.Add(Memo::kUpper, std::string(3u << 20, 'g'));
  const auto lines = batcher.Take(Memo::kUpper);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), shared::kMaxQuotedBytes + 64);
  EXPECT_THAT(lines[0], HasSubstr("(3145728 bytes)"));
  // A line whose quotes were cut by its writer is not cut again: each count stays its quote's.
  const std::string quoted = "error: " + shared::CutForLog(std::string(5000, 'e')) + "\n" +
                             shared::CutForLog(std::string(2u << 20, 'r'));
  batcher.Add(Memo::kUpper, quoted);
  EXPECT_EQ(batcher.Take(Memo::kUpper), std::vector<std::string>{quoted});
}

}  // namespace
}  // namespace gateway
