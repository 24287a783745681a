// Tests that talk by window messages: a temporary folder per test that the messages go through.
#pragma once

#include <gtest/gtest.h>

#include "testsupport/temp_folder.h"

namespace platform::testing {

class MessageFolderTest : public ::testing::Test {
 protected:
  MessageFolderTest() { env_.MessagesIn(temp_.path()); }
  testsupport::TempFolder temp_{"platform"};
  testsupport::ScopedEnv env_;
};

}  // namespace platform::testing
