// CBroadcastDL (page 140): the menu download to the terminals of one base station. The page checks the
// stations, asks the back office for fresh tables, packs the chosen ones and hands the run to the
// DownloadTransfer, whose messages come back here on the window's thread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/event.h"
#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/download_transfer.h"
#include "radiomanager/core/radio_device.h"
#include "shared/window_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace radiomanager {

struct DownloadPageContext {
  std::filesystem::path exchange_folder;
  RadioDevice* device = nullptr;
  DownloadTransfer* transfer = nullptr;
  std::vector<StationInfo> stations;
  std::function<std::vector<TerminalEntry>()> terminals;
  std::string model_name;  // VY.ini K37, UTF-8
  int segment_size = 3000;
  std::function<void()> post_download_data;  // BO_DOWNLOAD_DATA to the back office
  platform::Event* tables_ready = nullptr;   // set by the back office's BO_DOWNLOAD_DATA
  std::function<void()> model_changed;       // 0x522 to the main dialog
  std::chrono::milliseconds tables_wait{1000};
};

class CBroadcastDL : public QWidget {
 public:
  CBroadcastDL(DownloadPageContext context, QWidget* parent = nullptr);

  // What the transfer posts, for its Post callback: queued to this page's thread. The transfer ends before
  // the page.
  DownloadTransfer::Post Poster();
  void SetTransfer(DownloadTransfer* transfer) { context_.transfer = transfer; }
  void SetContext(DownloadPageContext context) { context_ = std::move(context); }

  // The page's start-up: station list, model list, result list, tree; only "开始下载" enabled.
  void Start();
  // A message of the run (0x409..0x411), on the window's thread.
  void OnRunMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam);

  std::uint8_t download_station() const { return station_; }

 private:
  QPushButton* Button(int id, const char* text);
  void FillTerminals();
  void TreeChanged(QTreeWidgetItem* item);
  void SetIdle();
  void Restore();
  void Message(const QString& text);
  void OnStart();
  void OnContinue();
  void OnStop();
  void OnClear();
  void AfterTablesReady();
  void StartRun(bool fresh);
  std::set<int> ChosenCodes() const;
  void SetCell(int row, int column, const QString& text);
  void EnableOnly(std::initializer_list<QWidget*> enabled);

  shared::WindowQueue queue_;  // Poster's messages
  DownloadPageContext context_;
  std::uint8_t station_ = 0;
  std::vector<TerminalEntry> shown_;   // the download station's terminals, in tree and list order
  std::vector<DownloadTable> tables_;  // the last run's tables, for "继续下载"
  DownloadPlan plan_;
  bool first_progress_ = false;
  bool tree_busy_ = false;

  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* continue_ = nullptr;
  QPushButton* clear_ = nullptr;
  std::vector<std::pair<int, QCheckBox*>> boxes_;  // check box id, box
  QCheckBox* all_ = nullptr;
  QComboBox* station_list_ = nullptr;
  QComboBox* model_list_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTableWidget* results_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer wait_timer_;
  std::chrono::steady_clock::time_point wait_until_;
};

}  // namespace radiomanager
