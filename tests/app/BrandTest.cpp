// The brand's small pure functions: the age of a note, the version text and badge, the colours and the springs.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ui/Brand.h"
#include "ui/BrandFooter.h"
#include "vosperine/BuildConfig.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

struct AgeCase {
  double seconds;  // reference minus date
  const char* expected;
};

TEST(RelativeAge, ReadsTheAgeInWholeUnitsTruncated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const AgeCase cases[] = {
      {0, "now"},
      {59.9, "now"},
      {60, "1 min ago"},
      {119.99, "1 min ago"},
      {3599, "59 min ago"},
      {3600, "1 h ago"},
      {86399, "23 h ago"},
      {86400, "1 d ago"},
      {200 * 86400.0, "200 d ago"},
      {200 * 86400.0 + 86399, "200 d ago"},
      {100000 * 86400.0, "100000 d ago"},  // no digit grouping
      {-60, "now"},                         // a minute in the future
      {-1e12, "now"},
      {nan, "now"},
      {infinity, "now"},
      {-infinity, "now"},
  };
  const Date reference = Date::fromReferenceSeconds(700'000'000);
  for (const auto& c : cases) {
    const Date date = Date::fromReferenceSeconds(reference.referenceSeconds() - c.seconds);
    EXPECT_EQ(relativeAge(date, reference), c.expected) << "age " << c.seconds << " s";
  }
}

TEST(RelativeAge, IsSafeWhenEitherDateIsNotANumberOrInfinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const Date now = Date::fromReferenceSeconds(700'000'000);
  EXPECT_EQ(relativeAge(now, Date::fromReferenceSeconds(nan)), "now");
  EXPECT_EQ(relativeAge(Date::fromReferenceSeconds(nan), now), "now");
  EXPECT_EQ(relativeAge(Date::fromReferenceSeconds(-infinity), now), "now");
  EXPECT_EQ(relativeAge(now, Date::fromReferenceSeconds(infinity)), "now");
  EXPECT_EQ(relativeAge(Date::fromReferenceSeconds(infinity), Date::fromReferenceSeconds(infinity)), "now");
  // Finite but far beyond 64 bits of days: still a plain count, never undefined behaviour.
  const std::string huge = relativeAge(Date::fromReferenceSeconds(-1e300), now);
  EXPECT_EQ(huge, "9223372036854775807 d ago");
}

