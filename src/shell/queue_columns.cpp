/*
 * Turns a row's progress figures and item facts into the texts of the queue tree's Size, Progress,
 * Speed, Time left and Status columns, and sets up the tree's header. Show writes a row from a
 * Figures and stores the percentage under a private role, which CProgressDelegate reads back to
 * draw a bar with the column's text centred on it. CQueueColumns installs the titles, the first
 * widths and the delegate, then restores the header layout saved in the profile. Resizing a
 * section saves the layout after a short delay; toggling a column in the header menu saves it at
 * once.
 */
#include "shell/queue_columns.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include "platform/profile.h"

namespace queue_columns {

namespace {

// The profile section and key under which the header's saveState is kept as base64 text.
constexpr char kWindowSection[] = "Window";
constexpr char kStateKey[] = "QueueColumns";
// The percentage the bar draws, kept beside its text.
constexpr int kPercentRole = Qt::UserRole + 20;
// Resizes that arrive within this many milliseconds of the first one are written by a single Save.
constexpr int kSaveDelayMs = 500;

// Both arrays are indexed by Column, so their order must match the enum, and kCount sizes them.
const char* const kTitles[kCount] = {"Name", "Size", "Progress", "Speed", "Time left", "Status"};
const int kFirstWidths[kCount] = {220, 70, 110, 80, 75, 200};

// Divides by 1024 until the value is below 1024 or the unit is TB: 1536 gives "1.5 KB", while 1023
// stays "1023 B". Plain bytes are printed as whole numbers and larger units with one decimal.
QString Scaled(std::int64_t value, const char* suffix) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double scaled = static_cast<double>(value);
  int unit = 0;
  while (scaled >= 1024.0 && unit < 4) {
    scaled /= 1024.0;
    ++unit;
  }
  const QString number = unit == 0 ? QString::number(value) : QString::number(scaled, 'f', 1);
  return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]) + QLatin1String(suffix);
}

}  // namespace

// Summing the rows of a folder or site gives its figures; bytes and speed add up whether or not
// the sizes are known.
Figures& Figures::operator+=(const Figures& other) {
  // A sum knows its size only when every part does.
  size = size < 0 || other.size < 0 ? -1 : size + other.size;
  bytes += other.bytes;
  speed += other.speed;
  return *this;
}

// A size of -1 (not known) gives an empty cell, while 0 gives "0 B".
QString SizeText(std::int64_t bytes) { return bytes < 0 ? QString() : Scaled(bytes, ""); }

QString SpeedText(std::int64_t bytesPerSecond) {
  return bytesPerSecond <= 0 ? QString() : Scaled(bytesPerSecond, "/s");
}

