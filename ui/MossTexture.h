#pragma once
#include <QImage>
#include <QRectF>
#include <QTransform>

namespace vosperine::ui {

// The "Moss" texture of the brand look: dark green, mossy and partly translucent, so that the gradient under it
// shows through. Made procedurally on first use, the same every run.
const QImage& mossTexture();

// The transform that scales `image` to fill `target` (keeping its shape, cropping the overflow, centred).
QTransform scaledToFill(const QImage& image, const QRectF& target);

}  // namespace vosperine::ui