TEST(VersionText, WritesVersionAndBuildWithQuestionMarksForMissingValues) {
  struct Case {
    const char* version;
    const char* build;
    const char* expected;
  };
  const Case cases[] = {
      {"1.4", "27", "1.4 (27)"},
      {"", "27", "? (27)"},
      {"1.4", "", "1.4 (?)"},
      {"", "", "? (?)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionText(c.version, c.build).toStdString(), c.expected) << c.version << "/" << c.build;
  }
  EXPECT_FALSE(versionText().isEmpty());
  EXPECT_TRUE(versionText().endsWith(QLatin1Char(')')));
}

TEST(DistributionChannel, MapsTheBuildSettingToChannelAndBadge) {
  struct Case {
    const char* setting;
    DistributionChannel channel;
    const char* badge;
  };
  const Case cases[] = {
      {"local", DistributionChannel::local, "local"},
      {"", DistributionChannel::local, "local"},
      {"test", DistributionChannel::testFlight, "TestFlight"},
      {"store", DistributionChannel::store, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(distributionChannelNamed(c.setting), c.channel) << c.setting;
    EXPECT_EQ(badgeLabel(distributionChannelNamed(c.setting)).toStdString(), c.badge) << c.setting;
  }
  // This build's channel comes from its build setting, and the windows' footer shows its badge.
  const DistributionChannel built = distributionChannelNamed(buildconfig::distributionChannel);
  EXPECT_EQ(distributionChannel(), built) << buildconfig::distributionChannel;
  const BrandFooter footer;
  if (badgeLabel(built).isEmpty()) {
    EXPECT_EQ(footer.badge(), nullptr);
  } else {
    ASSERT_NE(footer.badge(), nullptr);
    EXPECT_EQ(footer.badge()->text(), badgeLabel(built));
  }
}

// The relative luminance of an opaque sRGB colour, and the contrast ratio of two colours (1 to 21).
double luminance(const QColor& colour) {
  const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double first = luminance(a), second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// What the brand colours must do where they are used: every one opaque (a window's background must not let the
// desktop through); text stays readable on the surfaces it is drawn on (the problem texts in brandPeach on the
// windows' brandNight, the notes in white on the moss card from brandMoss to brandForest); the card is green and
// lighter than the window around it, lightest at its top-leading corner; rust and peach are warm.
TEST(BrandColours, KeepTextReadableOnTheSurfacesTheyPaint) {
  for (const QColor* colour : {&brandRust(), &brandMoss(), &brandForest(), &brandNight(), &brandPeach()}) {
    EXPECT_EQ(colour->alphaF(), 1.0) << colour->name().toStdString();
  }
  struct Readable {
    const char* what;
    QColor text, surface;
  };
  const Readable readable[] = {
      {"a problem on a window", brandPeach(), brandNight()},
      {"a note at the card's top-leading corner", Qt::white, brandMoss()},
      {"a note at the card's bottom-trailing corner", Qt::white, brandForest()},
  };
  for (const Readable& r : readable) EXPECT_GE(contrast(r.text, r.surface), 4.5) << r.what;

  EXPECT_LT(luminance(brandNight()), luminance(brandForest())) << "the card stands out of the window";
  EXPECT_LT(luminance(brandForest()), luminance(brandMoss())) << "the card is lit from its top-leading corner";
  struct Hue {
    const char* name;
    const QColor& colour;
    double from, to;  // degrees
  };
  const Hue hues[] = {
      {"brandMoss", brandMoss(), 60, 150},   {"brandForest", brandForest(), 60, 150},
      {"brandRust", brandRust(), 0, 40},     {"brandPeach", brandPeach(), 0, 40},
  };
  for (const Hue& h : hues) {
    const double hue = h.colour.hslHueF() * 360;
    EXPECT_GE(hue, h.from) << h.name;
    EXPECT_LE(hue, h.to) << h.name;
  }

  // The footer's distribution badge is a faint rust capsule that shows on the window's night.
  QWidget window;
  window.setAutoFillBackground(true);
  auto* footer = new BrandFooter(QStringLiteral("1.4 (27)"), DistributionChannel::local, &window);
  window.resize(footer->sizeHint());
  footer->resize(footer->sizeHint());
  const QImage image = window.grab().toImage();
  ASSERT_NE(footer->badge(), nullptr);
  const QRect badge = footer->badge()->geometry();
  const QColor inside = image.pixelColor(badge.left() + 2, badge.center().y());    // before the label's text
  const QColor outside = image.pixelColor(badge.left() - 2, badge.center().y());  // between it and the version
  EXPECT_EQ(outside.rgb(), brandNight().rgb());
  EXPECT_GT(inside.red(), outside.red() + 10) << inside.name().toStdString();
  EXPECT_GT(inside.red(), inside.green()) << inside.name().toStdString();
}

TEST(BrandGradient, RunsFromMossAtTopLeadingToForestAtBottomTrailing) {
  const QRectF rect(10, 20, 200, 100);
  const QLinearGradient gradient = brandGradient(rect);
  EXPECT_EQ(gradient.start(), rect.topLeft());
  EXPECT_EQ(gradient.finalStop(), rect.bottomRight());
  ASSERT_EQ(gradient.stops().size(), 2);
  EXPECT_EQ(gradient.stops()[0], (QGradientStop{0.0, brandMoss()}));
  EXPECT_EQ(gradient.stops()[1], (QGradientStop{1.0, brandForest()}));
}

TEST(Springs, StartAtRestSettleOnTheTargetAndOvershootOnlySlightly) {
  struct Case {
    const char* name;
    const Spring& spring;
    double response, damping;
  };
  const Case cases[] = {
      {"springAnimation", springAnimation(), 0.34, 0.82},
      {"pressSpring", pressSpring(), 0.2, 0.9},
  };
  for (const auto& c : cases) {
    const double settling = springSettlingSeconds(c.response, c.damping);
    EXPECT_EQ(c.spring.durationMs, std::lround(settling * 1000)) << c.name;
    EXPECT_EQ(c.spring.curve.type(), QEasingCurve::Custom) << c.name;
    EXPECT_DOUBLE_EQ(c.spring.curve.valueForProgress(0), 0) << c.name;
    EXPECT_DOUBLE_EQ(c.spring.curve.valueForProgress(1), 1) << c.name;
    double highest = 0;
    double previous = 0;
    bool rising = true;
    for (int i = 1; i <= 200; ++i) {
      const double value = c.spring.curve.valueForProgress(i / 200.0);
      highest = std::max(highest, value);
      if (value < previous) rising = false;
      previous = value;
    }
    // Underdamped springs pass the target once by a little: e^(-ζπ/√(1-ζ²)) of the way.
    const double overshoot = std::exp(-c.damping * std::numbers::pi / std::sqrt(1 - c.damping * c.damping));
    EXPECT_NEAR(highest, 1 + overshoot, 0.005) << c.name;
    EXPECT_FALSE(rising) << c.name << " never came back from its overshoot";
    EXPECT_NEAR(springPosition(settling, c.response, c.damping), 1, 0.001) << c.name;
  }
  // A response of 0.34 s means the spring's first swing reaches the target after roughly a quarter period.
  EXPECT_GT(springPosition(0.1, 0.34, 0.82), 0.5);
  EXPECT_LT(springPosition(0.05, 0.34, 0.82), 0.5);
  EXPECT_EQ(springPosition(-1, 0.34, 0.82), 0);
}

}  // namespace
