#pragma once
// The background of every window: brandNight with a blurred band of moss across the top that fades into it. The
// window's content sits inside, in contentLayout().
#include <QPixmap>
#include <QWidget>

class QVBoxLayout;

namespace vosperine::ui {

class AppBackdrop : public QWidget {
 public:
  explicit AppBackdrop(QWidget* parent = nullptr);

  QVBoxLayout* contentLayout() const { return layout_; }
  // The backdrop as drawn for `size`; the widget keeps one per size and remakes it only when the size changes.
  static QPixmap render(const QSize& size, qreal devicePixelRatio = 1);
  qint64 cacheKey() const { return cache_.cacheKey(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  QPixmap cache_;
};

}  // namespace vosperine::ui
