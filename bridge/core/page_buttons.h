// Which of the window's toolbar and settings-page buttons are enabled: the pages, the settings actions and
// the download lock them while their work must not be left.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "bridge/core/bridge_events.h"

namespace bridge {

class PageButtons {
 public:
  explicit PageButtons(BridgeEvents& events) : events_(events) {}
  PageButtons(const PageButtons&) = delete;
  PageButtons& operator=(const PageButtons&) = delete;

  void Set(std::initializer_list<Button> which, bool enabled) {
    for (Button b : which) enabled_[static_cast<std::size_t>(b)] = enabled;
    events_.ButtonsChanged();
  }
  bool Enabled(Button button) const { return enabled_[static_cast<std::size_t>(button)]; }

 private:
  BridgeEvents& events_;
  // By Button: "刷新" starts disabled.
  std::array<bool, 7> enabled_{true, true, true, false, true, true, true};
};

}  // namespace bridge
