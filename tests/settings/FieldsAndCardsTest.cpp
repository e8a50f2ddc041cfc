// The small pieces of the invitation screens on their own: the name field and its suggestions, the emoji list
// field, the steps list and the three cards, on a store without a server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app/ScreenshotSupport.h"
#include "support/BoardModelTestSeam.h"
#include "AppDevice.h"
#include "ui/Brand.h"
#include "ui/UiKit.h"
#include "core/BoardRecords.h"
#include "settings/EmojiListField.h"
#include "settings/InviteAskRow.h"
#include "settings/InviteSteps.h"
#include "settings/NameField.h"
#include "settings/OpenInviteRow.h"
#include "settings/PendingJoinRow.h"

using namespace vosperine;
using namespace vosperine::ui;

namespace {

// The static cast holds only for lists whose widgets are all buttons, as the chips of both fields
// here are. The order of the chips is kept, so comparisons against the result check order too.
QStringList texts(const QList<QWidget*>& chips) {
  QStringList list;
  for (QWidget* chip : chips) list << static_cast<QAbstractButton*>(chip)->text();
  return list;
}

// Without an added date the board stays undated, which the ordering cases need. Dates are small
// numbers of seconds, since only which one is larger matters.
BoardConfig boardBy(const std::string& author, std::optional<double> added, const std::string& name = "B") {
  BoardConfig board;
  board.name = name;
  board.author = author;
  if (added) board.added = Date::fromReferenceSeconds(*added);
  return board;
}

// Reads the WindowText role, the one a QLabel draws its text with, so a colour can be checked
// without rendering the label.
QColor textColour(QLabel* label) { return label->palette().color(QPalette::WindowText); }

}  // namespace

TEST(NameFieldTest, SuggestionsLeaveOutTheNameInTheFieldAndAChipReplacesTheWholeText) {
  QLineEdit field;
  // The row is tied to the field: the cases below only change the field's text and never tell the
  // row about it.
  AuthorSuggestions row(&field);
  row.setNames({"Ann", "Bo"});
  struct Case {
    QString text;
    std::vector<std::string> shown;
  };
  // Spaces and tabs around the text are trimmed before the comparison, so "  Ann " counts as Ann
  // and leaves only Bo. A text that equals no name leaves both on offer.
  const std::vector<Case> cases = {
      {QStringLiteral("  Ann "), {"Bo"}},
      {QStringLiteral("\tAnn"), {"Bo"}},
      {QStringLiteral("Ann"), {"Bo"}},
      {QStringLiteral("ann"), {"Ann", "Bo"}},       // case counts
      {QStringLiteral("   "), {"Ann", "Bo"}},       // only spaces: everything
      {QStringLiteral("Ann\n"), {"Ann", "Bo"}},     // line breaks are not trimmed
      {QStringLiteral("Eva"), {"Ann", "Bo"}},
  };
  for (const auto& c : cases) {
    field.setText(c.text);
    EXPECT_EQ(row.shownNames(), c.shown) << c.text.toStdString();
  }
  // The last case left "Eva" in the field. The spaces around Ann show that a chip replaces the
  // whole text: the result is "Bo", with nothing of the old text around it.
  field.setText(QStringLiteral("  Ann "));
  const auto chips = row.chips();
  ASSERT_EQ(texts(chips), QStringList{QStringLiteral("Bo")});
  QTest::mouseClick(chips[0], Qt::LeftButton);
  EXPECT_EQ(field.text(), QStringLiteral("Bo"));
  // The chips are fetched anew, because the click changed the field: Bo is now the name in it, so
  // Ann is offered again.
  EXPECT_EQ(texts(row.chips()), QStringList{QStringLiteral("Ann")});

  // Nothing left to offer: the row, label and all, is gone.
  row.setNames({"Ann"});
  field.setText(QStringLiteral("Ann"));
  EXPECT_TRUE(row.isHidden());
  EXPECT_TRUE(row.chips().isEmpty());
  // "ann" does not equal Ann, so there is one name to offer again and the hidden row has to come
  // back.
  field.setText(QStringLiteral("ann"));
  EXPECT_FALSE(row.isHidden());
}

