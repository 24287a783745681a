/*
 * Checks the operator login from the exchange file up to the dialog. Request and answer share one
 * file, DL.TXT: the dialog writes the request, posts BO_LOGIN to its owner and waits, and the
 * other side overwrites the file and calls LoginAnswer. The fixture plays that other side through
 * a callback run inside the post, and records posts and notices in place of a real owner and
 * message boxes.
 */
#include "termmanager/ui/login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <vector>

#include "platform/files.h"
#include "shared/back_office.h"
#include "termmanager/core/login_file.h"
#include "termmanager/tests/gui_grab.h"
#include "testsupport/temp_folder.h"

namespace termmanager {
namespace {
namespace fs = std::filesystem;

TEST(LoginFile, LineAndFiles) {
  // The number is padded to four characters and followed by one space, so "12" is followed by
  // three spaces and "1234" by one.
  EXPECT_EQ(LoginLine("12", "888"), "12   888");
  EXPECT_EQ(LoginLine("1234", "pw"), "1234 pw");
  testsupport::TempFolder folder("login");
  const fs::path txt = folder.path() / "TXT";
  fs::create_directories(txt);
  ASSERT_TRUE(platform::WriteFileAtomic(txt / "dla.txt", "old"));
  // The line break inside the password becomes two spaces, one for each character, which keeps the
  // request on a single line. Writing it also removes a leftover dla.txt.
  ASSERT_TRUE(WriteLoginRequest(txt, "12", "8\r\n8"));
  EXPECT_EQ(platform::ReadWholeFile(txt / "DL.TXT"), "12   8  8\r\n");
  EXPECT_FALSE(fs::exists(txt / "dla.txt"));
  struct {
    const char* contents;
    bool accepted;
  } answers[] = {{"1\r\n", true},   {"1", true}, {"10\r\n", false},
                 {"1 \r\n", false}, {"", false}, {"0\r\n1", false}};
  // The first line has to be exactly "1": "10" and "1 " are refused, and a "1" on the second line
  // does not help.
  for (const auto& a : answers) {
    ASSERT_TRUE(platform::WriteFileAtomic(txt / "DL.TXT", a.contents));
    EXPECT_EQ(ReadLoginAnswer(txt), a.accepted) << a.contents;
  }
  fs::remove(txt / "DL.TXT");
  EXPECT_FALSE(ReadLoginAnswer(txt));
}

class LoginWindowTest : public ::testing::Test {
 protected:
  // Declared before txt_, whose initialiser reads this folder's path.
  testsupport::TempFolder folder_{"login"};
  fs::path txt_ = folder_.path() / "TXT";
  std::vector<std::int64_t> posted_;
  std::vector<QString> notices_;
  // What the back office does on BO_LOGIN; empty: nothing.
  std::function<void()> back_office_;

  std::unique_ptr<Tlogin> Make() {
    Tlogin::Options o;
    o.exchange_folder = txt_;
    o.wait = std::chrono::milliseconds(300);
    o.post_to_owner = [this](std::int64_t lparam) {
      posted_.push_back(lparam);
      if (back_office_) back_office_();
      return true;
    };
    o.notice = [this](const QString&, const QString& text) { notices_.push_back(text); };
    return std::make_unique<Tlogin>(o);
  }
  void Answer(Tlogin& dlg, const char* line, int after_ms) {
    // The timer fires only while events are processed, which is during the dialog's own wait or a
    // later pump. With the dialog as its context, it is dropped if the dialog goes first.
    QTimer::singleShot(after_ms, &dlg, [this, &dlg, line] {
      platform::WriteFileAtomic(txt_ / "DL.TXT", std::string(line) + "\r\n");
      dlg.LoginAnswer();
    });
  }
};

TEST_F(LoginWindowTest, ControlsTakeFourDigitsAndEightBytes) {
  auto dlg = Make();
  EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("请登录："));
  for (const char* c : {"1", "2", "a", "3", "4", "5"}) dlg->com_gh->insert(c);  // typed
  EXPECT_EQ(dlg->com_gh->text(), "1234");
  dlg->pass->insert("1234567890");
  EXPECT_EQ(dlg->pass->text(), "12345678");
  EXPECT_EQ(dlg->pass->echoMode(), QLineEdit::Password);
  dlg->show();
  Grab(*dlg, "login");
  QCloseEvent close;
  QApplication::sendEvent(dlg.get(), &close);
  EXPECT_FALSE(close.isAccepted());  // Alt+F4 swallowed
}

TEST_F(LoginWindowTest, AnswerOneClosesAtOnce) {
  auto dlg = Make();
  dlg->com_gh->setText("12");
  dlg->pass->setText("888");
  back_office_ = [&] {
    EXPECT_EQ(platform::ReadWholeFile(txt_ / "DL.TXT"), "12   888\r\n");
    Answer(*dlg, "1", 10);
  };
  QElapsedTimer timer;
  timer.start();
  dlg->Bit_okClick();
  // The answer comes after 10 ms; staying below the 300 ms limit shows that it ended the wait
  // early.
  EXPECT_LT(timer.elapsed(), 250);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(posted_, std::vector<std::int64_t>{shared::BO_LOGIN});
  EXPECT_TRUE(notices_.empty());
}

TEST_F(LoginWindowTest, RefusalNoAnswerAndLateAnswer) {
  auto dlg = Make();
  dlg->com_gh->setText("7");
  back_office_ = [&] { Answer(*dlg, "10", 10); };
  dlg->Bit_okClick();
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], QString::fromUtf8("密码错误!"));
  EXPECT_NE(dlg->result(), QDialog::Accepted);

  // No answer: refused after the wait.
  back_office_ = {};
  QElapsedTimer timer;
  timer.start();
  dlg->Bit_okClick();
  EXPECT_GE(timer.elapsed(), 290);
  EXPECT_EQ(notices_.size(), 2u);

  // Late: the try has ended when "1" arrives; the next try waits afresh.
  back_office_ = [&] { Answer(*dlg, "1", 400); };
  dlg->Bit_okClick();
  EXPECT_EQ(notices_.size(), 3u);
  back_office_ = {};
  QElapsedTimer settle;
  // The answer is due 400 ms after the post and the try gives up at about 300, so 200 ms of events
  // are enough to let it in.
  settle.start();
  while (settle.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(dlg->answer(), Tlogin::Answer::kAccepted);  // read, but too late
  // Nobody calls LoginAnswer in this try, so it must time out. The acceptance left over from the
  // late answer would let the operator in if a new try did not clear it.
  platform::WriteFileAtomic(txt_ / "DL.TXT", "0\r\n");
  dlg->Bit_okClick();
  EXPECT_EQ(notices_.size(), 4u);
  EXPECT_EQ(posted_.size(), 4u);
}

TEST_F(LoginWindowTest, ExitDuringTheWaitLeavesWithoutABox) {
  auto dlg = Make();
  back_office_ = [&] { QTimer::singleShot(10, dlg.get(), [&] { dlg->Bit_exitClick(); }); };
  dlg->Bit_okClick();
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  // Leaving by the exit button differs from a refusal in this empty list: a refused or unanswered
  // try adds a notice.
  EXPECT_TRUE(notices_.empty());
}

}  // namespace
}  // namespace termmanager
