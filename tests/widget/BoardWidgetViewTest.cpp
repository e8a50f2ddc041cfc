// What a widget draws: fitted text that never leaves its box, the face's layouts, the empty states, the footer, the
// author chips and the status dot; and pictures of every kind and size for a person to look at.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>

#include "WidgetDrawingSupport.h"
#include "widget/BoardFace.h"
#include "widget/BoardWidgetView.h"

namespace vosperine::widget {
namespace {

using namespace vosperine::widget::test;

// A fixed moment keeps the ages in the drawn texts, and with them the fitted sizes, the same on
// every run.
const Date now = Date::fromReferenceSeconds(760000000);

std::string familyName(WidgetFamily family) { return std::string(rawValue(family)); }
std::string styleName(BoardStyle style) { return std::string(rawValue(style)); }

// The tolerance of half a unit allows for rounding in the text layout. It applies to each side, so
// a line may stick out by 0.5 on the left and on the right at once.
bool inside(const QRectF& inner, const QRectF& outer, double tolerance = 0.5) {
  return inner.left() >= outer.left() - tolerance && inner.top() >= outer.top() - tolerance &&
         inner.right() <= outer.right() + tolerance && inner.bottom() <= outer.bottom() + tolerance;
}

// The dump writes a rectangle as x, y, width and height, not as two corners. A shorter array
// throws, which fails the test.
QRectF rectOf(const Json& json) {
  return QRectF(json.at(0).get<double>(), json.at(1).get<double>(), json.at(2).get<double>(), json.at(3).get<double>());
}

// Read from the layout dump: every text's lines lie inside its own box and inside the content area, the notes' lines
// inside the face.
void expectNothingOverflows(const WidgetScene& scene, const std::string& what) {
  // Goes through the dump twice: first for the two frames, then for the texts, so the check
  // doesn't depend on the order in which the items were added.
  const Json dump = scene.dump();
  std::optional<QRectF> content;
  std::optional<QRectF> face;
  for (const auto& item : dump.at("items")) {
    if (item.at("role") == "content") content = rectOf(item.at("box"));
    if (item.at("role") == "face") face = rectOf(item.at("box"));
  }
  // The content frame is dereferenced below, so the check has to stop here without one. The face
  // may be missing, as in the empty states, and then its test is skipped.
  ASSERT_TRUE(content.has_value()) << what;
  for (const auto& item : dump.at("items")) {
    // Items without lines are shapes such as the background and have no text to check.
    if (!item.contains("lines")) continue;
    const std::string role = item.at("role");
    const QRectF box = rectOf(item.at("box"));
    EXPECT_FALSE(item.at("lines").empty()) << what << ": " << role << " draws no line";
    // A note fitted without a line limit fits whole: the box never had to cut it.
    if ((role == "note" || role == "row") && !item.contains("lineLimit")) {
      EXPECT_FALSE(item.contains("truncated")) << what << ": " << role << " \"" << item.at("text").get<std::string>()
                                               << "\" was cut although its size fitted";
    }
    for (const auto& json : item.at("lines")) {
      const QRectF line = rectOf(json);
      EXPECT_TRUE(inside(line, box)) << what << ": a line of " << role << " \"" << item.at("text").get<std::string>()
                                     << "\" leaves its box";
      EXPECT_TRUE(inside(line, *content)) << what << ": a line of " << role << " leaves the content";
      // Header and footer texts lie outside the face by design, so the notes' own texts alone are
      // held to it.
      if (face && (role == "note" || role == "row")) {
        EXPECT_TRUE(inside(line, *face)) << what << ": a line of " << role << " leaves the face";
      }
    }
  }
}

// Goes through every combination of style and size with one to eight notes. The shift is passed on
// to hardNotes, so that a text that fits by luck in one arrangement is also tried in others.
TEST(BoardWidgetView, FittedTextNeverOverflows) {
  const QtTextMeasurer measurer;
  for (BoardStyle style : allBoardStyles) {
    for (WidgetFamily family : allWidgetFamilies) {
      for (int count = 1; count <= 8; ++count) {
        for (int shift : {0, 3, 5}) {
          const std::string what = styleName(style) + " " + familyName(family) + " with " + std::to_string(count) +
                                   " notes, shift " + std::to_string(shift);
          const BoardEntry entry = entryWith(hardNotes(now, count, shift), now);
          const WidgetScene scene = BoardWidgetView{family, entry, style}.render(measurer);
          expectNothingOverflows(scene, what);
          // Whatever is shown, something is: the face holds the newest note's text.
          EXPECT_FALSE(scene.findAll(style == BoardStyle::feed ? "row" : "note").empty()) << what;
        }
      }
    }
  }
}

// The pictures are for looking at, but each scene also passes the overflow check and has its pixel
// size compared, so a state that draws outside its frame fails without anybody opening a file.
TEST(BoardWidgetView, PicturesOfEveryKindAndSize) {
  const QtTextMeasurer measurer;
  struct State {
    std::string name;
    BoardEntry entry;
  };
  std::vector<State> states;
  for (int count : {1, 3, 8}) states.push_back({std::to_string(count) + "-notes", entryWith(hardNotes(now, count), now)});
  states.push_back({"placeholder", placeholderEntry(now)});
  // An explicit nullopt means no board at all; leaving the argument out gives the default of
  // entryWith, as for "no-notes".
  states.push_back({"no-board", entryWith({}, now, std::nullopt)});
  states.push_back({"waiting-board", entryWith({}, now, waitingBoard())});
  states.push_back({"no-notes", entryWith({}, now)});
  BoardEntry neverFetched = entryWith({}, now);
  // No sync time means never fetched, which is a different state from a fetched board without
  // notes.
  neverFetched.snapshot.syncedAt.reset();
  // Taken before the problem is set on the next line. The order matters, since this state has to
  // show a first fetch without an earlier failure.
  states.push_back({"before-first-fetch", loadingEntry(now, readyBoard(), neverFetched.snapshot, {}, "127.0.0.1")});
  neverFetched.snapshot.problem = "Can't connect: Couldn't connect to server";
  states.push_back({"first-fetch-failed", neverFetched});
  // With the moment alone, the entry doesn't even know its board yet.
  states.push_back({"board-not-known-yet", loadingEntry(now)});
  // Notes of nothing but white space exist in the snapshot but have no text to draw.
  states.push_back({"blank-notes", entryWith({note("Ann", " \n ", now), note("Bo", "\t", now)}, now)});
  BoardEntry problem = entryWith(hardNotes(now, 3, 2), now);
  problem.snapshot.problem = "The server did not answer in time.";
  states.push_back({"problem", problem});
  BoardEntry chosen = entryWith(hardNotes(now, 6, 1), now);
  // The choice is dated now, so no note in the past can take over from it and the fifth author
  // stays featured.
  chosen.selection = BoardSelection{chosen.snapshot.notes[4].author, now};
  chosen.snapshot.syncedAt.reset();
  states.push_back({"chosen-author-never-fetched", chosen});
  for (BoardStyle style : allBoardStyles) {
    for (WidgetFamily family : allWidgetFamilies) {
      for (const auto& state : states) {
        const WidgetScene scene = BoardWidgetView{family, state.entry, style}.render(measurer);
        const std::string name = "widget-" + styleName(style) + "-" + familyName(family) + "-" + state.name;
        expectNothingOverflows(scene, name);
        saveWidgetPicture(scene, name);
        // At scale 1 a unit of the scene is one pixel, so the picture must have exactly the
        // family's size.
        const QImage image = sceneImage(scene, 1);
        const WidgetSize size = familySize(family);
        EXPECT_EQ(image.size(), QSize(size.width, size.height));
      }
    }
  }
}

// Words joined by no-break spaces are measured as the layout breaks them: kept whole on a line wherever they fit,
// never split inside a piece at a large size, and no line starts with a no-break space.
TEST(BoardWidgetView, NoBreakSpacesKeepTheirWordsWhole) {
  const QtTextMeasurer measurer;
  const QString joined = QStringLiteral("no\u00A0break\u00A0here");
  for (const std::string& text : {std::string("no\u00A0break\u00A0here"), std::string("Keep no\u00A0break\u00A0here in mind"),
                                  std::string("no\u00A0break\u00A0here no\u00A0break\u00A0here")}) {
    for (BoardStyle style : allBoardStyles) {
      for (WidgetFamily family : allWidgetFamilies) {
        // The count of ordinary spaces keeps the file names apart: the three texts have 0, 3 and 1
        // of them. A no-break space is the bytes C2 A0 in UTF-8 and isn't counted.
        const std::string name = "widget-nbsp-" + styleName(style) + "-" + familyName(family) + "-" +
                                 std::to_string(std::count(text.begin(), text.end(), ' '));
        const WidgetScene scene = BoardWidgetView{family, entryWith({note("Ann", text, now)}, now), style}.render(measurer);
        expectNothingOverflows(scene, name);
        saveWidgetPicture(scene, name);
        // Without this flag the test would pass if no note were drawn at all, because the checks
        // below would never run.
        bool found = false;
        for (const char* role : {"note", "row"}) {
          for (const SceneItem* item : scene.findAll(role)) {
            const QStringList lines = item->text->lineTexts();
            // Joins the lines without a separator and skips items that don't hold the text under
            // test.
            if (!lines.join(QString()).contains(QStringLiteral("no"))) continue;
            found = true;
            for (const QString& line : lines) EXPECT_FALSE(line.startsWith(QChar(0xA0))) << name;
            // The joined words lie whole on one line.
            if (!item->text->truncated()) {
              EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(joined); }))
                  << name << ": drawn as \"" << lines.join(QStringLiteral(" / ")).toStdString() << "\"";
            }
          }
        }
        EXPECT_TRUE(found) << name;
      }
    }
  }
}

