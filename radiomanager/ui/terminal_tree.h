// The station list and the tree of ticked terminals that the download page and the link-test page share:
// a root "设备列表" that ticks or clears every terminal of the chosen station, and follows them back.
#pragma once

#include <QComboBox>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "radiomanager/core/config_tables.h"

namespace radiomanager {

// The stations' ports into `list`; returns the first station's id (0 when there is none).
std::uint8_t FillStationList(QComboBox* list, const std::vector<StationInfo>& stations);
// The terminals of `station`, in table order.
std::vector<TerminalEntry> TerminalsAt(const std::function<std::vector<TerminalEntry>()>& terminals,
                                       std::uint8_t station);
// The root and one unticked item per terminal, expanded.
void FillTerminalTree(QTreeWidget* tree, const std::vector<TerminalEntry>& shown);
// After `item`'s tick changed: the root sets every terminal; a terminal ticks the root when all are.
void FollowTreeTick(QTreeWidget* tree, QTreeWidgetItem* item);

}  // namespace radiomanager