QString TimeLeftText(const Figures& figures) {
  // There is no estimate without a known size and a positive speed, or once more bytes than the
  // size have arrived.
  if (figures.size < 0 || figures.speed <= 0 || figures.bytes > figures.size) return QString();
  // Rounds up: with 1000 bytes left at 300 B/s, (1000 + 299) / 300 gives 4 s, not 3.
  const std::int64_t seconds = (figures.size - figures.bytes + figures.speed - 1) / figures.speed;
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
  // Minutes are padded to two digits and the seconds are dropped: 3725 s gives "1 h 02 min".
  return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

int Percent(const Figures& figures) {
  if (figures.size < 0) return -1;
  // An empty file counts as done instead of dividing by zero; anything past the size is held at
  // 100.
  if (figures.size == 0) return 100;
  // Integer division floors, so 999 of 1000 bytes shows 99%, not 100%.
  return static_cast<int>(std::min<std::int64_t>(100, figures.bytes * 100 / figures.size));
}

// The tests run in order of precedence: a running transfer outranks a pending connection, which
// outranks a failure given up on. An item with no failed tries and no error is plainly queued.
QString ItemStatus(const ItemFacts& facts, std::int64_t now) {
  if (facts.transferring) return QStringLiteral("Transferring");
  if (facts.assigned) return QStringLiteral("Connecting");
  if (facts.failedForGood) return facts.lastError.isEmpty() ? QStringLiteral("Failed") : facts.lastError;
  if (facts.failedTries == 0 && facts.lastError.isEmpty()) return QStringLiteral("Queued");
  // Any other item is between tries; the last error, if there is one, is added in parentheses.
  const QString why = facts.lastError.isEmpty() ? QString() : QStringLiteral(" (") + facts.lastError + QLatin1Char(')');
  // With notBefore 112 and now 100 this reads "Waiting to retry in 12 s". Once that second has
  // passed, the countdown is dropped.
  if (facts.notBefore > now) return QStringLiteral("Waiting to retry in %1 s").arg(facts.notBefore - now) + why;
  return QStringLiteral("Waiting to retry") + why;
}

QString GroupStatus(int transferring, int connecting, int failed, int queued) {
  QStringList parts;
  if (transferring > 0) parts << QStringLiteral("%1 transferring").arg(transferring);
  if (connecting > 0) parts << QStringLiteral("%1 connecting").arg(connecting);
  if (failed > 0) parts << QStringLiteral("%1 failed").arg(failed);
  // "Queued" appears only when nothing is transferring, connecting or failed; when every count is
  // zero the result is empty.
  if (parts.isEmpty() && queued > 0) return QStringLiteral("Queued");
  return parts.join(QStringLiteral(", "));
}

void Show(QTreeWidgetItem* node, const Figures& figures, const QString& status) {
  const int percent = Percent(figures);
  // The name column is left untouched; texts[kName] only fills its slot so the array can be
  // indexed by Column.
  const QString texts[kCount] = {node->text(kName),      SizeText(figures.size), percent < 0 ? QString() : QStringLiteral("%1%").arg(percent),
                                 SpeedText(figures.speed), TimeLeftText(figures), status};
  // Only cells whose text differs are set, so refreshing an unchanged row writes nothing to the
  // item.
  for (int column = kSize; column < kCount; ++column)
    if (node->text(column) != texts[column]) node->setText(column, texts[column]);
  // The isValid test writes the role on a row's first Show even when the percent equals the 0 that
  // toInt returns for an unset value.
  if (node->data(kProgress, kPercentRole).toInt() != percent || !node->data(kProgress, kPercentRole).isValid())
    node->setData(kProgress, kPercentRole, percent);
}

void CProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant percent = index.data(kPercentRole);
  // A size not known (-1), or a row never passed to Show, falls back to plain text painting.
  if (!percent.isValid() || percent.toInt() < 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionProgressBar bar;
  // The bar is inset by one pixel at the sides and two at the top and bottom of the cell.
  bar.rect = option.rect.adjusted(1, 2, -1, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent.toInt();
  // The bar's label is the column's own text, such as "42%", as Show set it.
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}

// Parented to the tree, so it is deleted along with it.
CQueueColumns::CQueueColumns(QTreeWidget& tree) : QObject(&tree), m_tree(tree) {
  QStringList titles;
  for (const char* title : kTitles) titles << QString::fromLatin1(title);
  m_tree.setColumnCount(kCount);
  m_tree.setHeaderLabels(titles);
  m_tree.setHeaderHidden(false);
  m_tree.setItemDelegateForColumn(kProgress, new CProgressDelegate(&m_tree));
  QHeaderView* header = m_tree.header();
  header->setAccessibleName(QStringLiteral("Queue columns"));
  header->setStretchLastSection(true);
  header->setSectionsMovable(false);
  // The first widths are set before restoreState, so a saved layout, when there is one, replaces
  // them.
  for (int column = 0; column < kCount; ++column) header->resizeSection(column, kFirstWidths[column]);
  header->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(GetProfileString(kWindowSection, kStateKey, ""))));
  // The name column never goes: it is what the tree is about.
  header->setSectionHidden(kName, false);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QHeaderView::customContextMenuRequested, this, &CQueueColumns::ShowHeaderMenu);
  // Only resizing goes through SaveSoon; hiding a column goes through the menu, which calls Save
  // directly.
  connect(header, &QHeaderView::sectionResized, this, &CQueueColumns::SaveSoon);
}

void CQueueColumns::ShowHeaderMenu(const QPoint& at) {
  QHeaderView* header = m_tree.header();
  QMenu menu(&m_tree);
  menu.setAccessibleName(QStringLiteral("Queue columns menu"));
  // The menu starts at kSize, so the name column is never offered for hiding.
  for (int column = kSize; column < kCount; ++column) {
    QAction* action = menu.addAction(QString::fromLatin1(kTitles[column]));
    action->setCheckable(true);
    // Each entry's tick shows the header as it is when the menu opens.
    action->setChecked(!header->isSectionHidden(column));
    connect(action, &QAction::toggled, this, [this, header, column](bool shown) {
      header->setSectionHidden(column, !shown);
      Save();
    });
  }
  // exec blocks until the menu closes; the menu and its actions are destroyed when this method
  // returns.
  menu.exec(header->mapToGlobal(at));
}

// A drag of a divider resizes many times a second: the state is written once
// it rests.
void CQueueColumns::SaveSoon() {
  // While a save is pending, further resizes are ignored; the one timer saves the state as it
  // stands when it fires, which already includes them.
  if (m_bSavePending) return;
  m_bSavePending = true;
  // The timer is tied to this object, so it does not fire after CQueueColumns is destroyed.
  QTimer::singleShot(kSaveDelayMs, this, [this] {
    m_bSavePending = false;
    Save();
  });
}

void CQueueColumns::Save() {
  WriteProfileString(kWindowSection, kStateKey, m_tree.header()->saveState().toBase64().toStdString());
}

}  // namespace queue_columns
