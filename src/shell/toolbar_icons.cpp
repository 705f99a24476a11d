/*
 * Builds each toolbar icon by asking the desktop theme for an icon by name, with a 16-pixel pixmap
 * drawn here as the fallback. ThemeName and PaintFallback switch over the same enum. A value that
 * is missing from either switch gets an empty name or a blank transparent pixmap.
 */
#include "shell/toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The side of the fallback pixmap in pixels; the drawings below use coordinates from 0 to 16.
constexpr int kSize = 16;

const char* ThemeName(EToolbarIcon icon) {
  switch (icon) {
    case EToolbarIcon::kNew: return "document-new";
    case EToolbarIcon::kOpen: return "document-open";
    case EToolbarIcon::kSave: return "document-save";
    case EToolbarIcon::kGo: return "media-playback-start";
    case EToolbarIcon::kDelete: return "edit-delete";
    case EToolbarIcon::kAbout: return "help-about";
    case EToolbarIcon::kContextHelp: return "help-contextual";
  }
  // Reached only for a value that no case names.
  return "";
}

void PaintPage(QPainter& p) {
  QPainterPath page;
  // Coordinates ending in .5 put the 1-pixel lines on pixel centres, so they stay sharp with
  // antialiasing on.
  page.moveTo(3.5, 1.5);
  page.lineTo(9.5, 1.5);
  page.lineTo(12.5, 4.5);
  page.lineTo(12.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  p.setPen(QPen(QColor(70, 70, 70), 1));
  p.setBrush(Qt::white);
  p.drawPath(page);
  // These two lines draw the crease of the folded corner.
  p.drawLine(QPointF(9.5, 1.5), QPointF(9.5, 4.5));
  p.drawLine(QPointF(9.5, 4.5), QPointF(12.5, 4.5));
}

void PaintFolder(QPainter& p) {
  p.setPen(QPen(QColor(140, 100, 20), 1));
  p.setBrush(QColor(240, 200, 90));
  p.drawRect(QRectF(1.5, 4.5, 13, 9));
  // The small rectangle on top is the folder's tab.
  p.drawRect(QRectF(1.5, 2.5, 5, 2));
}

void PaintDisk(QPainter& p) {
  p.setPen(QPen(QColor(30, 50, 110), 1));
  p.setBrush(QColor(60, 100, 190));
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  p.setBrush(Qt::white);
  // A white label sits at the top of the disk and a grey shutter at the bottom.
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(4.5, 9.5, 7, 5));
}

void PaintPlay(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(30, 150, 60));
  p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(14, 8), QPointF(4, 14)}));
}

void PaintCross(QPainter& p) {
  p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, 4), QPointF(12, 12));
  p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

void PaintLetter(QPainter& p, const QString& letter, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(Qt::white);
  // The letter is centred on the whole pixmap, over the 14-pixel circle.
  p.drawText(QRectF(0, 0, kSize, kSize), Qt::AlignCenter, letter);
}

QPixmap PaintFallback(EToolbarIcon icon) {
  QPixmap pixmap(kSize, kSize);
  // Filled with transparency first, because a new QPixmap's contents are undefined.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (icon) {
    case EToolbarIcon::kNew: PaintPage(p); break;
    case EToolbarIcon::kOpen: PaintFolder(p); break;
    case EToolbarIcon::kSave: PaintDisk(p); break;
    case EToolbarIcon::kGo: PaintPlay(p); break;
    case EToolbarIcon::kDelete: PaintCross(p); break;
    case EToolbarIcon::kAbout: PaintLetter(p, QStringLiteral("i"), QColor(40, 90, 170)); break;
    case EToolbarIcon::kContextHelp: PaintLetter(p, QStringLiteral("?"), QColor(40, 130, 130)); break;
  }
  return pixmap;
}

}  // namespace

QIcon ToolbarIcon(EToolbarIcon icon) {
  // The fallback is painted on every call, even when the theme supplies the icon.
  return QIcon::fromTheme(QString::fromLatin1(ThemeName(icon)), QIcon(PaintFallback(icon)));
}
