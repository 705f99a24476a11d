/*
 * Holds the rows and column headings of a list view as a Qt table model and wraps every change in
 * the matching begin/end calls, so attached views stay in step. Each Row carries its texts, its
 * strip image, its colour and an entry it owns; columns carry a heading and an alignment. The
 * colour flag is read through a reference on every data() call, so switching it needs no model
 * signal, only a repaint. Sort reorders the rows and moves the persistent indexes with them, so
 * the selection and current row follow their rows.
 */
#include "browse/list_model.h"

#include <QBrush>
#include <algorithm>
#include <numeric>

#include "browse/art.h"

// Only a reference to the flag is kept, so the bool must outlive the model.
CListModel::CListModel(const bool& itemColour, QObject* parent)
    : QAbstractTableModel(parent), m_bItemColor(itemColour) {}

CListModel::~CListModel() = default;

int CListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CListModel::data(const QModelIndex& index, int role) const {
  // An index past the last row yields an empty value instead of reading out of range.
  if (!index.isValid() || !ValidRow(index.row())) return QVariant();
  const Row& row = m_rows[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return Text(index.row(), index.column());
    case Qt::AccessibleTextRole:
      return AccessibleText(index.row(), index.column());
    case Qt::DecorationRole:
      if (index.column() == 0 && row.image >= 0) return StripIcon(row.image);
      return QVariant();
    case Qt::ForegroundRole:
      // While the flag is off, the view's own text colour is used even for rows that carry a
      // colour.
      if (m_bItemColor && row.colour.isValid()) return QBrush(row.colour);
      return QVariant();
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(m_columns[index.column()].alignment | Qt::AlignVCenter);
    default:
      return QVariant();
  }
}

QVariant CListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return QVariant();
  if (role == Qt::DisplayRole) return m_columns[section].heading;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(m_columns[section].alignment | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags CListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  const CListEntry* entry = index.isValid() ? Entry(index.row()) : nullptr;
  // Log rows have no entry and the ".." row is excluded, so neither can start a drag.
  if (entry && entry->m_strName != kParentName) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

void CListModel::InsertColumn(int index, const QString& heading, Qt::Alignment alignment) {
  // An index out of range inserts at the front or appends at the end.
  index = std::clamp(index, 0, columnCount());
  beginInsertColumns(QModelIndex(), index, index);
  m_columns.insert(m_columns.begin() + index, Column{heading, alignment});
  // Existing rows keep their texts with their columns.
  for (Row& row : m_rows)
    if (index < row.texts.size()) row.texts.insert(index, QString());
  endInsertColumns();
}

void CListModel::RemoveColumn(int index) {
  if (index < 0 || index >= columnCount()) return;
  beginRemoveColumns(QModelIndex(), index, index);
  m_columns.erase(m_columns.begin() + index);
  for (Row& row : m_rows)
    if (index < row.texts.size()) row.texts.removeAt(index);
  endRemoveColumns();
}

int CListModel::InsertRow(int index, Row row) {
  index = std::clamp(index, 0, rowCount());
  beginInsertRows(QModelIndex(), index, index);
  m_rows.insert(m_rows.begin() + index, std::move(row));
  endInsertRows();
  return index;
}

void CListModel::AppendRows(std::vector<Row> rows, int maxRows) {
  // Example: maxRows 3, two rows present and five appended; the five are cut to their last three,
  // overflow is 2 + 3 - 3 = 2, so both old rows go and three remain.
  if (rows.size() > static_cast<std::size_t>(maxRows)) rows.erase(rows.begin(), rows.end() - maxRows);
  const int overflow = rowCount() + static_cast<int>(rows.size()) - maxRows;
  if (overflow > 0) RemoveRows(0, overflow);
  if (rows.empty()) return;
  beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(rows.size()) - 1);
  for (Row& row : rows) m_rows.push_back(std::move(row));
  endInsertRows();
}

void CListModel::RemoveRows(int first, int count) {
  // A negative first counts from 0, and count is cut at the end: removing 5 from row 8 of 10
  // removes rows 8 and 9.
  first = std::max(first, 0);
  count = std::min(count, rowCount() - first);
  if (count <= 0) return;
  beginRemoveRows(QModelIndex(), first, first + count - 1);
  m_rows.erase(m_rows.begin() + first, m_rows.begin() + first + count);
  endRemoveRows();
}

void CListModel::Clear() {
  // A reset rather than a row removal: views drop their selection, and persistent indexes become
  // invalid.
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

bool CListModel::SetText(int row, int column, const QString& text) {
  if (!ValidRow(row) || column < 0 || column >= columnCount()) return false;
  // A row's list may be shorter than the column count; it is padded with empty strings up to the
  // column first.
  QStringList& texts = m_rows[row].texts;
  while (texts.size() <= column) texts.append(QString());
  texts[column] = text;
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell);
  return true;
}

QString CListModel::Text(int row, int column) const {
  if (!ValidRow(row)) return QString();
  // value() gives an empty string for a column the row has no text for.
  return m_rows[row].texts.value(column);
}

// A row shown by its image alone (the ".." row) is read out by its entry's name.
QString CListModel::AccessibleText(int row, int column) const {
  const QString text = Text(row, column);
  const CListEntry* entry = Entry(row);
  if (!text.isEmpty() || column != 0 || !entry) return text;
  return QString::fromStdString(entry->m_strName);
}

CListEntry* CListModel::Entry(int row) const { return ValidRow(row) ? m_rows[row].entry.get() : nullptr; }

QColor CListModel::Colour(int row) const { return ValidRow(row) ? m_rows[row].colour : QColor(); }

int CListModel::Image(int row) const { return ValidRow(row) ? m_rows[row].image : -1; }

void CListModel::Sort(const std::function<bool(const Row&, const Row&)>& less) {
  // The layout signals bracket the whole reorder, so views repaint only once it is done.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> order(m_rows.size());
  std::iota(order.begin(), order.end(), 0);
  // Positions are sorted instead of rows, so the old place of each row is still known when the
  // indexes are moved.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(m_rows[a], m_rows[b]); });

  std::vector<int> newRowOf(order.size());
  // Maps old row to new: with order {2, 0, 1}, row 2 moves to 0, row 0 to 1 and row 1 to 2.
  for (std::size_t to = 0; to < order.size(); ++to) newRowOf[order[to]] = static_cast<int>(to);
  // Persistent indexes, such as the selection and current item, are moved before the rows, so each
  // keeps pointing at the same row.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  for (const QModelIndex& old : before) after << index(newRowOf[old.row()], old.column());
  changePersistentIndexList(before, after);

  std::deque<Row> sorted;
  // Rows are moved, not copied, as each owns its entry through a unique_ptr.
  for (int from : order) sorted.push_back(std::move(m_rows[from]));
  m_rows = std::move(sorted);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
