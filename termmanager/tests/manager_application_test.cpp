// An error escaping a window handler ends in the exception log through the application object, and the
// program goes on.
#include "termmanager/ui/manager_application.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QWidget>
#include <stdexcept>

#include "platform/files.h"
#include "shared/gbk.h"
#include "termmanager/core/publicu.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {

struct Faulty : QWidget {
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::out_of_range("index 7 of 3");
    return QWidget::event(e);
  }
};

TEST(ManagerApplication, HandlerErrorsAreLoggedAndTheProgramGoesOn) {
  auto* app = dynamic_cast<ManagerApplication*>(QApplication::instance());
  ASSERT_NE(app, nullptr);
  testsupport::TempFolder folder("app");
  std::vector<ErrorBox> boxes;
  ExceptionLog log(folder.path() / "Basilon", WriteLogEntry, [&](const ErrorBox& b) { boxes.push_back(b); });
  app->SetExceptionLog(&log);
  Faulty widget;
  widget.setWindowTitle("无线点菜机管理");
  QEvent event(QEvent::User);
  EXPECT_FALSE(QApplication::sendEvent(&widget, &event));
  QEvent again(QEvent::User);
  QApplication::sendEvent(&widget, &again);
  app->SetExceptionLog(nullptr);

  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "数组的下标越界!");
  const auto lines = platform::SplitLines(platform::ReadWholeFile(log.log_file()).value_or(""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 6), "    2 ");
  EXPECT_NE(shared::GbkToUtf8(lines[0]).find("std::out_of_range index 7 of 3"), std::string::npos);
  // The offscreen screen can be grabbed: its picture lies beside the log.
  const bool pictured = std::filesystem::exists(folder.path() / "Basilon1.JPG");
  if (pictured) {
    EXPECT_EQ(platform::ReadWholeFile(folder.path() / "Basilon1.JPG").value().substr(0, 2), "\xFF\xD8");
  }
}

}  // namespace
}  // namespace termmanager
