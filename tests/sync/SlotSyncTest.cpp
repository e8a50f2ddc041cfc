/*
 * Drives posting, clearing, reacting, saving settings and fetching against a running server
 * process, and compares the returned records with the cache in SharedStore and with what the
 * server hands out. The SlotSync tests share one server for the suite, while each test has its own
 * folder and store and makes new boards, so they don't meet each other's slots. Records that the
 * ordinary write functions would not produce are sealed by hand and put straight into a slot. The
 * last test needs no server: it merges a hand-built sealed board in memory and compares the result
 * with merging its slots singly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/CryptoError.h"
#include "core/RandomBytes.h"
#include "core/SharedStore.h"
#include "platform/Clock.h"
#include "sync/BoardAPI.h"
#include "sync/SlotSync.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;
using vosperine::test::ServerProcess;
using vosperine::test::TemporaryFolder;

namespace {

const std::string thumbs = "\U0001F44D";
// Two code points: the heart and the variation selector U+FE0F. Expected values are compared as
// whole strings, so the heart without its selector would not be equal.
const std::string heart = "\u2764\uFE0F";
const std::string laugh = "\U0001F602";

class SlotSync : public ::testing::Test {
 protected:
  // Started once for the suite, since the tests keep apart by using boards of their own.
  // TearDownTestSuite resets the pointer, so the process object doesn't live on until static
  // destruction.
  static void SetUpTestSuite() { server = std::make_unique<ServerProcess>(std::vector<std::string>{"--auto-approve"}); }
  static void TearDownTestSuite() { server.reset(); }

  BoardConfig newBoard(const std::string& author = "Ann") { return test::createTestBoard(store, server->baseURL(), author); }

  // The board must still have its keys: the result of boardKeys() is dereferenced unchecked, so a
  // test that removes a key must not pass that configuration here.
  static BoardKeys keysOf(const BoardConfig& board) { return *board.boardKeys(); }
  // Cached notes and reactions are filed under the base64url form of the slot ID, so this gives
  // the map key for a member's note or reaction.
  static std::string slotKey(const BoardConfig& board, const std::string& name, BoardKeys::SlotKind kind) {
    return base64urlEncode(keysOf(board).slotID(name, kind));
  }

  // Seals any JSON into a slot, as a member of the board could.
  void putRecord(const BoardConfig& board, const Bytes& slot, const Json& record, const std::string& aadBoard = "") {
    // The board ID is part of the associated data that the seal covers. Passing another board's ID
    // in aadBoard therefore makes a box that sits in this board's slot but doesn't open there.
    const std::string boardID = aadBoard.empty() ? *boardUUID(*board.boardID) : aadBoard;
    BoardAPI::putSlot(store, board, slot,
                      sealBox(padRecord(bytesOf(json::dump(record))), keysOf(board).message, slotAAD(boardID, slot)));
  }
  // The caller picks the time a, which postNote would take from the clock; the merge tests need
  // exact older, equal and newer times.
  void putNote(const BoardConfig& board, const std::string& name, const std::string& text, std::int64_t a) {
    putRecord(board, keysOf(board).slotID(name, BoardKeys::SlotKind::note),
              NoteRecord{"n", name, text, a, base64urlEncode(randomBytes(16))}.toJson());
  }

  // What a device that never fetched the board sees.
  BoardContent freshFetch(const BoardConfig& board) {
    // Goes through a second configuration of the board, so the content comes from the server's
    // answer and not from what the tests have put in the cache under board.id.
    return loadBoardContent(store, test::sameBoardAs(board, board.author), 8);
  }

  static std::unique_ptr<ServerProcess> server;
  // Must stay declared before store, which is built from its path; members are destroyed in
  // reverse order, so the folder also outlives the store.
  TemporaryFolder folder;
  SharedStore store{folder.path(), "test.group"};
};

std::unique_ptr<ServerProcess> SlotSync::server;

// Only BackendError is caught here. An exception of another type leaves the helper and fails the
// test, so a wrong type can't pass for the expected kind.
template <class F>
void expectBackendError(BackendError::Kind kind, F&& f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.kind(), kind) << e.what();
  }
}

// Tells whether a file was written: replacing it by a new file changes the inode, and writing it
// in place changes the modification time, so both are compared.
struct FileStamp {
  ino_t inode;
  timespec modified;
};
FileStamp stampOf(const std::filesystem::path& path) {
  // The word struct is needed because stat is also the name of the function called on the next
  // line.
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return {info.st_ino, info.st_mtim};
}

}  // namespace

// One fetch covers all the cases at once, as each author has a separate slot. The rule: a server
// record replaces a cached one when its time is equal or later, and a cached record missing from
// the answer stays.
TEST_F(SlotSync, FetchMergesByTimeAndNeverRemoves) {
  const BoardConfig board = newBoard();
  struct Case {
    const char* author;
    std::optional<std::int64_t> cached;  // a cached note of that time, text "cached"
    std::optional<std::int64_t> onServer;  // a note on the server of that time, text "server"
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Newer", 1000, 2000, "server"},
      {"Equal", 1000, 1000, "server"},
      {"Older", 2000, 1000, "cached"},
      {"Gone", 1000, std::nullopt, "cached"},  // a slot the server no longer lists
      {"New", std::nullopt, 1000, "server"},
  };
  BoardContent seeded;
  for (const auto& c : cases) {
    if (c.onServer) putNote(board, c.author, "server", *c.onServer);
    // The cached copy is filed under the same key the fetch will use, so the two notes really
    // compete. For "Older" the cache has time 2000 against the server's 1000, and the cached text
    // must survive.
    if (c.cached)
      seeded.notes[slotKey(board, c.author, BoardKeys::SlotKind::note)] = NoteRecord{"n", c.author, "cached", *c.cached, "x"};
  }
  // Reactions follow the same rule.
  const std::string reactionKey = slotKey(board, "Equal", BoardKeys::SlotKind::reaction);
  putRecord(board, keysOf(board).slotID("Equal", BoardKeys::SlotKind::reaction), ReactionRecord{"r", "Equal", 1000, {}}.toJson());
  // Both records have time 1000, but the cached one holds a thumbs-up and the server's holds
  // nothing. An empty list after the fetch thus proves that the server's record won the tie.
  seeded.reactions[reactionKey] = ReactionRecord{"r", "Equal", 1000, {{"s", "id", thumbs}}};
  store.saveContent(seeded, board.id);

  const BoardContent loaded = loadBoardContent(store, board, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.author);
    const auto it = loaded.notes.find(slotKey(board, c.author, BoardKeys::SlotKind::note));
    ASSERT_NE(it, loaded.notes.end());
    EXPECT_EQ(it->second.t, c.expected);
  }
  EXPECT_TRUE(loaded.reactions.at(reactionKey).r.empty());
  EXPECT_TRUE(loaded.etag);
  // The merged content must also be what the fetch wrote to the cache, entity tag included.
  EXPECT_EQ(store.loadContent(board.id), loaded);

  // Settings: the server's record replaces a cached one of the same time or older.
  BoardAPI::putSettings(store, board, SettingsRecord{"s", "server", {thumbs}, 5000});
  // Pairs of cached time and winner, against a server record of time 5000: 5000 is a tie and goes
  // to the server, 4999 is older and loses, 5001 is newer and stays.
  const std::pair<std::optional<std::int64_t>, const char*> settingsCases[] = {
      {5000, "server"}, {4999, "server"}, {5001, "cached"}, {std::nullopt, "server"}};
  for (const auto& [cachedTime, expected] : settingsCases) {
    // Starts empty on each round, without notes or an entity tag, so a tag from the previous round
    // can't lead to a "not modified" answer that would skip the merge.
    BoardContent content;
    if (cachedTime) content.settings = SettingsRecord{"s", "cached", {}, *cachedTime};
    store.saveContent(content, board.id);
    EXPECT_EQ(loadBoardContent(store, board, 8).settings->name, expected);
  }
}

// Fills eight slots with records that must be ignored and one with a good note. A bad slot must
// cost only itself: the good note, the settings and the entity tag still arrive.
TEST_F(SlotSync, SlotsThatDoNotBelongAreSkipped) {
  const BoardConfig board = newBoard();
  const BoardKeys keys = keysOf(board);
  // Gives the raw slot ID that putRecord takes, unlike slotKey, which gives its encoded form for
  // looking things up in the cache.
  auto slot = [&](const char* name, BoardKeys::SlotKind kind = BoardKeys::SlotKind::note) { return keys.slotID(name, kind); };
  // Alice's note copied into Bob's slot opens (it is sealed for that slot) but names another author.
  putRecord(board, slot("Bob"), NoteRecord{"n", "Alice", "I am Bob", 1, "x"}.toJson());
  // A note in its author's reaction slot, and a reaction in the note slot.
  putRecord(board, slot("Carol", BoardKeys::SlotKind::reaction), NoteRecord{"n", "Carol", "wrong kind", 1, "x"}.toJson());
  putRecord(board, slot("Carol"), ReactionRecord{"r", "Carol", 1, {}}.toJson());
  // Names are used exactly as they stand: a record naming " Dave" does not sit in Dave's slot.
  putRecord(board, slot("Dave"), NoteRecord{"n", " Dave", "padded", 1, "x"}.toJson());
  // An unknown kind, a record without its fields, one sealed for another board, bytes that do not open.
  putRecord(board, slot("Erin"), Json{{"k", "z"}, {"name", "Erin"}, {"a", 1}});
  putRecord(board, slot("Erin", BoardKeys::SlotKind::reaction), Json{{"k", "r"}, {"name", "Erin"}});
  putRecord(board, slot("Frank"), NoteRecord{"n", "Frank", "elsewhere", 1, "x"}.toJson(),
            "00000000-0000-4000-8000-000000000000");
  // Random bytes stand where a sealed box should, so this slot fails at opening, before there is a
  // record whose kind or name could be looked at.
  BoardAPI::putSlot(store, board, slot("Gina"), randomBytes(60));
  putNote(board, "Hal", "fine", 1);

  const BoardContent loaded = loadBoardContent(store, board, 8);
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_EQ(loaded.notes.begin()->second.name, "Hal");
  EXPECT_TRUE(loaded.reactions.empty());
  EXPECT_EQ(loaded.settings->name, "Board");
  EXPECT_TRUE(loaded.etag);  // the fetch as a whole succeeded
}

TEST_F(SlotSync, NotModifiedOpensNothingAndWritesNothing) {
  const BoardConfig board = newBoard();
  postNote(store, "hello", board);
  const BoardContent first = loadBoardContent(store, board, 8);
  ASSERT_TRUE(first.etag);

  // The cache is changed behind the fetch's back: a 304 must hand it back as it is, without merging the server's
  // records into it or writing it.
  BoardContent altered = first;
  // Only the notes go; the entity tag stays, so the server still answers "not modified". If the
  // records were merged anyway, the note "hello" would come back and the comparison below would
  // fail.
  altered.notes.clear();
  store.saveContent(altered, board.id);
  const auto path = *store.sharedFileURL("content." + board.id.text());
  // Taken after the test's own saveContent, so any later change of the file comes from the fetch.
  const FileStamp before = stampOf(path);

  EXPECT_EQ(loadBoardContent(store, board, 8), altered);
  const FileStamp after = stampOf(path);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST_F(SlotSync, ALostCacheWriteIsHealedByTheNextFetch) {
  const BoardConfig board = newBoard();
  loadBoardContent(store, board, 8);
  // This copy has the entity tag from before the post. Putting it back restores the old tag
  // together with the old notes, and that is why the next fetch gets a full answer rather than
  // "not modified".
  const BoardContent stale = store.loadContent(board.id);
  const NoteRecord posted = postNote(store, "kept after all", board);
  store.saveContent(stale, board.id);  // an overlapping writer replaced the cache with what it read before the post

  const BoardContent healed = loadBoardContent(store, board, 8);
  EXPECT_EQ(healed.notes.at(slotKey(board, "Ann", BoardKeys::SlotKind::note)), posted);
  // The tag has to move on with the content; keeping the old one would mean a full answer on each
  // later fetch.
  EXPECT_NE(healed.etag, stale.etag);
}

TEST_F(SlotSync, PostNote) {
  // The name has spaces and a line break around it on purpose: the record and the slot must use
  // "Ann", while the text of the note is kept exactly as typed.
  BoardConfig board = newBoard(" Ann \n");
  const double now = platform::Clock::wallSecondsSince1970();
  const NoteRecord record = postNote(store, "  two\nlines ", board);
  EXPECT_EQ(record.k, "n");
  EXPECT_EQ(record.name, "Ann");  // the checked name signs and names the slot
  EXPECT_EQ(record.t, "  two\nlines ");
  // Sixteen bytes, as putNote draws, take 22 base64url characters without padding: 128 bits at 6
  // bits each, rounded up.
  EXPECT_EQ(record.id.size(), 22u);
  // The record's time is in milliseconds, the clock's in seconds, hence the division.
  EXPECT_NEAR(static_cast<double>(record.a) / 1000, now, 5);
  const std::string key = slotKey(board, "Ann", BoardKeys::SlotKind::note);
  EXPECT_EQ(store.loadContent(board.id).notes.at(key), record);
  EXPECT_EQ(freshFetch(board).notes.at(key), record);

  const NoteRecord second = postNote(store, "again", board);
  EXPECT_NE(second.id, record.id);
  EXPECT_EQ(freshFetch(board).notes.at(key), second);

  // Failures change nothing.
  const BoardContent before = store.loadContent(board.id);
  // Each of the three copies breaks one precondition: a name that is blank once trimmed, a missing
  // key, and a board ID that isn't usable. All keep board.id, so a stray cache write would show in
  // the comparison at the end.
  BoardConfig unnamed = board;
  unnamed.author = " \n";
  EXPECT_THROW(postNote(store, "x", unnamed), CryptoError);
  BoardConfig keyless = board;
  keyless.symk.reset();
  expectBackendError(BackendError::Kind::notConfigured, [&] { postNote(store, "x", keyless); });
  BoardConfig noBoardID = board;
  noBoardID.boardID = "none";
  expectBackendError(BackendError::Kind::notConfigured, [&] { postNote(store, "x", noBoardID); });
  EXPECT_EQ(store.loadContent(board.id), before);
}

// Clearing overwrites the old name's note with a blank one, and its reactions only if the cache
// shows some. In all three cases the server holds a reaction at first, so the cache alone decides
// whether that slot is blanked.
TEST_F(SlotSync, ClearAuthorSlots) {
  enum class Cached { reactions, emptyRecord, nothing };
  struct Case {
    const char* name;
    Cached cached;
    bool reactionSlotBlanked;
  };
  const Case cases[] = {
      {"cached reactions", Cached::reactions, true},
      {"an empty cached reaction record", Cached::emptyRecord, false},
      {"no cached reaction record", Cached::nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardConfig old = newBoard("Old");
    postNote(store, "my note", old);
    const BoardContent withNote = loadBoardContent(store, old, 8);
    setReaction(store, thumbs, boardNotes(withNote).front(), old);
    const std::string reactionKey = slotKey(old, "Old", BoardKeys::SlotKind::reaction);
    BoardContent cache = store.loadContent(old.id);
    // Only the cache is changed here; the server keeps the thumbs-up. That is why the last two
    // cases expect a reaction still to be there in a fresh fetch.
    if (c.cached == Cached::emptyRecord) cache.reactions[reactionKey].r.clear();
    if (c.cached == Cached::nothing) cache.reactions.erase(reactionKey);
    store.saveContent(cache, old.id);

    // The rename changes the author but not the board's id, so the clearing works on the same
    // cache that was prepared above.
    BoardConfig renamed = old;
    renamed.author = "New";
    clearAuthorSlots(store, "Old", renamed);

    const std::string noteKey = slotKey(old, "Old", BoardKeys::SlotKind::note);
    const BoardContent mine = store.loadContent(old.id);
    EXPECT_EQ(mine.notes.at(noteKey).t, "");
    // A blank note is a new record with an ID of its own, not the old one with its text removed.
    // It stays in the content, and boardNotes leaves it out.
    EXPECT_NE(mine.notes.at(noteKey).id, withNote.notes.at(noteKey).id);
    const BoardContent seen = freshFetch(old);
    EXPECT_EQ(seen.notes.at(noteKey).t, "");
    EXPECT_TRUE(boardNotes(seen).empty());
    EXPECT_EQ(seen.reactions.at(reactionKey).r.empty(), c.reactionSlotBlanked);
    if (c.reactionSlotBlanked) {
      EXPECT_EQ(mine.reactions.at(reactionKey), seen.reactions.at(reactionKey));
    }
  }
  const BoardConfig board = newBoard();
  EXPECT_THROW(clearAuthorSlots(store, "", board), CryptoError);
}

TEST_F(SlotSync, SetReaction) {
  const BoardConfig ann = newBoard("Ann");
  const BoardConfig bob = test::sameBoardAs(ann, "Bob");
  const BoardConfig cy = test::sameBoardAs(ann, "Cy");
  postNote(store, "bob's", bob);
  postNote(store, "cy's", cy);
  // Bob and Cy post through configurations of their own, so Ann has to fetch before noteOf can
  // find their notes in her cache.
  loadBoardContent(store, ann, 8);
  auto noteOf = [&](const std::string& author) {
    for (const auto& note : boardNotes(store.loadContent(ann.id)))
      if (note.author == author) return note;
    throw std::runtime_error("no note of " + author);
  };
  // Turns Ann's record into pairs that can be read: entry.s is the key of the note's slot, which
  // is looked up among the notes to get its author. The order of the entries is kept and checked.
  auto entries = [&](const BoardContent& content) {
    std::vector<std::pair<std::string, std::string>> out;  // author of the note, emoji
    for (const auto& entry : content.reactions.at(slotKey(ann, "Ann", BoardKeys::SlotKind::reaction)).r)
      out.emplace_back(content.notes.at(entry.s).name, entry.e);
    return out;
  };
  using Entries = std::vector<std::pair<std::string, std::string>>;

  EXPECT_EQ(entries(setReaction(store, thumbs, noteOf("Bob"), ann)), (Entries{{"Bob", thumbs}}));
  EXPECT_EQ(entries(setReaction(store, heart, noteOf("Bob"), ann)), (Entries{{"Bob", heart}}));  // replaced
  EXPECT_EQ(entries(setReaction(store, laugh, noteOf("Cy"), ann)), (Entries{{"Bob", heart}, {"Cy", laugh}}));
  // An absent emoji takes the reaction back. Bob's entry disappears and Cy's stays; reacting to
  // Bob again then adds the new entry at the end, after Cy's.
  EXPECT_EQ(entries(setReaction(store, std::nullopt, noteOf("Bob"), ann)), (Entries{{"Cy", laugh}}));
  EXPECT_EQ(entries(setReaction(store, thumbs, noteOf("Bob"), ann)), (Entries{{"Cy", laugh}, {"Bob", thumbs}}));

  // Others see the reactions grouped on the notes.
  for (const auto& note : boardNotes(freshFetch(ann))) {
    ASSERT_TRUE(note.reactions) << note.author;
    EXPECT_EQ(*note.reactions, (std::vector<BoardReaction>{{note.author == "Bob" ? thumbs : laugh, {"Ann"}}}));
  }

  // Cy posts a new note: Ann's reaction to the old one is dropped at her next reaction.
  postNote(store, "cy's second", cy);
  loadBoardContent(store, ann, 8);
  const BoardContent after = setReaction(store, heart, noteOf("Bob"), ann);
  EXPECT_EQ(entries(after), (Entries{{"Bob", heart}}));
  EXPECT_EQ(store.loadContent(ann.id), after);

  // Refusals send and cache nothing.
  const BoardContent before = store.loadContent(ann.id);
  // The empty string is refused like any emoji outside the set; it does not count as taking a
  // reaction back, which needs nullopt. The message then simply begins with a space.
  for (const std::string& emoji : {std::string("\U0001F984"), std::string()}) {
    try {
      setReaction(store, emoji, noteOf("Bob"), ann);
      ADD_FAILURE() << emoji;
    } catch (const BackendError& e) {
      EXPECT_EQ(e.kind(), BackendError::Kind::refused);
      EXPECT_EQ(std::string(e.what()), emoji + " is not one of this board's reactions.");
    }
  }
  // Without its ID a reaction can't be tied to a particular note, so this is refused as
  // notConfigured, before anything is sent.
  BoardNote unslotted = noteOf("Bob");
  unslotted.noteID.reset();
  expectBackendError(BackendError::Kind::notConfigured, [&] { setReaction(store, thumbs, unslotted, ann); });
  EXPECT_EQ(store.loadContent(ann.id), before);
  EXPECT_EQ(freshFetch(ann).reactions, before.reactions);

  // A board's own reaction set replaces the default one.
  BoardConfig unicorns = ann;
  // The set belongs to the configuration passed in, so the same board and cache now refuse the
  // thumbs-up that was accepted earlier and accept the unicorn refused above.
  unicorns.emoji = std::vector<std::string>{"\U0001F984"};
  expectBackendError(BackendError::Kind::refused, [&] { setReaction(store, thumbs, noteOf("Bob"), unicorns); });
  EXPECT_EQ(entries(setReaction(store, "\U0001F984", noteOf("Bob"), unicorns)), (Entries{{"Bob", "\U0001F984"}}));
}

TEST_F(SlotSync, SaveBoardSettings) {
  const BoardConfig board = newBoard();
  // Unlike an author's name, the board's name is stored untrimmed.
  const SettingsRecord record = saveBoardSettings(store, " Team \n", {thumbs, laugh}, board);
  EXPECT_EQ(record.k, "s");
  EXPECT_EQ(record.name, " Team \n");
  EXPECT_EQ(record.emoji, (std::vector<std::string>{thumbs, laugh}));
  EXPECT_EQ(store.loadContent(board.id).settings, record);
  EXPECT_EQ(freshFetch(board).settings, record);

  BoardConfig keyless = board;
  keyless.boardKey.reset();
  expectBackendError(BackendError::Kind::notConfigured, [&] { saveBoardSettings(store, "x", {}, keyless); });
}

TEST_F(SlotSync, ServerTestSummary) {
  const BoardConfig board = newBoard();
  const std::string host = "127.0.0.1:" + std::to_string(server->port()) + " \u00B7 no TLS";
  const BoardConfig blank = test::sameBoardAs(board, "Blank");
  postNote(store, "   ", blank);  // blank notes are not counted

  // An empty author gives "no name set". Later the author is " Ann ", printed as it stands, so the
  // expected text has two spaces before the name: one from the sentence, one from the name.
  BoardConfig reader = test::sameBoardAs(board, "");
  EXPECT_EQ(serverTestSummary(store, reader), host + ": 0 notes \u00B7 no name set");
  postNote(store, "one", test::sameBoardAs(board, "Ann"));
  reader.author = " Ann ";
  EXPECT_EQ(serverTestSummary(store, reader), host + ": 1 note \u00B7 signing as  Ann ");
  postNote(store, "two", test::sameBoardAs(board, "Bob"));
  EXPECT_EQ(serverTestSummary(store, reader), host + ": 2 notes \u00B7 signing as  Ann ");
}

// A board of many slots is opened on several threads; the content is the one that opening its slots one after the
// other gives: the same records skipped, and among repeated slots the later of equal times wins.
// A device whose clock is a day off writes: the server refuses the request (or the registration it needs first),
// teaches the device its clock, and the record goes out again stamped with the corrected time, not with the refused
// one. What the server holds is looked at as it was stamped.
TEST_F(SlotSync, AWriteRefusedForTheDevicesClockIsStampedAgain) {
  enum class Refused { request, registration };
  enum class Write { note, blank, reaction, settings };
  struct Case {
    const char* what;
    double clockOff;
    Refused refused;
  };
  const Case cases[] = {
      {"a day ahead, the request refused", 86'400, Refused::request},
      {"a day behind, the request refused", -86'400, Refused::request},
      {"a day ahead, the registration refused", 86'400, Refused::registration},
  };
  const auto realNow = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  for (const Case& c : cases) {
    for (const Write write : {Write::note, Write::blank, Write::reaction, Write::settings}) {
      // Indexed by the value of Write, so the order must match the enumerators.
      const char* const writeNames[] = {"a note", "a blank note", "a reaction", "the settings"};
      SCOPED_TRACE(std::string(c.what) + ", writing " + writeNames[static_cast<int>(write)]);
      const BoardConfig ann = newBoard("Ann");
      postNote(store, "Ann's", ann);
      // The writer: another device, a member with a right clock so far.
      TemporaryFolder writerFolder;
      // The learnt clock correction is kept in the store's defaults, so the writer needs a store
      // of its own: each round starts without a correction, and Ann's later reading isn't affected
      // by it.
      const SharedStore writer(writerFolder.path(), "test.group");
      const BoardConfig bo = test::letIn(store, ann, writer, "Bo");
      postNote(writer, "Bo's", bo);
      const BoardContent before = loadBoardContent(writer, bo, 8);
      const std::string base = test::customServer(writer, server->baseURL()).baseURL();
      if (c.refused == Refused::registration) {
        // Without its uuid the device must register again before it can write, so the wrong clock
        // meets the registration first. In the other cases the identity is left whole and the
        // write itself is refused.
        DeviceIdentity forgotten = *writer.storedIdentity(base);
        forgotten.uuid.reset();
        writer.saveIdentity(forgotten);
      }

      // The clock override is static, shared by everything in the process. It must be reset on
      // every way out of the write, which is why the exception is caught and the reset comes
      // before FAIL, which returns.
      platform::Clock::setWallSecondsSince1970(realNow() + c.clockOff);
      std::int64_t written = 0;
      try {
        switch (write) {
          case Write::note: written = postNote(writer, "again", bo).a; break;
          case Write::blank:
            clearAuthorSlots(writer, "Bo", bo);
            // clearAuthorSlots hands back no record here, so the time is read from the blank note
            // it left in the writer's cache.
            written = writer.loadContent(bo.id).notes.at(slotKey(bo, "Bo", BoardKeys::SlotKind::note)).a;
            break;
          case Write::reaction: {
            const auto notes = boardNotes(before);
            const auto annsNote =
                std::find_if(notes.begin(), notes.end(), [](const BoardNote& n) { return n.author == "Ann"; });
            const BoardContent after = setReaction(writer, thumbs, *annsNote, bo);
            written = after.reactions.at(slotKey(bo, "Bo", BoardKeys::SlotKind::reaction)).a;
            break;
          }
          case Write::settings: written = saveBoardSettings(writer, "Renamed", {thumbs}, bo).a; break;
        }
      } catch (const std::exception& e) {
        platform::Clock::reset();
        FAIL() << e.what();
      }
      platform::Clock::reset();
      const auto learnt = writer.sharedDefaults().real("clock." + base);
      ASSERT_TRUE(learnt) << "the server refused the clock";
      // The correction has the opposite sign of the error: a device 86,400 seconds ahead must
      // learn about -86,400. Two minutes are allowed for the time the steps take.
      EXPECT_NEAR(*learnt, -c.clockOff, 120);
      EXPECT_NEAR(static_cast<double>(written) / 1000, realNow(), 120) << "as this device kept it";

      auto sealed = BoardAPI::fetchBoard(store, ann, std::nullopt, 8);
      ASSERT_TRUE(sealed);
      sealed->date.reset();  // the records as they were stamped
      BoardContent onServer;
      // Merging into empty content means no cached record can win, so the times found are those
      // the server holds.
      mergeSealedBoard(onServer, *sealed, keysOf(ann), *boardUUID(*ann.boardID));
      const std::int64_t held =
          write == Write::settings   ? onServer.settings->a
          : write == Write::reaction ? onServer.reactions.at(slotKey(bo, "Bo", BoardKeys::SlotKind::reaction)).a
                                     : onServer.notes.at(slotKey(bo, "Bo", BoardKeys::SlotKind::note)).a;
      EXPECT_EQ(held, written) << "as the server holds it";
    }
  }
}

// Builds 40 authors in eight kinds, five of each, and takes the slot-by-slot merge as the
// reference. Good, repeated and unusable slots are mixed, so a result that depended on the order
// of opening would differ.
TEST(MergeSealedBoard, ManySlotsMergeAsOneAfterTheOther) {
  const BoardKeys keys = test::freshBoardKeys();
  const std::string boardID = "4f2a9c01-0000-4000-8000-00000000000a";
  const auto seal = [&](const Json& record, const Bytes& slot, const std::string& board) {
    return sealBox(padRecord(bytesOf(json::dump(record))), keys.message, slotAAD(board, slot));
  };
  BoardAPI::SealedBoard sealed;
  const auto add = [&](const Bytes& slot, const Json& record, const std::string& board = "") {
    sealed.slots.push_back({slot, seal(record, slot, board.empty() ? boardID : board)});
  };
  for (int i = 0; i < 40; ++i) {
    const std::string name = "Author " + std::to_string(i);
    const Bytes noteSlot = keys.slotID(name, BoardKeys::SlotKind::note);
    const Bytes reactionSlot = keys.slotID(name, BoardKeys::SlotKind::reaction);
    switch (i % 8) {
      case 0: add(noteSlot, NoteRecord{"n", name, "note " + std::to_string(i), i, "id"}.toJson()); break;
      case 1:  // repeated: the later of equal times wins, an older one does not
        add(noteSlot, NoteRecord{"n", name, "first", 5, "a"}.toJson());
        add(noteSlot, NoteRecord{"n", name, "second", 5, "b"}.toJson());
        add(noteSlot, NoteRecord{"n", name, "older", 4, "c"}.toJson());
        break;
      case 2: add(noteSlot, NoteRecord{"n", "Author 0", "in another's slot", i, "id"}.toJson()); break;
      case 3: add(noteSlot, NoteRecord{"n", name, "other board", i, "id"}.toJson(), "00000000-0000-4000-8000-000000000000"); break;
      case 4: sealed.slots.push_back({noteSlot, randomBytes(60)}); break;
      case 5: add(noteSlot, Json{{"k", "z"}, {"name", name}, {"a", i}}); break;
      case 6:  // the JSON reading's form
        // In the raw literal the escape reaches json::parse as six characters and is decoded
        // there. The extra member x must not make the record unusable.
        add(noteSlot, json::parse(R"({"k":"n","name":")" + name + R"(","t":"caf\u00e9","a":1,"id":"i","x":[]})"));
        break;
      default: add(reactionSlot, ReactionRecord{"r", name, i, {{"s", "id", thumbs}}}.toJson()); break;
    }
  }
  // There are 50 slots: the repeated kind adds three per author and the other seven kinds add one,
  // so 5 times 10.
  ASSERT_GE(sealed.slots.size(), 32u);
  sealed.settings = sealBox(padRecord(bytesOf(json::dump(SettingsRecord{"s", "Board", {}, 1}.toJson()))), keys.message,
                            settingsAAD());

  BoardContent oneByOne;
  for (const auto& slot : sealed.slots) {
    BoardAPI::SealedBoard single;
    single.slots.push_back(slot);
    // One slot per call, in the order of the list, so ties are settled as the list has them:
    // "second" replaces "first" at time 5, and "older" at time 4 changes nothing.
    mergeSealedBoard(oneByOne, single, keys, boardID);
  }
  // The single boards carry no settings, so the record sealed above is entered by hand; without it
  // the comparison with the whole merge could not be equal.
  oneByOne.settings = SettingsRecord{"s", "Board", {}, 1};
  // Kinds 0, 1 and 6 leave one note for each of their five authors. Kinds 2 to 5 leave nothing,
  // and the default kind gives the five reactions.
  EXPECT_EQ(oneByOne.notes.size(), 15u);
  EXPECT_EQ(oneByOne.reactions.size(), 5u);
  EXPECT_EQ(oneByOne.notes.at(base64urlEncode(keys.slotID("Author 1", BoardKeys::SlotKind::note))).t, "second");
  EXPECT_EQ(oneByOne.notes.at(base64urlEncode(keys.slotID("Author 6", BoardKeys::SlotKind::note))).t, "caf\u00e9");

  // Repeated because the timing of threads differs from run to run, and a fault in their order
  // might show only in some rounds.
  for (int round = 0; round < 20; ++round) {
    BoardContent together;
    mergeSealedBoard(together, sealed, keys, boardID);
    ASSERT_EQ(together, oneByOne) << round;
  }

  // Keys whose cipher cannot be set up fail the merge as a whole, for many slots as for one.
  BoardKeys broken = keys;
  // One byte short, so the key has the wrong length for the cipher. This must throw, unlike a slot
  // that merely doesn't open, which is skipped; otherwise a bad key would look like an empty
  // board.
  broken.message.pop_back();
  for (const std::size_t count : {std::size_t{1}, sealed.slots.size()}) {
    BoardAPI::SealedBoard part;
    part.slots.assign(sealed.slots.begin(), sealed.slots.begin() + static_cast<std::ptrdiff_t>(count));
    BoardContent content;
    EXPECT_THROW(mergeSealedBoard(content, part, broken, boardID), PlatformCryptoError) << count;
    // A failed merge leaves no part of its result behind in the content it was given.
    EXPECT_TRUE(content.notes.empty() && content.reactions.empty());
  }
}