// A widget redrawn from what the program kept of its last drawing (measurements and layouts) looks exactly as one
// drawn from scratch: the same boxes and lines, the same pixels.
TEST(BoardWidgetView, RedrawnFromKeptLayoutsAsDrawnFromScratch) {
  const QtTextMeasurer measurer;
  for (BoardStyle style : allBoardStyles) {
    for (WidgetFamily family : allWidgetFamilies) {
      for (int count : {2, 8}) {
        const std::string what = styleName(style) + " " + familyName(family) + " with " + std::to_string(count);
        const BoardWidgetView view{family, entryWith(hardNotes(now, count, count), now), style};
        // Starts without measurements or layouts from earlier drawings, in this test or another
        // one. The second drawing then runs on what the first one left behind, and the third
        // starts from nothing again.
        clearTextCaches();
        const WidgetScene fresh = view.render(measurer);
        const QImage freshImage = sceneImage(fresh, 2);
        const WidgetScene kept = view.render(measurer);
        EXPECT_EQ(kept.dump(), fresh.dump()) << what;
        // The dump compares boxes and lines, the pixels whatever the dump doesn't hold. The images
        // are compared outside EXPECT_EQ, so a failure doesn't try to print them.
        EXPECT_TRUE(sceneImage(kept, 2) == freshImage) << what;
        clearTextCaches();
        const WidgetScene again = view.render(measurer);
        EXPECT_EQ(again.dump(), fresh.dump()) << what;
        EXPECT_TRUE(sceneImage(again, 2) == freshImage) << what;
      }
    }
  }
}

