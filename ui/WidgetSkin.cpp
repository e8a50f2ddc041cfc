/*
 * Paints the card in layers, from the bottom up: shadow, gradient, moss, border. WidgetSkinFrame
 * keeps the result in a pixmap, so repaints caused by its children copy an image instead of
 * painting the layers again, and its margins hold the children on the card and leave room for the
 * shadow.
 */
#include "ui/WidgetSkin.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "ui/Brand.h"
#include "ui/MossTexture.h"
#include "ui/Shadow.h"

namespace vosperine::ui {

namespace {

constexpr qreal shadowRadius = 8;
constexpr QPointF shadowOffset(0, 3);
constexpr qreal shadowOpacity = 0.18;
constexpr qreal borderOpacity = 0.16;

}  // namespace

void paintWidgetSkin(QPainter& painter, const QRectF& rect, qreal corner) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath card;
  card.addRoundedRect(rect, corner, corner);
  paintShadow(painter, card, QColor::fromRgbF(0, 0, 0, shadowOpacity), shadowRadius, shadowOffset);
  painter.fillPath(card, brandGradient(rect));
  QBrush moss(mossTexture());
  moss.setTransform(scaledToFill(mossTexture(), rect));
  painter.fillPath(card, moss);
  // Stroked inside the outline: the pen's centre runs half a pixel in.
  const qreal inset = 0.5;
  QPainterPath border;
  // The corner radius shrinks by the same half pixel, which keeps the border's curve parallel to
  // the card's edge.
  border.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), corner - inset, corner - inset);
  painter.strokePath(border, QPen(QColor::fromRgbF(1, 1, 1, borderOpacity), 1));
  painter.restore();
}

WidgetSkinFrame::WidgetSkinFrame(qreal corner, QWidget* parent) : QWidget(parent), corner_(corner) {
  setContentsMargins(shadowMargins());
  QPalette palette = this->palette();
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, Qt::white);
  setPalette(palette);
}

QMargins WidgetSkinFrame::shadowMargins() {
  const int spread = int(shadowRadius);
  const int down = int(shadowOffset.y());
  // The downward offset moves room from the top to the bottom: with a radius of 8 and an offset of
  // 3 the margins are 8, 5, 8 and 11.
  return {spread, spread - down, spread, spread + down};
}

QRectF WidgetSkinFrame::cardRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

void WidgetSkinFrame::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  // The cache is redrawn after a resize or a move to a screen of another density: a 300 by 200
  // frame at ratio 2 needs 600 by 400 pixels. The corner is fixed at construction, so it needs no
  // check.
  if (cache_.size() != size() * ratio || cache_.devicePixelRatio() != ratio) {
    cache_ = QPixmap(size() * ratio);
    cache_.setDevicePixelRatio(ratio);
    cache_.fill(Qt::transparent);
    QPainter cachePainter(&cache_);
    paintWidgetSkin(cachePainter, cardRect(), corner_);
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, cache_);
}

}  // namespace vosperine::ui
