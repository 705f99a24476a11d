#pragma once
// The rows behind a CDrawListCtrl: per row the texts of its columns, an image
// of the strip, and either a text colour (log panes) or a CListEntry (file
// panes) that the row owns.
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "browse/list_entry.h"

class CListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Row {
    QStringList texts;  // by column; missing columns are empty
    int image = -1;     // cell of the image strip, -1 for none
    QColor colour;      // the text colour of a log line
    std::unique_ptr<CListEntry> entry;
  };

  // `itemColour`: while it is true, rows are drawn in their own colour.
  CListModel(const bool& itemColour, QObject* parent = nullptr);
  ~CListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Rows of a file (or folder) can be dragged, so that the view starts a drag
  // when the pointer leaves a pressed row; the ".." row and log lines cannot.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void InsertColumn(int index, const QString& heading, Qt::Alignment alignment);
  void RemoveColumn(int index);
  // Inserts before `index` (clamped to the row count); returns the row's index.
  int InsertRow(int index, Row row);
  // Appends `rows`, first dropping the oldest rows so that at most `maxRows`
  // remain (of `rows` only the last maxRows are kept).
  void AppendRows(std::vector<Row> rows, int maxRows);
  void RemoveRows(int first, int count);
  void Clear();

  bool SetText(int row, int column, const QString& text);
  QString Text(int row, int column) const;
  // What a screen reader says for the cell: its text, or for a first cell
  // without text the name of the row's entry.
  QString AccessibleText(int row, int column) const;
  CListEntry* Entry(int row) const;
  QColor Colour(int row) const;
  int Image(int row) const;

  // Stable sort of the rows; `less` compares two rows' entries.
  void Sort(const std::function<bool(const Row&, const Row&)>& less);

 private:
  bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }

  const bool& m_bItemColor;
  struct Column {
    QString heading;
    Qt::Alignment alignment;
  };
  std::vector<Column> m_columns;
  std::deque<Row> m_rows;
};
