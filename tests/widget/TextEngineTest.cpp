// The widgets' text on Qt's text layout: points are logical pixels at fractional sizes, what is measured is what is
// drawn, and drawn paragraphs are cut at their limits with "…".
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <map>

#include "support/EmojiSequences.h"
#include "widget/TextEngine.h"

namespace vosperine::widget {
namespace {

std::vector<ColoredRun> plain(const std::string& text, double size, FontWeight weight = FontWeight::semibold) {
  return {{{text, NoteFit::roundedFont(size, weight)}, Qt::white}};
}

TEST(TextEngine, PointsAreLogicalPixelsAtAnySize) {
  const QFontMetricsF at20(qtFont(NoteFit::systemFont(20)), measuringDevice());
  const QFontMetricsF at40(qtFont(NoteFit::systemFont(40)), measuringDevice());
  const QFontMetricsF at10half(qtFont(NoteFit::systemFont(10.5)), measuringDevice());
  // DejaVu Sans is about 1.16 em from ascender to descender.
  EXPECT_NEAR(at20.ascent() + at20.descent(), 20 * 1.164, 1.0);
  EXPECT_NEAR(at40.ascent() + at40.descent(), 2 * (at20.ascent() + at20.descent()), 1.0);
  EXPECT_GT(at10half.horizontalAdvance("mmmmmmmmmm"), QFontMetricsF(qtFont(NoteFit::systemFont(10)), measuringDevice())
                                                           .horizontalAdvance("mmmmmmmmmm"));
  EXPECT_EQ(QFontInfo(qtFont(NoteFit::roundedFont(12, FontWeight::bold))).family(), "Comfortaa");
  EXPECT_EQ(QFontInfo(qtFont(NoteFit::systemFont(12))).family(), "DejaVu Sans");
}

TEST(TextEngine, MeasuredHeightIsTheDrawnHeight) {
  const QtTextMeasurer measurer;
  const std::vector<std::string> texts{
      "on my way", "Who took the big pot? I need it on Saturday 🍲", "🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺", "line one\nline two\n\nfour",
      "Supercalifragilisticexpialidocious-and-then-some", "no\u00A0break\u00A0spaces\u00A0all\u00A0along\u00A0here",
      "❤️ with a selector"};
  for (const auto& text : texts) {
    for (double size : {7.0, 12.5, 31.0}) {
      auto runs = noteText(text, "👍2 🎉", size, Qt::white);
      std::vector<NoteFit::Run> measured;
      for (const auto& run : runs) measured.push_back(run.run);
      const TextBlock block(runs, 120, std::nullopt);
      EXPECT_DOUBLE_EQ(measurer.wrappedHeight(measured, 120), block.size().height()) << text << " at " << size;
      EXPECT_FALSE(block.truncated());
      for (const auto& line : block.lineRects()) EXPECT_LE(line.right(), 120.01) << text << " at " << size;
    }
  }
}

TEST(TextEngine, WordWidthsOnePerWord) {
  const QtTextMeasurer measurer;
  const FontSpec font = NoteFit::roundedFont(20, FontWeight::semibold);
  const auto widths = measurer.wordWidths({"a", "aaaa", "🍺", "Jörg"}, font);
  ASSERT_EQ(widths.size(), 4u);
  EXPECT_GT(widths[1], 3 * widths[0]);
  EXPECT_GT(widths[2], 10);
  EXPECT_DOUBLE_EQ(widths[1], measurer.wordWidths({"aaaa"}, font)[0]);
  // The same word measured on its own line of a wider text.
  EXPECT_NEAR(NoteFit::widestWord(measurer, {{"x aaaa y", font}}), std::ceil(widths[1]), 0.001);
}

// Words are measured piece by piece (emoji clusters and the stretches between them) and pieces that recur are laid out
// once; every width must still be exactly that of the word laid out alone, as it is drawn.
TEST(TextEngine, GroupedWordWidthsAreThoseOfEachWordAlone) {
  const QtTextMeasurer measurer;
  const std::vector<std::string> words{"a", "Jörg", "🍺", "🍲🍲🍲🍲🍲🍲🍲🍲", "🎉3", "❤️2", "👍", "x🍺y🍺z",
                                       "Keys\u00A0are\u00A0under", "🇩🇪🇫🇷", "👩‍👩‍👧", "1️⃣", "☺︎", "ÅåÅå",
                                       "Pneumonoultramicroscopicsilicovolcanoconiosis"};
  for (double size : {7.0, 9.3, 21.53125, 60.0}) {
    const std::vector<TextMeasurer::WordGroup> groups{{words, NoteFit::roundedFont(size, FontWeight::bold)},
                                                     {words, NoteFit::systemFont(0.72 * size)},
                                                     {{"🍺", "a"}, NoteFit::roundedFont(size, FontWeight::semibold)}};
    const auto widths = measurer.groupedWordWidths(groups);
    ASSERT_EQ(widths.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      ASSERT_EQ(widths[g].size(), groups[g].words.size());
      for (size_t w = 0; w < groups[g].words.size(); ++w) {
        const TextBlock alone({{{groups[g].words[w], groups[g].font}, Qt::white}}, 1e6, 1, TextBlock::Wrap::none);
        EXPECT_DOUBLE_EQ(widths[g][w], alone.size().width()) << groups[g].words[w] << " at " << size;
      }
    }
  }
}

// Emoji words measured at many nearby sizes, in the weights of names and notes: each answer is the width of the word
// laid out alone at its own size, as it is drawn.
TEST(TextEngine, EmojiWidthsAtNearbySizesAreThoseOfEachWordAlone) {
  clearTextCaches();
  const QtTextMeasurer measurer;
  const std::vector<std::string> words{"🍺", "🍲🍲🍲", "👍", "❤️", "🇩🇪", "👩‍👩‍👧", "1️⃣", "🍺🍲🍺"};
  for (double size : {7.0, 7.25, 6.6, 7.49, 12.5, 12.25, 12.74, 13.5, 40.0, 40.3, 39.6}) {
    for (FontWeight weight : {FontWeight::bold, FontWeight::medium}) {
      const FontSpec font = NoteFit::roundedFont(size, weight);
      const auto widths = measurer.wordWidths(words, font);
      ASSERT_EQ(widths.size(), words.size());
      for (size_t w = 0; w < words.size(); ++w) {
        const TextBlock alone({{{words[w], font}, Qt::white}}, 1e6, 1, TextBlock::Wrap::none);
        EXPECT_DOUBLE_EQ(widths[w], alone.size().width()) << words[w] << " at " << size;
      }
    }
  }
}

// A measurer that counts the questions it is asked (each word of a word question on its own) and passes them on.
class CountingMeasurer final : public TextMeasurer {
 public:
  explicit CountingMeasurer(const TextMeasurer& measurer) : measurer_(measurer) {}

