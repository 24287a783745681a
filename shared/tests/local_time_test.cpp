#include "shared/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testsupport/temp_folder.h"

namespace shared {
namespace {

TEST(LocalTimeTest, FormatsInLocalTimeWithMilliseconds) {
  {
    testsupport::ScopedEnv env;
    env.Set("TZ", "CST-8");  // UTC+8 as a POSIX rule: needs no time-zone data
    ::tzset();
    // 2024-02-29 07:04:05.123 UTC.
    const std::time_t seconds = 1709190245;
    const auto t = std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(123);
    EXPECT_EQ(FormatLocalTime("%Y-%m-%d %H:%M:%S.%f", t), "2024-02-29 15:04:05.123");
    EXPECT_EQ(FormatLocalTime("MORLUND%Y%m%d.log", seconds), "MORLUND20240229.log");
    EXPECT_EQ(LocalTime(seconds).tm_hour, 15);
    // Texts are kept for the second they were made in, but never across a change of zone.
    env.Set("TZ", "UTC0");
    ::tzset();
    EXPECT_EQ(FormatLocalTime("%Y-%m-%d %H:%M:%S.%f", t), "2024-02-29 07:04:05.123");
    EXPECT_EQ(FormatLocalTime("%H:%M:%S.%f", t + std::chrono::milliseconds(7)), "07:04:05.130");
    EXPECT_EQ(LocalTime(seconds).tm_hour, 7);
  }
  ::tzset();
}

}  // namespace
}  // namespace shared
