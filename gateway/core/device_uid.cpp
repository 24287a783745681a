/*
 * Derives the ids of handheld devices from a MAC address. The IPv4 overloads ask PeerMac first,
 * which goes through a replaceable lookup that reads the kernel's ARP table by default; the MAC
 * overloads only format bytes. An address the ARP table does not list gives an all-zero MAC, and
 * the ids are still built from it.
 */
#include "gateway/core/device_uid.h"

#include <Poco/MD5Engine.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gateway/core/text_helpers.h"

namespace gateway {

namespace {

// Fixed parts the handheld applications expect.
constexpr char kPadTag[] = "mrld";
constexpr char kPdaLetters[] = "PVRAD";

MacAddress ArpTableMac(const std::string& ipv4) {
  MacAddress mac{};
  std::ifstream arp("/proc/net/arp");
  std::string line;
  std::getline(arp, line);  // column titles
  while (std::getline(arp, line)) {
    std::istringstream fields(line);
    std::string address, type, flags, hw;
    fields >> address >> type >> flags >> hw;
    if (address != ipv4) continue;
    unsigned b[6];
    if (std::sscanf(hw.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
      for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
    }
    // The first row for the address decides; if its hardware field did not parse, mac stays all
    // zero.
    break;
  }
  return mac;
}

// Created on first use, so it does not depend on the initialisation order of statics in other
// files.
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

MacAddress PeerMac(const std::string& ipv4) {
  return MacLookup()(ipv4);
}

void SetMacLookupForTesting(std::function<MacAddress(const std::string&)> lookup) {
  MacLookup() = lookup ? std::move(lookup) : ArpTableMac;
}

// The last two MAC bytes, the tag, then the MD5 of all 12 digits plus the tag: 00:11:22:33:44:55
// gives an id starting "4455mrld".
std::string MakePadUid(const MacAddress& mac) {
  const std::string h = Hex(mac);
  Poco::MD5Engine md5;
  md5.update(h + kPadTag);
  return h.substr(8) + kPadTag + Poco::DigestEngine::digestToHex(md5.digest());
}

// Five letters and six MAC bytes interleaved. The length is passed explicitly because a zero MAC
// byte would end a C string.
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
  return Base64Encode(std::string_view(bytes, sizeof bytes));
}

std::string MakePadUid(const std::string& ipv4) {
  return MakePadUid(PeerMac(ipv4));
}
std::string MakePdaUid(const std::string& ipv4) {
  return MakePdaUid(PeerMac(ipv4));
}

}  // namespace gateway
