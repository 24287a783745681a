#include "gateway/core/program/sibling_program.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/files.h"

namespace gateway {

namespace {

// A folder time this close to the time of the look may still be shared by a change made just after it (file
// systems with coarse time stamps): such a look is made again next time.
constexpr std::chrono::seconds kSettled(2);

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

SiblingProgram::SiblingProgram(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {
  Refresh();
}

void SiblingProgram::Refresh() {
  std::lock_guard lock(mutex_);
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0) {
    settled_ = false;
    present_ = false;
    return;
  }
  if (settled_ && SameTime(seen_, st.st_mtim)) return;
  present_ = platform::FindNoCase(folder_, name_).has_value();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  seen_ = st.st_mtim;
  settled_ = now.tv_sec - st.st_mtim.tv_sec > kSettled.count();
}

}  // namespace gateway
