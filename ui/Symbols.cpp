/*
 * Builds the windows' symbols from strokes whose coordinates are fractions of the square's side
 * `s`, so one set of numbers serves every size. symbolIcon passes its drawing to drawnIcon, which
 * runs it at once with the pen set and no brush; each case therefore only has to lay down shapes,
 * and a case that changes pen or brush affects nothing after it.
 */
#include "ui/Symbols.h"

#include "ui/UiKit.h"

#include <QPainter>
#include <QPolygonF>
#include <cmath>

namespace vosperine::ui {

QIcon symbolIcon(Symbol symbol, const QColor& colour, int size, qreal weight) {
  return drawnIcon(size, colour, weight, [&](QPainter& painter, qreal s) {
    switch (symbol) {
      case Symbol::copy:
        painter.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.55, s * 0.62), 1.5, 1.5);
        // The back sheet is an open line: it starts on the front sheet's top edge (y 0.3) and ends
        // on its right edge (x 0.12 + 0.55 = 0.67), so nothing shows through the unfilled front.
        painter.drawPolyline(QPolygonF({QPointF(s * 0.33, s * 0.3), QPointF(s * 0.33, s * 0.1),
                                        QPointF(s * 0.88, s * 0.1), QPointF(s * 0.88, s * 0.72),
                                        QPointF(s * 0.67, s * 0.72)}));
        break;
      case Symbol::checkmark:
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.15, s * 0.55), QPointF(s * 0.4, s * 0.8), QPointF(s * 0.88, s * 0.2)}));
        break;
      case Symbol::share:
        painter.drawPolyline(QPolygonF({QPointF(s * 0.32, s * 0.4), QPointF(s * 0.15, s * 0.4),
                                        QPointF(s * 0.15, s * 0.92), QPointF(s * 0.85, s * 0.92),
                                        QPointF(s * 0.85, s * 0.4), QPointF(s * 0.68, s * 0.4)}));
        painter.drawLine(QPointF(s * 0.5, s * 0.65), QPointF(s * 0.5, s * 0.06));
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.3, s * 0.25), QPointF(s * 0.5, s * 0.06), QPointF(s * 0.7, s * 0.25)}));
        break;
      case Symbol::restart: {
        const QRectF circle(s * 0.14, s * 0.14, s * 0.72, s * 0.72);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: the arcs
        // cover 30 to 170 and 210 to 350 degrees, leaving 40-degree gaps on both sides.
        painter.drawArc(circle, 30 * 16, 140 * 16);
        painter.drawArc(circle, 210 * 16, 140 * 16);
        painter.drawPolyline(QPolygonF({QPointF(s * 0.74, s * 0.02), QPointF(s * 0.82, s * 0.3),
                                        QPointF(s * 0.55, s * 0.3)}));
        // The first arrowhead turned by half a circle: each point (x, y) becomes (1 - x, 1 - y).
        painter.drawPolyline(QPolygonF({QPointF(s * 0.26, s * 0.98), QPointF(s * 0.18, s * 0.7),
                                        QPointF(s * 0.45, s * 0.7)}));
        break;
      }
      case Symbol::gear: {
        const QPointF centre(s / 2, s / 2);
        for (int i = 0; i < 8; ++i) {
          // Eight teeth, 45 degrees apart; each starts on the ring's radius, 0.3, so it joins the
          // ring drawn below.
          const qreal angle = i * M_PI / 4;
          painter.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * s * 0.3,
                           centre + QPointF(std::cos(angle), std::sin(angle)) * s * 0.46);
        }
        painter.drawEllipse(centre, s * 0.3, s * 0.3);
        painter.drawEllipse(centre, s * 0.11, s * 0.11);
        break;
      }
      case Symbol::smile: {
        const QPointF centre(s / 2, s / 2);
        painter.drawEllipse(centre, s * 0.42, s * 0.42);
        // From 200 to 340 degrees the arc passes 270, the bottom, which makes the mouth curve
        // upwards at its ends.
        painter.drawArc(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.36), 200 * 16, 140 * 16);
        // The eyes are filled dots and come last, since the outline and mouth need the pen.
        // Without NoPen the stroke would swell them: at size 12 their radius is only 0.6.
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(s * 0.37, s * 0.4), s * 0.05, s * 0.05);
        painter.drawEllipse(QPointF(s * 0.63, s * 0.4), s * 0.05, s * 0.05);
        break;
      }
      case Symbol::xmark:
        painter.drawLine(QPointF(s * 0.2, s * 0.2), QPointF(s * 0.8, s * 0.8));
        painter.drawLine(QPointF(s * 0.8, s * 0.2), QPointF(s * 0.2, s * 0.8));
        break;
    }
  });
}

}  // namespace vosperine::ui
