// Test-side control of the stand-in device library. The library is the one VY loads (same file, same
// process); this reaches its control exports through dlopen(RTLD_NOLOAD).
//
// Script lines (VyStubCommand, the VYSDK_STUB_SCRIPT file, datagrams on VYSDK_STUB_CONTROL):
//   station ID PORT CHANNEL VERSION   a base station; VERSION n answers "QF72_STD<n>", "-" stays silent
//   fail CALL COUNT                   the next COUNT calls of CALL fail (InitVYSDK, SendData, SendCMD,
//                                     SetChannel, SetBeaconIntervalTimes)
//   delay MS                          every SendData takes MS milliseconds
//   poweron S T                       terminal T at station S powers on ('P')
//   text S T KIND TEXT                a new request ('T'); "\r" and "\n" in TEXT are line ends
//   page S T KIND PAGE                a page request ('T' with byte 3 set)
//   order S T HEX                     an order record packed with the LZW coder ('T', kind 8)
//   raw S T HEX                       any packet
//   terminal, ask, mqdc               radio terminals that take part in downloads and link tests (see
//                                     src/stub_terminals.h); SendCMD 0x92 returns a station to its channel
// Record lines, one per call: "SendData T S HEX", "SendCMD S CMD HEX", "SetSMS T N", "StartBeacon", ...
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vysdk_stub {

struct SentPacket {
  int terminal = 0;
  int base = 0;
  std::vector<std::uint8_t> bytes;
  bool failed = false;  // the library reported the send as failed
};

class StubControl {
 public:
  // The stand-in at `library_path`, which must be loaded already (or is loaded now when `load`).
  explicit StubControl(const std::filesystem::path& library_path, bool load = false) {
    handle_ = ::dlopen(library_path.c_str(), RTLD_NOW | (load ? 0 : RTLD_NOLOAD));
    if (!handle_) throw std::runtime_error("stand-in library not loaded: " + library_path.string());
    reset_ = reinterpret_cast<void (*)()>(::dlsym(handle_, "VyStubReset"));
    command_ = reinterpret_cast<int (*)(const char*)>(::dlsym(handle_, "VyStubCommand"));
    count_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "VyStubRecordCount"));
    line_ = reinterpret_cast<int (*)(int, char*, int)>(::dlsym(handle_, "VyStubRecordLine"));
    if (!reset_ || !command_ || !count_ || !line_) throw std::runtime_error("not the stand-in library");
  }
  StubControl(const StubControl&) = delete;
  StubControl& operator=(const StubControl&) = delete;

  void Reset() { reset_(); }
  bool Command(const std::string& line) { return command_(line.c_str()) != 0; }
  std::vector<std::string> Records() const {
    std::vector<std::string> out;
    const int n = count_();
    for (int i = 0; i < n; ++i) {
      std::string text(4096, '\0');
      const int length = line_(i, text.data(), static_cast<int>(text.size()));
      text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
      out.push_back(std::move(text));
    }
    return out;
  }
  std::vector<SentPacket> Sent() const { return ParseSent(Records()); }

  static std::vector<SentPacket> ParseSent(const std::vector<std::string>& records) {
    std::vector<SentPacket> out;
    for (const std::string& line : records) {
      if (line.rfind("SendData ", 0) != 0) continue;
      SentPacket p;
      int used = 0;
      if (std::sscanf(line.c_str(), "SendData %d %d %n", &p.terminal, &p.base, &used) < 2) continue;
      std::string hex = line.substr(static_cast<std::size_t>(used));
      if (const auto blank = hex.find(' '); blank != std::string::npos) {
        p.failed = hex.substr(blank + 1) == "failed";
        hex.resize(blank);
      }
      p.bytes = FromHex(hex);
      out.push_back(std::move(p));
    }
    return out;
  }
  static std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  static std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

 private:
  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  int (*command_)(const char*) = nullptr;
  int (*count_)() = nullptr;
  int (*line_)(int, char*, int) = nullptr;
};

}  // namespace vysdk_stub