TEST(BoardWidgetView, EmptyStates) {
  struct Case {
    const char* name;
    BoardStyle style;
    BoardEntry entry;
    std::string text;
  };
  // The newest note is blank, a no-break space counting as blank too, while an older one has text.
  // The single style doesn't fall back to Bo's note: it keeps the newest featured and invites the
  // user to write.
  BoardEntry blankFeatured = entryWith({note("Ann", " \u00A0\n", now), note("Bo", "hello", now.addingSeconds(-60))}, now);
  // A board never fetched: its first fetch under way, failed, or not run; never said to be empty.
  BoardEntry neverFetched = entryWith({}, now);
  neverFetched.snapshot.syncedAt.reset();
  const BoardEntry loading = loadingEntry(now, readyBoard(), {}, {}, "boards.example.org");
  // A copy, so that the plain never-fetched entry keeps its empty problem for its own case.
  BoardEntry serverDown = neverFetched;
  serverDown.snapshot.problem = "Can't connect: Couldn't connect to server";
  // The stored snapshot still carries the former failure, yet the text has to speak of the running
  // fetch: loading goes before the problem.
  BoardEntry failedBefore = loadingEntry(now, readyBoard(), serverDown.snapshot, {}, "boards.example.org");
  const std::vector<Case> cases{
      {"first fetch under way", BoardStyle::single, loading, "Checking boards.example.org\u2026"},
      {"first fetch under way, a former one failed", BoardStyle::feed, failedBefore,
       "Checking boards.example.org\u2026"},
      {"first fetch failed", BoardStyle::split, serverDown, "Can't connect: Couldn't connect to server"},
      {"never fetched", BoardStyle::single, neverFetched, "Not connected"},
      {"no board", BoardStyle::single, entryWith({}, now, std::nullopt), "Click to make a board."},
      {"a board waiting for approval", BoardStyle::feed, entryWith({}, now, waitingBoard()), "Click to make a board."},
      {"no notes", BoardStyle::split, entryWith({}, now), "Nothing on the board yet.\nClick to write something."},
      {"a blank featured note", BoardStyle::single, blankFeatured, "Click to write something."},
  };
  const QtTextMeasurer measurer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardWidgetView view{WidgetFamily::small, c.entry, c.style};
    EXPECT_TRUE(view.shownNotes().empty());
    // Checked twice, as the view's answer and below as the text in the scene, so a text that was
    // shortened to fit would be noticed.
    EXPECT_EQ(view.emptyText(), c.text);
    const WidgetScene scene = view.render(measurer);
    ASSERT_NE(scene.find("empty"), nullptr);
    EXPECT_EQ(scene.find("empty")->text->drawnText().toStdString(), c.text);
    EXPECT_EQ(scene.find("face"), nullptr);
    // The problem said as the empty text is not said again in the status row.
    for (const char* role : {"byline", "more"}) {
      // Which of the two leads the status row depends on the style, and it may be missing, so
      // absence is no failure here.
      if (const SceneItem* lead = scene.find(role)) {
        EXPECT_NE(lead->text->drawnText().toStdString(), c.text) << role;
      }
    }
    // The status row stands at the bottom, with the refresh button carrying the board's text (empty without one).
    ASSERT_NE(scene.find("refresh"), nullptr);
    // A click on refresh has to say which board it means; without a board the field is the empty
    // string.
    EXPECT_EQ(scene.find("refresh")->click->board, c.entry.board ? c.entry.board->id.text() : "");
  }
  // A split or list widget skips blank notes but shows the others.
  EXPECT_EQ((BoardWidgetView{WidgetFamily::small, blankFeatured, BoardStyle::feed}.shownNotes().size()), 1u);
  // While not even the board is known, a widget shows its background only: no text, nothing to click.
  for (BoardStyle style : allBoardStyles) {
    const WidgetScene blank = BoardWidgetView{WidgetFamily::medium, loadingEntry(now), style}.render(measurer);
    for (const auto& item : blank.items()) {
      EXPECT_FALSE(item.text) << item.role;
      EXPECT_FALSE(item.click) << item.role;
    }
    EXPECT_NE(blank.find("background"), nullptr);
  }
  // What is stored of a board shows while its fetch is under way: its notes, never the gallery's samples.
  BoardSnapshot stored = emptySnapshot();
  stored.notes = {note("Ann", "Soup is on the stove", now.addingSeconds(-4000))};
  stored.syncedAt = now.addingSeconds(-4000);
  const WidgetScene storedScene =
      BoardWidgetView{WidgetFamily::medium, loadingEntry(now, readyBoard(), stored, {}, "boards.example.org"),
                      BoardStyle::single}
          .render(measurer);
  ASSERT_NE(storedScene.find("note"), nullptr);
  EXPECT_EQ(storedScene.find("note")->text->drawnText().toStdString(), "Soup is on the stove");
}

