// demo-device BACKOFFICE_HANDLE [CODE [FIELD...]]: greets the back office (BO_HELLO), runs one exchange
// cycle on slot 1 below its own folder (T1.TXT, BO_SLOT 1, the wait for BO_SLOT 1, R1.TXT) and prints it.
// Exit code 0 when the reply's first word is the request's code.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/command_line.h"
#include "shared/exchange_cycle.h"
#include "shared/gbk.h"

namespace {

constexpr int kSlot = 1;
constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr const char* kDeviceName = "DEMO01";

const shared::ProgramUsage kUsage{
    .name = "demo-device",
    .description = "一个很小的设备程序：问候后台，在槽 1 上发一个请求，打印请求和应答",
    .arguments =
        {
            {"<后台窗口句柄>", "后台程序（或 back-office-sim）的窗口句柄，十进制"},
            {"[代码 [字段...]]", "请求的操作码（默认 ZDCX）和其后各行（默认 0101）"},
        },
    .notes = {"应答的第一个词是请求的操作码时退出码为 0。"},
};

void PrintLines(const std::string& title, const std::vector<std::string>& lines) {
  std::cout << title << ":\n";
  for (const std::string& line : lines) std::cout << "    | " << shared::GbkToUtf8(line) << "\n";
}

// Only prints; the post itself has been made by the time this is called, and `posted` tells how it
// went.
void PrintPost(platform::Hwnd to, std::int64_t lparam, const char* name, bool posted) {
  std::cout << "-> WM_BACKOFFICE wParam=0 lParam=" << lparam << " (" << name << ") to window " << to
            << (posted ? "" : ": dropped") << "\n";
}

}  // namespace

// Greets first, then starts the receiver thread, sends the request and blocks until the cycle has
// its notice or the wait runs out. A missing or unusable handle gives kBadCommandLine; a failed
// send, no answer, an unreadable reply or a different reply code gives 1.
int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  std::cout << std::unitbuf;  // keeps its lines in step with the back office's log on a shared terminal
  // Zero stands for both a missing argument and one that does not parse, so a single check below
  // covers the two.
  const platform::Hwnd back_office = argc > 1 ? platform::ParseHandle(argv[1]).value_or(0) : 0;
  if (back_office == 0) {
    std::cerr << shared::HelpText(kUsage);
    return shared::kBadCommandLine;
  }
  const std::string code = argc > 2 ? argv[2] : "ZDCX";
  std::vector<std::string> lines{shared::RequestHeader(code, kDeviceName)};
  if (argc > 3) {
    // Each further argument becomes one request line. They are converted to GBK here, and
    // PrintLines converts back for the terminal. "demo-device 1234 ZDCX 0101" gives the header
    // line and then "0101".
    for (int i = 3; i < argc; ++i) lines.push_back(shared::BlankControlBytes(shared::Utf8ToGbk(argv[i])));
  } else {
    lines.push_back("0101");  // a table of the demo restaurant
  }

  // The window has to exist before the greeting, which carries its handle as the address for the
  // back office's messages.
  const auto window = platform::MessageWindow::Create();
  const std::filesystem::path exchange = shared::ExchangeFolder(platform::ProgramFolder());
  std::error_code ec;
  std::filesystem::create_directories(exchange, ec);
  std::cout << "demo-device: window " << window->handle() << ", back office " << back_office << "\n";

  PrintPost(back_office, window->handle(), "BO_HELLO", shared::PostHello(back_office, window->handle()));

  shared::ExchangeRules rules = shared::ProgramRules(shared::ExchangeProgram::kRadioManager, kSlot);
  // Replaces the limit that came with the program's rules; the same constant is printed when no
  // answer arrives, so the two stay in step.
  rules.wait_limit = kReplyWait;
  rules.late_notice = shared::LateNotice::kIgnored;
  shared::ExchangeCycle cycle(exchange, rules);
  shared::BlockingExchange waiter(cycle);
  cycle.SetBackOffice(back_office);
  // The message-receive thread: every WM_BACKOFFICE goes to the cycle, which tells its own notice.
  std::atomic<bool> done{false};
  // The lambda uses window, cycle and done by reference, so the thread must be joined before main
  // leaves their scope. The 50 ms limit on Receive lets the loop look at `done` regularly even
  // when no message comes.
  std::thread receiver([&] {
    while (!done) {
      const auto message = window->Receive(std::chrono::milliseconds(50));
      if (!message) continue;
      std::cout << "<- message " << message->message << " wParam=" << message->wparam
                << " lParam=" << message->lparam << "\n";
      if (message->message == shared::WM_BACKOFFICE) cycle.OnBackOfficeMessage(message->lparam);
    }
  });
  // Every return after the thread has started goes through here: destroying a std::thread that is
  // still joinable ends the process with std::terminate. A new early exit must do the same.
  const auto finish = [&](int code) {
    done = true;
    receiver.join();
    return code;
  };

  if (const auto failed = cycle.Send(lines)) {
    std::cerr << "demo-device: " << shared::ExchangeFailureText(cycle, *failed) << "\n";
    return finish(1);
  }
  PrintLines("wrote T1.TXT", lines);
  // The cycle has already made this post inside Send, so nothing is posted here; the line is
  // reached only when Send reported no failure.
  PrintPost(back_office, kSlot, "BO_SLOT 1", true);
  // Blocks the main thread while the receiver thread passes messages to the cycle, which is why
  // the receiver must be running by now.
  const shared::ExchangeResult reply = waiter.Wait();
  // Two stages are told apart: first whether the notice came at all, then whether R1.TXT could be
  // read after it.
  if (!reply.notified) {
    std::cout << "no answer within " << kReplyWait.count() << " s\n";
    return finish(1);
  }
  std::cout << "answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(reply.waited).count() << " ms\n";
  if (!reply.answered()) {
    std::cout << "R1.TXT missing or unreadable\n";
    return finish(1);
  }
  const std::vector<std::string> reply_lines = reply.Lines();
  PrintLines("read R1.TXT", reply_lines);
  // Compares code with code, since the request's first line also carries the device name. With the
  // default request, a reply whose code is ZDCX gives exit code 0.
  const bool matches = shared::ReplyCode(reply_lines) == shared::LineCode(lines.front());
  std::cout << (matches ? "reply code matches the request\n" : "reply code does not match the request\n");
  return finish(matches ? 0 : 1);
}
