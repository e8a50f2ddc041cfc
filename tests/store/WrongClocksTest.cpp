// What a member does reaches every member, whatever the clocks: three devices on one board (each its own container
// and store) against the real server, with the author's clock moved through platform::Clock, or a member's record
// stamped far ahead. After the author posts again, clears the note and renames the board, every member's cache, board
// state and widget snapshot show it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/Json.h"
#include "core/RandomBytes.h"
#include "platform/Clock.h"
#include "sync/BoardAPI.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;

namespace {

constexpr double minute = 60;
constexpr double day = 86'400;
constexpr double year = 365 * day;

double realNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs what the author does with the clock `off` seconds from the real time (the process's clock, which the other
// members share, is pinned meanwhile and set right again after).
template <class F>
void withClockOff(double off, F&& act) {
  if (off != 0) platform::Clock::setWallSecondsSince1970(realNow() + off);
  act();
  platform::Clock::reset();
}

struct Member {
  explicit Member(const BoardWatcher::Timing& timing) { device.open(timing); }

  BoardState state() const { return device.model->state(board.id); }
  BoardConfig stored() const { return *device.model->board(board.id); }
  BoardContent cache() const { return device.store->loadContent(board.id); }
  BoardSnapshot snapshot() {
    device.written();
    return BoardSnapshot::fromJson(json::parse(textOf(*device.store->readShared("snapshot." + board.id.text()))));
  }

  // One fetch of the board by the member's watcher, once what came before is on the server.
  bool fetch() {
    const auto before = state().lastSync;
    device.model->refreshBoard(board.id);
    return device.until([&] { return state().lastSync != before; });
  }

  Device device;
  BoardConfig board;  // as this member keeps it
};

template <class Notes>
std::optional<std::string> textBy(const Notes& notes, const std::string& author) {
  for (const auto& note : notes)
    if (note.author == author) return note.text;
  return std::nullopt;
}

class WrongClocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<test::ServerProcess>(std::vector<std::string>{"--auto-approve"});
  }
  static void TearDownTestSuite() { server.reset(); }
  void TearDown() override { platform::Clock::reset(); }

  // Watchers fetch when they start and when the test asks, never on their own in between: only the author's
  // requests run while the clock is moved.
  static BoardWatcher::Timing timing() {
    BoardWatcher::Timing timing = Device::fastTiming();
    timing.pollInterval = 3600;
    timing.refreshTimeout = 30;
    return timing;
  }

  // Ann makes the board; Bo and Cy are let in.
  static void makeBoard(Member& ann, Member& bo, Member& cy) {
    const ServerConfig server = test::customServer(*ann.device.store, WrongClocks::server->baseURL());
    const auto created = ann.device.createBoard("Team", server);
    ASSERT_TRUE(created && created->ok());
    ann.board = created->value();
    ann.device.model->checkIn();  // approved at once
    ASSERT_TRUE(ann.device.until([&] { return ann.stored().isReady() && ann.state().status == WatchStatus::live(); }));
    ann.board = ann.stored();
    for (auto [member, name] : {std::pair{&bo, "Bo"}, std::pair{&cy, "Cy"}}) {
      member->board = test::letIn(*ann.device.store, ann.board, *member->device.store, name);
      member->device.model->upsertBoard(member->board);
      ASSERT_TRUE(member->device.until([&] { return member->state().status == WatchStatus::live(); }));
    }
  }

  static std::optional<std::string> awaited(Device& device, const std::function<void(TextCompletion)>& start) {
    std::optional<std::optional<std::string>> done;
    start([&](std::optional<std::string> error) { done = std::move(error); });
    if (!device.until([&] { return done.has_value(); })) return "no answer";
    return *done;
  }
  static std::optional<std::string> post(Member& author, const std::string& text) {
    return awaited(author.device, [&](TextCompletion done) { author.device.model->post(text, author.board.id, done); });
  }
  static std::optional<std::string> rename(Member& author, const std::string& name) {
    return awaited(author.device, [&](TextCompletion done) {
      BoardSettingsChange change;
      change.name = name;
      author.device.model->saveSettingsDraft(author.board.id, change, done);
    });
  }
  static std::optional<std::string> signAs(Member& author, const std::string& name) {
    return awaited(author.device, [&](TextCompletion done) {
      BoardSettingsChange change;
      change.author = name;
      author.device.model->saveSettingsDraft(author.board.id, change, {}, done);
    });
  }