  double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override {
    std::string key;
    appendKey(key, width);
    for (const auto& run : runs) {
      appendKey(key, run.text);
      appendKey(key, run.font);
    }
    ++heights[key];
    return measurer_.wrappedHeight(runs, width);
  }
  std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override {
    for (const auto& word : words) {
      std::string key;
      appendKey(key, font);
      appendKey(key, word);
      ++widths[key];
    }
    return measurer_.wordWidths(words, font);
  }
  double lineHeight(const FontSpec& font) const override {
    std::string key;
    appendKey(key, font);
    ++lineHeights[key];
    return measurer_.lineHeight(font);
  }

  // How often each question was asked, and the most often any one was.
  mutable std::map<std::string, int> heights;
  mutable std::map<std::string, int> widths;
  mutable std::map<std::string, int> lineHeights;
  static int mostAsked(const std::map<std::string, int>& questions) {
    int most = 0;
    for (const auto& [question, times] : questions) most = std::max(most, times);
    return most;
  }

 private:
  const TextMeasurer& measurer_;
};

// The memo answers exactly what its measurer answers, and asks it each question once.
TEST(TextEngine, MeasurementMemoAnswersAsItsMeasurerAskingEachQuestionOnce) {
  const QtTextMeasurer measurer;
  const CountingMeasurer counted(measurer);
  const MeasurementMemo memo(counted);
  const auto runs = NoteFit::noteRuns("Who took the big pot? 🍲🍲", "👍 🎉3", 17.5);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_DOUBLE_EQ(memo.wrappedHeight(runs, 140), measurer.wrappedHeight(runs, 140));
    EXPECT_DOUBLE_EQ(memo.wrappedHeight(runs, 90), measurer.wrappedHeight(runs, 90));
    EXPECT_EQ(NoteFit::widestWord(memo, runs), NoteFit::widestWord(measurer, runs));
    const FontSpec font = NoteFit::roundedFont(7, FontWeight::medium);
    EXPECT_DOUBLE_EQ(memo.lineHeight(font), measurer.lineHeight(font));
    EXPECT_EQ(memo.wordWidths({"on", "my", "on", "way"}, font), measurer.wordWidths({"on", "my", "on", "way"}, font));
  }
  EXPECT_EQ(counted.heights.size(), 2u);  // the two widths
  EXPECT_EQ(CountingMeasurer::mostAsked(counted.heights), 1);
  EXPECT_EQ(counted.lineHeights.size(), 1u);
  EXPECT_EQ(CountingMeasurer::mostAsked(counted.lineHeights), 1);
  // Each word of the note's runs and the three distinct words of the last question, each once.
  std::size_t noteWords = 0;
  for (const auto& run : runs) noteWords += NoteFit::words(run.text).size();
  EXPECT_EQ(counted.widths.size(), noteWords + 3u);
  EXPECT_EQ(CountingMeasurer::mostAsked(counted.widths), 1);
}

// A memo that forgets at once (room for one answer of each kind) still answers exactly as its measurer, whatever it
// forgot while answering.
TEST(TextEngine, ForgetfulMemoAnswersAsItsMeasurer) {
  const QtTextMeasurer measurer;
  const MeasurementMemo memo(measurer, 1);
  const FontSpec bold = NoteFit::roundedFont(13, FontWeight::bold);
  const FontSpec small = NoteFit::systemFont(9.1);
  const std::vector<TextMeasurer::WordGroup> groups{{{"on", "my", "on", "way", "🍺", "on"}, bold},
                                                   {{"🎉3", "way", "👍", "🎉3"}, small},
                                                   {{}, bold},
                                                   {{"way", "on"}, bold}};
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(memo.groupedWordWidths(groups), measurer.groupedWordWidths(groups)) << "round " << round;
    for (const auto& group : groups)
      EXPECT_EQ(memo.wordWidths(group.words, group.font), measurer.wordWidths(group.words, group.font));
    for (double width : {60.0, 140.0}) {
      const auto runs = NoteFit::noteRuns("Who took the big pot? 🍲🍲", "👍 🎉3", 17.5);
      EXPECT_DOUBLE_EQ(memo.wrappedHeight(runs, width), measurer.wrappedHeight(runs, width));
    }
    EXPECT_DOUBLE_EQ(memo.lineHeight(bold), measurer.lineHeight(bold));
    EXPECT_DOUBLE_EQ(memo.lineHeight(small), measurer.lineHeight(small));
  }
}

