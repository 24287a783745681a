/*
 * Tries the datagram echo on every call and turns to the raw one only when the datagram socket is
 * not permitted; a lost or unsendable datagram echo just gives false.
 */
#include "pingtester/core/icmp_pinger.h"

#include <Poco/Exception.h>

#include <cerrno>

namespace pingtester {

bool IcmpPinger::Ping(const std::string& ipv4_address) {
  switch (datagram_.Ping(ipv4_address, PocoPinger::kDataSize, PocoPinger::kTtl, kWait)) {
    case DatagramEcho::Result::kReply:
      return true;
    case DatagramEcho::Result::kNoReply:
    case DatagramEcho::Result::kFailed:
      return false;
    case DatagramEcho::Result::kNotPermitted:
      break;
  }
  try {
    return raw_.Ping(ipv4_address);
  } catch (const Poco::Exception& error) {
    // Poco reports the refused raw socket with the system's error number as its code.
    if (error.code() == EPERM || error.code() == EACCES) {
      // Only a refusal on both paths becomes NoIcmpPermission; datagram_.error() still holds the
      // reason from the call above.
      throw NoIcmpPermission("no datagram ICMP socket (" + datagram_.error() + ") and no raw one (" +
                             error.displayText() + ")");
    }
    throw;
  }
}

}  // namespace pingtester
