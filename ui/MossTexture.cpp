#include "ui/MossTexture.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vosperine::ui {

namespace {

constexpr int textureSize = 384;

// A fixed hash of lattice points: value noise that is the same on every run and machine.
double latticeValue(int x, int y, std::uint32_t seed) {
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return double(h & 0xFFFFFF) / double(0xFFFFFF);
}

double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise that wraps every `period` lattice cells, so the texture tiles without seams.
double valueNoise(double x, double y, int period, std::uint32_t seed) {
  const int x0 = int(std::floor(x));
  const int y0 = int(std::floor(y));
  const double fx = smooth(x - x0);
  const double fy = smooth(y - y0);
  auto at = [&](int cx, int cy) { return latticeValue(((cx % period) + period) % period, ((cy % period) + period) % period, seed); };
  const double top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
  const double bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
  return top + (bottom - top) * fy;
}

double fractalNoise(double u, double v, int baseCells, int octaves, std::uint32_t seed) {
  double sum = 0;
  double weight = 1;
  double total = 0;
  int cells = baseCells;
  for (int octave = 0; octave < octaves; ++octave) {
    sum += weight * valueNoise(u * cells, v * cells, cells, seed + std::uint32_t(octave));
    total += weight;
    weight *= 0.55;
    cells *= 2;
  }
  return sum / total;
}

QImage makeMoss() {
  QImage image(textureSize, textureSize, QImage::Format_ARGB32_Premultiplied);
  // Shadowed hollows, moss, and the brighter tips of its fronds.
  const std::array<QColor, 3> tones{QColor(14, 24, 10), QColor(52, 84, 26), QColor(104, 138, 52)};
  for (int y = 0; y < textureSize; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < textureSize; ++x) {
      const double u = double(x) / textureSize;
      const double v = double(y) / textureSize;
      const double clumps = fractalNoise(u, v, 6, 5, 11);
      const double grain = fractalNoise(u, v, 48, 2, 97);
      const double level = std::clamp((clumps - 0.5) * 2.2 + 0.5 + (grain - 0.5) * 0.5, 0.0, 1.0);
      const QColor& low = level < 0.5 ? tones[0] : tones[1];
      const QColor& high = level < 0.5 ? tones[1] : tones[2];
      const double t = level < 0.5 ? level * 2 : (level - 0.5) * 2;
      const double alpha = 0.35 + 0.5 * level;
      auto mix = [&](int a, int b) { return int(std::lround((a + (b - a) * t) * alpha)); };
      row[x] = qRgba(mix(low.red(), high.red()), mix(low.green(), high.green()), mix(low.blue(), high.blue()),
                     int(std::lround(alpha * 255)));
    }
  }
  return image;
}

}  // namespace

QTransform scaledToFill(const QImage& image, const QRectF& target) {
  if (image.isNull() || target.isEmpty()) return {};
  const qreal scale = std::max(target.width() / image.width(), target.height() / image.height());
  const QPointF topLeft(target.center().x() - image.width() * scale / 2, target.center().y() - image.height() * scale / 2);
  return QTransform::fromTranslate(topLeft.x(), topLeft.y()).scale(scale, scale);
}

const QImage& mossTexture() {
  static const QImage texture = makeMoss();
  return texture;
}

}  // namespace vosperine::ui