QImage drawn(const TextBlock& block) {
  QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::black);
  QPainter painter(&image);
  block.draw(painter, QPointF(3, 2));
  return image;
}

// The Qt measurer and the paragraphs keep what they measured and laid out for later drawings: what they answer and
// draw from it is what a fresh layout answers and draws.
TEST(TextEngine, KeptMeasurementsAndLayoutsAreThoseOfFreshOnes) {
  const QtTextMeasurer measurer;
  const std::vector<std::string> texts{"Who took the big pot? I need it on Saturday 🍲", "🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺🍺",
                                       "Supercalifragilisticexpialidocious-and-then-some", "line one\nline two",
                                       "Keys\u00A0are\u00A0under the mat ❤️"};
  struct Answers {
    std::vector<double> heights;
    std::vector<std::vector<double>> widths;
    std::vector<double> lineHeights;
    std::vector<QSizeF> sizes;
    std::vector<QString> drawnTexts;
    std::vector<QImage> images;
  };
  const auto ask = [&] {
    Answers answers;
    for (const auto& text : texts) {
      for (double size : {7.0, 12.5, 23.0}) {
        const auto runs = NoteFit::noteRuns(text, "👍2 🎉", size);
        answers.heights.push_back(measurer.wrappedHeight(runs, 110));
        answers.widths.push_back(measurer.wordWidths(NoteFit::words(text), runs.front().font));
        answers.lineHeights.push_back(measurer.lineHeight(runs.front().font));
        for (std::optional<int> lines : {std::optional<int>(), std::optional<int>(1)}) {
          const TextBlock block(noteText(text, "👍2 🎉", size, Qt::yellow), 110, lines, TextBlock::Wrap::words, 70);
          answers.sizes.push_back(block.size());
          answers.drawnTexts.push_back(block.drawnText());
          answers.images.push_back(drawn(block));
        }
      }
    }
    return answers;
  };
  clearTextCaches();
  const Answers fresh = ask();
  const Answers kept = ask();
  clearTextCaches();
  const Answers again = ask();
  for (const Answers* other : {&kept, &again}) {
    EXPECT_EQ(other->heights, fresh.heights);
    EXPECT_EQ(other->widths, fresh.widths);
    EXPECT_EQ(other->lineHeights, fresh.lineHeights);
    EXPECT_EQ(other->sizes, fresh.sizes);
    EXPECT_EQ(other->drawnTexts, fresh.drawnTexts);
    ASSERT_EQ(other->images.size(), fresh.images.size());
    for (size_t i = 0; i < fresh.images.size(); ++i)
      EXPECT_TRUE(other->images[i] == fresh.images[i]) << "picture " << i;
  }
  // Blocks of other colours or limits are laid out on their own.
  const auto runs = noteText("Plants watered", "", 14, Qt::white);
  const TextBlock white(runs, 200, std::nullopt);
  const TextBlock red(noteText("Plants watered", "", 14, Qt::red), 200, std::nullopt);
  EXPECT_FALSE(drawn(white) == drawn(red));
  EXPECT_FALSE(TextBlock(runs, 200, std::nullopt, TextBlock::Wrap::none).truncated());
  EXPECT_TRUE(TextBlock(runs, 40, std::nullopt, TextBlock::Wrap::none).truncated());
  // A block moved from draws nothing; the one moved to draws what it did.
  TextBlock from(runs, 200, std::nullopt);
  const TextBlock to(std::move(from));
  EXPECT_EQ(from.lineCount(), 0);  // NOLINT(bugprone-use-after-move): a moved-from block stays usable
  EXPECT_TRUE(from.drawnText().isEmpty());
  EXPECT_TRUE(drawn(from) == drawn(TextBlock({}, 200, std::nullopt)));
  EXPECT_TRUE(drawn(to) == drawn(white));
}

