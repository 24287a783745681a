// The stand-in library's radio terminals: they answer the download handshakes (V/W, Z/[), the channel
// switch (0x90/0x91) and the link test ('\'/']'), ask for blocks again with Y when scripted, and check
// each table they receive by decoding it. Script lines:
//   terminal S T CHANNEL [silent|noecho|nostart|noend|noswitch]...   a terminal T homed at station S
//   ask T CODE NUMBER K       when block NUMBER of CODE first arrives, terminal T asks for block index K
//   mqdc S T KIND TEXT        terminal T sends an MQDC order: TEXT ("\r", "\n" as line ends) LZMA-packed
// Record lines: "table T CODE ok|bad" when a table is complete, "end T RESULT" for each end answer.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vysdk_stub {

struct TerminalIo {
  std::function<void(int station, int terminal, const std::vector<std::uint8_t>& bytes)> deliver;
  std::function<void(const std::string& line)> record;
};

// Handles a script verb of the terminals; false when the verb is not theirs. `*ok` reports its parse.
bool TerminalCommand(const std::string& verb, std::istringstream& in, const TerminalIo& io, bool* ok);
// A packet sent by `station` (now on `channel`) to `terminal` (255: every terminal).
void TerminalsHear(int station, int channel, int terminal, const std::uint8_t* bytes, int length,
                   const TerminalIo& io);
void ResetTerminals();

// Script text with "\r" and "\n" read as line ends; every other byte stands as it is.
std::string UnescapeLineEnds(const std::string& text);

}  // namespace vysdk_stub
