#include "browse/draw_list_ctrl.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "browse/art.h"

// The standard delegate, with its option set-up opened to the list so that it
// can tell where a cell's text goes.
class CListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void InitOption(QStyleOptionViewItem* option, const QModelIndex& index) const { initStyleOption(option, index); }
};

CDrawListCtrl::CDrawListCtrl(QWidget* parent)
    : QTreeView(parent), m_model(m_bItemColor), m_delegate(new CListDelegate(this)) {
  setModel(&m_model);
  setItemDelegate(m_delegate);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setIconSize(QSize(kStripCellSize, kStripCellSize));
  setTextElideMode(Qt::ElideRight);
  header()->setStretchLastSection(true);  // the last column takes the rest of the width
}

CDrawListCtrl::~CDrawListCtrl() {
  // The model is a member: detach it before the view's base goes.
  setModel(nullptr);
}

int CDrawListCtrl::InsertColumn(int index, const QString& heading, Qt::Alignment format, int width) {
  index = std::clamp(index, 0, m_model.columnCount());
  m_model.InsertColumn(index, heading, format);
  setColumnWidth(index, width);
  ++m_nColumns;
  return index;
}

void CDrawListCtrl::DeleteColumn(int index) {
  if (index < 0 || index >= m_model.columnCount()) return;
  m_model.RemoveColumn(index);
  --m_nColumns;
}

int CDrawListCtrl::InsertItem(int row, const QString& text, int image, std::unique_ptr<CListEntry> entry) {
  CListModel::Row record;
  record.texts << text;
  record.image = image;
  record.entry = std::move(entry);
  return m_model.InsertRow(row, std::move(record));
}

int CDrawListCtrl::InsertColouredItem(int row, const QString& text, int image, const QColor& colour) {
  CListModel::Row record;
  record.texts << text;
  record.image = image;
  record.colour = colour;
  return m_model.InsertRow(row, std::move(record));
}

bool CDrawListCtrl::SetItemText(int row, int column, const QString& text) { return m_model.SetText(row, column, text); }

QString CDrawListCtrl::GetItemText(int row, int column) const { return m_model.Text(row, column); }

int CDrawListCtrl::GetItemCount() const { return m_model.rowCount(); }

CListEntry* CDrawListCtrl::GetEntry(int row) const { return m_model.Entry(row); }

QColor CDrawListCtrl::GetItemColour(int row) const { return m_model.Colour(row); }

int CDrawListCtrl::GetItemImage(int row) const { return m_model.Image(row); }

void CDrawListCtrl::DeleteItem(int row) { m_model.RemoveRows(row, 1); }

void CDrawListCtrl::DeleteAllItems() { m_model.Clear(); }

void CDrawListCtrl::EnsureVisible(int row) {
  if (row >= 0 && row < GetItemCount()) scrollTo(m_model.index(row, 0), QAbstractItemView::EnsureVisible);
}

void CDrawListCtrl::SortItems() {
  m_model.Sort([](const CListModel::Row& a, const CListModel::Row& b) {
    if (!a.entry || !b.entry) return a.entry && !b.entry;  // rows without an entry go last
    return CompareEntries(a.entry.get(), b.entry.get()) < 0;
  });
}

void CDrawListCtrl::SetItemColor(bool on) {
  m_bItemColor = on;
  viewport()->update();
}

QString CDrawListCtrl::CellToolTip(const QModelIndex& index) const {
  if (!index.isValid()) return QString();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  m_delegate->InitOption(&option, index);
  if (option.text.isEmpty()) return QString();
  // The style draws the text inside its text rectangle less a margin on each
  // side, eliding what does not fit; the viewport's edge may cut it too.
  const QRect textRect = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int room = textRect.intersected(viewport()->rect()).width() - 2 * margin;
  const int needed = QFontMetrics(option.font).horizontalAdvance(option.text);
  return needed > room ? option.text : QString();
}

bool CDrawListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString tip = CellToolTip(index);
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
  }
  return true;
}

void CDrawListCtrl::startDrag(Qt::DropActions) { emit beginDrag(); }

void CDrawListCtrl::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (!hasFocus() || GetItemCount() > 0) return;
  QPainter painter(viewport());
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
  option.backgroundColor = palette().color(QPalette::Base);
  // Some styles draw the frame only after a focus change by key; a click
  // into an empty pane must show it too, as there is nothing else to show.
  option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void CDrawListCtrl::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  viewport()->update();
}

void CDrawListCtrl::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}