// The status row takes 16, or 30 in the small single widget. In the single style a chip row comes
// on top from two notes on and adds 21: 16 + 21 = 37 and 30 + 21 = 51. The split and list styles
// have no chips, so eight notes still give 16.
TEST(BoardWidgetView, FooterHeights) {
  struct Case {
    BoardStyle style;
    WidgetFamily family;
    int notes;
    double height;
  };
  const std::vector<Case> cases{
      {BoardStyle::single, WidgetFamily::small, 1, 30},  {BoardStyle::single, WidgetFamily::small, 2, 51},
      {BoardStyle::single, WidgetFamily::medium, 1, 16}, {BoardStyle::single, WidgetFamily::medium, 2, 37},
      {BoardStyle::single, WidgetFamily::large, 8, 37},  {BoardStyle::split, WidgetFamily::small, 1, 16},
      {BoardStyle::split, WidgetFamily::large, 8, 16},   {BoardStyle::feed, WidgetFamily::medium, 8, 16},
      {BoardStyle::feed, WidgetFamily::small, 0, 16},
  };
  for (const auto& c : cases) {
    const BoardWidgetView view{c.family, entryWith(hardNotes(now, c.notes), now), c.style};
    EXPECT_EQ(view.footerHeight(), c.height) << styleName(c.style) << " " << familyName(c.family) << " " << c.notes;
  }
  // The chip row counts the snapshot's notes, not the shown ones.
  const BoardWidgetView blankSecond{WidgetFamily::small, entryWith({note("A", "x", now), note("B", " ", now)}, now),
                                    BoardStyle::single};
  EXPECT_EQ(blankSecond.footerHeight(), 51);
}

// The window holds up to 3, 4 or 6 chips for the small, medium and large size. It starts half its
// width before the chosen chip and is pushed back inside the row at the ends: small with chip 4
// starts at 4 - 1 = 3, large with chip 5 at 5 - 3 = 2 and ends at 8. The end is exclusive.
TEST(BoardWidgetView, ChipWindow) {
  struct Case {
    const char* name;
    WidgetFamily family;
    // Without the chip for the newest note, so 5 authors make the 6 chips of the case's name.
    int authors;
    int selected;  // chip index to choose (0: Latest)
    int start;
    int end;
    bool before;
    bool after;
  };
  const std::vector<Case> cases{
      {"small, 6 chips, sel 4", WidgetFamily::small, 5, 4, 3, 6, true, false},
      {"small, 6 chips, sel 0", WidgetFamily::small, 5, 0, 0, 3, false, true},
      {"small, 3 chips", WidgetFamily::small, 2, 1, 0, 3, false, false},
      {"medium, 6 chips, sel 4", WidgetFamily::medium, 5, 4, 2, 6, true, false},
      {"large, 10 chips, sel 5", WidgetFamily::large, 9, 5, 2, 8, true, true},
  };
  const QtTextMeasurer measurer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BoardNote> notes;
    // Each note is a minute older than the one before, so author i stands at chip i + 1.
    for (int i = 0; i < c.authors; ++i)
      notes.push_back(note("Author" + std::to_string(i + 1), "note " + std::to_string(i), now.addingSeconds(-60.0 * (i + 1))));
    BoardEntry entry = entryWith(notes, now);
    // Dated now and so later than the notes, which keeps the choice from being taken over. For 0
    // the selection stays empty, since that chip stands for no author.
    if (c.selected > 0) entry.selection = BoardSelection{notes[size_t(c.selected - 1)].author, now};
    const BoardWidgetView view{c.family, entry, BoardStyle::single};
    const auto window = view.chipWindow();
    EXPECT_EQ(window.selected, c.selected);
    EXPECT_EQ(window.start, c.start);
    EXPECT_EQ(window.end, c.end);
    EXPECT_EQ(window.ellipsisBefore(), c.before);
    EXPECT_EQ(window.ellipsisAfter(), c.after);
    // The drawn row: the chips of the window in order, "·" where they are cut off.
    const WidgetScene scene = view.render(measurer);
    const auto chips = scene.findAll("chip");
    // Stops before the loop, which pairs chips with authors by their place in the window.
    ASSERT_EQ(int(chips.size()), c.end - c.start);
    for (size_t i = 0; i < chips.size(); ++i) {
      const int index = c.start + int(i);
      // The chip for the newest note carries an empty author, which clears the choice when
      // clicked; its spoken name differs from that.
      EXPECT_EQ(chips[i]->click->author, index == 0 ? "" : notes[size_t(index - 1)].author);
      EXPECT_EQ(chips[i]->accessibleName, index == 0 ? "Latest note" : notes[size_t(index - 1)].author);
      // The chosen chip is the brighter one, and exactly one in the window may have that fill.
      EXPECT_EQ(chips[i]->fill, QColor::fromRgbF(1, 1, 1, index == c.selected ? 0.26f : 0.1f));
    }
    const auto marks = scene.findAll("chipEllipsis");
    // One mark for each side on which chips are cut off, so between none and two.
    EXPECT_EQ(int(marks.size()), int(c.before) + int(c.after));
    for (const auto* mark : marks) EXPECT_EQ(mark->text->drawnText(), "·");
    // The chips stand in order and don't overlap, and the last one ends inside the content even
    // with the longest window.
    for (size_t i = 1; i < chips.size(); ++i) EXPECT_GE(chips[i]->box.left(), chips[i - 1]->box.right());
    EXPECT_LE(chips.back()->box.right(), scene.find("content")->box.right() + 0.5);
  }
}

