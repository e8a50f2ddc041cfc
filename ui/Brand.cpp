/*
 * Supplies the shared look and wording: colours, spring animations, note ages, and the version,
 * channel and links of the build. The springs rest on two formulas, one for the position at a time
 * and one for the settling time; makeSpring joins them into a curve and a duration, and
 * startSpring plays that on an animation. Colours, springs and build values are made on first use
 * and then handed out as the same object, while the reduced-motion switch can change at run time.
 */
#include "ui/Brand.h"

#include <QVariantAnimation>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "vosperine/BuildConfig.h"

namespace vosperine::ui {

namespace {

QColor brandColor(double red, double green, double blue) { return QColor::fromRgbF(float(red), float(green), float(blue)); }

// springEasing takes these as reference template arguments, so they need static storage and cannot
// become local constants.
constexpr double springResponse = 0.34;
constexpr double springDamping = 0.82;
constexpr double pressResponse = 0.2;
constexpr double pressDamping = 0.9;

// QEasingCurve takes a plain function of the progress, so each spring gets one of its own.
template <const double& response, const double& damping>
qreal springEasing(qreal progress) {
  // At the settling time the formula can still be a thousandth off; this makes the animation end
  // exactly on its target.
  if (progress >= 1) return 1;
  return springPosition(progress * springSettlingSeconds(response, damping), response, damping);
}

// The function must be built from the same response and damping as given here, because it
// stretches progress over the settling time that also sets the duration. Response 0.34 with
// damping 0.82 settles in 0.4927 s, so 493 ms.
Spring makeSpring(QEasingCurve::EasingFunction function, double response, double damping) {
  QEasingCurve curve;
  curve.setCustomType(function);
  return Spring{curve, int(std::lround(springSettlingSeconds(response, damping) * 1000))};
}

}  // namespace

// A static inside the function, here and in the colours below, is ready even when another file's
// static initialiser asks for it.
const QColor& brandRust() {
  static const QColor colour = brandColor(0.561, 0.259, 0.188);
  return colour;
}
const QColor& brandMoss() {
  static const QColor colour = brandColor(0.306, 0.439, 0.161);
  return colour;
}
const QColor& brandForest() {
  static const QColor colour = brandColor(0.106, 0.141, 0.063);
  return colour;
}
const QColor& brandNight() {
  static const QColor colour = brandColor(0.063, 0.075, 0.047);
  return colour;
}
const QColor& brandPeach() {
  static const QColor colour = brandColor(0.851, 0.541, 0.435);
  return colour;
}

// The end points are the rectangle's own corners, so the gradient fits only what is painted in the
// same coordinates.
QLinearGradient brandGradient(const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, brandMoss());
  gradient.setColorAt(1, brandForest());
  return gradient;
}

// Below damping 1 the spring swings past its target: at 0.82 it peaks about 1% above 1, so eased
// values can briefly exceed the end value. Damping 1 needs the separate formula, since the swing's
// frequency becomes 0 and would be divided by. The response must be above 0.
double springPosition(double seconds, double response, double dampingFraction) {
  if (seconds <= 0) return 0;
  const double omega = 2 * std::numbers::pi / response;
  const double decay = std::exp(-dampingFraction * omega * seconds);
  if (dampingFraction < 1) {
    const double damped = omega * std::sqrt(1 - dampingFraction * dampingFraction);
    return 1 - decay * (std::cos(damped * seconds) + dampingFraction * omega / damped * std::sin(damped * seconds));
  }
  return 1 - decay * (1 + omega * seconds);  // critically damped (or more: treated as critical)
}

double springSettlingSeconds(double response, double dampingFraction) {
  const double omega = 2 * std::numbers::pi / response;
  if (dampingFraction < 1) {
    // The swing's envelope starts at 1/√(1−ζ²), not at 1.
    const double amplitude = 1 / std::sqrt(1 - dampingFraction * dampingFraction);
    // Solves amplitude * exp(-damping * omega * t) = 0.001 for t.
    return std::log(1000.0 * amplitude) / (dampingFraction * omega);
  }
  // A start that is too early at damping 1: the distance left is 0.001 * (1 + 6.9), about 0.008,
  // so the loop steps on by milliseconds until it is within a thousandth.
  double seconds = std::log(1000.0) / omega;
  while (std::abs(1 - springPosition(seconds, response, dampingFraction)) > 0.001) seconds += 0.001;
  return seconds;
}

