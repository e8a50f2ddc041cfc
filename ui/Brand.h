#pragma once
// The brand look shared by the app's windows and the widgets: five colours, the diagonal gradient, the two spring
// curves, the version text and the age of a note.
#include <QColor>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <string>
#include <string_view>

#include "platform/Date.h"

class QVariantAnimation;

namespace vosperine::ui {

const QColor& brandRust();
const QColor& brandMoss();
const QColor& brandForest();
const QColor& brandNight();
const QColor& brandPeach();

// brandMoss to brandForest from the top-leading to the bottom-trailing corner of the rectangle.
QLinearGradient brandGradient(const QRectF& rect);

// A spring as an easing curve with the time it takes to settle.
struct Spring {
  QEasingCurve curve;
  int durationMs = 0;
};
const Spring& springAnimation();  // response 0.34 s, damping 0.82
const Spring& pressSpring();      // response 0.2 s, damping 0.9
// Position of a spring released from 0 towards 1 after `seconds`; `response` is the period of the undamped spring.
double springPosition(double seconds, double response, double dampingFraction);
// How long the spring takes until it stays within a thousandth of its target.
double springSettlingSeconds(double response, double dampingFraction);

// Whether the views keep still. Qt 6.4 hands on no reduced-motion wish of a Linux desktop (its UI-effects flag is
// off on every desktop there, asked or not, so it cannot stand for one): motion stays on unless switched off here.
bool motionReduced();
void setMotionReduced(bool reduced);
// Runs `animation` from `from` to `to` along the spring, from wherever it was stopped; with motion reduced it lands
// on `to` at once (one value change, then finished).
void startSpring(QVariantAnimation& animation, const Spring& spring, const QVariant& from, const QVariant& to);

// "now", "<n> min ago", "<n> h ago" or "<n> d ago"; safe for NaN and infinities.
std::string relativeAge(Date date, Date reference);
// "<version> (<build>)", "?" for a value that is missing.
QString versionText();
QString versionText(std::string_view version, std::string_view build);
enum class DistributionChannel { local, testFlight, store };
DistributionChannel distributionChannel();  // of this build, decided once
// "test" is a test build, "store" a store build; anything else runs locally.
DistributionChannel distributionChannelNamed(std::string_view setting);
QString badgeLabel(DistributionChannel channel);  // "local", "TestFlight", or empty

// The maker's web site (the footer's link) and the support page.
const QUrl& makerLink();
const QUrl& supportLink();

}  // namespace vosperine::ui
