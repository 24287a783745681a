/*
 * Turns a short-message line from the back office into a frame for one terminal and hands it to
 * the serial worker. TakeShortMessageFile reads the exchange file, QueueShortMessage parses the
 * line and checks its target, and BuildShortMessageFrame makes the bytes that go into the worker's
 * queue.
 */
#include "termmanager/core/short_messages.h"

#include <system_error>

#include "shared/back_office.h"
#include "shared/gbk.h"
#include "termmanager/core/complement_frame_link.h"
#include "termmanager/core/read_thread.h"
#include "termmanager/core/reply_screens.h"

namespace termmanager {
namespace fs = std::filesystem;

Bytes BuildShortMessageFrame(std::uint8_t target, std::string_view sender, std::string_view text) {
  std::string body(shared::GbkPrefix(FixColumnBreaks(text), kMaxShortMessageText));
  for (char& c : body)
    if (c == '\0' || c == '\xFF') c = ' ';
  std::string from = shared::GbkPadRight(shared::TrimBytes(sender), 3);
  for (char& c : from)
    if (c == '\0' || c == '\xFF') c = ' ';
  // For target 5 the address pair is 5 and 250; the command pair is 28 and 227. The length and
  // check bytes of the frame layout are not set here.
  Bytes head = {'\0',
                static_cast<char>(target),
                static_cast<char>(255 - target),
                static_cast<char>(kShortMessageCommand),
                static_cast<char>(255 - kShortMessageCommand),
                '\x01',
                '\x01'};
  return SealFrame(head + from + body);
}

bool QueueShortMessage(TReadThread& worker, std::string_view line) {
  const auto message = shared::ParseShortMessage(line);
  // A target that is no number names terminal 0, which no entry has.
  if (!message || message->target < 1 || message->target > 253) return false;
  return worker.QueueMessage(
      message->target,
      BuildShortMessageFrame(static_cast<std::uint8_t>(message->target), message->sender, message->text));
}

bool TakeShortMessageFile(const fs::path& exchange_folder, TReadThread& worker) {
  const fs::path file = shared::ShortMessageFile(exchange_folder);
  const auto lines = shared::ReadExchangeLines(file);
  // The front line is touched only once the list is known to have one.
  const bool queued = lines && !lines->empty() && QueueShortMessage(worker, lines->front());
  std::error_code ec;
  fs::remove(file, ec);
  return queued;
}

}  // namespace termmanager
