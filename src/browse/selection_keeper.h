#pragma once
// Keeps what a person sees of a file pane across a new listing of the same
// folder: the selected rows and the current row (by their names) and the
// scrolling. Made before the listing; puts them back when it goes.
#include <QString>
#include <QStringList>

class CCtrlListView;

class CSelectionKeeper {
 public:
  explicit CSelectionKeeper(CCtrlListView& pane);
  ~CSelectionKeeper();

  CSelectionKeeper(const CSelectionKeeper&) = delete;
  CSelectionKeeper& operator=(const CSelectionKeeper&) = delete;

 private:
  CCtrlListView& m_pane;
  QStringList m_selected;
  QString m_strCurrent;
  int m_nScroll;
};
