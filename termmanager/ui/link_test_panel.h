// The link test's part of the test page: the result grid (two header rows, one row per terminal of the
// test tree), the start/stop button, "计数清零", "保存记录" and the no-answer interval edit. The tree and the
// port box stay the main window's; it tells the panel which terminals are ticked.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "termmanager/core/link_test_report.h"
#include "termmanager/core/terminal_manager.h"

namespace termmanager {

class LinkTestPanel : public QWidget {
 public:
  LinkTestPanel(TerminalManager& manager, QWidget* parent = nullptr);

  std::function<std::vector<std::string>()> ticked;  // ticked terminals of the test tree, in tree order
  std::function<std::string()> port;                 // the test page's port box
  std::function<void(bool)> port_box_enabled;
  std::function<void(const std::string& title, const std::string& text)> notice;
  std::function<std::string()> today;  // "YYYY-MM-DD"

  // One row per terminal of the tree, counts "0" (the tree was built or its port changed).
  void FillGrid(const std::vector<std::string>& numbers);
  // The interval edit shows the setting (the first time the page is shown).
  void ShowSetting();
  // Window thread: one exchange's result counts in its terminal's row.
  void ShowResult(const std::string& number, int code);

  void StartTestClick();  // sbStartTestClick
  void ClearClick();      // Sb_clearClick
  // Sb_SaveClick: the report's path; throws like the report writer (the exception log takes it).
  std::filesystem::path SaveClick();
  // The interval edit lost the focus: false when it refused the text.
  bool IntervalExit();

  QTableWidget* sgCs;
  QPushButton* sbStartTest;
  QPushButton* Sb_clear;
  QPushButton* Sb_Save;
  QLineEdit* Edt_time;

 private:
  void ShowRow(int row);
  void SetRunning(bool running);

  TerminalManager& manager_;
  std::vector<TestReportRow> rows_;
};

}  // namespace termmanager
