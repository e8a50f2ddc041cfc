/*
 * Draws soft shadows by filling a path into a transparent image and blurring that with three box
 * averages, each run along the rows and then down the columns. The image is made larger than the
 * path to hold the blur, and its top-left corner is handed back so that the caller can place it.
 */
#include "ui/Shadow.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vosperine::ui {

namespace {

// Three box widths whose succession approximates a Gaussian of the given standard deviation.
std::array<int, 3> boxWidths(qreal sigma) {
  // Widths are odd so that each box centres on a pixel. For sigma 4, ideal is about 8.06, lower
  // becomes 7, m is 1.5 and rounds to 2, giving 7, 7 and 9. For sigma 0.5 all three are 1, which
  // leaves the image unchanged.
  const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int lower = int(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4);
  const int lowerCount = int(std::lround(m));
  std::array<int, 3> widths{};
  for (int i = 0; i < 3; ++i) widths[std::size_t(i)] = std::max(1, i < lowerCount ? lower : upper);
  return widths;
}

// One box pass along rows of `length` pixels; `stride` steps along a row, `lineStep` between rows.
void boxPass(const QRgb* source, QRgb* target, int lines, int length, int stride, int lineStep, int width) {
  const int half = width / 2;
  std::vector<QRgb> line(static_cast<std::size_t>(length));
  for (int l = 0; l < lines; ++l) {
    const QRgb* in = source + std::ptrdiff_t(l) * lineStep;
    QRgb* out = target + std::ptrdiff_t(l) * lineStep;
    for (int i = 0; i < length; ++i) line[std::size_t(i)] = in[std::ptrdiff_t(i) * stride];
    long a = 0, r = 0, g = 0, b = 0;
    auto add = [&](int i, int sign) {
      if (i < 0 || i >= length) return;
      const QRgb p = line[std::size_t(i)];
      a += sign * qAlpha(p);
      r += sign * qRed(p);
      g += sign * qGreen(p);
      b += sign * qBlue(p);
    };
    // Loads the window for pixel 0 except its last pixel, which the loop below adds before
    // writing; each step then drops the pixel that leaves on the left.
    for (int i = -half; i < half; ++i) add(i, 1);
    for (int i = 0; i < length; ++i) {
      add(i + half, 1);
      // Dividing by the full width even at the edges makes pixels outside count as clear.
      // Premultiplied channels can be averaged separately.
      out[std::ptrdiff_t(i) * stride] = qRgba(int(r / width), int(g / width), int(b / width), int(a / width));
      add(i - half, -1);
    }
  }
}

}  // namespace

QImage blurredImage(const QImage& image, qreal radius) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (radius <= 0 || result.isNull()) return result;
  QImage scratch(result.size(), QImage::Format_ARGB32_Premultiplied);
  const int w = result.width();
  const int h = result.height();
  // Both images are tightly packed 32-bit rows.
  auto* pixels = reinterpret_cast<QRgb*>(result.bits());
  auto* spare = reinterpret_cast<QRgb*>(scratch.bits());
  const int rowStride = int(result.bytesPerLine() / 4);
  for (int width : boxWidths(radius / 2)) {
    // Rows go into the spare image and columns come back, so the result is in `pixels` after each
    // width.
    boxPass(pixels, spare, h, w, 1, rowStride, width);
    boxPass(spare, pixels, w, h, rowStride, 1, width);
  }
  return result;
}

QImage shadowImage(const QPainterPath& path, const QColor& colour, qreal radius, QPointF* origin) {
  // Radius 8 gives a margin of 13, while boxes 7, 7 and 9 spread 3 + 3 + 4 = 10 pixels.
  const int margin = int(std::ceil(radius * 1.5)) + 1;
  const QRect bounds = path.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
  QImage image(bounds.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter must end with this block, before the blur reads the image.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-bounds.topLeft());
    painter.fillPath(path, colour);
  }
  if (origin) *origin = bounds.topLeft();
  return blurredImage(image, radius);
}

void paintShadow(QPainter& painter, const QPainterPath& path, const QColor& colour, qreal radius, QPointF offset) {
  QPointF origin;
  const QImage shadow = shadowImage(path, colour, radius, &origin);
  painter.drawImage(origin + offset, shadow);
}

}  // namespace vosperine::ui
