// The system error of the last failed call as an exception, with what was being done.
#pragma once

#include <cerrno>
#include <system_error>

namespace platform {

inline std::system_error ErrnoError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

[[noreturn]] inline void ThrowErrno(const char* what) {
  throw ErrnoError(what);
}

}  // namespace platform
