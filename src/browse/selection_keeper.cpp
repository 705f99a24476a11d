/*
 * Records a pane's selected row names, its current row name and its vertical scroll value when
 * constructed. When destroyed, it applies them again to whichever new rows carry the same names,
 * so rows that moved in the new listing are still found.
 */
#include "browse/selection_keeper.h"

#include <QItemSelectionModel>
#include <QScrollBar>

#include "browse/ctrl_list_view.h"

namespace {

QString NameOfRow(const CDrawListCtrl& list, int row) {
  const CListEntry* entry = list.GetEntry(row);
  return entry ? QString::fromStdString(entry->m_strName) : QString();
}

}  // namespace

CSelectionKeeper::CSelectionKeeper(CCtrlListView& pane)
    : m_pane(pane), m_nScroll(pane.GetListCtrl().verticalScrollBar()->value()) {
  const CDrawListCtrl& list = pane.GetListCtrl();
  for (const QModelIndex& index : list.selectionModel()->selectedRows()) m_selected << NameOfRow(list, index.row());
  m_strCurrent = NameOfRow(list, list.currentIndex().row());
}

CSelectionKeeper::~CSelectionKeeper() {
  CDrawListCtrl& list = m_pane.GetListCtrl();
  QItemSelectionModel* selection = list.selectionModel();
  for (int row = 0; row < list.GetItemCount(); ++row) {
    const QString name = NameOfRow(list, row);
    const QModelIndex index = list.model()->index(row, 0);
    // An empty recorded name, meaning there was no current row, leaves the new current row as the
    // list set it.
    if (!m_strCurrent.isEmpty() && name == m_strCurrent) selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (m_selected.contains(name)) selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Restored last, because making a row current can scroll the view to that row.
  list.verticalScrollBar()->setValue(m_nScroll);
}
