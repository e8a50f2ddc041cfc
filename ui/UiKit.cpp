/*
 * Supplies the fonts, colours, labels, buttons and small drawings that give the windows one look.
 * Colours start from the brand colours and from white at several opacities; applyAppLook puts them
 * into one application palette, and single widgets then change just the roles in which they
 * differ. Fonts go through one family list, so the emoji font stands behind every face made here.
 * Drawings go through drawnPixmap, with drawnIcon adding the pen.
 */
#include "ui/UiKit.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <algorithm>

#include "ui/Brand.h"
#include "ui/PlainText.h"

namespace vosperine::ui {

namespace {

// The family fontconfig gives for the platform's general (or fixed) font, named concretely so that it can head a
// family list with the emoji font behind it.
QString resolvedFamily(QFontDatabase::SystemFont which) {
  return QFontInfo(QFontDatabase::systemFont(which)).family();
}

const QString& sansFamily() {
  // Looked up on the first call and kept for the life of the process, so a later change of the
  // system font is not seen. The first call needs a running GUI application, because font lookup
  // depends on it.
  static const QString family = resolvedFamily(QFontDatabase::GeneralFont);
  return family;
}

const QString& monospacedFamily() {
  static const QString family = resolvedFamily(QFontDatabase::FixedFont);
  return family;
}

// The list is in order of preference: Qt takes a character from the first family that has it.
// Rounded gives Comfortaa, the system sans, then emoji, so a machine without Comfortaa falls
// through to the sans. Monospaced wins when both flags are set.
QStringList families(bool rounded, bool monospaced) {
  QStringList list;
  if (monospaced) {
    list << monospacedFamily();
  } else {
    if (rounded) list << QStringLiteral("Comfortaa");
    list << sansFamily();
  }
  list << QString::fromLatin1(emojiFamily);
  return list;
}

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

// An opaque colour `amount` of the way from brandNight to white: the raised surfaces of the dark look.
QColor nightLifted(double amount) {
  const QColor& night = brandNight();
  // Each channel covers `amount` of its distance to 1: a component of 0.2 lifted by 0.13 becomes
  // 0.2 + 0.8 * 0.13 = 0.304. An amount of 0 leaves the colour as it is, and 1 gives white.
  auto lift = [amount](float component) { return float(component + (1 - component) * amount); };
  return QColor::fromRgbF(lift(night.redF()), lift(night.greenF()), lift(night.blueF()));
}

QPalette darkPalette() {
  QPalette palette;
  const QColor button = nightLifted(0.13);
  palette.setColor(QPalette::Window, brandNight());
  palette.setColor(QPalette::WindowText, primaryLabel());
  palette.setColor(QPalette::Base, nightLifted(0.06));
  palette.setColor(QPalette::AlternateBase, nightLifted(0.09));
  palette.setColor(QPalette::Text, primaryLabel());
  palette.setColor(QPalette::PlaceholderText, tertiaryLabel());
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, primaryLabel());
  palette.setColor(QPalette::BrightText, brandPeach());
  // The bevel shades derive from the button colour, so they follow it when it changes:
  // lighter(150) multiplies its brightness by 1.5, darker(130) divides it by 1.3.
  palette.setColor(QPalette::Light, button.lighter(150));
  palette.setColor(QPalette::Midlight, button.lighter(125));
  palette.setColor(QPalette::Mid, button.darker(130));
  palette.setColor(QPalette::Dark, button.darker(160));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, brandPeach());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, brandPeach());
  palette.setColor(QPalette::LinkVisited, brandPeach().darker(115));
  palette.setColor(QPalette::ToolTipBase, nightLifted(0.16));
  palette.setColor(QPalette::ToolTipText, primaryLabel());
  // setColor without a group writes the active, inactive and disabled groups alike, so the
  // disabled colours must be set after the general ones or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, tertiaryLabel());
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, nightLifted(0.08));
  return palette;
}

}  // namespace

int pixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle:
      return 26;
    case TextStyle::title:
      return 22;
    case TextStyle::title2:
      return 17;
    case TextStyle::title3:
      return 15;
    case TextStyle::headline:
    case TextStyle::body:
      return 13;
    case TextStyle::callout:
      return 12;
    case TextStyle::subheadline:
      return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
      return 10;
  }
  return 13;
}

QFont font(TextStyle style, FontOptions options) {
  QFont result;
  result.setFamilies(families(options.rounded, options.monospaced));
  result.setPixelSize(pixelSize(style));
  QFont::Weight weight = options.weight;
  // Normal counts as "no weight given", so a headline asked for with Normal still comes out
  // DemiBold. Headline and body share a size of 13, and the weight is what tells them apart.
  if (style == TextStyle::headline && weight == QFont::Normal) weight = QFont::DemiBold;
  result.setWeight(weight);
  return result;
}

