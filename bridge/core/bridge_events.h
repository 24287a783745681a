// What the bridge's core tells its window. The window reads the state it needs from Bridge's accessors;
// tests record the calls.
#pragma once

#include <string>

namespace bridge {

enum class Page { kMonitor, kDownload, kSettings };

enum class Button { kMonitor, kDownload, kSettings, kRefresh, kSettingsExit, kSave, kChannelSet };

enum class MessageKind { kPlain, kNotRegistered };

class BridgeEvents {
 public:
  virtual ~BridgeEvents() = default;
  virtual void MonitorLine(const std::string& utf8) = 0;
  virtual void MonitorCleared() = 0;
  // A message box; the window reports its closing through Bridge::MessageClosed.
  virtual void ShowMessage(const std::string& utf8, MessageKind kind) = 0;
  virtual void ShowPage(Page page) = 0;
  virtual void ButtonsChanged() = 0;
  // Slots, trees or settings tabs changed (after a load, a station answer, an edit).
  virtual void StationsChanged() = 0;
  // Download rows added or removed, or their progress changed.
  virtual void RowsChanged() = 0;
  // Download status line, countdown or block line changed.
  virtual void DownloadStatusChanged() = 0;

  // From the program, for the window itself.
  // BO_SHOW: the window comes back, as on a double click on the tray icon.
  virtual void ShowRequested() = 0;
  // BO_CLOSING: the close request, which ends the program once the back office allows it.
  virtual void CloseRequested() = 0;
  // WM_CLOSE from another process, SIGTERM, SIGINT: the orderly end, whatever the back office does.
  virtual void EndRequested() = 0;
};

}  // namespace bridge
