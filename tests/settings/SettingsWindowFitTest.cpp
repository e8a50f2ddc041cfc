// The settings window at its default size as the invitation cards come and go: nothing in the detail column is
// squeezed below its size, drawn over another control or cut off at an edge, and the sidebar's rows end long names
// in "…". Screenshots of each case.
#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <cmath>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "support/BoardModelTestSeam.h"
#include "app/ScreenshotSupport.h"
#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "settings/CreateBoardView.h"
#include "settings/EmojiListField.h"
#include "settings/NameField.h"
#include "settings/LayoutFaults.h"
#include "settings/SettingsFixture.h"
#include "ui/UiKit.h"

namespace vosperine::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

class SettingsWindowFit : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // The cards here are made up: no check-in may replace them with the server's lists.
    customise = [](SettingsView::Environment& environment) { environment.checkIn = [] {}; };
  }

  static std::string newInvite() { return Uuid::random().lowercase(); }

  OpenInvite openInvite(const BoardConfig& board) const {
    return {newInvite(), board.id, base64urlEncode(randomBytes(64)), Date::now().addingSeconds(20 * 3600)};
  }
};

TEST_F(SettingsWindowFit, NothingOverlapsOrIsCutWhateverCardsAreListed) {
  BoardConfig kitchen = readyBoard("Kitchen", "Ann");
  const BoardConfig garden = readyBoard("Garden", "Annabelle Marguerite Featherstonehaugh-Smythe");
  storeBoards({kitchen, garden});
  SettingsView* view = open(kitchen.id);
  QTRY_VERIFY(!model->isCheckingIn());
  AppWindow* window = delegate->settingsWindow();

  const InviteAsk ask{newInvite(), kitchen.id, "apple-river-stone-cloud", "device", {}};
  PendingJoin waiting{newInvite(), Uuid::random().lowercase(), ServerConfig::defaultServerID, "", "",
                      "maple-candle-orbit-lemon", Date::now(), std::nullopt, std::string("Ann")};
  PendingJoin failed = waiting;
  failed.invite = newInvite();
  failed.problem = "This invite was declined, or it expired. Ask for a new one.";
  struct Case {
    const char* name;
    std::vector<InviteAsk> asks;
    std::vector<PendingJoin> joins;
    int openInvites;
  };
  const Case cases[] = {
      {"settings-cards-0", {}, {}, 0},
      {"settings-cards-1-waiting-join", {}, {waiting}, 0},
      {"settings-cards-1-four-words", {ask}, {}, 0},
      {"settings-cards-2-open-invites", {}, {}, 2},
      {"settings-cards-4", {ask}, {waiting, failed}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OpenInvite> invites;
    for (const InviteAsk& a : c.asks) invites.push_back({a.invite, kitchen.id, base64urlEncode(randomBytes(64)),
                                                         Date::now().addingSeconds(20 * 3600)});
    for (int i = 0; i < c.openInvites; ++i) invites.push_back(openInvite(kitchen));
    BoardModelTestSeam::set(model->openInvites, invites);
    BoardModelTestSeam::set(model->asks, c.asks);
    BoardModelTestSeam::set(model->joins, c.joins);
    EXPECT_EQ(int(view->askCards().size() + view->joinCards().size() + view->inviteCards().size()),
              int(c.asks.size() + c.joins.size()) + c.openInvites);
    // The default size, then the least the window can be made.
    for (const QSize size : {QSize(620, 460), view->minimumSize()}) {
      SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
      window->resize(size.width(), size.height() + window->menuBar()->sizeHint().height());
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QTRY_COMPARE(view->size(), size);
      ASSERT_TRUE(view->authorSuggestions()->isVisible());
      EXPECT_EQ(view->reactionsEditor()->chips().size(), 6);

      QWidget* pane = view->detailScroll()->widget();
      EXPECT_LE(pane->width(), view->detailScroll()->viewport()->width());
      const std::string name = c.name + (size == QSize(620, 460) ? std::string() : std::string("-smallest"));
      saveScreenshot(window, name);
      QTRY_VERIFY2(layoutFaults(pane).isEmpty(), qPrintable(layoutFaults(pane).join(QLatin1Char('\n'))));
      // The bottom of the form is reached by scrolling.
      QScrollBar* bar = view->detailScroll()->verticalScrollBar();
      bar->setValue(bar->maximum());
      EXPECT_EQ(view->saveButton()->visibleRegion().boundingRect().size(), view->saveButton()->size());
      if (bar->maximum() > 0) saveScreenshot(window, name + "-scrolled");
      bar->setValue(0);
    }
    window->resize(620, 460 + window->menuBar()->sizeHint().height());
  }
}

TEST_F(SettingsWindowFit, LongNamesInTheSidebarEndInAnEllipsisAndShowWholeInTheirTooltip) {
  const std::string longName = "The Thursday evening allotment committee and friends";
  const std::string longAuthor = "Annabelle Marguerite Featherstonehaugh-Smythe";
  struct Case {
    std::string name, author;
    bool elided;
  };
  const Case cases[] = {
      {"Kitchen", "Ann", false},
      {longName, "Ann", true},
      {"Shed", longAuthor, true},
  };
  std::vector<BoardConfig> boards;
  for (const Case& c : cases) {
    BoardConfig board = readyBoard(c.name, c.author);
    // On the default server the status line is the signing name (that its watcher cannot reach it does not matter).
    board.server = ServerConfig::defaultServerID;
    boards.push_back(board);
  }
  storeBoards(boards);
  SettingsView* view = open(boards[0].id);
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " / " + c.author);
    QListWidgetItem* item = rowOf(view, boards[i].id);
    ASSERT_TRUE(item);
    QWidget* row = view->boardList()->itemWidget(item);
    ASSERT_TRUE(row);
    for (const auto& [objectName, full] : {std::pair{"boardTitle", c.name}, std::pair{"boardStatus", c.author}}) {
      auto* label = row->findChild<QLabel*>(QString::fromLatin1(objectName));
      ASSERT_TRUE(label);
      const bool long_ = c.elided && (full == longName || full == longAuthor);
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << objectName;
      EXPECT_LE(label->geometry().right(), row->width()) << objectName;
      if (long_) {
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("\u2026"))) << label->text().toStdString();
        EXPECT_TRUE(qs(full).startsWith(label->text().chopped(1))) << label->text().toStdString();
        EXPECT_TRUE(label->toolTip().contains(qs(full).toHtmlEscaped())) << label->toolTip().toStdString();
      } else {
        EXPECT_EQ(label->text(), qs(full));
        EXPECT_TRUE(label->toolTip().isEmpty());
      }
    }
  }
  saveScreenshot(delegate->settingsWindow(), "settings-long-names");
}