namespace {
std::atomic<bool> reducedMotion{false};
}  // namespace

// startSpring reads this at each start, so a change leaves an animation that is already running as
// it is.
bool motionReduced() { return reducedMotion.load(); }
void setMotionReduced(bool reduced) { reducedMotion.store(reduced); }

void startSpring(QVariantAnimation& animation, const Spring& spring, const QVariant& from, const QVariant& to) {
  // start() does nothing on a running animation, so without this stop a retargeted one would not
  // begin again from the new start value.
  animation.stop();
  animation.setEasingCurve(spring.curve);
  // A zero-length animation gives its end value as it starts and stops there.
  animation.setDuration(motionReduced() ? 0 : spring.durationMs);
  animation.setStartValue(from);
  animation.setEndValue(to);
  animation.start();
}

const Spring& springAnimation() {
  static const Spring spring = makeSpring(&springEasing<springResponse, springDamping>, springResponse, springDamping);
  return spring;
}

const Spring& pressSpring() {
  static const Spring spring = makeSpring(&springEasing<pressResponse, pressDamping>, pressResponse, pressDamping);
  return spring;
}

// Counts are cut, not rounded: 3599 s is "59 min ago" and 3600 s is "1 h ago". A date later than
// the reference gives a negative age and reads "now".
std::string relativeAge(Date date, Date reference) {
  const double seconds = reference.secondsSince(date);
  // NaN fails every comparison, so it lands here too; an infinite age has no count to write.
  if (!(seconds >= 60) || std::isinf(seconds)) return "now";
  auto count = [](double value) {
    const double whole = std::trunc(value);
    // Beyond 64 bits (ages of trillions of years) the count stays at the largest one.
    if (whole >= 9.2e18) return std::to_string(std::numeric_limits<std::int64_t>::max());
    return std::to_string(static_cast<std::int64_t>(whole));
  };
  if (seconds < 3600) return count(seconds / 60) + " min ago";
  if (seconds < 86400) return count(seconds / 3600) + " h ago";
  return count(seconds / 86400) + " d ago";
}

QString versionText(std::string_view version, std::string_view build) {
  auto shown = [](std::string_view value) {
    return value.empty() ? QStringLiteral("?") : QString::fromUtf8(value.data(), qsizetype(value.size()));
  };
  return shown(version) + QStringLiteral(" (") + shown(build) + QStringLiteral(")");
}

QString versionText() { return versionText(buildconfig::version, buildconfig::buildNumber); }

// The match is exact, case included: "Store" counts as local and so gets a badge.
DistributionChannel distributionChannelNamed(std::string_view setting) {
  if (setting == "test") return DistributionChannel::testFlight;
  if (setting == "store") return DistributionChannel::store;
  return DistributionChannel::local;
}

DistributionChannel distributionChannel() {
  static const DistributionChannel channel = distributionChannelNamed(buildconfig::distributionChannel);
  return channel;
}

QString badgeLabel(DistributionChannel channel) {
  switch (channel) {
    case DistributionChannel::local:
      return QStringLiteral("local");
    case DistributionChannel::testFlight:
      return QStringLiteral("TestFlight");
    case DistributionChannel::store:
      break;
  }
  // The store channel ends here with an empty label, which BrandFooter takes as a sign to make no
  // badge.
  return {};
}

const QUrl& makerLink() {
  static const QUrl link(QString::fromUtf8(buildconfig::makerLink));
  return link;
}

const QUrl& supportLink() {
  static const QUrl link(QString::fromUtf8(buildconfig::supportLink));
  return link;
}

}  // namespace vosperine::ui
