// w_wendaro: the report service's main window. It shows the log list and the account number, runs the
// report cycle from its timer and its buttons, and lives in the tray once the account is set. The work
// itself is ReportCycle's, whose requests run on a worker thread: the window only shows their rows.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "shared/desktop/window_parking.h"
#include "shared/window_queue.h"
#include "wanreport/core/directory_client.h"
#include "wanreport/core/report_cycle.h"
#include "wanreport/ui/nvo_addicontray.h"

class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace wanreport {

class w_wendaro : public QWidget, public ReportLogSink {
 public:
  // The log list keeps this many rows, dropping the oldest.
  static constexpr int kMaxLogRows = 10000;
  // Makes the directory client for a service address.
  using ClientFactory = std::function<std::unique_ptr<DirectoryClient>(const std::string& service_address)>;

  struct Options {
    std::filesystem::path program_folder;
    std::filesystem::path executable;
    platform::Clock* clock = &platform::RealClock();
    ClientFactory make_client;             // default: n_http over libcurl
    std::function<bool()> tray_available;  // default: whether the session has a tray host
    std::function<void()> on_closed;       // the program ends here
  };

  explicit w_wendaro(Options options);
  ~w_wendaro() override;

  // The open event: the client, the settings (which start the timer), then into the tray when the
  // account and the password are both set, else on screen.
  void Open();
  void wf_loadsettings();
  void wf_addlog(const std::string& msg, int itype) override;
  void ue_trayicon(int lparam);
  void ue_restore();
  void ue_exit();
  // The timer's poll: runs a cycle when one is due.
  void OnTimerTick();
  // The tray menu, built afresh for each right click; "退出" follows cb_exit.
  std::unique_ptr<QMenu> BuildTrayMenu();

  ReportCycle& cycle() { return *cycle_; }
  nvo_addicontray& tray() { return inv_tray; }

  QPushButton* cb_2 = nullptr;     // clears the log list
  QPushButton* cb_3 = nullptr;     // a report cycle now
  QPushButton* cb_exit = nullptr;  // ends the program
  QPushButton* cb_1 = nullptr;     // settings
  QTreeWidget* dw_1 = nullptr;     // the log list
  QLabel* st_4 = nullptr;          // the account number
  QLabel* st_1 = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class ClientHolder;
  void OpenSettings();

  Options options_;
  std::unique_ptr<ClientHolder> inv_http;
  nvo_addicontray inv_tray;
  // The worker's rows reach the window through this queue; it outlives the cycle that posts to it.
  shared::WindowQueue queue_;
  shared::desktop::WindowParking* parking_ = nullptr;
  std::unique_ptr<ReportCycle> cycle_;
  QTimer* timer_ = nullptr;
};

}  // namespace wanreport
