#include "ui/MossTexture.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

// One octave of value noise that wraps every `period` lattice cells, so the texture tiles without seams. The texture
// is made before a widget's first frame, so the lattice values and each column's (and row's) cell and weight are
// worked out once rather than per pixel; the arithmetic per pixel is the same, and so is every pixel.
class NoiseOctave {
 public:
  NoiseOctave(int period, std::uint32_t seed) : lattice_(std::size_t(period) * std::size_t(period)) {
    for (int y = 0; y < period; ++y)
      for (int x = 0; x < period; ++x) lattice_[std::size_t(y * period + x)] = latticeValue(x, y, seed);
    for (int i = 0; i < textureSize; ++i) {
      const double at = double(i) / textureSize * period;
      const int cell = int(std::floor(at));
      weight_[std::size_t(i)] = smooth(at - cell);
      first_[std::size_t(i)] = cell % period;
      second_[std::size_t(i)] = (cell + 1) % period;
    }
    period_ = period;
  }

  double at(int x, int y) const {
    const double* top = &lattice_[std::size_t(first_[std::size_t(y)] * period_)];
    const double* bottom = &lattice_[std::size_t(second_[std::size_t(y)] * period_)];
    const int x0 = first_[std::size_t(x)], x1 = second_[std::size_t(x)];
    const double fx = weight_[std::size_t(x)], fy = weight_[std::size_t(y)];
    const double upper = top[x0] + (top[x1] - top[x0]) * fx;
    const double lower = bottom[x0] + (bottom[x1] - bottom[x0]) * fx;
    return upper + (lower - upper) * fy;
  }

 private:
  int period_ = 1;
  std::vector<double> lattice_;
  // Per column (or row): the lattice cell at or before it and the next one, wrapped, and the weight between them.
  std::array<int, textureSize> first_{};
  std::array<int, textureSize> second_{};
  std::array<double, textureSize> weight_{};
};

class FractalNoise {
 public:
  FractalNoise(int baseCells, int octaves, std::uint32_t seed) {
    int cells = baseCells;
    for (int octave = 0; octave < octaves; ++octave) {
      octaves_.emplace_back(cells, seed + std::uint32_t(octave));
      cells *= 2;
    }
  }

  double at(int x, int y) const {
    double sum = 0;
    double weight = 1;
    double total = 0;
    for (const NoiseOctave& octave : octaves_) {
      sum += weight * octave.at(x, y);
      total += weight;
      weight *= 0.55;
    }
    return sum / total;
  }

 private:
  std::vector<NoiseOctave> octaves_;
};

QImage makeMoss() {
  QImage image(textureSize, textureSize, QImage::Format_ARGB32_Premultiplied);
  // Shadowed hollows, moss, and the brighter tips of its fronds.
  const std::array<QColor, 3> tones{QColor(14, 24, 10), QColor(52, 84, 26), QColor(104, 138, 52)};
  const FractalNoise clumpNoise(6, 5, 11);
  const FractalNoise grainNoise(48, 2, 97);
  for (int y = 0; y < textureSize; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < textureSize; ++x) {
      const double clumps = clumpNoise.at(x, y);
      const double grain = grainNoise.at(x, y);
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
