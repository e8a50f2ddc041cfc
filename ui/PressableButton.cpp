#include "ui/PressableButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVariantAnimation>

#include "ui/Brand.h"

namespace vosperine::ui {

PressableButton::PressableButton(const QString& text, qreal scale, QWidget* parent)
    : QPushButton(text, parent), scale_(scale), animation_(new QVariantAnimation(this)) {
  animation_->setEasingCurve(pressSpring().curve);
  animation_->setDuration(pressSpring().durationMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    amount_ = value.toReal();
    update();
  });
  connect(this, &QPushButton::pressed, this, [this] { springTo(1); });
  connect(this, &QPushButton::released, this, [this] { springTo(0); });
}

bool PressableButton::isSettling() const { return animation_->state() == QAbstractAnimation::Running; }

void PressableButton::springTo(qreal target) {
  // A new press or release springs from wherever the last one had got to.
  startSpring(*animation_, pressSpring(), amount_, target);
}

void PressableButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The press shows in the scale and the dimming alone, not as the style's sunken look.
  option.state &= ~QStyle::State_Sunken;
  option.state |= QStyle::State_Raised;
  const QPointF centre = QRectF(rect()).center();
  const qreal scale = currentScale();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  painter.setOpacity(currentOpacity());
  painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace vosperine::ui
