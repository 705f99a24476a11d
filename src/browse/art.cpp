/*
 * Hands out the compiled-in art as pixmaps and icons. The strip is read once from the resources,
 * its magenta pixels made transparent, and cut into 20-pixel cells that are kept for the rest of
 * the program. StripIcon adds cells painted anew at 2 and 3 times the size. The tray and
 * application icons gather one PNG file per size. Every entry point registers the resources before
 * use.
 */
#include "browse/art.h"

#include <QImage>

#include "art_painter.h"
#include <vector>

// Registers the resources compiled into this static library (once); outside
// any namespace, as Qt's macro requires.
static bool RegisterArtResources() {
  Q_INIT_RESOURCE(ferrow);
  return true;
}
static void InitArtResources() {
  // A static local, so the registration runs only on the first call.
  static const bool registered = RegisterArtResources();
  (void)registered;
}

namespace {

const std::vector<QPixmap>& StripCells() {
  static const std::vector<QPixmap> cells = [] {
    InitArtResources();
    // ARGB32 so that pixels can be given an alpha of zero.
    QImage strip = QImage(":/ferrow/images.png").convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
      // The mask drops the alpha byte, so only the colour is compared with magenta.
      for (int x = 0; x < strip.width(); ++x)
        if ((line[x] & 0xffffff) == 0xff00ff) line[x] = qRgba(0, 0, 0, 0);
    }
    std::vector<QPixmap> pixmaps;
    // Cell n is the square from x = 20n: cell 12 starts at x 240.
    for (int cell = 0; cell < kStripCellCount; ++cell)
      pixmaps.push_back(QPixmap::fromImage(strip.copy(cell * kStripCellSize, 0, kStripCellSize, kStripCellSize)));
    return pixmaps;
  }();
  return cells;
}

}  // namespace

QPixmap StripPixmap(int cell) {
  if (cell < 0 || cell >= kStripCellCount) return QPixmap();
  return StripCells()[cell];
}

QIcon StripIcon(int cell) {
  static std::vector<QIcon> icons;
  if (cell < 0 || cell >= kStripCellCount) return QIcon();
  // Filled for all 32 cells at the first call with a cell in range; an out-of-range cell returns
  // before anything is cached.
  if (icons.empty()) {
    for (int each = 0; each < kStripCellCount; ++each) {
      QIcon icon(StripPixmap(each));
      for (int scale : {2, 3}) icon.addPixmap(QPixmap::fromImage(ferrow::art::PaintStripCell(each, scale)));
      icons.push_back(icon);
    }
  }
  return icons[cell];
}

QIcon LoadLevelIcon(int level) {
  InitArtResources();
  // Any level outside 0..4 shows the idle icon.
  if (level < 0 || level > 4) level = 0;
  QIcon icon;
  // For level 2 this adds ":/ferrow/tray/load-2-16.png" up to "load-2-48.png".
  for (int size : {16, 24, 32, 48}) icon.addFile(QString(":/ferrow/tray/load-%1-%2.png").arg(level).arg(size));
  return icon;
}

QIcon ApplicationIcon() {
  InitArtResources();
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addFile(QString(":/ferrow/app/ferrow-%1.png").arg(size));
  return icon;
}
