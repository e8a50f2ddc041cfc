/*
 * Paints a window background as one opaque pixmap: a blurred, fading band of texture over the
 * night colour. paintEvent calls render when the cached pixmap no longer fits the widget's size or
 * pixel ratio, and render takes the band from blurredBand, which blurs a small image and scales it
 * up.
 */
#include "ui/AppBackdrop.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "ui/Brand.h"
#include "ui/MossTexture.h"
#include "ui/Shadow.h"

namespace vosperine::ui {

namespace {

constexpr int bandHeight = 360;
constexpr qreal bandBlur = 28;
constexpr qreal bandOpacity = 0.55;
// The blur is so wide that working at a quarter of the size changes nothing one can see, at a sixteenth of the cost.
constexpr int blurReduction = 4;

QImage blurredBand(int width) {
  const qreal radius = bandBlur / blurReduction;
  // Transparent margin for the blur to spill into: radius 28 / 4 = 7 gives ceil(10.5) + 1 = 12
  // pixels a side.
  const int pad = int(std::ceil(radius * 1.5)) + 1;
  const QRectF frame(pad, pad, qreal(width) / blurReduction, qreal(bandHeight) / blurReduction);
  QImage small(int(std::ceil(frame.width())) + 2 * pad, int(std::ceil(frame.height())) + 2 * pad,
               QImage::Format_ARGB32_Premultiplied);
  small.fill(Qt::transparent);
  {
    QPainter painter(&small);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set before the transform, so the clip is read in the small image's own pixels and not in the
    // texture's.
    painter.setClipRect(frame);
    painter.setTransform(scaledToFill(mossTexture(), frame));
    painter.drawImage(0, 0, mossTexture());
  }
  small = blurredImage(small, radius);
  // Back to full size, the blur's soft spill around the frame included; the mask then keeps the frame only.
  QImage band(width, bandHeight, QImage::Format_ARGB32_Premultiplied);
  band.fill(Qt::transparent);
  QPainter painter(&band);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(-pad * blurReduction, -pad * blurReduction, small.width() * blurReduction,
                           small.height() * blurReduction),
                    small);
  QLinearGradient mask(0, 0, 0, bandHeight);
  mask.setColorAt(0, Qt::black);
  mask.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0.4f));
  mask.setColorAt(1, Qt::transparent);
  // DestinationIn multiplies the band by the mask's alpha and ignores its colour: full at the top,
  // 0.4 at row 180, nothing at row 360.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillRect(band.rect(), mask);
  return band;
}

}  // namespace

AppBackdrop::AppBackdrop(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  // Qt does not clear the widget first, so paintEvent has to cover it all with opaque pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

QPixmap AppBackdrop::render(const QSize& size, qreal devicePixelRatio) {
  QPixmap pixmap(size * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(brandNight());
  if (size.isEmpty()) return pixmap;
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(bandOpacity);
  painter.drawImage(QRectF(0, 0, size.width(), bandHeight), blurredBand(size.width()));
  return pixmap;
}

void AppBackdrop::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  // The product is rounded here as in render (101 at 1.25 gives 126 both times), so a fractional
  // ratio does not force a remake at each paint.
  if (cache_.isNull() || cache_.size() != size() * ratio || cache_.devicePixelRatio() != ratio) {
    cache_ = render(size(), ratio);
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, cache_);
}

}  // namespace vosperine::ui