TEST(BoardWidgetView, LatestChipReadsLatestAndIsOutlinedOnlyWhileAnotherIsChosen) {
  const QtTextMeasurer measurer;
  BoardEntry entry = entryWith(hardNotes(now, 3), now);
  // Renders anew on each call, so it follows changes of the entry. The item is returned as a copy
  // because find points into a scene that is gone at the end of the statement.
  auto latest = [&] { return *BoardWidgetView{WidgetFamily::medium, entry, BoardStyle::single}.render(measurer).find("chip"); };
  EXPECT_EQ(latest().text->drawnText(), "Latest");
  EXPECT_EQ(latest().click->author, "");
  EXPECT_EQ(latest().border.alphaF(), 0);
  entry.selection = BoardSelection{entry.snapshot.notes[1].author, now};
  // With another author chosen the outline marks the way back to the newest note, while the fill
  // drops to that of an ordinary chip.
  EXPECT_NEAR(latest().border.alphaF(), 0.4, 0.01);
  EXPECT_EQ(latest().fill, QColor::fromRgbF(1, 1, 1, 0.1f));
}

// The rules apply in this order: a sync less than 1800 seconds old without a problem gives full
// peach, even on a waiting board. Otherwise a waiting board gives peach at 0.45, with or without a
// problem; then a problem gives peach at 0.35; what is left is white at 0.35.
TEST(BoardWidgetView, StatusDot) {
  const QColor peach = widgetPeach();
  auto faded = [](QColor color, double opacity) {
    color.setAlphaF(float(opacity));
    return color;
  };
  struct Case {
    const char* name;
    std::optional<double> syncedAgo;  // seconds before the entry's date; absent: never synced
    bool waiting;
    std::string problem;
    QColor color;
  };
  const std::vector<Case> cases{
      {"synced 1799 s ago", 1799, false, "", peach},
      {"synced 1799 s ago on a waiting board", 1799, true, "", peach},
      {"synced 1800 s ago", 1800, false, "", faded(Qt::white, 0.35)},
      {"never synced, waiting", std::nullopt, true, "", faded(peach, 0.45)},
      {"a problem", 10, false, "Offline", faded(peach, 0.35)},
      {"a problem on a waiting board", 10, true, "Offline", faded(peach, 0.45)},
      {"synced in the future", -500, false, "", peach},
      {"never synced", std::nullopt, false, "", faded(Qt::white, 0.35)},
  };
  const QtTextMeasurer measurer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardEntry entry = entryWith(hardNotes(now, 2), now, c.waiting ? waitingBoard() : readyBoard());
    // The age is subtracted, so -500 gives a sync in the future, as when clocks differ. It counts
    // as fresh.
    entry.snapshot.syncedAt = c.syncedAgo ? std::optional<Date>(now.addingSeconds(-*c.syncedAgo)) : std::nullopt;
    entry.snapshot.problem = c.problem;
    const BoardWidgetView view{WidgetFamily::medium, entry, BoardStyle::split};
    EXPECT_EQ(view.statusDotColor(), c.color);
    const WidgetScene scene = view.render(measurer);
    ASSERT_NE(scene.find("statusDot"), nullptr);
    // The drawn dot has to agree with the view's answer, so the colour is not worked out a second
    // time in another way.
    EXPECT_EQ(scene.find("statusDot")->fill, c.color);
    EXPECT_EQ(scene.find("statusDot")->box.size(), QSizeF(5, 5));
  }
}

