// CTestDlg (page 135): the radio link test. The operator ticks terminals of one station and starts; the
// LinkTest thread reports each row and the end through messages handled here on the window's thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "radiomanager/core/config_tables.h"
#include "radiomanager/core/link_test.h"
#include "shared/window_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace radiomanager {

struct TestPageContext {
  LinkTest* test = nullptr;
  std::vector<StationInfo> stations;
  std::function<std::vector<TerminalEntry>()> terminals;
};

class CTestDlg : public QWidget {
 public:
  explicit CTestDlg(QWidget* parent = nullptr);

  // The link test's Post callback: queued to this page's thread. The test ends before the page.
  LinkTest::Post Poster();
  void Start(TestPageContext context);
  void OnTestMessage(std::uint32_t message, std::int64_t wparam, std::int64_t lparam);

 private:
  void FillTerminals();
  void TreeChanged(QTreeWidgetItem* item);
  void UpdateCount();
  void OnStart();
  void EndTest();
  void DrawRow(std::size_t record, int row);
  void SetControls(bool testing);

  shared::WindowQueue queue_;  // Poster's messages
  TestPageContext context_;
  std::uint8_t station_ = 0;
  std::vector<TerminalEntry> shown_;
  bool tree_busy_ = false;

  QComboBox* station_list_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QCheckBox* all_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLineEdit* total_ = nullptr;
  QLineEdit* losses_ = nullptr;
  QTableWidget* results_ = nullptr;
};

}  // namespace radiomanager
