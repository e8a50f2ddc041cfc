// Notes as other people write them: a note of megabytes is cut to what a widget can show before it is fitted, and
// every kind of line break in a note breaks the line.
#include <gtest/gtest.h>

#include "support/LineBreakCases.h"
#include "WidgetDrawingSupport.h"
#include "ui/PlainText.h"
#include "widget/BoardWidgetView.h"
#include "widget/TextEngine.h"

namespace vosperine::widget {
namespace {

using namespace vosperine::widget::test;

const Date now = Date::fromReferenceSeconds(760000000);

TEST(WidgetNotes, AMultiMegabyteNoteIsCutBeforeItIsFittedOrDrawn) {
  // Three megabytes without a space: before the cut, fitting it took minutes.
  std::string huge = "Hello " + std::string(3 * 1024 * 1024, 'x');
  const QtTextMeasurer measurer;
  for (const BoardStyle style : {BoardStyle::single, BoardStyle::split, BoardStyle::feed}) {
    SCOPED_TRACE(std::string(rawValue(style)));
    const auto older = Date::fromReferenceSeconds(759999000);
    const BoardWidgetView view{WidgetFamily::large, entryWith({note("Ann", huge, now), note("Bo", "short", older)}, now),
                               style};
    const auto shown = view.shownNotes();
    ASSERT_FALSE(shown.empty());
    ASSERT_LE(QString::fromStdString(shown.front().text).size(), ui::longestShownText);
    EXPECT_EQ(shown.front().text, huge.substr(0, shown.front().text.size()));
    const WidgetScene scene = view.render(measurer);
    const SceneItem* text = style == BoardStyle::feed ? scene.find("row") : scene.find("note");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text->truncated());
    EXPECT_TRUE(text->text->drawnText().contains("Hello x"));
  }
}

TEST(WidgetNotes, EveryLineBreakOfANoteBreaksTheLine) {
  for (const auto& c : vosperine::test::lineBreakCases()) {
    SCOPED_TRACE(c.name);
    const TextBlock block(noteText(c.text.toStdString(), "", 14, Qt::white), 300, std::nullopt);
    EXPECT_EQ(block.drawnText(), "one\ntwo");
    EXPECT_EQ(block.lineCount(), 2);
  }
}

}  // namespace
}  // namespace vosperine::widget
