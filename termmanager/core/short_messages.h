// Short messages from the back office to a terminal: DX.TXT line 1 becomes one ready frame, queued for
// every entry of the target terminal and handed over at its next turn in the poll.
//
//   message frame  00 A ~A 1C E3 L 01 01 sender(3) text ck FF
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "termmanager/core/port_table.h"

namespace termmanager {

class TReadThread;

inline constexpr std::uint8_t kShortMessageCommand = 28;
// L counts in one byte and stays within 200: N, I, the sender and at most 195 bytes of text.
inline constexpr std::size_t kMaxShortMessageText = 195;

// The text passes FixColumnBreaks (no character crosses a 20-byte column) and is then cut, never inside a
// character, to kMaxShortMessageText; 0x00 and 0xFF, which would end the frame, become blanks.
Bytes BuildShortMessageFrame(std::uint8_t target, std::string_view sender, std::string_view text);
// A DX.TXT line (sender in bytes 1-3, target 5-7, text from byte 9) for every entry of its target; false
// when no terminal has that number (the message is dropped).
bool QueueShortMessage(TReadThread& worker, std::string_view line);
// BO_SHORT_MESSAGE: queues line 1 of DX.TXT; the file is deleted in every case. False when nothing was
// queued.
bool TakeShortMessageFile(const std::filesystem::path& exchange_folder, TReadThread& worker);

}  // namespace termmanager
