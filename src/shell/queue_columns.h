#pragma once
// The queue tree's columns beside the name: Size, Progress (a bar with its
// percentage), Speed, Time left and Status, their texts, and the header that
// lets the user hide and resize them (its state is kept in the "Window"
// section of the settings).
#include <QObject>
#include <QStyledItemDelegate>
#include <QString>
#include <cstdint>

class QTreeWidget;
class QTreeWidgetItem;

namespace queue_columns {

enum Column { kName = 0, kSize, kProgress, kSpeed, kTimeLeft, kStatus, kCount };

// How far a file, or the files of a folder or site together, have come.
struct Figures {
  std::int64_t size = -1;  // -1: not known (yet)
  std::int64_t bytes = 0;
  std::int64_t speed = 0;  // bytes a second
  Figures& operator+=(const Figures& other);
  bool operator==(const Figures& other) const {
    return size == other.size && bytes == other.bytes && speed == other.speed;
  }
};

// What the Status column says of one item.
struct ItemFacts {
  bool assigned = false;
  bool transferring = false;
  bool failedForGood = false;
  int failedTries = 0;
  std::int64_t notBefore = 0;  // the scheduler's second it may be tried again
  QString lastError;
};

// "0 B", "512 B", "1.5 KB", "6.4 MB", "2.1 GB" (units of 1024).
QString SizeText(std::int64_t bytes);
// "512 B/s", "1.2 KB/s", "6.4 MB/s"; "" for 0.
QString SpeedText(std::int64_t bytesPerSecond);
// "12 s", "3 min 20 s", "1 h 05 min"; "" when it cannot be known.
QString TimeLeftText(const Figures& figures);
// 0 to 100, or -1 when the size is not known.
int Percent(const Figures& figures);
// "Queued", "Connecting", "Transferring", "Waiting to retry in 12 s (why)",
// or the last error in words for an item given up.
QString ItemStatus(const ItemFacts& facts, std::int64_t now);
// A folder's or site's: "2 transferring, 1 failed", ..., or "Queued".
QString GroupStatus(int transferring, int connecting, int failed, int queued);

// Writes the columns of one row.
void Show(QTreeWidgetItem* node, const Figures& figures, const QString& status);

// Paints the Progress column as a bar with its percentage.
class CProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Sets up the columns of `tree`: their titles and widths as last left, the
// bar, and the header's menu of columns to show.
class CQueueColumns : public QObject {
  Q_OBJECT

 public:
  explicit CQueueColumns(QTreeWidget& tree);

 private:
  void ShowHeaderMenu(const QPoint& at);
  void SaveSoon();
  void Save();

  QTreeWidget& m_tree;
  bool m_bSavePending = false;
};

}  // namespace queue_columns