  static std::string noteSlot(const BoardConfig& board, const std::string& author) {
    return base64urlEncode(board.boardKeys()->slotID(author, BoardKeys::SlotKind::note));
  }

  // A member writes Ann's note slot, or the settings, with a record stamped a hundred years ahead: any member holds
  // the board's keys.
  static constexpr double forgedAhead = 100 * year;
  static std::int64_t forgedTime() { return std::llround((realNow() + forgedAhead) * 1000); }
  static NoteRecord forgeNote(const Member& member) {
    const BoardConfig& board = member.board;
    const Bytes slot = board.boardKeys()->slotID("Ann", BoardKeys::SlotKind::note);
    const NoteRecord record{"n", "Ann", "forged", forgedTime(), base64urlEncode(randomBytes(16))};
    BoardAPI::putSlot(*member.device.store, board, slot,
                      sealBox(padRecord(bytesOf(json::dump(record.toJson()))), board.boardKeys()->message,
                              slotAAD(*boardUUID(*board.boardID), slot)));
    return record;
  }
  static SettingsRecord forgeSettings(const Member& member) {
    const SettingsRecord record{"s", "Forged", defaultReactions(), forgedTime()};
    BoardAPI::putSettings(*member.device.store, member.board, record);
    return record;
  }

  static std::unique_ptr<test::ServerProcess> server;
};

std::unique_ptr<test::ServerProcess> WrongClocks::server;

}  // namespace