TEST(BoardWidgetView, FooterTexts) {
  const QtTextMeasurer measurer;
  {
    SCOPED_TRACE("fetched line");
    BoardEntry entry = entryWith(hardNotes(now, 2), now);
    // 185 seconds are rounded down to 3 full minutes.
    entry.snapshot.syncedAt = now.addingSeconds(-3 * 60 - 5);
    EXPECT_EQ((BoardWidgetView{WidgetFamily::small, entry, BoardStyle::feed}.fetchedText()), "fetched 3 min ago");
    entry.snapshot.syncedAt.reset();
    const BoardWidgetView view{WidgetFamily::small, entry, BoardStyle::feed};
    EXPECT_EQ(view.fetchedText(), "never fetched");
    EXPECT_EQ(view.render(measurer).find("fetched")->text->drawnText(), "never fetched");
  }
  {
    SCOPED_TRACE("more or problem");
    BoardEntry entry = entryWith(hardNotes(now, 2), now);
    const BoardWidgetView view{WidgetFamily::small, entry, BoardStyle::feed};
    EXPECT_EQ(view.moreOrProblemText(3), "+3 more");
    // Nothing hidden gives an empty text, not "+0 more".
    EXPECT_EQ(view.moreOrProblemText(0), "");
    entry.snapshot.problem = "Offline";
    // A new view is built because a view holds its own copy of the entry. The problem takes the
    // place of the count, so the 3 hidden notes are not mentioned here.
    EXPECT_EQ((BoardWidgetView{WidgetFamily::small, entry, BoardStyle::feed}.moreOrProblemText(3)), "Offline");
  }
  {
    SCOPED_TRACE("a list that does not fit reports the rest as more");
    const BoardEntry entry = entryWith(hardNotes(now, 8), now);
    const BoardWidgetView view{WidgetFamily::medium, entry, BoardStyle::feed};
    const WidgetScene scene = view.render(measurer);
    const int shown = int(scene.findAll("row").size());
    // The case needs a list that is too long for the face; if all eight rows fitted there would be
    // no "more" to look at.
    ASSERT_LT(shown, 8);
    ASSERT_NE(scene.find("more"), nullptr);
    EXPECT_EQ(scene.find("more")->text->drawnText().toStdString(), "+" + std::to_string(8 - shown) + " more");
    // Dividers stand between rows and not after the last one, so there is one fewer than rows.
    EXPECT_EQ(int(scene.findAll("divider").size()), shown - 1);
  }
  {
    SCOPED_TRACE("where \"+N more\" cannot fit whole beside the fetched line, the count alone is shown");
    BoardEntry entry = entryWith(hardNotes(now, 8), now);
    entry.snapshot.syncedAt = now.addingSeconds(-4 * 60);
    const WidgetScene scene = BoardWidgetView{WidgetFamily::small, entry, BoardStyle::feed}.render(measurer);
    const int shown = int(scene.findAll("row").size());
    ASSERT_NE(scene.find("more"), nullptr);
    EXPECT_EQ(scene.find("more")->text->drawnText().toStdString(), "+" + std::to_string(8 - shown));
    // Falling back to the bare count serves to avoid a cut text, so the short form itself has to
    // be drawn whole.
    EXPECT_FALSE(scene.find("more")->text->truncated());
  }
  {
    SCOPED_TRACE("the single style's byline: the featured author and age, or the problem in peach");
    BoardEntry entry = entryWith({note("Nell Maximiliane", "on my way", now.addingSeconds(-720))}, now);
    const WidgetScene scene = BoardWidgetView{WidgetFamily::medium, entry, BoardStyle::single}.render(measurer);
    // The author is shortened to the first word, and 720 seconds make 12 minutes.
    EXPECT_EQ(scene.find("byline")->text->drawnText(), "Nell · 12 min ago");
    entry.snapshot.problem = "The server did not answer in time.";
    const WidgetScene failed = BoardWidgetView{WidgetFamily::medium, entry, BoardStyle::single}.render(measurer);
    EXPECT_EQ(failed.find("byline")->text->drawnText(), "The server did not answer in time.");
  }
}

// A number appears from two people on. One person gives the bare emoji, and so does an empty list,
// which still keeps its reaction in the text. Absent reactions and an empty vector both give an
// empty string.
TEST(BoardFace, ReactionsText) {
  struct Case {
    std::optional<std::vector<BoardReaction>> reactions;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::nullopt, ""},
      {std::vector<BoardReaction>{}, ""},
      {std::vector<BoardReaction>{{"👍", {"a"}}, {"🎉", {"a", "b", "c"}}}, "👍 🎉3"},
      {std::vector<BoardReaction>{{"❤️", {}}, {"👀", {"a", "b"}}}, "❤️ 👀2"},
  };
  for (const auto& c : cases) {
    BoardNote n = note("A", "x", now);
    n.reactions = c.reactions;
    EXPECT_EQ(reactionsText(n), c.text);
  }
}

// The usable width is what remains after the gutter and the rule of width 1: 180 - 10 - 1 = 169,
// shared as 95 + 74, and 250 - 16 - 1 = 233, shared as 131 + 102. The gap is half the gutter, so
// the rule stands in its middle.
TEST(BoardFace, SplitColumns) {
  struct Case {
    double width;
    double gutter, usable, left, right, gap;
  };
  for (const auto& c : std::vector<Case>{{180, 10, 169, 95, 74, 5}, {250, 16, 233, 131, 102, 8}}) {
    const BoardFaceLayout layout{BoardStyle::split, {}, now, c.width, 100};
    const auto columns = layout.splitColumns();
    EXPECT_EQ(columns.gutter, c.gutter);
    EXPECT_EQ(columns.usable, c.usable);
    EXPECT_EQ(columns.left, c.left);
    EXPECT_EQ(columns.right, c.right);
    EXPECT_EQ(columns.gap, c.gap);
    // Drawn: the rule one gap right of the left column, the list one gap right of the rule.
    const QtTextMeasurer measurer;
    WidgetScene scene(QSizeF(c.width, 100));
    const BoardFaceLayout drawn{BoardStyle::split, hardNotes(now, 3), now, c.width, 100};
    drawn.draw(scene, QPointF(0, 0), measurer);
    EXPECT_EQ(scene.find("rule")->box, QRectF(c.left + c.gap, 0, 1, 100));
    // For a width of 180 the rule is at 95 + 5 = 100 and the list starts at 100 + 1 + 5 = 106;
    // with its 74 it ends exactly at the right edge.
    EXPECT_EQ(scene.find("row")->box.left(), c.left + c.gap + 1 + c.gap);
  }
}

TEST(BoardFace, SplitListIsCappedByTheLeftNote) {
  const QtTextMeasurer measurer;
  for (WidgetFamily family : allWidgetFamilies) {
    const WidgetSize size = familySize(family);
    const BoardFaceLayout layout{BoardStyle::split, hardNotes(now, 4), now, size.width - 22.0, size.height - 47.0};
    const auto fits = layout.splitFits(measurer);
    // The list's text is at most 0.7 of the large note's size, so the newest note stays the most
    // prominent, but the cap never falls below 7: a left size of 8 would give 5.6 and is raised to
    // 7.
    EXPECT_LE(fits.list.size, std::max(7.0, 0.7 * fits.single.size));
    // The first of the four notes is in the left column and never counts as hidden, so 3 are left
    // for the list.
    EXPECT_EQ(layout.hiddenCount(measurer), 3 - fits.list.shown);
  }
}