QFont systemFont(int pixelSize, QFont::Weight weight, bool rounded) {
  QFont result;
  result.setFamilies(families(rounded, false));
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}

// White with an alpha rather than fixed greys: the label blends with whatever lies under it, so
// the same colour keeps its rank on the window, a text field or a button.
QColor primaryLabel() { return white(0.85); }
QColor secondaryLabel() { return white(0.55); }
QColor tertiaryLabel() { return white(0.25); }
QColor quaternaryLabel() { return white(0.10); }
QColor prominentLabel(bool enabled) { return enabled ? brandNight() : QColor(Qt::white); }

void applyAppLook(QApplication& application) {
  // The style goes first, since changing it can bring in a palette of its own; the dark palette
  // then has the last word. The application takes ownership of the style object.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  application.setPalette(darkPalette());
  application.setFont(font(TextStyle::body));
}

QLabel* plainLabel(const QString& text, QWidget* parent) { return new PlainTextLabel(text, parent); }

QLabel* problemLabel(QWidget* parent) {
  auto* label = new PlainTextLabel({}, parent);
  label->setWordWrap(true);
  label->setFont(font(TextStyle::callout));
  // palette() gives a copy to change and set back. Only WindowText, the role a label draws its
  // text with, is replaced.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, brandPeach());
  label->setPalette(palette);
  return label;
}

namespace {

// The style leaves about 5 pixels between a button's edge and its label; the kit's buttons keep their labels this far
// off their edges.
constexpr int buttonPadding = 12;

class KitButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

  // Widens the style's hint where needed but never narrows it. A text 60 pixels wide with a
  // 16-pixel icon counts as 60 + 16 + 4 = 80, so the button asks for at least 80 + 2 * 12 = 104.
  // With neither text nor icon the style's hint stands.
  QSize sizeHint() const override {
    QSize hint = QPushButton::sizeHint();
    int label = fontMetrics().horizontalAdvance(text());
    if (!icon().isNull()) label += iconSize().width() + 4;
    if (label > 0) hint.setWidth(std::max(hint.width(), label + 2 * buttonPadding));
    return hint;
  }
  // The same size as the minimum keeps a tight layout from squeezing the padding away.
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

QPushButton* borderedButton(const QString& title, QWidget* parent) {
  auto* button = new KitButton(title, parent);
  // Push buttons in a dialog are auto-default, so Enter could press this one; switching that off
  // leaves the key to the prominent button, which keeps the setting.
  button->setAutoDefault(false);
  return button;
}

QPushButton* prominentButton(const QString& title, QWidget* parent) {
  auto* button = new KitButton(title, parent);
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, brandPeach());
  palette.setColor(QPalette::ButtonText, prominentLabel());
  // The disabled group comes after the general roles, which also write it. darker(240) divides the
  // brightness by 2.4, dark enough for the white label.
  palette.setColor(QPalette::Disabled, QPalette::Button, brandPeach().darker(240));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, prominentLabel(false));
  button->setPalette(palette);
  return button;
}

SheetButtons sheetButtons(const QString& secondary, const QString& primary, QWidget* parent) {
  // The row has no parent yet: the caller adds it to a layout, which then owns it. The stretch
  // before the buttons takes the spare width and pushes them right.
  SheetButtons buttons{new QHBoxLayout, borderedButton(secondary, parent), prominentButton(primary, parent)};
  buttons.row->addStretch(1);
  buttons.row->addWidget(buttons.secondary);
  buttons.row->addWidget(buttons.primary);
  return buttons;
}

QPixmap drawnPixmap(int size, const std::function<void(QPainter&, qreal)>& draw) {
  const qreal ratio = 3;  // sharp on dense screens
  QPixmap pixmap(int(size * ratio), int(size * ratio));
  pixmap.fill(Qt::transparent);
  // Set before the painter opens, because the painter takes its scale from it: for size 16 the
  // pixmap has 48 by 48 real pixels while `draw` works in coordinates from 0 to 16.
  pixmap.setDevicePixelRatio(ratio);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  draw(painter, qreal(size));
  painter.end();
  return pixmap;
}

QIcon drawnIcon(int size, const QColor& colour, qreal weight, const std::function<void(QPainter&, qreal)>& draw) {
  return QIcon(drawnPixmap(size, [&](QPainter& painter, qreal s) {
    // Pen and brush are set before `draw` runs, so a drawing can still replace them. The weight is
    // in logical pixels and does not grow with `size`.
    painter.setPen(QPen(colour, weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, s);
  }));
}

QString menuText(const QString& text) {
  QString escaped = text;
  // A single "&" would be taken as the mark of a shortcut letter: "Cut & paste" is passed as "Cut
  // && paste" and shows with one.
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return escaped;
}

}  // namespace vosperine::ui
