// The UI kit: text styles and label colours, plain-text labels with colour emoji, the pressable button, the footer,
// the backdrop's cache, and screenshots of the whole look for a person to check.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "ui/AppBackdrop.h"
#include "ui/Brand.h"
#include "ui/BrandFooter.h"
#include "ui/MossTexture.h"
#include "ui/PlainText.h"
#include "ui/PressableButton.h"
#include "app/ToastLayer.h"
#include "ui/UiKit.h"
#include "ui/WidgetSkin.h"
#include "platform/ManualMainQueue.h"
#include "platform/Toast.h"
#include "support/EmojiSequences.h"
#include "ButtonContrast.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

// Checks the kit at three levels: properties read straight from fonts, palettes and widgets,
// pixels counted in images the widgets or painters produce, and PNG files saved for a person. No
// test here creates a QApplication, so one must already be running with the app's style, palette
// and fonts in place. Tests that need a real window show it, wait until it is exposed, and then
// poll for animations to settle. The limit below is only a ceiling for that polling: a wait ends
// as soon as its condition holds. Apart from the helpers that follow, each test builds its own
// widgets and toast.
constexpr int waitMs = 5000;

// The folder comes from VOSPERINE_SCREENSHOTS, or from a folder under the system's temporary
// directory when that variable is unset. mkpath also succeeds when the folder already exists, so
// repeated runs overwrite their earlier pictures. Its result is not looked at here; a folder that
// could not be made shows up as a failed save in the caller.
QString screenshotPath(const QString& name) {
  const QString folder = qEnvironmentVariable("VOSPERINE_SCREENSHOTS", QDir::temp().filePath("vosperine-screenshots"));
  QDir().mkpath(folder);
  return QDir(folder).filePath(name + QStringLiteral(".png"));
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper, so the
// calling test is marked as failed but carries on with its next line.
void saveScreenshot(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
}

// Whether some pixel inside `area` is clearly red: a colour heart, not a grey or black text glyph.
bool hasRedPixel(const QImage& image, const QRect& area) {
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=`. An
  // empty rectangle has bottom() above top(), so the loop does not run and the answer is false.
  // The coordinates are the image's own pixels, so a widget's rectangle can be passed as it is
  // only if the grab has a device pixel ratio of 1.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // All three limits matter: white text also has a high red value, but fails the green and
      // blue limits.
      if (c.red() > 170 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

TEST(TextStyles, AreLogicalPixelSizes) {
  struct Case {
    TextStyle style;
    int pixels;
  };
  const Case cases[] = {
      {TextStyle::largeTitle, 26}, {TextStyle::title, 22},       {TextStyle::title2, 17},  {TextStyle::title3, 15},
      {TextStyle::headline, 13},   {TextStyle::body, 13},        {TextStyle::callout, 12}, {TextStyle::subheadline, 11},
      {TextStyle::footnote, 10},   {TextStyle::caption, 10},     {TextStyle::caption2, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixelSize(c.style), c.pixels);
    const QFont f = font(c.style);
    EXPECT_EQ(f.pixelSize(), c.pixels);
    // QFont reports -1 for the point size once its size was set in pixels, so this fails if a
    // style is ever built from points.
    EXPECT_EQ(f.pointSize(), -1) << "sizes are pixels, never points";
    // Only the last family is checked: Qt tries families in order, so the emoji font must come
    // after the text font or it could take over ordinary characters such as digits.
    EXPECT_EQ(f.families().last(), QString::fromLatin1(emojiFamily)) << "emoji fall back to the colour font";
  }
  EXPECT_EQ(font(TextStyle::headline).weight(), QFont::DemiBold);
  EXPECT_EQ(font(TextStyle::body).weight(), QFont::Normal);
  EXPECT_EQ(font(TextStyle::headline, {.weight = QFont::Bold}).weight(), QFont::Bold);
  // QFontInfo describes the font Qt really matched, not the one requested, so this also fails when
  // Comfortaa is not available to the test program and another font steps in.
  EXPECT_EQ(QFontInfo(font(TextStyle::title, {.rounded = true})).family(), QStringLiteral("Comfortaa"));
  EXPECT_TRUE(QFontInfo(font(TextStyle::body, {.monospaced = true})).fixedPitch());
  const QFont small = systemFont(12, QFont::Medium);
  EXPECT_EQ(small.pixelSize(), 12);
  EXPECT_EQ(small.weight(), QFont::Medium);
}

TEST(LabelColours, AreWhiteAtTheirOpacities) {
  struct Case {
    QColor colour;
    double opacity;
  };
  const Case cases[] = {{primaryLabel(), 0.85}, {secondaryLabel(), 0.55}, {tertiaryLabel(), 0.25}, {quaternaryLabel(), 0.10}};
  for (const auto& c : cases) {
    // rgb() leaves the alpha out and reports the colour as opaque, which is why the opacity gets
    // its own check.
    EXPECT_EQ(c.colour.rgb(), qRgb(255, 255, 255));
    // The tolerance is one step of QColor's 16-bit alpha. A colour built from an 8-bit alpha would
    // miss it: 0.85 becomes 217/255, about 0.851, which is off by roughly 0.001.
    EXPECT_NEAR(c.colour.alphaF(), c.opacity, 1.0 / 65535);
  }
}

// Reads the global application state without setting it, so whatever starts the tests has to apply
// the look first. A test that changed the style or palette and did not put it back would break
// this one.
TEST(AppLook, IsFusionDarkWithBrandColoursAndPeachAccent) {
  EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
  const QPalette palette = QApplication::palette();
  EXPECT_EQ(palette.color(QPalette::Window), brandNight());
  EXPECT_EQ(palette.color(QPalette::Highlight), brandPeach());
  EXPECT_EQ(palette.color(QPalette::Link), brandPeach());
  EXPECT_EQ(palette.color(QPalette::WindowText), primaryLabel());
  EXPECT_EQ(QApplication::font().pixelSize(), 13);
}

TEST(UiKitWidgets, KeepOtherPeoplesTextPlainAndEscapeMenuTexts) {
  // The label is made without a parent, so the unique_ptr is its sole owner. Markup in the text
  // must come back unchanged: with Qt's automatic format, `<b>` could be taken as rich text and
  // vanish from view.
  std::unique_ptr<QLabel> label(plainLabel(QStringLiteral("<b>bold?</b> & ❤️")));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), QStringLiteral("<b>bold?</b> & ❤️"));
  std::unique_ptr<QLabel> problem(problemLabel());
  EXPECT_EQ(problem->textFormat(), Qt::PlainText);
  EXPECT_TRUE(problem->wordWrap());
  EXPECT_EQ(problem->palette().color(QPalette::WindowText), brandPeach());
  // Qt takes a single & in a menu text as the mark of a shortcut letter and draws && as one &.
  // Every & is therefore doubled, including those already in pairs: two become four, and the menu
  // shows two again.
  EXPECT_EQ(menuText(QStringLiteral("Tom & Jerry && co")), QStringLiteral("Tom && Jerry &&&& co"));
  std::unique_ptr<QPushButton> prominent(prominentButton(QStringLiteral("Save")));
  EXPECT_EQ(prominent->palette().color(QPalette::Button), brandPeach());
  std::unique_ptr<QPushButton> bordered(borderedButton(QStringLiteral("Cancel")));
  EXPECT_FALSE(bordered->isFlat());
}

// A prominent button's label reads on its fill (WCAG contrast of at least 4.5 : 1) in every state the style draws:
// at rest (a gradient), as a dialog's default, with focus, under the pointer, pressed, and disabled; and it keeps off
// the button's edges. The contrast is that of the label's colour against every pixel of the fill as drawn, and the
// label's own pixels reach it.
TEST(UiKitWidgets, AProminentButtonsLabelReadsOnItsFillInEveryStateAndKeepsOffItsEdges) {
  QDialog dialog;
  auto* row = new QHBoxLayout(&dialog);
  QPushButton* button = prominentButton(QStringLiteral("Words match — let in"), &dialog);
  row->addWidget(borderedButton(QStringLiteral("Not them"), &dialog));
  row->addWidget(button);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // `set(true)` enters a state and `set(false)` leaves it. "disabled" passes the opposite value to
  // setEnabled, so that `true` still means entering the state.
  struct State {
    const char* name;
    std::function<void(bool)> set;
  };
  const State states[] = {
      {"at rest", [](bool) {}},
      {"default", [&](bool on) { button->setDefault(on); }},
      {"focused", [&](bool on) { on ? button->setFocus() : button->clearFocus(); }},
      {"under the pointer", [&](bool on) { button->setAttribute(Qt::WA_UnderMouse, on); }},
      {"pressed", [&](bool on) { button->setDown(on); }},
      {"disabled", [&](bool on) { button->setEnabled(!on); }},
  };
  std::vector<QImage> shots;
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    state.set(true);
    // An EXPECT, not an ASSERT, so that a failure still lets the state be undone below and the
    // remaining states be tried.
    EXPECT_TRUE(test::readsWell(*button));
    // grab() renders the button anew, so a state set only through an attribute, such as
    // WA_UnderMouse, shows without waiting for a paint event.
    shots.push_back(button->grab().toImage());
    // Undone before the next state starts, so each picture shows one state and not a mix such as
    // pressed and focused.
    state.set(false);
  }
  // The states side by side, for a person to look at.
  QImage strip(shots[0].width() * int(shots.size()) + 8 * int(shots.size() + 1), shots[0].height() + 16,
               QImage::Format_RGB32);
  strip.fill(brandNight());
  QPainter painter(&strip);
  // Picture i starts at 8 + i * (width + 8). With six pictures 180 px wide the strip is 6 * 180 +
  // 7 * 8 = 1136 px; the last one starts at 948 and ends at 1128, which leaves the same 8 px
  // margin on the right. This relies on every state having the size of the first.
  for (std::size_t i = 0; i < shots.size(); ++i)
    painter.drawImage(QPoint(8 + int(i) * (shots[0].width() + 8), 8), shots[i]);
  // The painter lives until the end of the test, so it has to be ended by hand before the image is
  // saved.
  painter.end();
  ASSERT_TRUE(strip.save(screenshotPath(QStringLiteral("prominent-button-states"))));
}

TEST(EmojiText, GivesEveryEmojiClusterTheColourFontWithoutItsSelectorsAndLeavesTextAlone) {
  struct Case {
    QString text;
    QString laid;
    QList<QPair<int, int>> ranges;  // start, length in UTF-16 units of the laid-out text
  };
  const Case cases[] = {
      {QStringLiteral("plain text 123 #"), QStringLiteral("plain text 123 #"), {}},
      {QStringLiteral("Reaction failed ❤️"), QStringLiteral("Reaction failed ❤"), {{16, 1}}},  // selector heart
      {QStringLiteral("❤ as text"), QStringLiteral("❤ as text"), {}},  // no selector: text presentation
      {QStringLiteral("❤︎"), QStringLiteral("❤︎"), {}},                  // the text selector stays
      {QStringLiteral("a😀b"), QStringLiteral("a😀b"), {{1, 2}}},        // emoji presentation by default
      {QStringLiteral("👍🏽👨‍👩‍👧🇩🇪"), QStringLiteral("👍🏽👨‍👩‍👧🇩🇪"), {{0, 4 + 8 + 4}}},  // adjacent clusters
      {QStringLiteral("1️⃣ x"), QStringLiteral("1⃣ x"), {{0, 2}}},                        // keycap
      {QStringLiteral("x 👁️‍🗨️ ❤️‍🔥"), QStringLiteral("x 👁‍🗨 ❤‍🔥"), {{2, 5}, {8, 4}}},  // selectors on joins
  };
  // Positions count UTF-16 units after the colour selectors are gone. In the last case "x " takes
  // 2 units, the eye, joiner and bubble take 2 + 1 + 2 = 5, and a space follows at 7, so the heart
  // starts at 8 with 1 + 1 + 2 = 4 units. Clusters that touch share one range, as the 16 units of
  // the thumb, family and flag do.
  for (const auto& c : cases) {
    const EmojiText laid = emojiText(c.text);
    EXPECT_EQ(laid.text, c.laid) << c.text.toStdString();
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(laid.formats.size(), c.ranges.size()) << c.text.toStdString();
    for (qsizetype i = 0; i < laid.formats.size(); ++i) {
      EXPECT_EQ(laid.formats[i].start, c.ranges[i].first) << c.text.toStdString();
      EXPECT_EQ(laid.formats[i].length, c.ranges[i].second) << c.text.toStdString();
      EXPECT_EQ(laid.formats[i].format.fontFamilies().toStringList(), QStringList{QString::fromLatin1(emojiFamily)});
    }
  }
}

// Keycaps, joined sequences with selectors, skin tones and every offered reaction come out as one colour picture
// the width of one emoji, not as a grey digit beside an empty keycap or a flag beside a rainbow.
TEST(PlainTextBlock, DrawsEveryEmojiSequenceAsOneColourGlyph) {
  const QFont font = systemFont(40);
  PlainTextBlock single(QStringLiteral("😀"), font);
  const qreal one = single.layout(0, Qt::AlignLeft).width();
  // Guards the measure that everything below is compared with: at 40 px, a very narrow result
  // would mean the emoji was not laid out as a full picture.
  ASSERT_GT(one, 30);
  for (const std::string& sequence : test::emojiSequences()) {
    PlainTextBlock block(QString::fromStdString(sequence), font);
    const QSizeF size = block.layout(0, Qt::AlignLeft);
    EXPECT_NEAR(size.width(), one, 1) << sequence;
    // Three emoji wide, so that a sequence drawn as separate pieces has room to spill to the right
    // and be caught, instead of being cut off at the image's edge.
    QImage image(int(one) * 3, int(size.height()) + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      painter.setPen(Qt::green);  // what the pen draws is green only; the colour font's pictures are not
      block.draw(painter, QPointF(0, 0));
    }
    const auto ink = vosperine::test::inkOf(image);
    // Coloured pixels must cover a tenth of a square as wide as one emoji: for a width of 50 px,
    // more than 250 pixels. A glyph drawn with the green pen would not count as a colour picture.
    EXPECT_GT(ink.coloured, 0.1 * one * one) << sequence;
    EXPECT_LE(ink.inked.right(), one + 1) << sequence << ": drawn in pieces";
  }
}

TEST(PlainTextLabel, DrawsTheSelectorHeartInColourAndSizesForIt) {
  PlainTextLabel label(QStringLiteral("Loved it ❤️"));
  label.setFont(font(TextStyle::title));
  label.resize(label.sizeHint());
  const QImage image = label.grab().toImage();
  EXPECT_TRUE(hasRedPixel(image, image.rect()));
  EXPECT_GE(label.sizeHint().height(), 22);

  PlainTextLabel wrapping(QStringLiteral("A note long enough to need a few lines when the label is narrow."));
  wrapping.setWordWrap(true);
  EXPECT_TRUE(wrapping.hasHeightForWidth());
  // At 2000 px the sentence is expected to fit on one line, so more than twice that height means
  // at least three lines at 80 px.
  EXPECT_GT(wrapping.heightForWidth(80), 2 * wrapping.heightForWidth(2000));
}

TEST(PressableButton, ShrinksAndDimsWhilePressedAndSpringsBack) {
  PressableButton chip(QStringLiteral("Ada"), PressableButton::chipScale);
  chip.resize(120, 36);
  chip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip));
  EXPECT_EQ(chip.currentScale(), 1.0);

  QTest::mousePress(&chip, Qt::LeftButton);
  // Being down is not enough: the scale and opacity are still moving then, so the exact end values
  // can be read only once the animation has settled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return chip.isDown() && !chip.isSettling(); }, waitMs));
  EXPECT_NEAR(chip.currentScale(), 0.96, 1e-3);
  EXPECT_NEAR(chip.currentOpacity(), 0.75, 1e-3);

  // A button emits `clicked` on release, so a spy attached after the press still sees it.
  QSignalSpy clicked(&chip, &QPushButton::clicked);
  QTest::mouseRelease(&chip, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  // The click has already been delivered while the button is still springing back: the action does
  // not wait for the animation.
  EXPECT_TRUE(chip.isSettling());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chip.isSettling(); }, waitMs));
  EXPECT_NEAR(chip.currentScale(), 1.0, 1e-3);
  EXPECT_NEAR(chip.currentOpacity(), 1.0, 1e-3);
}

// Stands in for the desktop's browser and records each address instead of opening it. Q_OBJECT is
// required because the URL handler finds its slot by name at run time, and that in turn needs the
// moc include at the end of the file.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(BrandFooter, ShowsVersionBadgeAndTheMakersLink) {
  struct Case {
    DistributionChannel channel;
    const char* badge;  // null: no badge
  };
  const Case cases[] = {
      {DistributionChannel::local, "local"},
      {DistributionChannel::testFlight, "TestFlight"},
      {DistributionChannel::store, nullptr},
  };
  for (const auto& c : cases) {
    BrandFooter footer(QStringLiteral("1.4 (27)"), c.channel);
    EXPECT_EQ(footer.versionLabel()->text(), QStringLiteral("Vosperine 1.4 (27)"));
    EXPECT_EQ(footer.font().pixelSize(), 11);
    EXPECT_EQ(footer.palette().color(QPalette::WindowText), tertiaryLabel());
    if (c.badge) {
      // The next line goes through this pointer, so a missing badge has to end the test here.
      ASSERT_NE(footer.badge(), nullptr);
      EXPECT_EQ(footer.badge()->text(), QString::fromLatin1(c.badge));
    } else {
      EXPECT_EQ(footer.badge(), nullptr);
    }
  }
  BrandFooter footer;
  EXPECT_EQ(footer.versionLabel()->text(), QStringLiteral("Vosperine ") + versionText());

  // Clicking the link opens the maker's site through the desktop's URL handler.
  LinkCatcher catcher;
  // From here on, opening any address with this scheme calls `open` on the catcher, for the whole
  // process and not just for this footer.
  QDesktopServices::setUrlHandler(makerLink().scheme(), &catcher, "open");
  footer.resize(footer.sizeHint());
  footer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&footer));
  QLabel* link = footer.link();
  const QPoint centre = link->rect().center();
  QTest::mousePress(link, Qt::LeftButton, {}, centre);
  QTest::mouseRelease(link, Qt::LeftButton, {}, centre);
  // Removed before the assertion below can leave the test, so that later openings of this scheme
  // no longer come to this catcher.
  QDesktopServices::unsetUrlHandler(makerLink().scheme());
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.first(), makerLink());
}

TEST(AppBackdrop, IsRemadeOnlyWhenItsSizeChanges) {
  AppBackdrop backdrop;
  backdrop.resize(300, 200);
  backdrop.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
  // repaint() paints at once, while update() only schedules it. The cache key is therefore read
  // after a completed paint, with no wait for the event loop.
  backdrop.repaint();
  const qint64 first = backdrop.cacheKey();
  backdrop.update();
  backdrop.repaint();
  EXPECT_EQ(backdrop.cacheKey(), first);
  // Only the width changes, by 20 px, which must be enough to replace the cached picture.
  backdrop.resize(320, 200);
  backdrop.repaint();
  EXPECT_NE(backdrop.cacheKey(), first);

  // brandNight below the band, the moss band lighter and greener at the top.
  const QImage image = AppBackdrop::render({300, 500}).toImage();
  EXPECT_EQ(image.pixelColor(150, 480).rgb(), brandNight().rgb());
  const QColor top = image.pixelColor(150, 30);
  EXPECT_GT(top.green(), brandNight().green() + 10);
  EXPECT_GT(top.green(), top.blue());
  EXPECT_FALSE(mossTexture().isNull());
}

TEST(WidgetSkin, PaintsGradientTextureBorderAndShadow) {
  QImage image(200, 140, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    // The card covers x 20 to 180 and y 20 to 120, and the sample points below follow from that:
    // (100, 70) is its centre and (100, 124) lies 4 px below its lower edge. The enclosing block
    // ends the painter before the image is read.
    paintWidgetSkin(painter, QRectF(20, 20, 160, 100), 16);
  }
  // Inside: dark green; outside the card and its shadow: untouched; just below the card: shadowed.
  const QColor inside = image.pixelColor(100, 70);
  EXPECT_GT(inside.green(), inside.blue());
  EXPECT_LT(inside.lightness(), 120);
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
  EXPECT_LT(image.pixelColor(100, 124).lightness(), 255);
  // The rounded corner leaves the very corner pixel of the rectangle outside the card.
  EXPECT_GT(image.pixelColor(20, 20).lightness(), 150);
}

// The whole look in one window: backdrop, card, buttons, footer and a toast with a colour heart.
TEST(Screenshots, WindowWithBackdropCardButtonsFooterAndToast) {
  // Time on this queue moves only through advance(), which this test never calls. The toasts
  // therefore cannot expire while the pictures are taken, however slow the machine is.
  auto queue = std::make_shared<platform::ManualMainQueue>();
  auto toast = platform::Toast::create(queue);

  AppBackdrop window;
  window.resize(520, 440);
  QVBoxLayout* content = window.contentLayout();
  content->setContentsMargins(20, 20, 20, 12);
  content->setSpacing(12);

  auto* title = new QLabel(QStringLiteral("Garden board"));
  title->setFont(font(TextStyle::title, {.weight = QFont::Bold, .rounded = true}));
  content->addWidget(title);

  auto* card = new WidgetSkinFrame(18);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(card->contentsMargins() + QMargins(14, 12, 14, 12));
  // Two fixed instants 7260 s apart, which is 2 hours and 1 minute, keep the age in the picture
  // independent of the clock.
  auto* author = plainLabel(QStringLiteral("Ada · ") + QString::fromStdString(relativeAge(
                                                         Date::fromReferenceSeconds(0), Date::fromReferenceSeconds(7260))));
  author->setFont(font(TextStyle::headline));
  auto* note = plainLabel(QStringLiteral("Tomatoes are in! Come by on Saturday 🍅 and bring a basket. ❤️ 👍🏽 🎉"));
  note->setWordWrap(true);
  note->setFont(font(TextStyle::body, {.rounded = true}));
  cardLayout->addWidget(author);
  cardLayout->addWidget(note);
  content->addWidget(card);

  auto* chips = new QHBoxLayout;
  chips->addWidget(new PressableButton(QStringLiteral("Ada"), PressableButton::chipScale));
  chips->addWidget(new PressableButton(QStringLiteral("Bo"), PressableButton::chipScale));
  chips->addStretch(1);
  content->addLayout(chips);

  auto* problem = problemLabel();
  problem->setText(QStringLiteral("The server refused the note."));
  content->addWidget(problem);
  content->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(borderedButton(QStringLiteral("Cancel")));
  buttons->addWidget(prominentButton(QStringLiteral("Post")));
  content->addLayout(buttons);
  content->addWidget(new BrandFooter);

  ToastLayer* layer = ToastLayer::install(&window, toast);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  toast->show("Reaction failed ❤️", 2.4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer->isSettled(); }, waitMs));

  const QImage shot = window.grab().toImage();
  EXPECT_TRUE(hasRedPixel(shot, layer->capsuleRect().toAlignedRect())) << "the toast's heart is drawn in colour";
  // The note's geometry is relative to the card, so the card's position is added to get the place
  // in the window's picture.
  EXPECT_TRUE(hasRedPixel(shot, note->geometry().translated(card->pos()))) << "the note's heart is drawn in colour";
  // Built from the text's own size, not from the label's geometry: the layout stretches the label
  // across the row, so its rectangle would reach under the toast even when the words do not.
  const QRect titleText(title->pos(), title->fontMetrics().boundingRect(title->text()).size());
  EXPECT_FALSE(layer->capsuleRect().intersects(QRectF(titleText)));
  saveScreenshot(window, QStringLiteral("brand-window"));

  // A narrow window: the long message wraps onto centred lines.
  window.resize(300, 440);
  toast->show("This invite link cannot be used here: its board server is not one this computer knows.", 5);
  // Waits for the new width as well as the toast, since a capsule placed for the old width would
  // give a wrong picture.
  ASSERT_TRUE(QTest::qWaitFor([&] { return layer->isSettled() && window.width() == 300; }, waitMs));
  // Lets pending layout and paint events run before the window is grabbed.
  QApplication::processEvents();
  saveScreenshot(window, QStringLiteral("brand-window-narrow-toast"));
}

TEST(Screenshots, FooterForEveryChannel) {
  QWidget strip;
  strip.setAutoFillBackground(true);
  auto* rows = new QVBoxLayout(&strip);
  rows->addWidget(new BrandFooter(versionText("1.4", "27"), DistributionChannel::local));
  rows->addWidget(new BrandFooter(versionText("1.4", ""), DistributionChannel::testFlight));
  rows->addWidget(new BrandFooter(versionText("", ""), DistributionChannel::store));
  // The size hint is read after all three rows are in, because the layout works out the height
  // from them. Only the width is fixed.
  strip.resize(360, strip.sizeHint().height());
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  saveScreenshot(strip, QStringLiteral("brand-footers"));
}

}  // namespace

#include "UiKitTest.moc"