TEST(BoardFace, OneNoteSplitAndFooterSpace) {
  const QtTextMeasurer measurer;
  {
    WidgetScene scene(QSizeF(342, 144));
    const BoardFaceLayout layout{BoardStyle::split, {note("Nell", "on my way", now.addingSeconds(-720))}, now, 342, 144};
    // The return value is the number of notes that found no room; a single note leaves none over.
    EXPECT_EQ(layout.draw(scene, QPointF(0, 0), measurer), 0);
    EXPECT_EQ(scene.find("nobody")->text->drawnText(), "Nobody else has written yet.");
    EXPECT_EQ(scene.find("nobody")->fontSize, 11);
    // The split's byline uses the short age, "12m", where the single widget's footer spells out
    // "12 min ago".
    EXPECT_EQ(scene.find("byline")->text->drawnText(), "Nell · 12m");
    EXPECT_EQ(layout.hiddenCount(measurer), 0);
  }
  {
    // No count of hidden notes can be -1, so the value shows whether the footer was called at all.
    int hidden = -1;
    WidgetScene scene(QSizeF(148, 144));
    BoardFace face{BoardStyle::feed, hardNotes(now, 8), now, 0, 5, [&](WidgetScene&, const QRectF&, int h) { hidden = h; }};
    face.draw(scene, QRectF(0, 0, 148, 144), measurer);
    EXPECT_EQ(scene.find("face")->box, QRectF(0, 0, 148, 144));
    EXPECT_EQ(hidden, -1);  // no footer: no space kept and no footer built
    // More than the area's 144. The face would get 144 - 200 - 5 = -61 and is held at 0, so the
    // eight notes are all hidden. The footer keeps its full height, starts at the spacing of 5 and
    // runs out of the area at the bottom.
    face.footerHeight = 200;
    // A second scene, since the first already holds a face that find would return.
    WidgetScene low(QSizeF(148, 144));
    QRectF footerFrame;
    face.footer = [&](WidgetScene&, const QRectF& frame, int h) {
      footerFrame = frame;
      hidden = h;
    };
    face.draw(low, QRectF(0, 0, 148, 144), measurer);
    EXPECT_EQ(low.find("face")->box.height(), 0);
    EXPECT_EQ(footerFrame, QRectF(0, 5, 148, 200));
    EXPECT_EQ(hidden, 8);
  }
  {
    // With no notes the single and split layouts draw nothing, the list an empty list.
    for (BoardStyle style : allBoardStyles) {
      WidgetScene scene(QSizeF(148, 100));
      BoardFaceLayout{style, {}, now, 148, 100}.draw(scene, QPointF(0, 0), measurer);
      EXPECT_EQ(scene.items().size(), 1u);  // the face's frame only
    }
  }
}

// A later entry of the same timeline that draws the same is neither laid out nor painted again (the widget program
// asks drawsAs): so it must never say "the same" where the drawing differs. Across ages that cross a minute, an hour,
// a day and the fresh-board limit, for every kind and size and the states whose texts depend on the time.
TEST(BoardWidgetView, AnEntryThatDrawsTheSameIsToldApartOnlyByItsDate) {
  const QtTextMeasurer measurer;
  std::vector<std::pair<std::string, BoardEntry>> states;
  states.push_back({"notes", entryWith(hardNotes(now, 5), now)});
  BoardEntry chosen = entryWith(hardNotes(now, 4, 1), now);
  chosen.selection = BoardSelection{chosen.snapshot.notes[2].author, now};
  states.push_back({"chosen author", chosen});
  BoardEntry problem = entryWith(hardNotes(now, 3, 2), now);
  problem.snapshot.problem = "Can't connect: Couldn't connect to server";
  states.push_back({"problem", problem});
  BoardEntry never = entryWith({}, now);
  never.snapshot.syncedAt.reset();
  states.push_back({"never fetched", never});
  states.push_back({"waiting", entryWith({}, now, waitingBoard())});
  // The offsets stand close around borders, such as 59, 60 and 61, so that some steps stay within
  // a minute and others cross one. The long ones reach beyond an hour and a day.
  const std::vector<double> offsets{0, 5, 59, 60, 61, 118, 119, 121, 1559, 1560, 1561, 3479, 3480, 3481, 3600,
                                    86279, 86280, 90000};
  for (BoardStyle style : allBoardStyles) {
    for (WidgetFamily family : allWidgetFamilies) {
      for (const auto& [name, entry] : states) {
        // Each entry is compared with the one just before it, as in a timeline, and not with the
        // first. The first offset has nothing to compare with.
        std::optional<BoardWidgetView> before;
        std::optional<Json> drawn;
        int same = 0;
        int different = 0;
        for (double offset : offsets) {
          BoardEntry later = entry;
          // Just the date moves; the snapshot, the choice and the board stay equal, so a
          // difference in the drawing can come from the time alone.
          later.date = now.addingSeconds(offset);
          const BoardWidgetView view{family, later, style};
          const Json dump = view.render(measurer).dump();
          if (before) {
            const std::string what = styleName(style) + " " + familyName(family) + " " + name + " at +" +
                                     std::to_string(int(offset));
            // Only a wrong "the same" is an error, as it would leave an outdated picture standing.
            // A needless "different" costs a redraw and is merely counted.
            if (view.drawsAs(*before)) {
              ++same;
              EXPECT_EQ(dump, *drawn) << what << " is said to draw the same but does not";
            } else {
              ++different;
            }
          }
          // Kept after the comparison, whatever its result, so the next step is measured against
          // this one.
          before = view;
          drawn = dump;
        }
        // Steps within a minute draw the same; the others change a text, except where no text tells the time.
        EXPECT_GT(same, 0) << name;
        if (name != "never fetched") {
          EXPECT_GT(different, 0) << name;
        }
      }
    }
  }
  // Another snapshot, choice, board or size never draws the same.
  const BoardEntry entry = entryWith(hardNotes(now, 3), now);
  const BoardWidgetView view{WidgetFamily::medium, entry, BoardStyle::single};
  BoardWidgetView other = view;
  // One space at the end of a note is enough, so the comparison has to look at the notes' contents
  // and not at their count or dates.
  other.entry.snapshot.notes[1].text += " ";
  EXPECT_FALSE(view.drawsAs(other));
  // Goes back to an unchanged copy before each change, so that every check rests on a single
  // difference.
  other = view;
  other.entry.selection = BoardSelection{"Nell", now};
  EXPECT_FALSE(view.drawsAs(other));
  other = view;
  other.entry.board->approved = false;
  EXPECT_FALSE(view.drawsAs(other));
  other = view;
  other.family = WidgetFamily::large;
  EXPECT_FALSE(view.drawsAs(other));
  // A plain copy has to count as the same, which shows that the contents are compared and not the
  // addresses.
  EXPECT_TRUE(view.drawsAs(BoardWidgetView(view)));
}

