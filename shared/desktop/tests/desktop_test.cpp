// The desktop pieces every window layer shares, offscreen: Qt's texts in Chinese, the system's date and
// time text, the programs' icons and where a window goes without a tray host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "shared/desktop/desktop_start.h"
#include "shared/desktop/program_icon.h"
#include "shared/desktop/system_date_time.h"
#include "shared/desktop/window_parking.h"

namespace shared::desktop {
namespace {

TEST(DesktopStart, QtsOwnTextsAreChinese) {
  StartDesktop("Pellgrin");
  QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("查找范围："));
  EXPECT_EQ(QGuiApplication::desktopFileName(), "pellgrin");
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST(SystemDateTime, ShortDateAndLongTimeWithoutAZoneName) {
  const struct {
    const char* locale;
    QTime time;
    const char* text;
  } cases[] = {
      {"zh_CN", QTime(4, 44, 25), "2026/12/18 4:44:25"}, {"zh_CN", QTime(16, 5, 9), "2026/12/18 16:05:09"},
      {"C", QTime(4, 44, 25), "18 Dec 2026 04:44:25"},   {"en_US", QTime(16, 5, 9), "12/18/26 4:05:09 PM"},
      {"de_DE", QTime(4, 44, 25), "18.12.26 04:44:25"},
  };
  for (const auto& c : cases) {
    const QDateTime at(QDate(2026, 12, 18), c.time);
    EXPECT_EQ(SystemDateTimeText(at, QLocale(c.locale)), QString::fromUtf8(c.text)) << c.locale;
  }
}

TEST(ProgramIcon, EveryProgramHasItsOwn) {
  const char* programs[] = {"orvane",   "vy",      "pellgrin", "basilon",
                            "corvella", "dunmere", "wendaro",  "quillet"};
  std::vector<QImage> images;
  for (const char* program : programs) {
    const QIcon icon = ProgramIcon(program);
    ASSERT_FALSE(icon.isNull()) << program;
    images.push_back(icon.pixmap(32, 32).toImage());
    ASSERT_FALSE(images.back().isNull()) << program << ": the SVG plugin (libqt6svg6) draws it";
  }
  for (std::size_t i = 0; i < images.size(); ++i)
    for (std::size_t j = i + 1; j < images.size(); ++j)
      EXPECT_NE(images[i], images[j]) << programs[i] << programs[j];
  EXPECT_TRUE(ProgramIcon("other").isNull());
  EXPECT_TRUE(ProgramIcon("").isNull());
}

class WindowParkingTest : public ::testing::Test {
 protected:
  void TearDown() override { SetTrayHostForTesting(std::nullopt); }
  QWidget window_;
  WindowParking parking_{window_};
  int restored_ = 0;
};

TEST_F(WindowParkingTest, WithATrayTheWindowHides) {
  SetTrayHostForTesting(true);
  window_.show();
  parking_.Park();
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(parking_.parked());
  parking_.Unpark();
  EXPECT_TRUE(window_.isVisible());
  EXPECT_FALSE(parking_.parked());
  parking_.Park();
  window_.show();  // shown by other means: out of the tray too
  EXPECT_FALSE(parking_.parked());
}

TEST_F(WindowParkingTest, WithoutATrayItWaitsOnTheTaskBarAndComesBackFromIt) {
  SetTrayHostForTesting(false);
  parking_.SetOnRestore([this] { ++restored_; });
  parking_.Park();  // also a window never shown yet
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(window_.isMinimized());
  // The user restores it from the task bar: the program hears of it.
  window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
  QApplication::processEvents();
  EXPECT_EQ(restored_, 1);
  EXPECT_FALSE(parking_.parked());
  // The program's own restore is no user's.
  parking_.Park();
  parking_.Unpark();
  QApplication::processEvents();
  EXPECT_EQ(restored_, 1);
  EXPECT_FALSE(window_.isMinimized());
  // A window minimised but never parked comes back without the program hearing of it.
  window_.showMinimized();
  window_.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(restored_, 1);
}

TEST_F(WindowParkingTest, AProgramWithoutTrayIconStaysOnTheTaskBar) {
  SetTrayHostForTesting(true);
  QWidget window;
  WindowParking parking(window, [] { return false; });
  window.show();
  parking.Park();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
}

}  // namespace
}  // namespace shared::desktop