TEST(TextEngine, CutAtTheLineLimitTheHeightAndTheWidth) {
  const std::string text = "Plants watered. The basil is not going to make it, and neither is the rosemary by the door";
  const TextBlock full(plain(text, 14), 100, std::nullopt);
  ASSERT_GT(full.lineCount(), 3);
  const TextBlock cut(plain(text, 14), 100, 2);
  EXPECT_EQ(cut.lineCount(), 2);
  EXPECT_TRUE(cut.truncated());
  EXPECT_TRUE(cut.drawnText().endsWith(QChar(0x2026)));
  for (const auto& line : cut.lineRects()) EXPECT_LE(line.right(), 100.01);
  const TextBlock low(plain(text, 14), 100, std::nullopt, TextBlock::Wrap::words, full.lineRects()[1].bottom() + 1);
  EXPECT_EQ(low.lineCount(), 2);
  EXPECT_TRUE(low.truncated());
  EXPECT_LE(low.size().height(), full.lineRects()[1].bottom() + 1);
  const TextBlock oneLine(plain(text, 14), 100, 1, TextBlock::Wrap::none);
  EXPECT_EQ(oneLine.lineCount(), 1);
  EXPECT_TRUE(oneLine.truncated());
  EXPECT_LE(oneLine.size().width(), 100);
  const TextBlock fits(plain("short", 14), 100, 1, TextBlock::Wrap::none);
  EXPECT_FALSE(fits.truncated());
  EXPECT_EQ(fits.drawnText(), "short");
  // A text that ends in blank lines is not cut for them.
  EXPECT_FALSE(TextBlock(plain("done\n", 14), 100, 1).truncated());
}

