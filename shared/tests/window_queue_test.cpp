// The hand-off to the window's thread: order, the thread tasks run on, and a modal loop inside a task.
#include "shared/window_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <thread>
#include <vector>

#include "testsupport/pump_until.h"

namespace shared {
namespace {

TEST(WindowQueueTest, TasksFromOtherThreadsRunInOrderOnTheWindowsThread) {
  WindowQueue queue;
  std::vector<int> seen;
  const auto window_thread = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      queue.Post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), window_thread);
        seen.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(WindowQueueTest, APostFromTheWindowsThreadRunsAfterTheCurrentTask) {
  WindowQueue queue;
  std::vector<std::string> seen;
  queue.Post([&] {
    queue.Post([&] { seen.push_back("later"); });
    seen.push_back("first");
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "later"}));
}

// A task that opens a modal dialog (here its loop alone): the tasks queued behind it in the same wake and
// those posted while it is open both run inside its loop, in order, and one of them can end it.
TEST(WindowQueueTest, TasksBehindAModalLoopRunInsideIt) {
  WindowQueue queue;
  std::vector<std::string> seen;
  QEventLoop* modal = nullptr;
  bool timed_out = false;
  queue.Post([&] {
    QEventLoop loop;
    modal = &loop;
    QTimer::singleShot(10000, &loop, [&] {
      timed_out = true;
      loop.quit();
    });
    std::thread([&] { queue.Post([&] { seen.push_back("posted while open"); }); }).join();
    queue.Post([&] {
      seen.push_back("end");
      modal->quit();
    });
    loop.exec();
    modal = nullptr;
    seen.push_back("modal closed");
  });
  queue.Post([&] { seen.push_back("queued behind"); });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.size() == 4; }, std::chrono::seconds(20)));
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(seen, (std::vector<std::string>{"queued behind", "posted while open", "end", "modal closed"}));
}

}  // namespace
}  // namespace shared
