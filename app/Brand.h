#pragma once
// The brand look shared by the app's windows and the widgets: five colours, the diagonal gradient, the two spring
// curves, the version text and the age of a note.
#include <QColor>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QRectF>
#include <QString>
#include <string>

#include "platform/Date.h"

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

// "now", "<n> min ago", "<n> h ago" or "<n> d ago"; safe for NaN and infinities.
std::string relativeAge(Date date, Date reference);
// "<version> (<build>)", "?" for a value that is missing.
QString versionText();
enum class DistributionChannel { local, testFlight, store };
DistributionChannel distributionChannel();
QString badgeLabel(DistributionChannel channel);  // "local", "TestFlight", or empty

}  // namespace vosperine::ui
