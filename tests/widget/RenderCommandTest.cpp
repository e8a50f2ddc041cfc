// `vosperine-widget render`: its arguments, where its entry comes from, and the PNG and dump it writes.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "WidgetDrawingSupport.h"
#include "core/SharedStore.h"
#include "support/TemporaryFolder.h"
#include "widget/RenderCommand.h"
#include "widget/WidgetStore.h"

namespace vosperine::widget {
namespace {

// Checks the render command at two levels. The argument table feeds split command lines to
// parseRenderArguments and compares the outcome, while the fixture tests run runRenderCommand
// against a store in a temporary folder and read back the files it wrote. There the data comes
// first: a board with its snapshot and selection goes into the store, or a snapshot goes into a
// JSON file, and then the command draws from it. The exit code tells the outcomes apart: 0 for a
// drawing, 1 for a source that cannot be used, 2 for arguments that are refused.
QStringList words(const char* text) { return QString::fromUtf8(text).split(' ', Qt::SkipEmptyParts); }

TEST(RenderCommand, Arguments) {
  struct Case {
    const char* arguments;
    std::string problem;  // empty: accepted
  };
  // Each refused line has exactly one fault, so the expected message does not depend on the order
  // in which the parser checks its options.
  const std::vector<Case> cases{
      {"--style feed --family large --out a.png", ""},
      {"--style single --family small --board 7C9E6679-7425-40DE-944B-E07FC1F90AE7 --out a.png --dump a.json", ""},
      {"--style split --family medium --snapshot s.json --author Ann --date 1700000000 --scale 1 --out a.png", ""},
      {"--family large --out a.png", "--style is missing"},
      {"--style feed --out a.png", "--family is missing"},
      {"--style feed --family large", "--out is missing"},
      {"--style list --family large --out a.png", "unknown style \"list\" (single, split or feed)"},
      {"--style feed --family huge --out a.png", "unknown family \"huge\" (small, medium or large)"},
      {"--style feed --family large --board nope --out a.png", "\"nope\" is not a board UUID"},
      {"--style feed --family large --date soon --out a.png", "\"soon\" is not a number of seconds"},
      {"--style feed --family large --scale 100 --out a.png", "the scale must be a number from 0.25 to 8"},
      {"--style feed --family large --out", "missing value after --out"},
      {"--style feed --family large --colour red --out a.png", "unknown option --colour"},
      {"--style feed --family large --board 7C9E6679-7425-40DE-944B-E07FC1F90AE7 --snapshot s.json --out a.png",
       "give --board or --snapshot, not both"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseRenderArguments(words(c.arguments));
    if (c.problem.empty()) {
      EXPECT_TRUE(std::holds_alternative<RenderRequest>(parsed)) << c.arguments;
    } else {
      // Stops the test here if the line was accepted, since std::get on the other alternative
      // would throw.
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.arguments;
      EXPECT_EQ(std::get<std::string>(parsed), c.problem);
    }
  }
}

class RenderCommandFiles : public ::testing::Test {
 protected:
  QString path(const char* name) const { return QString::fromStdString((folder.path() / name).string()); }

  vosperine::test::TemporaryFolder folder;
  // Declared after folder because its path is built from it; members are destroyed in reverse, so
  // the store also goes before its folder.
  SharedStore store{folder.path() / "home", "test.group"};
};

TEST_F(RenderCommandFiles, DrawsAStoredBoardWithItsChoice) {
  const Date now = Date::now();
  BoardConfig board = test::readyBoard();
  ASSERT_TRUE(store.saveBoards({board}));
  BoardSnapshot snapshot = emptySnapshot(board.id);
  snapshot.notes = test::hardNotes(now, 3);
  snapshot.syncedAt = now;
  // The key must be "snapshot." followed by the id of the board saved above, which is the id the
  // command is given.
  ASSERT_TRUE(store.writeShared(bytesOf(json::dump(snapshot.toJson())), "snapshot." + board.id.text()));
  saveSelection(store, BoardSelection{"Nell", now}, board.id);

  const QString arguments = QStringLiteral("--style single --family medium --board %1 --out %2 --dump %3 --scale 1")
                                .arg(QString::fromStdString(board.id.text()), path("board.png"), path("board.json"));
  ASSERT_EQ(runRenderCommand(arguments.split(' '), store), 0);
  const QImage image(path("board.png"));
  // At scale 1 a pixel is a point, so this is the medium size itself.
  EXPECT_EQ(image.size(), QSize(364, 170));
  QFile file(path("board.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const Json dump = json::parse(file.readAll().toStdString());
  EXPECT_EQ(dump.at("style"), "single");
  EXPECT_EQ(dump.at("family"), "medium");
  EXPECT_EQ(dump.at("link"), "vosperine://edit?board=" + board.id.text() + "&author=Nell");
  bool noteShown = false;
  // Each item with the role overwrites the flag, so the last one decides; the text must be that of
  // the second note, not the first.
  for (const auto& item : dump.at("items"))
    if (item.at("role") == "note") noteShown = item.at("text") == snapshot.notes[1].text;
  EXPECT_TRUE(noteShown);
}

TEST_F(RenderCommandFiles, DrawsASnapshotFileOrThePlaceholder) {
  BoardSnapshot snapshot;
  snapshot.notes = test::hardNotes(Date::fromUnixSeconds(1700000000), 2);
  {
    // The inner scope closes the file, which flushes it to disk before the command reads it.
    QFile file(path("snapshot.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(json::dump(snapshot.toJson())));
  }
  // Paths are appended after the split, so each stays one argument; the list ends in --out, which
  // takes the first path as its value.
  ASSERT_EQ(runRenderCommand(words("--style feed --family small --date 1700000000 --out") << path("file.png")
                                                                                           << "--snapshot"
                                                                                           << path("snapshot.json"),
                             store),
            0);
  EXPECT_EQ(QImage(path("file.png")).size(), QSize(340, 340));  // twice the size unless told
  // With neither --board nor --snapshot the command still succeeds. Large is 364 by 382 points,
  // doubled by the default scale to 728 by 764.
  ASSERT_EQ(runRenderCommand(words("--style split --family large --out") << path("placeholder.png"), store), 0);
  EXPECT_EQ(QImage(path("placeholder.png")).size(), QSize(728, 764));

  // Unusable sources say why and write nothing.
  {
    QFile file(path("broken.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed JSON whose notes are a number, so it is the content that is refused, not the
    // syntax.
    file.write("{\"notes\": 3}");
  }
  EXPECT_EQ(runRenderCommand(words("--style feed --family small --out") << path("x.png") << "--snapshot"
                                                                        << path("broken.json"),
                             store),
            1);
  EXPECT_EQ(runRenderCommand(words("--style feed --family small --out") << path("x.png") << "--snapshot"
                                                                        << path("missing.json"),
                             store),
            1);
  // A well-formed UUID passes the argument check, but this test saved no board, so the failure is
  // 1 rather than 2.
  EXPECT_EQ(runRenderCommand(words("--style feed --family small --board 7C9E6679-7425-40DE-944B-E07FC1F90AE7 --out")
                                 << path("x.png"),
                             store),
            1);
  // The three failing runs share one output path, so a single look covers them all.
  EXPECT_FALSE(QFile::exists(path("x.png")));
  EXPECT_EQ(runRenderCommand(words("--style feed"), store), 2);
}

}  // namespace
}  // namespace vosperine::widget
