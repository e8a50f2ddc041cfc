/*
 * Draws the message of a platform::Toast as a capsule that slides and fades on a click-through
 * layer over a host widget. A new value reaches messageChanged, which updates the capsule and
 * starts the spring. Each animation step stores presence_ and calls place, which derives both
 * position and opacity from that one number. Host resizes arrive through an event filter and end
 * in place as well. When a message ends, the capsule keeps its text until the exit has finished
 * and is hidden only then.
 */
#include "app/ToastLayer.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "ui/Brand.h"
#include "ui/PlainText.h"
#include "ui/Shadow.h"
#include "ui/UiKit.h"

namespace vosperine::ui {

namespace {

constexpr int textPixelSize = 12;
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 9;
constexpr qreal borderOpacity = 0.08;
constexpr qreal shadowOpacity = 0.18;
constexpr qreal shadowRadius = 10;
constexpr QPointF shadowOffset(0, 4);

QFont messageFont() { return systemFont(textPixelSize, QFont::Medium); }

// The dark ultra-thin material: a translucent dark fill that lets the window's colours through.
QColor materialColour() { return QColor::fromRgbF(0.10f, 0.11f, 0.09f, 0.86f); }

// A capsule for one line; a message wrapped onto several lines keeps the one-line capsule's ends as its corners, so
// that the rounding never cuts into the text.
QPainterPath capsulePath(const QRectF& rect, qreal oneLineHeight) {
  const qreal radius = std::min({rect.width(), rect.height(), oneLineHeight}) / 2;
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

ToastCapsule::ToastCapsule(ToastLayer* layer) : QWidget(layer) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(messageFont());
  hide();
}

QMargins ToastCapsule::shadowMargins() {
  // With radius 10 the spread is 15, and the shadow lies 4 lower, so the margins are 15 left, 11
  // top, 15 right and 19 bottom.
  const int spread = int(std::ceil(shadowRadius * 1.5));
  const int down = int(shadowOffset.y());
  return {spread, std::max(0, spread - down), spread, spread + down};
}

void ToastCapsule::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  update();
}

QSizeF ToastCapsule::textSize(int availableWidth) const {
  PlainTextBlock block(text_, font());
  // At least 1, because a width of 0 or less would turn wrapping off and let the capsule outgrow a
  // narrow window.
  return block.layout(std::max(1, availableWidth - 2 * horizontalPadding), Qt::AlignHCenter);
}

void ToastCapsule::fit(int availableWidth) {
  const QSizeF text = textSize(availableWidth);
  // A text of 100 by 15 gives a pill of 128 by 33 and, with the shadow margins, a widget of 158 by
  // 63. pillRect takes the same margins off again.
  const QSize pill(int(std::ceil(text.width())) + 2 * horizontalPadding,
                   int(std::ceil(text.height())) + 2 * verticalPadding);
  const QMargins margins = shadowMargins();
  resize(pill.width() + margins.left() + margins.right(), pill.height() + margins.top() + margins.bottom());
}

QRectF ToastCapsule::pillRect() const { return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins())); }

void ToastCapsule::setOpacity(qreal opacity) {
  // An easing curve may run past its end value, while the painter's opacity has to stay between 0
  // and 1.
  opacity_ = std::clamp<qreal>(opacity, 0, 1);
  update();
}

void ToastCapsule::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  const QRectF pill = pillRect();
  const qreal oneLine = QFontMetricsF(font()).height() + 2 * verticalPadding;
  const QPainterPath shape = capsulePath(pill, oneLine);
  // The shadow is kept for as long as the pill has the same size, so the repaints of an animation,
  // which change only position and opacity, do not compute it again.
  if (shadow_.isNull() || shadowFor_ != pill.size()) {
    shadow_ = shadowImage(shape, QColor::fromRgbF(0, 0, 0, float(shadowOpacity)), shadowRadius, &shadowOrigin_);
    shadowFor_ = pill.size();
  }
  painter.drawImage(shadowOrigin_ + shadowOffset, shadow_);
  painter.fillPath(shape, materialColour());
  QColor border = primaryLabel();
  border.setAlphaF(border.alphaF() * float(borderOpacity));
  // Insetting by half a pixel keeps the one-pixel stroke inside the fill. The reference height
  // drops by 1 to match: a one-line pill of 33 has radius 16.5, its border 16.
  painter.strokePath(capsulePath(pill.adjusted(0.5, 0.5, -0.5, -0.5), oneLine - 1), QPen(border, 1));

  PlainTextBlock block(text_, font());
  // The inner width of the pill is the rounded-up text width that fit used, so the text is laid
  // out in the width it was measured to need.
  const QSizeF size = block.layout(std::max<qreal>(1, pill.width() - 2 * horizontalPadding), Qt::AlignHCenter);
  painter.setPen(primaryLabel());
  block.draw(painter, QPointF(pill.center().x() - size.width() / 2, pill.top() + verticalPadding));
}

