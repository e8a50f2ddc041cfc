#pragma once
// A button that shrinks a little and dims while pressed, springing in and out.
#include <QPushButton>

class QVariantAnimation;

namespace vosperine::ui {

class PressableButton : public QPushButton {
 public:
  explicit PressableButton(const QString& text, qreal scale, QWidget* parent = nullptr);

  qreal pressedScale() const { return scale_; }
  // How far the press has gone: 0 at rest, 1 fully pressed (the spring may overshoot a little).
  qreal pressAmount() const { return amount_; }
  qreal currentScale() const { return 1 - (1 - scale_) * amount_; }
  qreal currentOpacity() const { return 1 - (1 - pressedOpacity) * amount_; }
  bool isSettling() const;

  static constexpr qreal chipScale = 0.96;
  static constexpr qreal pressedOpacity = 0.75;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void springTo(qreal target);

  qreal scale_;
  qreal amount_ = 0;
  QVariantAnimation* animation_;
};

}  // namespace vosperine::ui
