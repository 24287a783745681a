// demo-device BACKOFFICE_HANDLE [CODE [FIELD...]]: greets the back office (BO_HELLO), writes one request
// into TXT/T1.TXT below its own folder, posts BO_SLOT 1, waits for the answer and prints the exchange.
// Exit code 0 when the reply's first word is the request's code.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/winmsg.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace {

constexpr int kSlot = 1;
constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr const char* kDeviceName = "DEMO01";

void PrintLines(const std::string& title, const std::vector<std::string>& lines) {
  std::cout << title << ":\n";
  for (const std::string& line : lines) std::cout << "    | " << shared::GbkToUtf8(line) << "\n";
}

void PrintPost(platform::Hwnd to, std::int64_t lparam, const char* name, bool posted) {
  std::cout << "-> WM_BACKOFFICE wParam=0 lParam=" << lparam << " (" << name << ") to window " << to
            << (posted ? "" : ": dropped") << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::cout << std::unitbuf;  // keeps its lines in step with the back office's log on a shared terminal
  const platform::Hwnd back_office = argc > 1 ? platform::ParseHandle(argv[1]) : 0;
  if (back_office == 0) {
    std::cerr << "usage: demo-device BACKOFFICE_HANDLE [CODE [FIELD...]]\n";
    return 2;
  }
  const std::string code = argc > 2 ? argv[2] : "ZDCX";
  std::vector<std::string> lines{shared::RequestHeader(code, kDeviceName)};
  if (argc > 3) {
    for (int i = 3; i < argc; ++i) lines.push_back(shared::BlankControlBytes(shared::Utf8ToGbk(argv[i])));
  } else {
    lines.push_back("0101");  // a table of the demo restaurant
  }

  const auto window = platform::MessageWindow::Create();
  const std::filesystem::path exchange = shared::ExchangeFolder(platform::ProgramFolder());
  std::error_code ec;
  std::filesystem::create_directories(exchange, ec);
  std::cout << "demo-device: window " << window->handle() << ", back office " << back_office << "\n";

  PrintPost(back_office, window->handle(), "BO_HELLO",
            platform::PostMessage(back_office, shared::WM_BACKOFFICE, 0, window->handle()));
  if (!shared::WriteRequest(exchange, kSlot, lines)) {
    std::cerr << "demo-device: cannot write " << shared::RequestFile(exchange, kSlot) << "\n";
    return 1;
  }
  PrintLines("wrote T1.TXT", lines);
  const auto start = std::chrono::steady_clock::now();
  PrintPost(back_office, kSlot, "BO_SLOT 1",
            platform::PostMessage(back_office, shared::WM_BACKOFFICE, 0, kSlot));

  const auto message = window->Receive(std::chrono::duration_cast<std::chrono::milliseconds>(kReplyWait));
  if (!message) {
    std::cout << "no answer within " << kReplyWait.count() << " s\n";
    return 1;
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::cout << "<- message " << message->message << " wParam=" << message->wparam
            << " lParam=" << message->lparam << " after " << waited << " ms\n";
  const auto reply = shared::ReadReply(exchange, kSlot);
  if (!reply) {
    std::cout << "R1.TXT missing or unreadable\n";
    return 1;
  }
  PrintLines("read R1.TXT", *reply);
  const bool matches = shared::ReplyCode(*reply) == shared::ReplyCode({lines.front()});
  std::cout << (matches ? "reply code matches the request\n" : "reply code does not match the request\n");
  return matches ? 0 : 1;
}
