#pragma once
// The card treatment that makes the board window's pager look like the desktop widget: the brand gradient under the
// moss texture in a rounded rectangle, a faint white inner border and a soft shadow.
#include <QMargins>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace vosperine::ui {

// Draws the card filling `rect`; its shadow falls outside it (see WidgetSkinFrame::shadowMargins).
void paintWidgetSkin(QPainter& painter, const QRectF& rect, qreal corner);

// A container whose children sit on the card; texts inside are white unless a child says otherwise.
class WidgetSkinFrame : public QWidget {
 public:
  explicit WidgetSkinFrame(qreal corner, QWidget* parent = nullptr);

  qreal corner() const { return corner_; }
  // Room kept around the card for its shadow; the frame's contents margins start with it.
  static QMargins shadowMargins();
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal corner_;
  QPixmap cache_;
};

}  // namespace vosperine::ui