// The names of "Names you use" as a person reads them: a short name whole at every width, a long one whole where the
// row has room and else cut with "…" (and whole in its tooltip), in the settings form and in the new-board sheet. The
// application's fonts are hinted only vertically here, as on a desktop with slight hinting: glyph advances are then
// fractions of a pixel.
TEST_F(SettingsWindowFit, NameChipsShowShortNamesWholeAndEndLongOnesInAnEllipsis) {
  const QFont appFont = QApplication::font();
  QFont slightlyHinted = appFont;
  slightlyHinted.setHintingPreference(QFont::PreferVerticalHinting);
  QApplication::setFont(slightlyHinted);
  const auto restoreFont = qScopeGuard([&] { QApplication::setFont(appFont); });
  ASSERT_NE(QFontMetricsF(systemFont(11, QFont::Medium)).horizontalAdvance(QStringLiteral("Ann")),
            std::round(QFontMetricsF(systemFont(11, QFont::Medium)).horizontalAdvance(QStringLiteral("Ann"))))
      << "the advances are whole pixels: this check would not see a width rounded down";

  const std::string longName = "Annabelle Marguerite Featherstonehaugh-Smythe of Upper Valley";
  const std::vector<std::string> shortNames = {"Ann", "Bo", "Eva", "Zoe", "Ann Breaker"};
  std::vector<BoardConfig> boards = {readyBoard("Kitchen", "Kim")};
  for (const std::string& author : shortNames) boards.push_back(readyBoard("Board of " + author, author));
  boards.push_back(readyBoard("Shed", longName));
  storeBoards(boards);
  SettingsView* view = open(boards[0].id);
  AppWindow* window = delegate->settingsWindow();

  // A chip with the room its name takes shows the name whole; one squeezed by a crowded row ends it in "…" and
  // shows it whole in its tooltip. A name no wider than "Abc…" is never squeezed. `roomy`: every chip has its room;
  // otherwise the long name is squeezed.
  const std::vector<std::string> neverCut = {"Kim", "Ann", "Bo", "Eva", "Zoe"};
  const auto checkChips = [&](const QList<QWidget*>& chips, bool roomy) {
    ASSERT_GE(chips.size(), int(shortNames.size()) + 1);
    for (QWidget* widget : chips) {
      auto* chip = dynamic_cast<NameChip*>(widget);
      ASSERT_TRUE(chip);
      const QString name = chip->text();
      const QString shown = chip->shownText();
      SCOPED_TRACE(name.toStdString() + " drawn as " + shown.toStdString() + " in " +
                   std::to_string(chip->width()));
      EXPECT_LE(QFontMetricsF(chip->font()).horizontalAdvance(shown), chip->width() - 18 + 0.01);
      const bool hasRoom = chip->width() >= chip->sizeHint().width();
      if (std::find(neverCut.begin(), neverCut.end(), name.toStdString()) != neverCut.end()) {
        EXPECT_TRUE(hasRoom);
      }
      if (roomy) {
        EXPECT_TRUE(hasRoom);
      } else if (name == qs(longName)) {
        EXPECT_FALSE(hasRoom);
      }
      if (hasRoom) {
        EXPECT_EQ(shown, name);
        EXPECT_TRUE(chip->toolTip().isEmpty());
      } else {
        EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026")));
        EXPECT_TRUE(name.startsWith(shown.chopped(1)));
        EXPECT_TRUE(chip->toolTip().contains(name));
      }
    }
  };

  // The settings form, from its least width to a wide window.
  for (const int width : {view->minimumWidth(), 620, 760, 1100}) {
    SCOPED_TRACE("settings form " + std::to_string(width));
    window->resize(width, 460 + window->menuBar()->sizeHint().height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTRY_COMPARE(view->width(), width);
    ASSERT_TRUE(view->authorSuggestions()->isVisible());
    checkChips(view->authorSuggestions()->chips(), width == 1100);
    if (width == 620 || width == 1100) saveScreenshot(window, "settings-name-chips-" + std::to_string(width));
  }

  // The new-board sheet, from its least width up.
  view->startCreating();
  CreateBoardView* sheet = view->createSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  for (const int width : {sheet->minimumWidth(), 460, 900}) {
    SCOPED_TRACE("new-board sheet " + std::to_string(width));
    sheet->resize(width, sheet->height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTRY_COMPARE(sheet->width(), width);
    AuthorSuggestions* suggestions = sheet->authorField()->suggestions();
    ASSERT_TRUE(suggestions->isVisible());
    checkChips(suggestions->chips(), width == 900);
    if (width == sheet->minimumWidth()) saveScreenshot(sheet, "create-board-name-chips");
  }
  sheet->reject();
}

}  // namespace
}  // namespace vosperine::ui
