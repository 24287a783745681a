#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/tests/bridge_fixture.h"

namespace bridge {
namespace {

class DownloadTest : public BridgeFixture {
 protected:
  void SetUp() override {
    StartOneStation("01 005\r\n01 007\r\n01 009\r\n");
    std::string reasons;
    for (int i = 0; i < 100; ++i) reasons += "R" + std::to_string(i) + "\r\n";  // 100 records: 3200 bytes
    WriteTxt("退菜理由表.txt", reasons);
  }
  std::vector<CheckedTerminal> AllThree() const { return {{1, "005"}, {1, "007"}, {1, "009"}}; }
  // Block frames sent so far: (type, index) pairs.
  std::vector<std::pair<int, int>> Blocks() const {
    std::vector<std::pair<int, int>> out;
    for (const std::string& hex : ports_.Sent(1, "0A0100")) {
      const auto frame = *HexTextToStr(hex);
      if (frame.size() == 139) out.emplace_back(frame[4], (frame[7] << 8) | frame[8]);
    }
    return out;
  }
  // Every terminal acknowledges the block just sent.
  void AckAll() {
    Bytes acks;
    for (std::uint8_t t : {5, 7, 9}) acks.insert(acks.end(), {0x0A, 0x01, t, 0x00, 0x00});
    Receive(1, acks);
  }
  void RunDownload(bool answer_announce) {
    bridge_.ShowDownloadPage();
    bridge_.download().Start(AllThree(), {TableType::kReturnReason});
    Run(500);
    EXPECT_FALSE(bridge_.poller().polling());
    EXPECT_EQ(bridge_.download().status(), "正在搜索设备,请稍候! ! !");
    Run(1000);
    const auto announces = ports_.Sent(1, "0A0105");
    ASSERT_FALSE(announces.empty());
    EXPECT_EQ(announces.back(),
              "0A01050305070900"
              "28");
    if (answer_announce) AckAll();
    Run(21100);  // the search phase ends 22 s after the start
    for (int i = 0; i < 40 && bridge_.download().status() != "文件下发完毕! ! !"; ++i) {
      Run(1);
      AckAll();
      Run(424);
    }
    AckAll();
  }
};

TEST_F(DownloadTest, ThreeTerminalsTwentyFiveBlocksThenASecondRun) {
  RunDownload(false);
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i <= 24; ++i) expected.emplace_back(5, i);
  EXPECT_EQ(Blocks(), expected);
  EXPECT_EQ(bridge_.download().status(), "文件下发完毕! ! !");
  ASSERT_EQ(bridge_.download().rows().size(), 3u);
  EXPECT_EQ(bridge_.download().rows()[0].caption, "01005");
  EXPECT_EQ(bridge_.download().rows()[0].maximum, 25);
  EXPECT_EQ(bridge_.download().rows()[0].progress, 25);
  // Polling stays off until the page is left, whatever the link sees meanwhile.
  Receive(1, Bytes{0xAA, 0x4F, 0x00, 0x04, 0x00, 0xBB});
  EXPECT_FALSE(bridge_.poller().polling());
  bridge_.download().Exit();
  EXPECT_TRUE(bridge_.poller().polling());

  // A second run whose terminals answer the announce still starts each table at block 0.
  ports_.written.clear();
  RunDownload(true);
  ASSERT_FALSE(Blocks().empty());
  EXPECT_EQ(Blocks().front(), std::make_pair(5, 0));
  EXPECT_EQ(Blocks().back(), std::make_pair(5, 24));
}

TEST_F(DownloadTest, BlockPacingAndBlockLine) {
  bridge_.download().Start(AllThree(), {TableType::kReturnReason});
  Run(500 + 22000);
  ASSERT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(bridge_.download().block_line(), "共:24包 第:1包");
  // Nobody answers: the block comes round again every 38 x 3 + 310 ms plus 1 ms for each empty slot, six
  // times, then the next block is forced.
  Run(427 * 5 + 1);
  EXPECT_EQ(Blocks().size(), 6u);
  Run(427);
  EXPECT_EQ(Blocks().back(), std::make_pair(5, 1));
}

TEST_F(DownloadTest, RefusalsAndMissingFile) {
  bridge_.download().Start({}, {TableType::kReturnReason});
  Run(500);
  bridge_.download().Start(AllThree(), {});
  Run(500);
  bridge_.download().Start(AllThree(), {TableType::kCategory});
  Run(500);
  EXPECT_THAT(events_.messages, ::testing::ElementsAre("请选择要下载的手持!!!", "请选择要下发的文件!!!",
                                                       "不存在\"菜品类别表.txt\",不能打包"));
  EXPECT_TRUE(ports_.Sent(1, "0A").empty());
}

TEST_F(DownloadTest, LeavingDuringTheSearchSendsNoBlock) {
  bridge_.download().Start(AllThree(), {TableType::kReturnReason});
  Run(3000);
  bridge_.download().Exit();
  Run(30000);
  EXPECT_TRUE(Blocks().empty());
  EXPECT_TRUE(bridge_.poller().polling());
}

}  // namespace
}  // namespace bridge