TEST(NameFieldTest, TheSuggestedNameComesFromTheNewestBoardWithAName) {
  struct Case {
    const char* what;
    std::vector<BoardConfig> boards;
    std::string expected;
  };
  // Boards are tried from the newest down and blank authors are passed over. In the first case
  // 36000 has only spaces, so 32400 is next and " Eva " is returned trimmed. When no name is left,
  // the default user name stands in.
  const std::vector<Case> cases = {
      {"newest blank, then Eva, then undated Max",
       {boardBy("  ", 36000), boardBy(" Eva ", 32400), boardBy("Max", std::nullopt)},
       "Eva"},
      {"equal dates: the first stored", {boardBy("Ann", 100), boardBy("Bo", 100)}, "Ann"},
      {"undated boards keep their order", {boardBy("Cy", std::nullopt), boardBy("Di", std::nullopt)}, "Cy"},
      {"no board", {}, defaultUserName()},
      {"only blank names", {boardBy(" \t", 5)}, defaultUserName()},
  };
  for (const auto& c : cases) {
    // A new device for each case gives it a folder, store and model of its own, so no boards carry
    // over from the case before.
    AppDevice device;
    BoardModelTestSeam::set(device.model->boards, c.boards);
    EXPECT_EQ(suggestedAuthor(*device.model), c.expected) << c.what;
  }
}

TEST(NameFieldTest, AShownFieldFillsAnEmptyNameOnlyAndFollowsTheBoardList) {
  AppDevice device;
  // Eva has two boards and is also the name that fills the field, so her name must not appear as a
  // chip and Max is the only one left.
  BoardModelTestSeam::set(device.model->boards, {boardBy("Eva", 10), boardBy("Eva", 5), boardBy("Max", 1)});
  NameField field(*device.model, true, device.window.get());
  device.window->setCentralWidget(&field);
  device.window->show();
  EXPECT_EQ(field.name(), QStringLiteral("Eva"));
  EXPECT_EQ(texts(field.suggestions()->chips()), QStringList{QStringLiteral("Max")});
  saveScreenshot(device.window.get(), "name-field");

  // Typed text, spaces included, is never replaced when the field shows again.
  field.setName(QStringLiteral("  "));
  // Hiding and showing again repeats the moment at which an empty name is filled in. Two spaces
  // are not an empty text, so they stay, while the empty text set further down becomes "Eva".
  field.hide();
  field.show();
  EXPECT_EQ(field.name(), QStringLiteral("  "));
  field.setName({});
  field.hide();
  field.show();
  EXPECT_EQ(field.name(), QStringLiteral("Eva"));

  // The field is already on screen and must follow the change without being shown again. Zoe's
  // date 0 is older than Max's 1 and her board is last in the list, so her chip comes after his.
  BoardModelTestSeam::modify(device.model->boards, [](std::vector<BoardConfig>& boards) { boards.push_back(boardBy("Zoe", 0)); });
  EXPECT_EQ(texts(field.suggestions()->chips()), (QStringList{QStringLiteral("Max"), QStringLiteral("Zoe")}));
  // The window owns its central widget, but this field lives on the stack. Taking it out of the
  // window leaves it with one owner.
  field.setParent(nullptr);
}

TEST(EmojiListFieldTest, ChipsCountAndRemovalRewriteTheText) {
  EmojiListField field;
  field.resize(360, 120);
  field.setText(QStringLiteral("👍 a ❤️ 👍 b 😂"));
  // Letters are skipped and a repeat keeps its first place, so the six pieces of text give three
  // emoji in the order they were typed.
  EXPECT_EQ(field.list(), (std::vector<std::string>{"👍", "❤️", "😂"}));
  EXPECT_EQ(field.captionLabel()->text(), QStringLiteral("3 of 12 · click one to remove it"));
  ASSERT_EQ(field.chips().size(), 3);
  EXPECT_EQ(field.chips()[1]->accessibleName(), QStringLiteral("Remove ❤️"));
  field.show();
  saveScreenshot(&field, "emoji-list-field");

  // A click rewrites the text from the parsed list: letters and repeats go too.
  QTest::mouseClick(field.chips()[0], Qt::LeftButton);
  // One click takes away both thumbs, because the text is built from the list, where the repeat
  // was already dropped.
  EXPECT_EQ(field.text(), QStringLiteral("❤️ 😂"));
  field.removeEmoji("😂");
  field.removeEmoji("❤️");
  EXPECT_EQ(field.text(), QString());
  // With nothing in the list the caption is a hint on what to type, not a count of zero.
  EXPECT_EQ(field.captionLabel()->text(), QStringLiteral("Type the emoji people can react with."));
  EXPECT_TRUE(field.chips().isEmpty());

  // At most twelve.
  field.setText(QStringLiteral("😀 😁 😂 🤣 😃 😄 😅 😆 😉 😊 😋 😎 😍 😘"));
  // Fourteen are typed and the first twelve are kept; 😍 and 😘 fall off the end.
  EXPECT_EQ(field.list().size(), 12u);
  EXPECT_EQ(field.captionLabel()->text(), QStringLiteral("12 of 12 · click one to remove it"));
  field.removeEmoji("😀");
  // The rewritten text holds only what was in the list, so eleven remain. Were the dropped ones
  // still in the text, 😍 would move up and the count would be twelve again.
  EXPECT_EQ(field.list().size(), 11u);
  EXPECT_FALSE(field.text().contains(QStringLiteral("😘")));
}

