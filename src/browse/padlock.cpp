/*
 * Draws a padlock on a 16-unit grid into a square, transparent pixmap. The shackle is stroked as
 * an arc with two short legs, and the body is filled with its keyhole cut out.
 */
#include "browse/padlock.h"

#include <QPainter>
#include <QPainterPath>

QPixmap PadlockPixmap(int height, const QColor& colour) {
  // Heights below 8 are raised to 8, so the pixmap is never smaller than 8 by 8.
  const int size = qMax(height, 8);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal unit = size / 16.0;
  // The shackle: an arch above the body.
  QPen shackle(colour, 1.8 * unit);
  painter.setPen(shackle);
  painter.setBrush(Qt::NoBrush);
  // Qt measures angles in sixteenths of a degree, so 180 * 16 sweeps from 0 to 180 degrees: the
  // upper half of the ellipse.
  painter.drawArc(QRectF(4.5 * unit, 1.5 * unit, 7 * unit, 9 * unit), 0, 180 * 16);
  painter.drawLine(QPointF(4.5 * unit, 6 * unit), QPointF(4.5 * unit, 8 * unit));
  painter.drawLine(QPointF(11.5 * unit, 6 * unit), QPointF(11.5 * unit, 8 * unit));
  // The body, with a keyhole left open.
  QPainterPath body;
  body.addRoundedRect(QRectF(2.5 * unit, 7.5 * unit, 11 * unit, 7.5 * unit), 1.5 * unit, 1.5 * unit);
  QPainterPath keyhole;
  keyhole.addEllipse(QPointF(8 * unit, 10.5 * unit), 1.2 * unit, 1.2 * unit);
  keyhole.addRect(QRectF(7.4 * unit, 10.5 * unit, 1.2 * unit, 2.8 * unit));
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  // Subtracting the keyhole path leaves that area transparent, so the background shows through.
  painter.drawPath(body.subtracted(keyhole));
  return pixmap;
}
