#pragma once
// How well a push button's label reads on its fill as drawn: WCAG 2 contrast, from the pixels of a grab.
#include <gtest/gtest.h>

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace vosperine::test {

// WCAG 2 relative luminance of an opaque sRGB colour.
inline double relativeLuminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` laid over the opaque `bottom` at its own opacity.
inline QColor laidOver(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
  return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                          mix(top.blueF(), bottom.blueF()));
}

struct ButtonContrast {
  // The lowest contrast of the label's colour (the palette's, for the button's state), laid over the fill, against
  // any pixel of the fill: the gradient's lightest and darkest rows included.
  double label = 0;
  // The highest contrast a pixel of the label reaches against the fill of its row: the label is drawn in that colour.
  double drawn = 0;
  // Where the label's pixels are, and how far they stay from the button's left and right edges.
  QRect labelPixels;
  int leftPadding = 0;
  int rightPadding = 0;
};

// Measures `button` as it is drawn now. The fill is read inside the frame (3 pixels in) away from the label; the
// label is whatever differs from its row's fill by more than a trace.
inline ButtonContrast measureButton(QPushButton& button) {
  const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = image.devicePixelRatio();
  const QColor text =
      button.palette().color(button.isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
  // The label's box, icon and text side by side, centred, with room for antialiasing and the press shift.
  const QFontMetrics metrics(button.font());
  int labelWidth = metrics.horizontalAdvance(button.text());
  if (!button.icon().isNull()) labelWidth += button.iconSize().width() + 6;
  QRect labelBox(0, 0, int(std::ceil((labelWidth + 8) * ratio)), int(std::ceil((metrics.height() + 4) * ratio)));
  labelBox.moveCenter(image.rect().center());
  const int inset = int(std::ceil(3 * ratio));
  const QRect inner = image.rect().adjusted(inset, inset, -inset, -inset);

  ButtonContrast result;
  result.label = 1e9;
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    for (int x = inner.left(); x <= inner.right(); ++x) {
      if (labelBox.contains(x, y)) continue;
      result.label = std::min(result.label, contrastRatio(laidOver(text, image.pixelColor(x, y)), image.pixelColor(x, y)));
    }
  }
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = std::max(labelBox.top(), inner.top()); y <= std::min(labelBox.bottom(), inner.bottom()); ++y) {
    const QColor fill = image.pixelColor(inner.left(), y);
    for (int x = inner.left(); x <= inner.right(); ++x) {
      const double contrast = contrastRatio(image.pixelColor(x, y), fill);
      result.drawn = std::max(result.drawn, contrast);
      if (contrast < 1.2) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right >= left) {
    result.labelPixels = QRect(QPoint(left, top), QPoint(right, bottom));
    result.leftPadding = int(left / ratio);
    result.rightPadding = int((image.width() - 1 - right) / ratio);
  }
  return result;
}

// Whether the label reads on the button as it is drawn now (at least 4.5 : 1) and keeps `padding` pixels off its
// left and right edges.
inline ::testing::AssertionResult readsWell(QPushButton& button, int padding = 12) {
  const ButtonContrast measured = measureButton(button);
  if (measured.label >= 4.5 && measured.drawn >= 4.5 && measured.leftPadding >= padding &&
      measured.rightPadding >= padding)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << '"' << button.text().toStdString() << "\": contrast " << measured.label
                                       << " (drawn " << measured.drawn << "), " << measured.leftPadding << " and "
                                       << measured.rightPadding << " pixels off its edges";
}

}  // namespace vosperine::test