// A widget keeps its last face: a drawing whose face shows the same notes, names and ages in the same area takes its
// items from the memo without measuring anything; once an age it shows changes, the face is fitted again.
TEST(BoardFace, AMemoGivesBackAFaceThatShowsTheSame) {
  // Passes each question on to the real measurer and counts it, so a face can be seen to come from
  // the memo by the count standing still. The counter is mutable because the measuring methods are
  // const.
  struct Counting final : TextMeasurer {
    const QtTextMeasurer real;
    mutable int questions = 0;
    double wrappedHeight(const std::vector<NoteFit::Run>& runs, double width) const override {
      ++questions;
      return real.wrappedHeight(runs, width);
    }
    std::vector<double> wordWidths(const std::vector<std::string>& words, const FontSpec& font) const override {
      ++questions;
      return real.wordWidths(words, font);
    }
    double lineHeight(const FontSpec& font) const override {
      ++questions;
      return real.lineHeight(font);
    }
  };
  const QRectF area(11, 14, 342, 356);
  for (BoardStyle style : allBoardStyles) {
    SCOPED_TRACE(styleName(style));
    const Counting counting;
    // A new memo for each style, so the first drawing has nothing to reuse and has to measure.
    FaceMemo memo;
    int hidden = -1;
    BoardFace face{style, hardNotes(now, 6), now, 16, 5, [&](WidgetScene&, const QRectF&, int h) { hidden = h; }};
    WidgetScene first(QSizeF(364, 382));
    face.draw(first, area, counting, &memo);
    const int asked = counting.questions;
    const int firstHidden = hidden;
    // Makes sure that the counter sees the measuring at all; otherwise an unchanged count below
    // would prove nothing.
    EXPECT_GT(asked, 0);
    WidgetScene again(QSizeF(364, 382));
    // The same face on another scene: the items come from the memo, yet they have to be complete
    // in the new scene.
    face.draw(again, area, counting, &memo);
    EXPECT_EQ(counting.questions, asked);
    EXPECT_EQ(again.dump(), first.dump());
    EXPECT_EQ(hidden, firstHidden);

    // An hour on, the split and list faces show other ages: fitted again, as a face drawn without a memo.
    face.now = now.addingSeconds(3600);
    WidgetScene later(QSizeF(364, 382));
    face.draw(later, area, counting, &memo);
    WidgetScene fresh(QSizeF(364, 382));
    // Drawn without the memo, this is the reference: a memo may save work but must not change the
    // result.
    face.draw(fresh, area, counting);
    EXPECT_EQ(later.dump(), fresh.dump());
    // The single face shows no age, the byline being part of the footer, so an hour changes
    // nothing in it. The other two print ages beside the notes and have to differ, which catches a
    // memo that ignores the time.
    if (style == BoardStyle::single) {
      EXPECT_EQ(later.dump(), first.dump());
    } else {
      EXPECT_NE(later.dump(), first.dump());
    }
    // Another area is another face.
    WidgetScene moved(QSizeF(364, 382));
    // The bottom edge moves up by 40 while the notes and the time stay, so the area has to be part
    // of what the memo compares; otherwise the old fit would overflow the lower face.
    face.draw(moved, area.adjusted(0, 0, 0, -40), counting, &memo);
    WidgetScene movedFresh(QSizeF(364, 382));
    face.draw(movedFresh, area.adjusted(0, 0, 0, -40), counting);
    EXPECT_EQ(moved.dump(), movedFresh.dump());
  }
}

}  // namespace
}  // namespace vosperine::widget
