// The link test's frames and ratings, and its rounds against simulated terminals in virtual time.
#include "termmanager/core/link_test.h"

#include <gtest/gtest.h>

#include "terminal_sim/station_line.h"
#include "termmanager/tests/hex_bytes.h"

namespace termmanager {
namespace {

TEST(LinkTestFrame, CountingBytesAndChecksum) {
  const Bytes frame = BuildTestFrame(5, 1);
  ASSERT_EQ(frame.size(), kTestFrameLength);
  EXPECT_EQ(frame.substr(0, 8), Hex("00 05 FA 55 AA 35 01 01 "));
  EXPECT_EQ(static_cast<std::uint8_t>(frame[58]), 52);
  // (1 + 1 + 2 + ... + 52) mod 128 + 1 = 1379 mod 128 + 1 = 100.
  EXPECT_EQ(static_cast<std::uint8_t>(frame[59]), 100);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[60]), 0xFF);
}

TEST(LinkTestFrame, SequenceRunsOneTo254AndWraps) {
  platform::ManualClock clock;
  TerminalEvents events;
  ComplementFrameLink link(clock, events);
  LinkTest test(link, {}, {});
  EXPECT_EQ(test.NextSequence(), 1);
  for (int q = 2; q <= 254; ++q) ASSERT_EQ(test.NextSequence(), q);
  EXPECT_EQ(test.NextSequence(), 1);
}

TEST(LinkTestFrame, RatingTable) {
  const Bytes echo = BuildTestFrame(5, 7);
  Bytes other_sequence = BuildTestFrame(5, 8);
  other_sequence[6] = 7;  // the echoed q is not compared, but the checksum was made for 8
  Bytes wrong_byte = echo;
  wrong_byte[20] = 99;
  // Twelve bytes that pass every check of the echo except its length.
  Bytes short_echo = Hex("00 05 FA 55 AA 35 07 01 02 03 ");
  short_echo.push_back(static_cast<char>((7 + 1 + 2 + 3) % 128 + 1));
  short_echo.push_back('\xFF');
  ASSERT_EQ(short_echo.size(), 12u);
  struct {
    Bytes answer;
    int code;
  } cases[] = {
      {"", kTestTimeout},
      {Hex("00 05 FA FF "), kTestSentError},
      {Hex("00 05 FA 03 FC FF "), kTestSentError},
      {Hex("00 05 FA 05 FA 02 41 42 04 FF "), kTestSentError},   // 10 bytes, valid
      {Hex("00 06 F9 FF "), kTestBothErrors},                    // another terminal
      {Hex("00 05 FA 05 FA 02 41 42 05 FF "), kTestBothErrors},  // checksum off by one
      {echo, kTestEcho},
      {other_sequence, kTestReceivedError},
      {wrong_byte, kTestReceivedError},
      {short_echo, kTestReceivedError},
      {echo.substr(0, 60), kTestReceivedError},
  };
  for (const auto& c : cases) EXPECT_EQ(RateTestAnswer(5, 7, c.answer), c.code) << c.answer.size();
}

TEST(LinkTestRound, EchoSilenceAndDroppedAnswers) {
  platform::ManualClock clock;
  clock.SetAutoAdvance(true);
  TerminalEvents events;
  ComplementFrameLink link(clock, events);
  terminal_sim::Station station;
  station.Add(5);
  station.Add(9).DropAnswers(1);
  terminal_sim::StationLine line(station, clock);
  std::vector<std::pair<std::string, int>> results;
  LinkTest test(
      link, [&](std::string_view name) { return name == "COM3" ? &line : nullptr; },
      [&](const std::string& number, int code) { results.emplace_back(number, code); });

  test.SetTargets("COM3", {"005", "007", "009"});
  const auto start = clock.Now();
  test.Round();
  test.Round();
  EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"005", kTestEcho},
                                                               {"007", kTestTimeout},
                                                               {"009", kTestTimeout},
                                                               {"005", kTestEcho},
                                                               {"007", kTestTimeout},
                                                               {"009", kTestEcho}}));
  // Six frames carried the sequence numbers 1..6.
  const auto frames = station.frames();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(static_cast<std::uint8_t>(frames[5][6]), 6);
  // A silent terminal costs its budget plus the no-answer interval: (61 + 8) x 1000 / 900 + 60 ms.
  EXPECT_LT(clock.Now() - start, std::chrono::seconds(1));

  results.clear();
  test.SetTargets("COM4", {"005"});  // a port that is not open: every exchange times out
  test.Round();
  EXPECT_EQ(results, (std::vector<std::pair<std::string, int>>{{"005", kTestTimeout}}));
}

}  // namespace
}  // namespace termmanager
