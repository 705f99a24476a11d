#pragma once
// Ferrow's own art, painted in code so it can be remade: the 32-cell image
// strip of the tree and list panes, the tray icons for the five load levels,
// and the application icon (as PNG at any size and as SVG). The tool
// paint_art.cpp writes the files in res/ from these; a test checks that the
// committed files are what these functions paint.
#include <QImage>
#include <QString>
#include <vector>

namespace ferrow::art {

constexpr int kStripCells = 32;
constexpr int kStripCellSize = 20;
// The colour that stands for "transparent" in the image strip.
constexpr QRgb kStripTransparent = qRgb(255, 0, 255);

// 640 x 20, opaque RGB; every pixel that is not part of a drawing is magenta.
QImage PaintImageStrip();
// One cell of the strip drawn at `scale` times its size (40 x 40 for a
// screen at twice the pixel density), transparent around the drawing; null
// outside 0..31.
QImage PaintStripCell(int cell, int scale);

// Tray icon for load level 0 (idle) to 4 (every worker transferring).
constexpr int kLoadLevels = 5;
QImage PaintLoadIcon(int level, int size);

// The application icon at `size` x `size` pixels, and the same drawing as SVG.
QImage PaintAppIcon(int size);
QString AppIconSvg();

// Every file of art under res/: its path relative to res/ and its content,
// an image (written as PNG) or text (the SVG).
struct ArtFile {
  QString path;
  QImage image;
  QString text;
};
std::vector<ArtFile> AllArt();

}  // namespace ferrow::art