TEST_F(WrongClocks, WhatTheAuthorDoesNextReachesEveryMember) {
  enum class Fault {
    clockAhead,          // Ann posts and renames with her clock ahead
    clockSteppedBack,    // Ann's clock is set back while the app runs, before she acts
    forgedNote,          // Cy writes Ann's note slot stamped far ahead
    forgedSettings,      // Cy writes the settings stamped far ahead
    keptFromBefore,      // both forged records, kept in every cache with their stamps as the app kept them before
  };
  struct Case {
    const char* what;
    Fault fault;
    double clockOff;  // Ann's clock during the fault, or while she acts
  };
  const Case cases[] = {
      {"Ann's clock 4 minutes ahead", Fault::clockAhead, 4 * minute},
      {"Ann's clock a day ahead", Fault::clockAhead, day},
      {"Ann's clock a year ahead", Fault::clockAhead, year},
      {"Ann's clock stepped back a day while the app runs", Fault::clockSteppedBack, -day},
      {"Ann's clock stepped back 2 minutes, within the server's window", Fault::clockSteppedBack, -2 * minute},
      {"Cy's note in Ann's slot 100 years ahead", Fault::forgedNote, 0},
      {"Cy's settings 100 years ahead", Fault::forgedSettings, 0},
      {"records 100 years ahead kept from before", Fault::keptFromBefore, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Member ann(timing()), bo(timing()), cy(timing());
    makeBoard(ann, bo, cy);
    if (HasFatalFailure()) return;
    Member* const members[] = {&ann, &bo, &cy};
    const auto everyoneFetches = [&] {
      for (Member* member : members) ASSERT_TRUE(member->fetch()) << member->board.author;
    };
    ASSERT_EQ(post(ann, "before"), std::nullopt);
    everyoneFetches();
    if (HasFatalFailure()) return;

    std::optional<NoteRecord> forgedNote;
    std::optional<SettingsRecord> forgedSettings;
    switch (c.fault) {
      case Fault::clockAhead:
        withClockOff(c.clockOff, [&] {
          EXPECT_EQ(post(ann, "ahead"), std::nullopt);
          EXPECT_EQ(rename(ann, "Ahead"), std::nullopt);
        });
        break;
      case Fault::clockSteppedBack: break;
      case Fault::forgedNote: forgeNote(cy); break;
      case Fault::forgedSettings: forgeSettings(cy); break;
      case Fault::keptFromBefore:
        forgedNote = forgeNote(cy);
        forgedSettings = forgeSettings(cy);
        break;
    }
    // The other members see it. Ann goes on without fetching: after a clock that was off, her next request meets
    // the offset she learnt with it.
    for (Member* member : members) {
      if (member == &ann && c.fault == Fault::clockAhead) continue;
      ASSERT_TRUE(member->fetch()) << member->board.author;
    }
    if (HasFatalFailure()) return;
    if (c.fault == Fault::keptFromBefore) {
      // Every member's cache holds the forged records as they were stamped, as the app kept them before it knew
      // better, and the app starts again on them.
      for (Member* member : members) {
        member->device.store->updateContent(member->board.id, [&](BoardContent& content) {
          content.notes[noteSlot(member->board, "Ann")] = *forgedNote;
          content.settings = *forgedSettings;
          return true;
        });
        member->device.open(timing());
        member->device.model->start();
        ASSERT_TRUE(member->device.until([&] { return member->state().status == WatchStatus::live(); }));
        ASSERT_EQ(textBy(member->state().notes, "Ann"), "forged");
        ASSERT_EQ(member->stored().name, "Forged");
      }
    }
    const double actingClockOff = c.fault == Fault::clockSteppedBack ? c.clockOff : 0;

    // Ann posts again.
    withClockOff(actingClockOff, [&] { EXPECT_EQ(post(ann, "latest"), std::nullopt); });
    everyoneFetches();
    if (HasFatalFailure()) return;
    for (Member* member : members) {
      SCOPED_TRACE("seen by " + member->board.author);
      EXPECT_EQ(member->cache().notes.at(noteSlot(member->board, "Ann")).t, "latest");
      EXPECT_EQ(textBy(member->state().notes, "Ann"), "latest");
      EXPECT_EQ(textBy(member->snapshot().notes, "Ann"), "latest");
    }

    // Ann signs as Annie from now on: her next post blanks Ann's note.
    withClockOff(actingClockOff, [&] {
      EXPECT_EQ(signAs(ann, "Annie"), std::nullopt);
      EXPECT_EQ(post(ann, "as Annie"), std::nullopt);
    });
    everyoneFetches();
    if (HasFatalFailure()) return;
    for (Member* member : members) {
      SCOPED_TRACE("seen by " + member->board.author);
      EXPECT_EQ(member->cache().notes.at(noteSlot(member->board, "Ann")).t, "");
      EXPECT_EQ(textBy(member->state().notes, "Ann"), std::nullopt);
      EXPECT_EQ(textBy(member->state().notes, "Annie"), "as Annie");
      EXPECT_EQ(textBy(member->snapshot().notes, "Ann"), std::nullopt);
    }

    // Ann renames the board.
    withClockOff(actingClockOff, [&] { EXPECT_EQ(rename(ann, "Renamed"), std::nullopt); });
    everyoneFetches();
    if (HasFatalFailure()) return;
    for (Member* member : members) {
      SCOPED_TRACE("seen by " + member->board.author);
      EXPECT_EQ(member->cache().settings->name, "Renamed");
      EXPECT_EQ(member->state().content.settings->name, "Renamed");
      EXPECT_EQ(member->stored().name, "Renamed");
    }
  }
}

// A device new to the server makes a board with its clock a day ahead: its registration is refused and teaches it the
// server's clock, and the board's first settings go out stamped with the corrected time.
TEST_F(WrongClocks, ABoardMadeWithTheClockADayAheadIsStampedWithTheServersTime) {
  Device ann;
  ann.open(timing());
  const ServerConfig config = test::customServer(*ann.store, server->baseURL());
  std::optional<Result<BoardConfig>> created;
  withClockOff(day, [&] { created = ann.createBoard("Team", config); });
  ASSERT_TRUE(created && created->ok());
  const BoardConfig board = created->value();

  const auto sealed = BoardAPI::fetchBoard(*ann.store, board, std::nullopt, 8);
  ASSERT_TRUE(sealed && sealed->settings);
  const auto onServer = openSettingsRecord(*sealed->settings, *board.boardKeys());
  ASSERT_TRUE(onServer);
  EXPECT_NEAR(static_cast<double>(onServer->a) / 1000, realNow(), 120);
  EXPECT_EQ(ann.store->loadContent(board.id).settings, onServer);
  EXPECT_EQ(ann.model->state(board.id).content.settings, onServer);
}
