/*
 * Turns a peer's IPv4 address into a device identifier in two steps: a replaceable lookup function
 * finds the MAC address, by default in a cached copy of the kernel's ARP table, and a formatter
 * builds the tablet or PDA text from it. A failed lookup is no error: the all-zero MAC goes on
 * through the formatter and still yields text of the usual length.
 */
#include "gateway/core/program/device_uid.h"

#include <Poco/MD5Engine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"

namespace gateway {

namespace {

// Fixed parts the handheld applications expect.
constexpr char kPadTag[] = "mrld";
constexpr char kPdaLetters[] = "PVRAD";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" as the kernel writes it; anything else is no address (all zero).
MacAddress ParseMac(std::string_view hw) {
  MacAddress mac{};
  if (hw.size() != 17) return {};
  // Byte i starts at offset 3 * i: for i = 1 the digits are at 3 and 4 and the colon at 5, and
  // "1f" gives 1 * 16 + 15 = 31. The last byte has no colon after it, and index 17 would be past
  // the end.
  for (std::size_t i = 0; i < 6; ++i) {
    const int high = HexDigit(hw[3 * i]), low = HexDigit(hw[3 * i + 1]);
    if (high < 0 || low < 0 || (i < 5 && hw[3 * i + 2] != ':')) return {};
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

// Field `n` (0-based) of a line of blank-separated fields.
std::string_view Field(std::string_view line, int n) {
  std::size_t at = 0;
  for (int i = 0;; ++i) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    // The last field has no blank after it, so npos is cut down to the line's length. Runs of
    // blanks count as one separator.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (i == n) return line.substr(at, end - at);
    at = end;
  }
}

// The kernel's ARP table, read again at most every kArpRefresh (a check per request must not open and
// parse it each time), and at once when an address is missing from the copy and it is older than kArpRetry.
class ArpTable {
 public:
  MacAddress Lookup(const std::string& ipv4) {
    // Held during the file read too, so callers arriving meanwhile wait and then use the fresh
    // copy.
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto it = macs_.find(ipv4);
    const auto age = now - read_;
    // With a copy 400 ms old, a listed address is answered from it and a missing one causes a
    // read; with a copy 5 ms old, a missing address gets zero at once. An entry listed with a zero
    // MAC counts as found and waits for the full refresh.
    if (age >= kArpRefresh || (it == macs_.end() && age >= kArpRetry)) {
      Read();
      read_ = now;
      it = macs_.find(ipv4);
    }
    return it == macs_.end() ? MacAddress{} : it->second;
  }

 private:
  static constexpr auto kArpRefresh = std::chrono::seconds(1);
  static constexpr auto kArpRetry = std::chrono::milliseconds(10);

  void Read() {
    // The map is replaced whole, so entries the kernel has dropped disappear; an unreadable file
    // leaves it empty until the next read.
    macs_ = ParseArpTable(platform::ReadWholeFile("/proc/net/arp", 1u << 20).value_or(std::string()));
  }

  std::mutex mutex_;
  std::chrono::steady_clock::time_point read_{};
  std::unordered_map<std::string, MacAddress> macs_;
};

MacAddress ArpTableMac(const std::string& ipv4) {
  static ArpTable table;
  return table.Lookup(ipv4);
}

std::function<MacAddress(const std::string&)>& MacLookup() {
  static std::function<MacAddress(const std::string&)> lookup = ArpTableMac;
  return lookup;
}

std::string Hex(const MacAddress& mac) {
  char text[13];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

}  // namespace

std::unordered_map<std::string, MacAddress> ParseArpTable(std::string_view table) {
  std::unordered_map<std::string, MacAddress> macs;
  bool titles = true;
  for (const std::string& line : platform::SplitLines(table)) {
    if (std::exchange(titles, false)) continue;
    const std::string_view address = Field(line, 0);
    // emplace keeps the first entry when an address is listed twice, for instance on two devices.
    if (!address.empty()) macs.emplace(std::string(address), ParseMac(Field(line, 3)));
  }
  return macs;
}

MacAddress PeerMac(const std::string& ipv4) {
  return MacLookup()(ipv4);
}

void SetMacLookupForTesting(std::function<MacAddress(const std::string&)> lookup) {
  // An empty function puts the ARP table lookup back.
  MacLookup() = lookup ? std::move(lookup) : ArpTableMac;
}

std::string MakePadUid(const MacAddress& mac) {
  const std::string h = Hex(mac);
  Poco::MD5Engine md5;
  md5.update(h + kPadTag);
  // For 00:1a:2b:3c:4d:5e, h is "001a2b3c4d5e" and substr(8) is "4d5e"; 4 digits, 4 tag letters
  // and 32 MD5 digits make the 40 characters.
  return h.substr(8) + kPadTag + Poco::DigestEngine::digestToHex(md5.digest());
}

std::string MakePdaUid(const MacAddress& mac) {
  const char* l = kPdaLetters;
  const char bytes[] = {l[0],
                        l[1],
                        static_cast<char>(mac[0]),
                        static_cast<char>(mac[1]),
                        l[2],
                        static_cast<char>(mac[2]),
                        l[3],
                        static_cast<char>(mac[3]),
                        l[4],
                        static_cast<char>(mac[4]),
                        static_cast<char>(mac[5])};
  // The length is passed explicitly because a MAC byte may be zero and would end a C string early.
  // The 11 bytes fill four Base64 groups, hence 16 characters with one "=" of padding.
  return Base64Encode(std::string_view(bytes, sizeof bytes));
}

std::string MakePadUid(const std::string& ipv4) {
  return MakePadUid(PeerMac(ipv4));
}
std::string MakePdaUid(const std::string& ipv4) {
  return MakePdaUid(PeerMac(ipv4));
}

}  // namespace gateway
