// How the core reports to the window: the ui implements it by handing each call to the Qt main thread,
// tests implement it by recording. Called from the serial worker unless said otherwise; texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace termmanager {

class TerminalEvents {
 public:
  virtual ~TerminalEvents() = default;
  // One line of the raw frame log: the bytes in hexadecimal, a blank, the label.
  virtual void FrameLogged(const std::string& /*line*/) {}
  // Status panel 1: how late the last answer came.
  virtual void ResponseTime(const std::string& /*text*/) {}
  // A port that could not be opened or set up: one message box, not waited for.
  virtual void PortFailed(const std::string& /*message*/) {}
  // The terminals' login states changed: the monitor list is to be refreshed.
  virtual void MonitorChanged() {}
  // An error caught by the worker or the port code, for the exception log.
  virtual void Assertion(const std::string& /*message*/, const std::string& /*unit*/) {}
  // The row text of a terminal in the download grid; `failed` colours it.
  virtual void DownloadRow(const std::string& /*number*/, const std::string& /*text*/) {}
  // The download has ended: the button and the port box return to their idle state.
  virtual void DownloadFinished() {}
  // One link-test exchange with terminal `number` ended with `code` (5, 6, 9, 10 or 17): its grid row counts.
  virtual void TestResult(const std::string& /*number*/, int /*code*/) {}
  // A message box (title, text) shown without waiting.
  virtual void Notice(const std::string& /*title*/, const std::string& /*text*/) {}

  // What other programs ask of the window. Called on the window's thread, through the queue the window
  // connected (TerminalManager::ConnectWindow).
  // BO_LOGIN: the back office answered the operator login.
  virtual void LoginAnswered() {}
  // BO_SHOW (later builds): the window opens on the download page, without the login.
  virtual void ShowRequested() {}
  // WM_SYSCOMMAND: SC_RESTORE (a second start of the first build) or SC_MINIMIZE.
  virtual void SystemCommand(std::uint64_t /*command*/) {}
  // WM_CLOSE from another process, SIGTERM or SIGINT: the orderly end.
  virtual void CloseRequested() {}
};

}  // namespace termmanager
