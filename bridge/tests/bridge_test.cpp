// What the bridge's owner keeps for itself: the back office's messages and the close.
#include <gtest/gtest.h>

#include "bridge/tests/bridge_fixture.h"

namespace bridge {
namespace {

using BridgeTest = BridgeFixture;

TEST_F(BridgeTest, BackOfficeCodes) {
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_SHOW), Bridge::WindowAction::kShow);
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_DOWNLOAD_DATA), Bridge::WindowAction::kNone);
  EXPECT_EQ(bridge_.back_office(), 0u);
  bridge_.OnBackOffice(4242);  // the first message names the back office when none is known
  EXPECT_EQ(bridge_.back_office(), 4242u);
  EXPECT_EQ(bridge_.OnBackOffice(shared::BO_CLOSING), Bridge::WindowAction::kClose);
  EXPECT_EQ(bridge_.back_office(), 0u);
}

TEST_F(BridgeTest, CloseWaitsForTheBackOfficeWindow) {
  bridge_.SetBackOffice(back_office_window_->handle());
  std::optional<bool> decided;
  bridge_.RequestClose([&](bool may) { decided = may; });
  Run(4900);
  EXPECT_FALSE(decided);
  Run(200);
  EXPECT_EQ(decided, false);  // the back office still runs: only hidden
  back_office_window_.reset();
  decided.reset();
  bridge_.RequestClose([&](bool may) { decided = may; });
  EXPECT_EQ(decided, true);
}

}  // namespace
}  // namespace bridge
