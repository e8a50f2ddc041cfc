#pragma once
// The app's transient message drawn over a window: a capsule in the top trailing corner that moves in from the top
// edge while fading in, and back out when the message ends. It follows one platform::Toast, so every window showing
// a layer on the shared toast shows the same message and loses it at the same moment. It never takes a click.
#include <QImage>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "platform/Published.h"
#include "platform/Toast.h"

class QVariantAnimation;

namespace vosperine::ui {

class ToastLayer;

// The message capsule itself; drawn by the layer's rules, sized for its text.
class ToastCapsule : public QWidget {
 public:
  explicit ToastCapsule(ToastLayer* layer);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  // Sizes the capsule for the widest the window allows; the widget is larger by the room its shadow needs.
  void fit(int availableWidth);
  QRectF pillRect() const;
  void setOpacity(qreal opacity);
  qreal opacity() const { return opacity_; }

  static QMargins shadowMargins();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF textSize(int availableWidth) const;

  QString text_;
  qreal opacity_ = 0;
  QImage shadow_;
  QPointF shadowOrigin_;
  QSizeF shadowFor_;
};

class ToastLayer : public QWidget {
 public:
  // Lays the layer over `host`, following its size and staying above its other children.
  static ToastLayer* install(QWidget* host, std::shared_ptr<platform::Toast> toast);

  ToastLayer(QWidget* host, std::shared_ptr<platform::Toast> toast);

  // The text on show (it stays while the capsule moves out), or empty.
  QString shownText() const;
  bool hasMessage() const { return hasMessage_; }
  // Whether the capsule has come to rest, fully in or fully out.
  bool isSettled() const;
  ToastCapsule* capsule() const { return capsule_; }
  // Where the capsule's own shape sits, in the layer's (and the host's) coordinates.
  QRectF capsuleRect() const;

  static constexpr int cornerDistance = 16;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void messageChanged(const std::optional<std::string>& message);
  void animateTo(qreal presence);
  void place();

  std::shared_ptr<platform::Toast> toast_;
  ToastCapsule* capsule_;
  QVariantAnimation* animation_;
  qreal presence_ = 0;  // 0 out of sight above the window, 1 in its corner
  bool hasMessage_ = false;
  platform::Subscription subscription_;  // last, so it ends before anything it calls into
};

}  // namespace vosperine::ui
