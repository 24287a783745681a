#include "gateway/core/secret_text.h"

#include <stdexcept>

#include "platform/data_protection.h"

namespace gateway {

std::string ProtectSecret(const std::string& plain) {
  std::optional<std::string> stored = platform::Protect(plain);
  // Never fall back to storing the key in clear.
  if (!stored) throw std::runtime_error("machine key unavailable: " + platform::MachineKeyPath().string());
  return *stored;
}

std::string RevealSecret(const std::string& stored) {
  return platform::Unprotect(stored);
}

}  // namespace gateway
