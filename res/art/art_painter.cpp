/*
 * Paints the program's artwork with QPainter: a strip of small status cells flattened onto a key
 * colour, tray load meters, and the application icon as PNGs and as SVG text. One shared shape
 * list feeds both PaintAppIcon and AppIconSvg. The strip's cells come from a table of painter
 * functions indexed by cell number. AllArt gathers every image under its relative output path,
 * each entry holding either a QImage or SVG text.
 */
#include "art_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <functional>
#include <vector>

namespace ferrow::art {
namespace {

// ---- Application icon -------------------------------------------------------
// One list of shapes in a 256 x 256 box feeds both the painter and the SVG, so
// the PNG sizes and the scalable icon cannot drift apart.

struct Shape {
  QRectF rect;          // a rounded rectangle when `points` is empty
  // Corner radius on both axes, for rectangles only.
  double radius = 0;
  QPolygonF points;     // a polygon otherwise
  QColor top, bottom;   // vertical gradient; equal colours fill solid
};

// Built once as a function-local static; shapes are drawn in list order, so later ones cover
// earlier ones.
const std::vector<Shape>& AppIconShapes() {
  static const std::vector<Shape> shapes = {
      {QRectF(16, 16, 224, 224), 44, {}, QColor("#3d82e0"), QColor("#1b4f9c")},
      {{}, 0,
       QPolygonF({{108, 44}, {148, 44}, {148, 120}, {188, 120}, {128, 182}, {68, 120}, {108, 120}}),
       QColor("#ffffff"), QColor("#e6eefb")},
      {QRectF(60, 196, 136, 20), 10, {}, QColor("#ffc34d"), QColor("#ffc34d")},
  };
  return shapes;
}

QBrush ShapeBrush(const Shape& shape) {
  // Equal colours give a solid brush, just as AppIconSvg writes a plain fill for them.
  if (shape.top == shape.bottom) return shape.top;
  QLinearGradient gradient(0, 0, 0, 1);
  // ObjectMode maps 0..1 onto each shape's bounding box, so the gradient runs from the top to the
  // bottom of that shape at any scale, as the SVG gradient's default bounding-box units do.
  gradient.setCoordinateMode(QGradient::ObjectMode);
  gradient.setColorAt(0, shape.top);
  gradient.setColorAt(1, shape.bottom);
  return gradient;
}

// Six significant digits in shortest form, so 16 prints as "16" and 44.5 as "44.5".
QString SvgNumber(double value) { return QString::number(value, 'g', 6); }

// ---- Image strip --------------------------------------------------------------

const QColor kOutline("#4b5563");

// A one-unit pen; cell outlines sit on half units such as 1.5, so at scale 1 the stroke covers
// whole pixels.
QPen Outline(const QColor& colour = kOutline) { return QPen(colour, 1.0); }

void PaintFolder(QPainter& p) {
  p.setPen(Outline(QColor("#a87414")));
  p.setBrush(QColor("#e9b440"));
  // The back flap comes first; the front, drawn over it, slants from (1.5, 16.5) up to (3.5, 8.5).
  p.drawPolygon(QPolygonF({{1.5, 16.5}, {1.5, 3.5}, {7.5, 3.5}, {9.5, 5.5}, {18.5, 5.5}, {18.5, 16.5}}));
  p.setBrush(QColor("#f8d77c"));
  p.drawPolygon(QPolygonF({{1.5, 16.5}, {3.5, 8.5}, {18.5, 8.5}, {18.5, 16.5}}));
}

void PaintFile(QPainter& p) {
  p.setPen(Outline(QColor("#6b7280")));
  p.setBrush(Qt::white);
  // The page's top right corner is cut from (12.5, 1.5) to (16.5, 5.5); the next triangle fills
  // that fold.
  p.drawPolygon(QPolygonF({{4.5, 1.5}, {12.5, 1.5}, {16.5, 5.5}, {16.5, 18.5}, {4.5, 18.5}}));
  p.setBrush(QColor("#d1d5db"));
  p.drawPolygon(QPolygonF({{12.5, 1.5}, {12.5, 5.5}, {16.5, 5.5}}));
  p.setPen(QPen(QColor("#9ca3af"), 1.0));
  for (double y : {8.5, 11.0, 13.5}) p.drawLine(QPointF(7, y), QPointF(14, y));
}

// A round badge in the lower right corner, white-rimmed so it stands off the
// folder or page under it.
void PaintBadge(QPainter& p, const QColor& colour) {
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(colour);
  // Centre (14.5, 14.5) with radius 5 spans 9.5 to 19.5 on both axes.
  p.drawEllipse(QPointF(14.5, 14.5), 5.0, 5.0);
}

// A clock: waiting for the server.
void PaintWaitingBadge(QPainter& p) {
  PaintBadge(p, QColor("#2563eb"));
  p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
  // Hands from the centre: one 3.3 units up, one 2.7 units right.
  p.drawLine(QPointF(14.5, 14.5), QPointF(14.5, 11.2));
  p.drawLine(QPointF(14.5, 14.5), QPointF(17.2, 14.5));
}

void PaintTransferBadge(QPainter& p) {
  PaintBadge(p, QColor("#16a34a"));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The arrow points down: a shaft from x 13.5 to 15.5, then a head from y 14 to its tip at y 18.
  p.drawPolygon(QPolygonF({{13.5, 11}, {15.5, 11}, {15.5, 14}, {17.5, 14}, {14.5, 18}, {11.5, 14}, {13.5, 14}}));
}

void PaintDeniedBadge(QPainter& p) {
  PaintBadge(p, QColor("#dc2626"));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(11.5, 13.5, 6, 2));
}

void PaintFailedBadge(QPainter& p) {
  // No disc here: the 4-wide white stroke is drawn first, then the 2-wide coloured cross over the
  // same lines, leaving a 1-unit rim on each side.
  QPen rim(Qt::white, 4.0, Qt::SolidLine, Qt::RoundCap);
  QPen cross(QColor("#dc2626"), 2.0, Qt::SolidLine, Qt::RoundCap);
  for (const QPen& pen : {rim, cross}) {
    p.setPen(pen);
    p.drawLine(QPointF(11, 11), QPointF(18, 18));
    p.drawLine(QPointF(18, 11), QPointF(11, 18));
  }
}

void PaintMissingBadge(QPainter& p) {
  p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor("#fbbf24"));
  p.drawPolygon(QPolygonF({{14.5, 8.5}, {19.5, 18.8}, {9.5, 18.8}}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#7c2d12"));
  // The stroke and the dot of an exclamation mark inside the triangle.
  p.drawRect(QRectF(13.9, 12, 1.3, 3.6));
  p.drawRect(QRectF(13.9, 16.4, 1.3, 1.3));
}

void PaintUpArrow(QPainter& p) {
  p.setPen(Outline(QColor("#0f7a36")));
  p.setBrush(QColor("#22c55e"));
  p.drawPolygon(QPolygonF({{10, 2.5}, {17.5, 10}, {13, 10}, {13, 17.5}, {7, 17.5}, {7, 10}, {2.5, 10}}));
}

void PaintDot(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#64748b"));
  p.drawEllipse(QPointF(10, 10), 3.0, 3.0);
}

using CellPainter = std::function<void(QPainter&)>;

// Cells 0 to 12; the rest of the strip stays empty.
const std::vector<CellPainter>& CellPainters() {
  // Each helper returns a lambda that paints the base and then the badge on top; the badge
  // function pointer is captured by value.
  auto folderWith = [](void (*badge)(QPainter&)) {
    return [badge](QPainter& p) { PaintFolder(p); badge(p); };
  };
  auto fileWith = [](void (*badge)(QPainter&)) {
    return [badge](QPainter& p) { PaintFile(p); badge(p); };
  };
  // An entry's index is its cell number, so entries must keep their positions; the two nullptr
  // cells are skipped by both strip painters.
  static const std::vector<CellPainter> painters = {
      PaintFolder,                     // 0 folder, site with nothing to report
      PaintFile,                       // 1 file idle
      folderWith(PaintWaitingBadge),   // 2 site with an item attempting
      fileWith(PaintWaitingBadge),     // 3 file attempting
      folderWith(PaintTransferBadge),  // 4 site transferring
      fileWith(PaintTransferBadge),    // 5 file transferring
      folderWith(PaintDeniedBadge),    // 6 permission denied
      folderWith(PaintFailedBadge),    // 7 connection failed
      folderWith(PaintMissingBadge),   // 8 file unavailable
      PaintUpArrow,                    // 9 parent folder row
      nullptr,
      nullptr,
      PaintDot,                        // 12 log line, status line
  };
  return painters;
}

// Antialiased drawing over transparency, then every pixel at least half
// covered becomes opaque and the rest magenta: the strip has no alpha channel.
QImage FlattenOnKeyColour(const QImage& drawing) {
  QImage strip(drawing.size(), QImage::Format_RGB32);
  for (int y = 0; y < drawing.height(); ++y) {
    for (int x = 0; x < drawing.width(); ++x) {
      const QColor colour = drawing.pixelColor(x, y);
      // Alpha 128 is the cut: at 128 a pixel keeps its colour channels, at 127 it becomes
      // kStripTransparent.
      strip.setPixel(x, y, colour.alpha() >= 128 ? qRgb(colour.red(), colour.green(), colour.blue())
                                                 : kStripTransparent);
    }
  }
  return strip;
}

// A square icon of `size` pixels, drawn by `paint` in a box of `box` units
// without outlines.
QImage PaintIcon(int size, double box, const std::function<void(QPainter&)>& paint) {
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  // Size 48 with a box of 32 scales by 1.5; the division is in double because box is double.
  p.scale(size / box, size / box);
  // The pen is cleared before paint runs, so these icons fill their shapes and draw no outlines.
  p.setPen(Qt::NoPen);
  paint(p);
  return icon;
}

}  // namespace

QImage PaintImageStrip() {
  // Drawn in ARGB first, so antialiasing has alpha to work with before it is flattened.
  QImage drawing(kStripCells * kStripCellSize, kStripCellSize, QImage::Format_ARGB32);
  drawing.fill(Qt::transparent);
  QPainter p(&drawing);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& painters = CellPainters();
  for (int cell = 0; cell < static_cast<int>(painters.size()); ++cell) {
    if (!painters[cell]) continue;
    p.save();
    // Each cell draws in its own coordinates, shifted right by cell * kStripCellSize; restore
    // undoes both the shift and the pen and brush changes.
    p.translate(cell * kStripCellSize, 0);
    painters[cell](p);
    p.restore();
  }
  // The painter has to end before FlattenOnKeyColour reads the image.
  p.end();
  return FlattenOnKeyColour(drawing);
}

// Unlike the strip, a single cell keeps real transparency and is drawn at an integer scale; scale
// 2 gives twice the cell size.
QImage PaintStripCell(int cell, int scale) {
  const auto& painters = CellPainters();
  // A cell number outside the strip gives a null image.
  if (cell < 0 || cell >= kStripCells) return QImage();
  QImage drawing(kStripCellSize * scale, kStripCellSize * scale, QImage::Format_ARGB32_Premultiplied);
  drawing.fill(Qt::transparent);
  // A cell with no painter, or past the table's end, comes back blank and transparent at full
  // size.
  if (cell >= static_cast<int>(painters.size()) || !painters[cell]) return drawing;
  QPainter p(&drawing);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  painters[cell](p);
  return drawing;
}

QImage PaintLoadIcon(int level, int size) {
  return PaintIcon(size, 32, [level](QPainter& p) {
    p.setBrush(QColor("#1f2937"));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    // Four bars like a signal meter; `level` of them lit.
    for (int bar = 0; bar < 4; ++bar) {
      // Heights are 8, 13.5, 19 and 24.5; every bar stands on y 27, and bars start 6 units apart
      // at x 5, 11, 17 and 23.
      const double height = 8 + 5.5 * bar;
      // Level 0 lights no bar, and level 4 or more lights all four.
      p.setBrush(bar < level ? QColor("#4ade80") : QColor("#4b5563"));
      p.drawRoundedRect(QRectF(5 + 6 * bar, 27 - height, 4.5, height), 1.2, 1.2);
    }
  });
}

QImage PaintAppIcon(int size) {
  return PaintIcon(size, 256, [](QPainter& p) {
    for (const Shape& shape : AppIconShapes()) {
      p.setBrush(ShapeBrush(shape));
      // An empty point list marks a rounded rectangle, as Shape defines.
      if (shape.points.isEmpty())
        p.drawRoundedRect(shape.rect, shape.radius, shape.radius);
      else
        p.drawPolygon(shape.points);
    }
  });
}

QString AppIconSvg() {
  QString defs, body;
  int gradients = 0;
  for (const Shape& shape : AppIconShapes()) {
    // QColor::name gives #rrggbb, which SVG accepts as a fill.
    QString fill = shape.top.name();
    if (shape.top != shape.bottom) {
      // Ids are numbered in shape order; with the current list, the first two shapes get g0 and g1
      // and the third is solid.
      const QString id = QString("g%1").arg(gradients++);
      defs += QString("    <linearGradient id=\"%1\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
                      "      <stop offset=\"0\" stop-color=\"%2\"/>\n"
                      "      <stop offset=\"1\" stop-color=\"%3\"/>\n"
                      "    </linearGradient>\n")
                  .arg(id, shape.top.name(), shape.bottom.name());
      fill = QString("url(#%1)").arg(id);
    }
    if (shape.points.isEmpty()) {
      // Only rx is written; SVG uses rx for ry when ry is absent, matching the painter's equal
      // radii.
      body += QString("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
                  .arg(SvgNumber(shape.rect.x()), SvgNumber(shape.rect.y()), SvgNumber(shape.rect.width()),
                       SvgNumber(shape.rect.height()), SvgNumber(shape.radius), fill);
    } else {
      QStringList points;
      for (const QPointF& point : shape.points) points << SvgNumber(point.x()) + "," + SvgNumber(point.y());
      body += QString("  <polygon points=\"%1\" fill=\"%2\"/>\n").arg(points.join(' '), fill);
    }
  }
  // The viewBox is the same 256-unit box the shapes are defined in, so the SVG scales the way the
  // PNGs do.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
         "  <defs>\n" + defs + "  </defs>\n" + body + "</svg>\n";
}

}  // namespace ferrow::art

namespace ferrow::art {

std::vector<ArtFile> AllArt() {
  std::vector<ArtFile> files;
  // PNG entries carry an image and empty SVG text; the .svg entry carries the reverse.
  files.push_back({"images.png", PaintImageStrip(), {}});
  // kLoadLevels levels, times four sizes, give one tray icon per pair.
  for (int level = 0; level < kLoadLevels; ++level)
    for (int size : {16, 24, 32, 48})
      files.push_back({QString("tray/load-%1-%2.png").arg(level).arg(size), PaintLoadIcon(level, size), {}});
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    files.push_back({QString("icons/hicolor/%1x%1/apps/ferrow.png").arg(size), PaintAppIcon(size), {}});
  files.push_back({"icons/hicolor/scalable/apps/ferrow.svg", {}, AppIconSvg()});
  return files;
}

}  // namespace ferrow::art
