// GoogleTest main for the manager's window tests: the manager's own application object on the offscreen
// platform, so that its exception handling is tested too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "termmanager/ui/manager_application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  termmanager::ManagerApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
