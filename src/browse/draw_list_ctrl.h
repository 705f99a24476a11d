#pragma once
// The report list of a CCtrlListView: columns with headings, rows with an
// image of the strip in the first column, rows in their own colour in the log
// panes, and a tool tip with the full text of a cell that is cut off.
#include <QColor>
#include <QTreeView>
#include <memory>

#include "browse/list_model.h"

class CListDelegate;

class CDrawListCtrl : public QTreeView {
  Q_OBJECT

 public:
  explicit CDrawListCtrl(QWidget* parent = nullptr);
  ~CDrawListCtrl() override;

  // Inserts a column before `index` with its heading, alignment and width in
  // pixels; counts it in m_nColumns. Returns the column's index.
  int InsertColumn(int index, const QString& heading, Qt::Alignment format = Qt::AlignLeft, int width = 100);
  void DeleteColumn(int index);

  // Rows. `image` is a cell of the image strip (-1: none). A file pane's row
  // owns its entry; a log row carries its colour. Each returns the new row's
  // index (`row` is clamped to the row count).
  int InsertItem(int row, const QString& text, int image, std::unique_ptr<CListEntry> entry = nullptr);
  int InsertColouredItem(int row, const QString& text, int image, const QColor& colour);
  bool SetItemText(int row, int column, const QString& text);
  QString GetItemText(int row, int column) const;
  int GetItemCount() const;
  CListEntry* GetEntry(int row) const;
  QColor GetItemColour(int row) const;
  int GetItemImage(int row) const;
  void DeleteItem(int row);
  // Deletes every row and the entries the rows own.
  void DeleteAllItems();
  // Scrolls until the row is fully visible.
  void EnsureVisible(int row);
  // Orders the rows by their entries with CompareEntries.
  void SortItems();

  // The text a tool tip over the cell shows: the cell's text when it does not
  // fit in the visible part of its cell, else empty.
  QString CellToolTip(const QModelIndex& index) const;

  CListModel& Model() { return m_model; }

  // Columns inserted through InsertColumn.
  int m_nColumns = 0;
  // Rows are drawn in their own colour (the log panes). Use SetItemColor to
  // change it on a shown list, so that it repaints.
  bool m_bItemColor = false;
  void SetItemColor(bool on);

 signals:
  // The user starts dragging the selected rows (only where dragging was
  // enabled with setDragEnabled); the pane decides what the drag carries.
  void beginDrag();

 protected:
  bool viewportEvent(QEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  // An empty list shows that it has the focus too: a focus frame inside it.
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CListModel m_model;
  CListDelegate* m_delegate;
};
