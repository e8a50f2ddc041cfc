/*
 * Draws each symbol from a few strokes whose coordinates are fractions of the side length s, so
 * one set of numbers serves every size. The caller picks a symbol, colour and size; drawnIcon
 * supplies the painter and returns the icon, and the switch fills it in.
 */
#include "settings/SettingsSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/UiKit.h"

namespace vosperine::ui {

QIcon settingsSymbol(SettingsSymbol symbol, const QColor& colour, int size) {
  // The callback captures symbol and colour by reference, so it may only run before this function
  // returns.
  return drawnIcon(size, colour, 1.4, [&](QPainter& painter, qreal s) {
    switch (symbol) {
      case SettingsSymbol::plus:
        painter.drawLine(QPointF(s * 0.5, s * 0.18), QPointF(s * 0.5, s * 0.82));
        painter.drawLine(QPointF(s * 0.18, s * 0.5), QPointF(s * 0.82, s * 0.5));
        break;
      case SettingsSymbol::minus:
        painter.drawLine(QPointF(s * 0.18, s * 0.5), QPointF(s * 0.82, s * 0.5));
        break;
      case SettingsSymbol::personBadgePlus:
        painter.drawEllipse(QPointF(s * 0.38, s * 0.3), s * 0.16, s * 0.16);
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so this is
        // the upper half of the ellipse. The rectangle reaches down to 1.15 s, past the icon, but
        // the drawn half stays between 0.55 s and 0.85 s.
        painter.drawArc(QRectF(s * 0.1, s * 0.55, s * 0.56, s * 0.6), 0, 180 * 16);
        painter.drawLine(QPointF(s * 0.82, s * 0.3), QPointF(s * 0.82, s * 0.62));
        painter.drawLine(QPointF(s * 0.66, s * 0.46), QPointF(s * 0.98, s * 0.46));
        break;
      case SettingsSymbol::serverRack:
        for (int i = 0; i < 3; ++i) {
          // The tops fall at 0.1, 0.38 and 0.66 of s; with a height of 0.22 that leaves gaps of
          // 0.06, and the last box ends at 0.88.
          const qreal top = s * (0.1 + i * 0.28);
          painter.drawRoundedRect(QRectF(s * 0.1, top, s * 0.8, s * 0.22), 1.5, 1.5);
          painter.drawPoint(QPointF(s * 0.24, top + s * 0.11));
        }
        break;
      case SettingsSymbol::cloud: {
        QPainterPath path;
        path.moveTo(s * 0.25, s * 0.78);
        // arcTo takes whole degrees, unlike drawArc, and a negative sweep runs clockwise. It also
        // joins the current point to the start of the arc with a line, so the three arcs form one
        // outline from bottom left to bottom right, and closing the path draws the base.
        path.arcTo(QRectF(s * 0.05, s * 0.42, s * 0.36, s * 0.36), 270, -180);
        path.arcTo(QRectF(s * 0.22, s * 0.2, s * 0.44, s * 0.44), 160, -150);
        path.arcTo(QRectF(s * 0.6, s * 0.42, s * 0.36, s * 0.36), 90, -180);
        path.closeSubpath();
        painter.drawPath(path);
        break;
      }
      case SettingsSymbol::externalDrive:
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.18, s * 0.8, s * 0.36), 2, 2);
        painter.drawPoint(QPointF(s * 0.74, s * 0.36));
        painter.drawLine(QPointF(s * 0.5, s * 0.54), QPointF(s * 0.5, s * 0.82));
        painter.drawLine(QPointF(s * 0.1, s * 0.82), QPointF(s * 0.9, s * 0.82));
        break;
      case SettingsSymbol::trash:
        painter.drawLine(QPointF(s * 0.14, s * 0.24), QPointF(s * 0.86, s * 0.24));
        painter.drawPolyline(QPolygonF({QPointF(s * 0.38, s * 0.24), QPointF(s * 0.38, s * 0.1),
                                        QPointF(s * 0.62, s * 0.1), QPointF(s * 0.62, s * 0.24)}));
        painter.drawPolyline(QPolygonF({QPointF(s * 0.22, s * 0.24), QPointF(s * 0.28, s * 0.9),
                                        QPointF(s * 0.72, s * 0.9), QPointF(s * 0.78, s * 0.24)}));
        painter.drawLine(QPointF(s * 0.43, s * 0.4), QPointF(s * 0.43, s * 0.76));
        painter.drawLine(QPointF(s * 0.57, s * 0.4), QPointF(s * 0.57, s * 0.76));
        break;
      case SettingsSymbol::xmarkCircleFill: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(s / 2, s / 2), s * 0.46, s * 0.46);
        // The cross is cut out of the disc.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode makes the covered pixels transparent whatever the pen's colour, so black
        // never shows; only the pen's width and round caps matter.
        painter.setPen(QPen(Qt::black, s * 0.11, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        painter.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        break;
      }
    }
  });
}

}  // namespace vosperine::ui