TEST(InviteStepsTest, TheCurrentStepIsMarkedAndPastTheLastEveryStepIsDone) {
  InviteSteps steps({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
  steps.resize(320, steps.sizeHint().height());
  // Steps are counted from zero here but from one on screen, so 1 reads as "Step 2 of 3". Steps
  // before it get a checkmark, it gets a filled number, and later ones an outlined number.
  steps.setCurrent(1);
  EXPECT_EQ(steps.captionLabel()->text(), QStringLiteral("Step 2 of 3"));
  // The icon's accessible name carries the symbol's name, which lets the test tell icons apart
  // without comparing pixels.
  EXPECT_EQ(steps.iconLabel(0)->accessibleName(), QStringLiteral("checkmark.circle.fill"));
  EXPECT_EQ(steps.iconLabel(1)->accessibleName(), QStringLiteral("2.circle.fill"));
  EXPECT_EQ(steps.iconLabel(2)->accessibleName(), QStringLiteral("3.circle"));
  EXPECT_EQ(textColour(steps.textLabel(0)), secondaryLabel());
  EXPECT_EQ(textColour(steps.textLabel(1)), primaryLabel());
  EXPECT_EQ(textColour(steps.textLabel(2)), secondaryLabel());
  steps.show();
  saveScreenshot(&steps, "invite-steps-2-of-3");

  // One past the last index is a valid value and means finished: no step is current, so none keeps
  // the primary colour.
  steps.setCurrent(3);
  EXPECT_EQ(steps.captionLabel()->text(), QStringLiteral("Done"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(steps.iconLabel(i)->accessibleName(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(textColour(steps.textLabel(i)), secondaryLabel());
  }
}

TEST(InvitationCardsTest, WordsAreSpacedAndOtherPeoplesTextStaysPlain) {
  AppDevice device;
  InviteAsk ask{"inv-1", Uuid::random(), "oak-river-amber-kite", "device", {}};
  InviteAskRow row(*device.model, ask, QStringLiteral("<b>Team</b> & co"));
  row.resize(360, row.sizeHint().height());
  EXPECT_EQ(row.phraseLabel()->text(), QStringLiteral("oak river amber kite"));
  // QFontInfo describes the font really in use after matching, where QFont would only repeat what
  // was asked for.
  EXPECT_TRUE(QFontInfo(row.phraseLabel()->font()).fixedPitch());
  // A QLabel left to detect the format itself could take "<b>Team</b>" for markup. Plain text
  // shows the tags and the ampersand as typed.
  EXPECT_EQ(row.titleLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Somebody opened your invite to <b>Team</b> & co"));
  EXPECT_EQ(row.admitButton()->text(), QStringLiteral("Words match — let in"));
  row.show();
  saveScreenshot(&row, "invite-ask-row");

  // A newer record keeps the card's own state.
  ask.phrase = "oak-river-amber-lime";
  row.update(ask, QStringLiteral("Team"));
  EXPECT_EQ(row.phraseLabel()->text(), QStringLiteral("oak river amber lime"));
}

TEST(InvitationCardsTest, APendingJoinShowsItsWordsOrItsProblem) {
  AppDevice device;
  PendingJoin join;
  join.invite = "inv-1";
  join.phrase = "oak-river-amber-kite";
  // The join goes into the model as well as the row, because the click at the end is checked by
  // its removal from the model's list.
  BoardModelTestSeam::set(device.model->joins, {join});
  PendingJoinRow row(*device.model, join);
  row.resize(360, 200);
  row.show();
  EXPECT_FALSE(row.captionLabel()->isHidden());
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Joining a board"));
  EXPECT_EQ(row.phraseLabel()->text(), QStringLiteral("oak river amber kite"));
  EXPECT_EQ(row.button()->text(), QStringLiteral("Stop waiting"));
  saveScreenshot(&row, "pending-join-waiting");

  // Only this copy gets the problem. The row shows what it is handed in update, while the model's
  // list still holds the join as it was.
  join.problem = "This invite was declined, or it expired. Ask for a new one.";
  row.update(join);
  EXPECT_TRUE(row.captionLabel()->isHidden());
  EXPECT_TRUE(row.phraseLabel()->isHidden());
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Not joined"));
  EXPECT_EQ(row.bodyLabel()->text(), QString::fromStdString(*join.problem));
  EXPECT_EQ(textColour(row.bodyLabel()), brandPeach());
  EXPECT_EQ(row.button()->text(), QStringLiteral("Dismiss"));
  saveScreenshot(&row, "pending-join-failed");

  QTest::mouseClick(row.button(), Qt::LeftButton);
  EXPECT_TRUE(device.model->joins.get().empty());
}

// The expiry line in the shortened time style and the abbreviated date style of the locale, in the time zone.
TEST(InvitationCardsTest, TheExpiryLineUsesTheShortTimeAndTheAbbreviatedDate) {
  const Date expires = Date::fromUnixSeconds(1797540420);  // 2026-12-17 20:47:00 UTC
  struct Case {
    const char* locale;
    const char* zone;
    const char* text;
  };
  // Each text is the same instant moved to its zone: 20:47 UTC is 21:47 in Berlin and Paris, and
  // 9:47 the next morning in Auckland, thirteen hours ahead in December. The English 12-hour times
  // have a narrow no-break space, U+202F, before AM or PM, so an ordinary space would fail.
  const Case cases[] = {
      {"en_US", "UTC", "Works until 8:47\u202FPM on Dec 17, 2026"},
      {"en_US_POSIX", "UTC", "Works until 8:47\u202FPM on Dec 17, 2026"},
      {"en_US", "Pacific/Auckland", "Works until 9:47\u202FAM on Dec 18, 2026"},
      {"en_GB", "Europe/London", "Works until 20:47 on 17 Dec 2026"},
      {"de_DE", "Europe/Berlin", "Works until 21:47 on 17.12.2026"},
      {"fr_FR", "Europe/Paris", "Works until 21:47 on 17 d\u00E9c. 2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(worksUntilText(expires, c.locale, c.zone), QString::fromUtf8(c.text));
  }
}

TEST(InvitationCardsTest, AnOpenInviteNamesItsBoardOrABoardAndWhenItEnds) {
  AppDevice device;
  BoardConfig board = boardBy("Ann", 1, "Kitchen");
  BoardModelTestSeam::set(device.model->boards, {board});
  // A QDateTime built without a zone is in local time, so the invite ends at 15:30 wherever the
  // test runs.
  const Date expires = Date::fromUnixSeconds(QDateTime(QDate(2031, 3, 14), QTime(15, 30)).toSecsSinceEpoch());
  OpenInvite invite{"inv-1", board.id, "secret", expires};
  BoardModelTestSeam::set(device.model->openInvites, {invite});
  OpenInviteRow row(*device.model, invite);
  row.resize(380, row.sizeHint().height());
  row.show();
  EXPECT_EQ(row.titleLabel()->text(), QStringLiteral("Invite to Kitchen"));
  // The expected text comes from the same function with its default locale and zone, so it fits
  // any machine. It cannot show that the form is right, which is why the two patterns below look
  // for seconds and for a date written with slashes.
  EXPECT_EQ(row.expiryLabel()->text(), worksUntilText(expires));
  // The user's time of day and the abbreviated date, never seconds: whatever the locale, or none at all.
  EXPECT_FALSE(row.expiryLabel()->text().contains(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d"))))
      << row.expiryLabel()->text().toStdString();
  EXPECT_FALSE(row.expiryLabel()->text().contains(QRegularExpression(QStringLiteral("\\d/\\d"))))
      << row.expiryLabel()->text().toStdString();
  saveScreenshot(&row, "open-invite-row");

  // The random board id matches no board in the model, so there is no name to show and the title
  // falls back to "a board".
  OpenInviteRow orphan(*device.model, OpenInvite{"inv-2", Uuid::random(), "s", expires});
  EXPECT_EQ(orphan.titleLabel()->text(), QStringLiteral("Invite to a board"));

  QTest::mouseClick(row.withdrawButton(), Qt::LeftButton);
  // The list is read straight after the click, without running the event loop, so the invite has
  // to leave it at once.
  EXPECT_TRUE(device.model->openInvites.get().empty());
}
