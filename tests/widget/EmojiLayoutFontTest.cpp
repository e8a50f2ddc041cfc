// The colour emoji font's layout twin: text laid out in it takes exactly the glyphs and places the colour font gives
// it, so what the widgets measure in the twin is what they draw in colour.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <map>

#include "ui/PlainText.h"
#include "widget/EmojiLayoutFont.h"
#include "widget/TextEngine.h"

namespace vosperine::widget {
namespace {

// Glyphs and places by font (the twin's named as the colour font): a character neither font has falls back to
// another font in both layouts.
struct Laid {
  std::map<QString, QList<quint32>> glyphs;
  std::map<QString, QList<QPointF>> positions;
  qreal width = 0;
  qreal height = 0;
};

Laid layOut(const QString& text, const QString& family, qreal pointSize) {
  QFont font(family);
  font.setPointSizeF(pointSize);
  QTextLayout layout(text, font, measuringDevice());
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLeadingIncluded(true);
  layout.endLayout();
  Laid laid{{}, {}, line.naturalTextWidth(), line.height()};
  for (const QGlyphRun& run : layout.glyphRuns()) {
    QString name = run.rawFont().familyName();
    if (name == emojiLayoutFamily()) name = QString::fromLatin1(ui::emojiFamily);
    laid.glyphs[name] += run.glyphIndexes();
    laid.positions[name] += run.positions();
  }
  return laid;
}

class EmojiLayoutFont : public ::testing::Test {
 protected:
  void SetUp() override {
    if (emojiLayoutFamily().isEmpty()) GTEST_SKIP() << "the colour emoji font is not installed";
  }
};

TEST_F(EmojiLayoutFont, TwinLaysOutAsTheColourFontDoes) {
  const QString colour = QString::fromLatin1(ui::emojiFamily);
  // Single emoji, a selector, a family joined into one glyph, two flags, a skin tone, a keycap, a run of one emoji.
  const QStringList texts{u"🍺"_qs, u"❤️"_qs, u"👨‍👩‍👧"_qs, u"🇺🇸🇬🇧"_qs, u"👍🏽"_qs, u"1️⃣"_qs, u"🍲🍲🍲🍲"_qs};
  for (const QString& text : texts) {
    for (qreal size : {7.0, 12.5, 31.0, 96.0}) {
      const Laid expected = layOut(text, colour, size);
      const Laid twin = layOut(text, emojiLayoutFamily(), size);
      const std::string what = text.toStdString() + " at " + std::to_string(size);
      EXPECT_EQ(twin.glyphs, expected.glyphs) << what;
      // Qt scales the colour font's pictures to an even pixel size: at odd sizes each emoji is up to a pixel narrower
      // there than in the twin, whose lines are rounded outwards, up to two pixels higher.
      const double drift = 1 / (size - 1);
      for (const auto& [family, places] : twin.positions) {
        ASSERT_TRUE(expected.positions.count(family)) << what;
        const auto& other = expected.positions.at(family);
        ASSERT_EQ(places.size(), other.size()) << what;
        for (qsizetype i = 0; i < places.size(); ++i) {
          EXPECT_NEAR(places[i].x(), other[i].x(), drift * other[i].x() + 0.01) << what;
          EXPECT_NEAR(places[i].y(), other[i].y(), 1.0) << what;
        }
      }
      EXPECT_NEAR(twin.width, expected.width, drift * expected.width + 0.01) << what;
      EXPECT_GE(twin.height, expected.height) << what;
      EXPECT_LE(twin.height, expected.height + 2) << what;
    }
  }
  // A sequence is one glyph, where its parts alone are three.
  EXPECT_EQ(layOut(u"👨‍👩‍👧"_qs, emojiLayoutFamily(), 20).glyphs[QString::fromLatin1(ui::emojiFamily)].size(), 1);
}

TEST_F(EmojiLayoutFont, TwinGlyphsAreDrawnFromTheColourFont) {
  QFont font(emojiLayoutFamily());
  font.setPixelSize(40);
  QTextLayout layout(u"🍺"_qs, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  ASSERT_EQ(runs.size(), 1);
  QGlyphRun twin = runs.front();
  QImage nothing(60, 60, QImage::Format_ARGB32_Premultiplied);
  nothing.fill(Qt::transparent);
  QImage drawn = nothing;
  {
    QPainter painter(&nothing);
    painter.drawGlyphRun(QPointF(0, 0), twin);
  }
  EXPECT_EQ(nothing.pixelColor(0, 0).alpha(), 0);
  bool inked = false;
  for (int y = 0; y < nothing.height(); ++y)
    for (int x = 0; x < nothing.width(); ++x) inked = inked || nothing.pixelColor(x, y).alpha() != 0;
  EXPECT_FALSE(inked) << "the twin's own glyphs are empty";

  QGlyphRun colour = twin;
  ASSERT_TRUE(redirectToColourFont(colour));
  EXPECT_EQ(colour.rawFont().familyName(), QString::fromLatin1(ui::emojiFamily));
  EXPECT_EQ(colour.rawFont().pixelSize(), 40);
  EXPECT_EQ(colour.glyphIndexes(), twin.glyphIndexes());
  {
    QPainter painter(&drawn);
    painter.drawGlyphRun(QPointF(0, 0), colour);
  }
  int coloured = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor pixel = drawn.pixelColor(x, y);
      coloured += pixel.alpha() > 200 && pixel.saturation() > 100;
    }
  EXPECT_GT(coloured, 200) << "a beer mug in colour";

  QGlyphRun other = twin;
  other.setRawFont(QRawFont::fromFont(QFont(QStringLiteral("DejaVu Sans"))));
  EXPECT_FALSE(redirectToColourFont(other)) << "only the twin's runs are drawn in colour";
}

TEST_F(EmojiLayoutFont, TextNamingNoEmojiFontNeverFallsBackToTheTwin) {
  // Menus and other text of the program name no emoji font; their emoji must still be drawn, so the twin, whose
  // glyphs are empty, must not stand in for them.
  for (const QString& family : {QStringLiteral("DejaVu Sans"), QStringLiteral("Comfortaa"), QString()}) {
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(20);
    QTextLayout layout(u"a 🍺 ❤️ 🇺🇸"_qs, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
      EXPECT_NE(run.rawFont().familyName(), emojiLayoutFamily()) << family.toStdString();
  }
}

TEST(EmojiLayoutTwin, FontWithoutItsTablesHasNoTwin) {
  EXPECT_TRUE(layoutTwinOf(QRawFont(), QStringLiteral("Nothing")).isEmpty());
}

}  // namespace
}  // namespace vosperine::widget
