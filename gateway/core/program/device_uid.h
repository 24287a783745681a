// Device identifiers made from a peer's MAC address, handed to handhelds by the check command.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gateway {

using MacAddress = std::array<std::uint8_t, 6>;

// The peer's MAC address from the kernel's ARP table; all zero when the address has no entry.
MacAddress PeerMac(const std::string& ipv4);
// ARP table text in the kernel's form (/proc/net/arp: a title line, then per line the IP address, HW type,
// flags, HW address, mask and device, blank-separated): address -> MAC address. An entry whose HW address
// is not six two-digit hex bytes joined by colons (an incomplete one among them) maps to all zero.
std::unordered_map<std::string, MacAddress> ParseArpTable(std::string_view table);
// Where PeerMac looks; tests replace it.
void SetMacLookupForTesting(std::function<MacAddress(const std::string&)> lookup);

// Tablets: last 4 hex digits of the MAC, the tag, MD5 of (12 hex digits + tag); lower case, 40 characters.
std::string MakePadUid(const MacAddress& mac);
std::string MakePadUid(const std::string& ipv4);
// PDAs: Base64 of the five tag letters interleaved with the MAC bytes; 16 characters.
std::string MakePdaUid(const MacAddress& mac);
std::string MakePdaUid(const std::string& ipv4);

}  // namespace gateway
