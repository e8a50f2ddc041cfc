/*
 * Builds the frame that sheets share and a few small controls for them. sheetColumn() nests
 * backdrop, optional scroll area and content inside the dialog and hands back the innermost layout
 * for the caller to fill. growToFit() later measures that whole nest again when texts have
 * changed. The close button and the spinner paint themselves; the spinner's timer follows its
 * visibility, so callers just show or hide it.
 */
#include "settings/SheetKit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/AppBackdrop.h"
#include "ui/Symbols.h"
#include "ui/UiKit.h"
#include "core/Text.h"

namespace vosperine::ui {
namespace {

class CloseButton : public QPushButton {
 public:
  explicit CloseButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("closeButton"));
    setFixedSize(22, 22);
    setToolTip(QStringLiteral("Close (Esc)"));
    setAccessibleName(QStringLiteral("Close"));
    setCursor(Qt::PointingHandCursor);
    // Takes no keyboard focus, so it is skipped when tabbing; with auto-default off as well,
    // Return does not close the sheet.
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = primaryLabel();
    // Pressing doubles the disc's opacity, the only visible feedback, since the base class's
    // painting is replaced entirely.
    fill.setAlphaF(isDown() ? 0.14f : 0.07f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    const QPixmap mark = symbolIcon(Symbol::xmark, secondaryLabel(), 9, 2).pixmap(9, 9);
    // Centres the mark at (22 - 9) / 2 = 6.5, hence the floating-point position.
    painter.drawPixmap(QPointF((width() - 9) / 2.0, (height() - 9) / 2.0), mark);
  }
};

}  // namespace

QString serverTitle(const ServerConfig& server) {
  const std::string name = trimmedSpacesAndTabs(server.name);
  if (!name.empty()) return QString::fromStdString(name);
  const QString base = QString::fromStdString(server.baseURL());
  const QUrl url(base, QUrl::StrictMode);
  // An address without a scheme parses as a bare path with no host; it is then shown as it stands
  // rather than as an empty title.
  if (url.isValid() && !url.host().isEmpty()) return url.host();
  return base;
}

QVBoxLayout* sheetColumn(QDialog* sheet, int spacing, Qt::Alignment alignment, bool scrolling) {
  auto* outer = new QVBoxLayout(sheet);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* backdrop = new AppBackdrop(sheet);
  outer->addWidget(backdrop);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(spacing);
  column->setAlignment(alignment);
  // The backdrop's own margins are removed so that the 22 around the column is the only padding: a
  // sheet 380 wide leaves 336 for its content.
  backdrop->contentLayout()->setContentsMargins(0, 0, 0, 0);
  if (!scrolling) {
    backdrop->contentLayout()->addWidget(content);
    return column;
  }
  auto* scroll = new QScrollArea(backdrop);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setAutoFillBackground(false);
  QSizePolicy policy = content->sizePolicy();
  // Wrapped labels get taller as the sheet gets narrower, so the content's height has to be worked
  // out from its width.
  policy.setHeightForWidth(true);
  content->setSizePolicy(policy);
  scroll->setWidget(content);
  backdrop->contentLayout()->addWidget(scroll);
  return column;
}

QScrollArea* chipStrip(QWidget* row, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  QPalette palette = scroll->palette();
  // QScrollArea::setWidget() turns on background filling for the widget it is given. The row
  // inherits this palette, so what it fills with is transparent.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Window, Qt::transparent);
  scroll->setPalette(palette);
  scroll->viewport()->setAutoFillBackground(false);
  row->setAutoFillBackground(false);
  scroll->setWidget(row);
  return scroll;
}

// Only ever grows the sheet: needing 660 at a height of 620 resizes it to 660, needing 500 leaves
// it at 620. A hidden sheet or one without a layout is left alone.
void growToFit(QDialog* sheet) {
  if (!sheet->isVisible() || !sheet->layout()) return;
  // The texts changed a moment ago: the layouts' remembered heights are stale until their queued requests have run
  // (a wrapped label's new height for its width reaches the sheet's layout only then).
  for (QLayout* layout : sheet->findChildren<QLayout*>()) layout->invalidate();
  sheet->layout()->invalidate();
  // Delivers the queued layout requests of all widgets now instead of in the next event loop pass,
  // so the height measured below is current.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int needed = sheet->layout()->totalHeightForWidth(sheet->width());
  if (needed > sheet->height()) sheet->resize(sheet->width(), needed);
}

// The button does nothing by itself; the sheet has to connect its clicked signal.
QPushButton* closeButton(QWidget* parent) { return new CloseButton(parent); }

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(20, 20);
  timer_.setInterval(50);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 50 ms make one turn in 600 ms; the modulo keeps the angle
    // below 360.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(128, 128, 128), 2.2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated start makes it
  // turn clockwise: at 30 degrees it starts at -480 and spans 4320, leaving a quarter open. The
  // inset of 2 keeps the 2.2-wide pen inside the widget.
  painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

// The timer runs only between show and hide, so a hidden spinner causes no wake-ups or repaints.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace vosperine::ui
