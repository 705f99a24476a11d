#include "shell/window_placement.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <algorithm>

#include "platform/profile.h"

namespace {

constexpr char kWindowSection[] = "Window";
constexpr char kGeometryKey[] = "Geometry";
constexpr char kRowsKey[] = "Rows";
constexpr char kColumnsKey[] = "Columns";

// Shares of the first layout: the Batch Log, the Manual Log and the lower
// row; the queue, Local HDD and Remote Site. They also share any later
// change of the window's size this way.
const QList<int> kRowShares{3, 2, 6};
const QList<int> kColumnShares{4, 3, 3};
// Per cent of the available area a first start takes, and the size beyond
// which a larger screen gives the window no more.
constexpr int kFirstSharePercent = 85;
constexpr int kLargestFirstWidth = 1600;
constexpr int kLargestFirstHeight = 1100;

QByteArray ReadState(const char* key) {
  return QByteArray::fromBase64(QByteArray::fromStdString(GetProfileString(kWindowSection, key, "")));
}

void WriteState(const char* key, const QByteArray& state) {
  WriteProfileString(kWindowSection, key, state.toBase64().toStdString());
}

// Splitters take sizes as weights until they are laid out.
void Share(QSplitter& splitter, const QList<int>& shares) {
  QList<int> weights;
  for (int i = 0; i < shares.size() && i < splitter.count(); ++i) {
    splitter.setStretchFactor(i, shares[i]);
    weights << shares[i] * 1000;
  }
  splitter.setSizes(weights);
}

QRect AvailableArea(const QMainWindow& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

namespace window_placement {

QSize FirstSize(const QRect& available) {
  const int width = std::min(available.width() * kFirstSharePercent / 100, kLargestFirstWidth);
  const int height = std::min(available.height() * kFirstSharePercent / 100, kLargestFirstHeight);
  return {width, height};
}

void Restore(QMainWindow& window, QSplitter& rows, QSplitter& columns) {
  Share(rows, kRowShares);
  Share(columns, kColumnShares);
  // A saved geometry that no longer fits the screen is brought onto it.
  if (window.restoreGeometry(ReadState(kGeometryKey))) {
    rows.restoreState(ReadState(kRowsKey));
    columns.restoreState(ReadState(kColumnsKey));
    return;
  }
  const QRect available = AvailableArea(window);
  // The frame too must fit: the window asks for no more than it needs.
  const QSize size = FirstSize(available).expandedTo(window.minimumSizeHint()).boundedTo(available.size());
  window.resize(size);
  window.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void Save(const QMainWindow& window, const QSplitter& rows, const QSplitter& columns) {
  WriteState(kGeometryKey, window.saveGeometry());
  WriteState(kRowsKey, rows.saveState());
  WriteState(kColumnsKey, columns.saveState());
}

}  // namespace window_placement