ToastLayer* ToastLayer::install(QWidget* host, std::shared_ptr<platform::Toast> toast) {
  // The host owns the layer as its child; the returned pointer is for access only.
  return new ToastLayer(host, std::move(toast));
}

ToastLayer::ToastLayer(QWidget* host, std::shared_ptr<platform::Toast> toast)
    : QWidget(host), toast_(std::move(toast)), capsule_(new ToastCapsule(this)), animation_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  animation_->setEasingCurve(springAnimation().curve);
  animation_->setDuration(springAnimation().durationMs);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    presence_ = value.toReal();
    place();
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    // A message may have arrived while the capsule was moving out; in that case it must stay
    // visible.
    if (!hasMessage_) capsule_->hide();
  });
  setGeometry(host->rect());
  host->installEventFilter(this);
  show();
  raise();
  // Subscribing comes after the capsule and animation are set up, since messageChanged uses both.
  subscription_ = toast_->message.subscribe([this](const std::optional<std::string>& message) { messageChanged(message); });
  if (toast_->message.get()) {
    // A message already on show appears in place: the window was not there to see it arrive.
    messageChanged(toast_->message.get());
    // Stopping by hand does not emit finished, so presence_ has to be brought to its end value
    // here.
    animation_->stop();
    presence_ = 1;
    place();
  }
}

// A widget counts as visible only if its ancestors are, so this is also empty while the host is
// hidden.
QString ToastLayer::shownText() const { return capsule_->isVisible() ? capsule_->text() : QString(); }

bool ToastLayer::isSettled() const { return animation_->state() != QAbstractAnimation::Running; }

QRectF ToastLayer::capsuleRect() const { return capsule_->pillRect().translated(capsule_->pos()); }

void ToastLayer::messageChanged(const std::optional<std::string>& message) {
  hasMessage_ = message.has_value();
  if (message) {
    capsule_->setText(QString::fromStdString(*message));
    capsule_->show();
    raise();
  }
  // Placing comes before animating because animateTo returns early when one message replaces
  // another at rest. The capsule would otherwise keep the size of the old text.
  place();
  animateTo(hasMessage_ ? 1 : 0);
}

void ToastLayer::animateTo(qreal presence) {
  // At rest the current presence decides; in motion it is the target. A second message during the
  // entry therefore does not restart the movement.
  if (isSettled() ? presence_ == presence : animation_->endValue().toReal() == presence) return;
  // Starting from the current presence lets a reversal halfway continue from where the capsule is,
  // without a jump.
  startSpring(*animation_, springAnimation(), presence_, presence);
}

void ToastLayer::place() {
  // Fitting comes first, since the pill rectangle read below follows from the widget's size.
  capsule_->fit(width() - 2 * cornerDistance);
  const QMargins margins = ToastCapsule::shadowMargins();
  const QRectF pill = capsule_->pillRect();
  // For a pill 33 high, presence 1 puts its top at 16 and presence 0 at 16 - (33 + 32) = -49, so
  // its bottom ends 16 above the edge.
  const qreal restingTop = cornerDistance;
  // Fully out means the capsule and its distance from the corner have left through the top edge.
  const qreal top = restingTop - (1 - presence_) * (pill.height() + 2 * cornerDistance);
  const qreal left = isRightToLeft() ? cornerDistance : width() - cornerDistance - pill.width();
  // The widget is larger than the pill by the shadow margins, so they are subtracted to put the
  // pill itself at the computed spot.
  capsule_->move(int(std::lround(left)) - margins.left(), int(std::lround(top)) - margins.top());
  capsule_->setOpacity(presence_);
}

bool ToastLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      place();
    } else if (event->type() == QEvent::ChildAdded) {
      // A child added later would cover the message; step back on top once it is in place.
      QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
    }
  }
  // The host's events are only observed here and still reach the host.
  return QWidget::eventFilter(watched, event);
}

}  // namespace vosperine::ui
