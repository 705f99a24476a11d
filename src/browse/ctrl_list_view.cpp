/*
 * Builds a pane from a caption strip, an optional bar and a CDrawListCtrl, and runs its log. On
 * the pane's own thread AppendLog first flushes queued lines and then appends at once. On any
 * other thread it queues the line under m_logMutex and posts FlushLogSoon only for the first line
 * since the last flush; that starts the single-shot timer whose timeout runs FlushLog. The free
 * functions at the end set up columns and CListEntry rows for the file panes.
 */
#include "browse/ctrl_list_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "browse/art.h"
#include "platform/thread.h"

namespace {

// How long lines from other threads gather before the pane shows them.
constexpr int kLogFlushMs = 100;

QFont CaptionFont() {
  // The sans-serif hint lets another sans face stand in where Arial is missing.
  QFont font(QStringLiteral("Arial"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace

CCtrlListView::CCtrlListView(QWidget* parent)
    : QWidget(parent),
      m_pLayout(new QVBoxLayout(this)),
      m_pCaptionStrip(new QLabel(this)),
      m_pList(new CDrawListCtrl(this)),
      m_pFlushTimer(new QTimer(this)) {
  // Single-shot: lines queued within the 100 ms after the first one are appended together.
  m_pFlushTimer->setSingleShot(true);
  m_pFlushTimer->setInterval(kLogFlushMs);
  connect(m_pFlushTimer, &QTimer::timeout, this, &CCtrlListView::FlushLog);
  m_pLayout->setContentsMargins(0, 0, 0, 0);
  m_pLayout->setSpacing(0);

  // The strip in the active caption colours, the text 2 pixels in from the
  // top left.
  m_pCaptionStrip->setFont(CaptionFont());
  m_pCaptionStrip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_pCaptionStrip->setContentsMargins(2, 2, 0, 0);
  m_pCaptionStrip->setAutoFillBackground(true);
  QPalette strip = m_pCaptionStrip->palette();
  // Taken from the Active group, so the strip keeps the caption colours while the window is
  // inactive.
  strip.setColor(QPalette::Window, palette().color(QPalette::Active, QPalette::Highlight));
  strip.setColor(QPalette::WindowText, palette().color(QPalette::Active, QPalette::HighlightedText));
  m_pCaptionStrip->setPalette(strip);
  // The font's height plus 4, room for the 2-pixel top inset and as much below.
  m_pCaptionStrip->setFixedHeight(CaptionHeight(true));

  m_pList->InsertColumn(0, QStringLiteral("Entry"), Qt::AlignLeft, 500);

  m_pLayout->addWidget(m_pCaptionStrip);
  m_pLayout->addWidget(m_pList, 1);
  // Applies "NoName" so the pane and its list carry accessible names from the start.
  SetCaption(m_strCaption);
}

CCtrlListView::~CCtrlListView() = default;

void CCtrlListView::SetCaption(const QString& caption) {
  m_strCaption = caption;
  m_pCaptionStrip->setText(caption);
  setAccessibleName(caption);
  m_pCaptionStrip->setAccessibleName(caption);
  m_pList->setAccessibleName(caption);
  m_pList->header()->setAccessibleName(caption + QStringLiteral(" columns"));
}

void CCtrlListView::SetCaptionBadge(const QPixmap& badge, const QString& name) {
  // The badge label and the row that pushes it to the right are made on the first call; later
  // calls only change its picture, and a null pixmap hides it.
  if (!m_pCaptionBadge) {
    m_pCaptionBadge = new QLabel(m_pCaptionStrip);
    auto* row = new QHBoxLayout(m_pCaptionStrip);
    row->setContentsMargins(0, 0, 4, 0);
    row->addStretch(1);
    row->addWidget(m_pCaptionBadge);
  }
  m_pCaptionBadge->setPixmap(badge);
  m_pCaptionBadge->setAccessibleName(name);
  m_pCaptionBadge->setToolTip(name);
  m_pCaptionBadge->setVisible(!badge.isNull());
}

void CCtrlListView::SetBar(QWidget* bar) {
  // Index 1 puts the new bar between the strip and the list; a null bar just removes the old one.
  delete m_pBar;
  m_pBar = bar;
  if (bar) m_pLayout->insertWidget(1, bar);
}

int CCtrlListView::CaptionHeight(bool margin) const {
  return QFontMetrics(m_pCaptionStrip->font()).height() + (margin ? 4 : 0);
}

void CCtrlListView::MakeLogPane(const QString& caption) {
  m_pList->SetItemColor(true);
  // One line of text under the same image on every row: the view need not
  // measure each row again whenever lines come and go.
  m_pList->setUniformRowHeights(true);
  SetCaption(caption);
}

void CCtrlListView::LogReply(const std::string& text) { AppendLog(text, kReplyColour); }

void CCtrlListView::LogCommand(const std::string& text) { AppendLog(text, kCommandColour); }

void CCtrlListView::LogStatus(const std::string& text) { AppendLog(text, kStatusColour); }

bool CCtrlListView::OnDrop(const QMimeData*, Qt::DropAction, const QPoint&) { return false; }

void CCtrlListView::AppendLog(const std::string& text, const QColor& colour) {
  // Formatted here so the id is that of the logging thread, not of the one that appends.
  CLogLine line{QString("[%1] %2").arg(CurrentThreadId()).arg(QString::fromStdString(text)), colour};
  if (QThread::currentThread() == thread()) {
    // Lines queued earlier by other threads go first.
    FlushLog();
    AppendLines({std::move(line)});
    return;
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_pendingLines.push_back(std::move(line));
    // The pane would drop the older ones at once anyway.
    if (m_pendingLines.size() > static_cast<std::size_t>(m_nMaxLines)) m_pendingLines.pop_front();
    // FlushLog clears the flag under the same lock, so a line queued after the swap posts again.
    post = !m_bFlushPosted;
    m_bFlushPosted = true;
  }
  // Queued, so FlushLogSoon runs on the pane's thread.
  if (post) QMetaObject::invokeMethod(this, &CCtrlListView::FlushLogSoon, Qt::QueuedConnection);
}

void CCtrlListView::FlushLogSoon() {
  // A running timer is not restarted, so no line waits much over 100 ms behind a steady stream.
  if (!m_pFlushTimer->isActive()) m_pFlushTimer->start();
}

void CCtrlListView::FlushLog() {
  std::deque<CLogLine> lines;
  {
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Only the swap is under the lock; the widgets are updated outside it, so logging threads
    // never wait on them.
    lines.swap(m_pendingLines);
    m_bFlushPosted = false;
  }
  // A direct call has taken the lines itself, so any pending timeout has nothing left to do.
  m_pFlushTimer->stop();
  if (!lines.empty()) AppendLines(std::move(lines));
}

void CCtrlListView::AppendLines(std::deque<CLogLine> lines) {
  std::vector<CListModel::Row> rows;
  rows.reserve(lines.size());
  for (CLogLine& line : lines) {
    CListModel::Row row;
    row.texts << std::move(line.text);
    row.image = kCellDot;
    row.colour = line.colour;
    rows.push_back(std::move(row));
  }
  m_pList->Model().AppendRows(std::move(rows), m_nMaxLines);
  // Scrolls to the last row so the newest line is in view.
  m_pList->EnsureVisible(m_pList->GetItemCount() - 1);
}

void ClearRows(CCtrlListView* pane) {
  if (pane) pane->GetListCtrl().DeleteAllItems();
}

void AddFileColumns(CCtrlListView& pane) {
  CDrawListCtrl& list = pane.GetListCtrl();
  // "Entry" goes first so the new columns start at 0.
  list.DeleteColumn(0);
  list.InsertColumn(0, QStringLiteral("Filename"), Qt::AlignLeft, 150);
  list.InsertColumn(1, QStringLiteral("Size"), Qt::AlignRight, 100);
  list.InsertColumn(2, QStringLiteral("Date"), Qt::AlignLeft, 125);
  // The name takes what the size and the date leave; those two are never cut.
  QHeaderView* header = list.header();
  // Undoes the list control's stretching of the last column, which would otherwise widen "Date".
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  // A drag begins by the list's beginDrag signal rather than by Qt's own drag.
  list.setDragEnabled(true);
}

void InsertParentRow(CCtrlListView& pane) {
  auto parent = std::make_unique<CListEntry>();
  // The name marks this row; SelectedEntries leaves it out by that name.
  parent->m_strName = kParentName;
  parent->m_bDirectory = true;
  pane.GetListCtrl().InsertItem(0, QString(), kCellUpArrow, std::move(parent));
}

std::vector<const CListEntry*> SelectedEntries(const CCtrlListView& pane) {
  const CDrawListCtrl& list = pane.GetListCtrl();
  QList<int> rows;
  for (const QModelIndex& index : list.selectionModel()->selectedRows()) rows << index.row();
  // Selected rows come in the order they were picked; rows picked as 5 then 2 end up as 2, 5.
  std::sort(rows.begin(), rows.end());
  std::vector<const CListEntry*> entries;
  for (int row : rows) {
    const CListEntry* entry = list.GetEntry(row);
    // Rows without an entry are skipped too.
    if (entry && entry->m_strName != kParentName) entries.push_back(entry);
  }
  return entries;
}
