#pragma once
// Soft shadows and blurs drawn in software, so that they look the same on every platform plugin (offscreen too).
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

namespace vosperine::ui {

// `image` blurred with a Gaussian-like kernel whose radius is twice its standard deviation; pixels beyond the edges
// count as clear.
QImage blurredImage(const QImage& image, qreal radius);

// An image of `path` filled with `colour`, blurred by `radius`, with room for the blur around it; `origin` receives
// where the image's top-left corner belongs in the path's coordinates.
QImage shadowImage(const QPainterPath& path, const QColor& colour, qreal radius, QPointF* origin);

// Draws the shadow of `path`, moved by `offset`.
void paintShadow(QPainter& painter, const QPainterPath& path, const QColor& colour, qreal radius, QPointF offset);

}  // namespace vosperine::ui
