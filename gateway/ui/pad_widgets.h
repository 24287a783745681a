// Small helpers of the pad tools' forms: captions, centring and the read-only grids they all use.
#pragma once

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

namespace gateway::pad {

inline QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

inline void CenterOnScreen(QWidget* widget) {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    widget->move(screen->availableGeometry().center() - widget->rect().center());
}

// A grid with one header row; cells are read-only unless a page makes them editable.
inline QTableWidget* MakeGrid(QWidget* parent, const char* name, const QStringList& headers) {
  auto* grid = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  grid->setObjectName(QString::fromLatin1(name));
  grid->setHorizontalHeaderLabels(headers);
  grid->verticalHeader()->hide();
  // Some columns are meant to be 1 to 3 pixels wide (hidden ids, spacers).
  grid->horizontalHeader()->setMinimumSectionSize(1);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return grid;
}

// A read-only cell.
inline QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace gateway::pad