TEST(TextEngine, DrawsOnAnyDeviceAtTheMeasuredSize) {
  // A 40-point line drawn on a 96-dpi image covers about 40 pixels from top to bottom, not 53.
  QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  const TextBlock block({{{"HHHH", NoteFit::systemFont(40)}, Qt::white}}, 200, 1);
  {
    QPainter painter(&image);
    block.draw(painter, QPointF(0, 0));
  }
  int top = -1;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qRed(image.pixel(x, y)) > 128) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
    }
  }
  // The capital height of DejaVu Sans is 0.73 em.
  EXPECT_NEAR(bottom - top + 1, 0.73 * 40, 2);
}

TEST(TextEngine, EmojiAreDrawnInColourWhereTheyWereLaidOut) {
  // Wrapped lines, and a one-line block cut with "…", the emoji then lying on the cut line.
  struct Case {
    std::string text;
    std::optional<int> lines;
    TextBlock::Wrap wrap;
  };
  for (const Case& c : {Case{"ab 🍺 cd 🍲", std::nullopt, TextBlock::Wrap::words},
                        Case{"🍺🍲🍺🍲🍺🍲🍺🍲🍺🍲", 1, TextBlock::Wrap::none}}) {
    const TextBlock block({{{c.text, NoteFit::roundedFont(30, FontWeight::semibold)}, Qt::white}}, 150, c.lines, c.wrap);
    QImage image(160, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      block.draw(painter, QPointF(5, 5));
    }
    int coloured = 0;
    QRect inked;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).saturation() > 100) {
          ++coloured;
          inked |= QRect(x, y, 1, 1);
        }
    EXPECT_GT(coloured, 300) << c.text;
    // Within the lines drawn (a pixel's give for the pictures' scaling).
    QRectF lines;
    for (const QRectF& line : block.lineRects()) lines |= line.translated(5, 5);
    EXPECT_TRUE(lines.adjusted(-1, -1, 1, 1).contains(QRectF(inked))) << c.text;
  }
}

// Keycaps, joined sequences with selectors, skin tones and every offered reaction are measured and drawn as one
// colour picture the width of one emoji, not as a grey digit beside an empty keycap or a flag beside a rainbow.
TEST(TextEngine, EveryEmojiSequenceIsOneColourGlyphOfOneEmojiWidth) {
  const auto blockOf = [](const std::string& text) {
    // What the pen draws is green only; the colour font's pictures are not.
    return TextBlock({{{text, NoteFit::systemFont(40)}, Qt::green}}, 400, 1, TextBlock::Wrap::none);
  };
  const double one = blockOf("😀").size().width();
  ASSERT_GT(one, 30);
  const auto sequences = test::emojiSequences();
  QImage strip(int(one * 1.5) * int(sequences.size()), int(one * 1.5), QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::black);
  for (const std::string& sequence : sequences) {
    const TextBlock block = blockOf(sequence);
    EXPECT_NEAR(block.size().width(), one, 1) << sequence;
    EXPECT_EQ(block.drawnText().size(), QString::fromStdString(sequence).remove(QChar(0xFE0F)).size()) << sequence;
    QImage image(int(one) * 3, int(block.size().height()) + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      block.draw(painter, QPointF(0, 0));
    }
    const auto ink = vosperine::test::inkOf(image);
    EXPECT_GT(ink.coloured, 0.1 * one * one) << sequence;
    EXPECT_LE(ink.inked.right(), one + 1) << sequence << ": drawn in pieces";
    QPainter(&strip).drawImage(QPointF(one * 1.5 * double(&sequence - sequences.data()), 4), image);
  }
  if (const QString folder = qEnvironmentVariable("VOSPERINE_SCREENSHOTS"); !folder.isEmpty()) {
    QDir().mkpath(folder);
    strip.save(folder + "/widget-emoji-sequences.png");
  }
}

}  // namespace
}  // namespace vosperine::widget
