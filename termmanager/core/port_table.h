// The port table: one entry per base-station line, each with the ordering terminals it serves. The serial
// worker owns it while it runs; the window thread reads copies (MonitorRow) only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace termmanager {

// Frames and upload data are byte strings.
using Bytes = std::string;

// One ordering terminal.
struct TDcjXx {
  std::string Number;     // three characters from the terminal table; its value is the frame address
  std::string LoginCode;  // second field of the last accepted login, trimmed
  std::string Operator;   // operator name from the last login reply (GBK)
  char LoggedIn = '0';
  std::vector<Bytes> Screens;  // the current reply, at most 50 bytes a screen
  int NextScreen = 0;
  std::uint8_t Command = 0;  // command of the last request: the C of its reply screens
  int Status = 0;            // command or status of the last complete frame; 253: a message was announced
  int PendingMessages = 0;
  platform::Clock::TimePoint StateTime{};
  platform::Clock::TimePoint CacheTime{};
  Bytes CacheKey;
  std::string Header;  // request header of the last request written
  std::deque<Bytes> Messages;
  int RecordLength = 0;  // data length of the last part of the last complete upload

  std::uint8_t Address() const;  // 1..253; 0 when the number is not one
};

// One base-station port.
struct TMComDcj {
  std::unique_ptr<platform::SerialLine> Handle;  // nullptr: the port could not be opened
  int PortState = 0;                             // 0 polling, 1 a reply frame awaits its acknowledgement
  std::size_t TermIndex = 0;
  std::string PortName;
  std::vector<TDcjXx> Terminals;
  Bytes RxBuffer;
  Bytes UploadData;
  int PartCount = 0;
  int Retries = 0;
  Bytes LastFrame;
  bool LastWasScreen = false;  // the last frame sent was a reply screen
  platform::Clock::TimePoint Deadline{};

  // The exchange slot: the digit of COM1..COM8; 0 for any other port (it takes no part in the exchange).
  int Slot() const;
  bool Pollable() const { return Handle && !Terminals.empty(); }
  TDcjXx& Current() { return Terminals[TermIndex]; }
};

// What the monitor page shows of one terminal.
struct MonitorRow {
  std::string number;
  std::string operator_name;  // GBK
  bool logged_in = false;
};

}  // namespace termmanager
