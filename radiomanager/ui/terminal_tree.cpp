/*
 * Fills the station list and the terminal tree, and keeps the root's tick in step with its
 * children. Callers depend on order: list entry i is stations[i], and child i of the root is
 * shown[i].
 */
#include "radiomanager/ui/terminal_tree.h"

#include "shared/qt_text.h"

namespace radiomanager {

std::uint8_t FillStationList(QComboBox* list, const std::vector<StationInfo>& stations) {
  list->clear();
  for (const StationInfo& s : stations) list->addItem(shared::FromGbk(s.port));
  return stations.empty() ? 0 : static_cast<std::uint8_t>(stations.front().id);
}

std::vector<TerminalEntry> TerminalsAt(const std::function<std::vector<TerminalEntry>()>& terminals,
                                       std::uint8_t station) {
  // An unset terminals function gives an empty result, as does a station without terminals.
  std::vector<TerminalEntry> shown;
  if (terminals) {
    for (const TerminalEntry& e : terminals()) {
      if (e.station == station) shown.push_back(e);
    }
  }
  return shown;
}

void FillTerminalTree(QTreeWidget* tree, const std::vector<TerminalEntry>& shown) {
  tree->clear();
  auto* root = new QTreeWidgetItem(tree, {QString::fromUtf8("设备列表")});
  root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
  root->setCheckState(0, Qt::Unchecked);
  for (const TerminalEntry& e : shown) {
    auto* item = new QTreeWidgetItem(root, {shared::FromGbk(e.number)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  tree->expandAll();
}

// The setCheckState calls here raise itemChanged again, so the caller has to ignore that signal
// while this runs.
void FollowTreeTick(QTreeWidget* tree, QTreeWidgetItem* item) {
  QTreeWidgetItem* root = tree->topLevelItem(0);
  if (item == root) {
    for (int i = 0; i < root->childCount(); ++i) root->child(i)->setCheckState(0, root->checkState(0));
  } else if (root) {
    // Starts false for a root without children, which would otherwise count as fully ticked. With
    // two of three terminals ticked, the root ends up unticked.
    bool all = root->childCount() > 0;
    for (int i = 0; i < root->childCount(); ++i) all = all && root->child(i)->checkState(0) == Qt::Checked;
    root->setCheckState(0, all ? Qt::Checked : Qt::Unchecked);
  }
}

}  // namespace radiomanager
