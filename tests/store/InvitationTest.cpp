/*
 * Exercises board invitations from link to membership, with each device's model, its stored files
 * and the server's own lists checked against one another. The helpers turn callback calls into
 * blocking ones: they start the operation, run the device until an answer arrives, then wait for
 * its pending saves, so a test may read the store straight afterwards. Devices learn of each other
 * only through the server, so order matters: after a redeem the inviting device must check in to
 * see the ask, and after the admit the joining device must check in to collect the keys.
 * Server-side clean-up runs on the model's work queue, so tests wait for that queue to be idle
 * before they look at the server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/Base64Url.h"
#include "support/BoardModelTestSeam.h"
#include "core/BoardUUID.h"
#include "core/RandomBytes.h"
#include "platform/Files.h"
#include "sync/BoardAPI.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TestBoards.h"
#include "tests/store/StoreFixture.h"

using namespace vosperine;
using vosperine::test::Device;
using vosperine::test::ScriptedHttpServer;
using vosperine::test::ServerProcess;

namespace {

// The problem set on a waiting join when a check-in succeeds but the server no longer lists its
// invite. Declining and withdrawing both lead here; the joining side cannot tell them apart.
const std::string vanishedText = "This invite was declined, or it expired. Ask for a new one.";
// The answer to redeeming a link that no longer works. A used link and a withdrawn one give the
// same text.
const std::string usedText =
    "This invite has been used already, has expired, or this device is on the board already. Ask for a new one.";
// The problem set on an admitted join whose stored secrets do not fit. The join stays in the list
// with this text.
const std::string unopenedText = "Could not open the invite: That invite could not be opened";


// Every toast a device shows, in order.
struct ToastLog {
  // The subscription's callback holds this object's address, so a log must stay where it was made
  // while it is subscribed.
  explicit ToastLog(Device& device) { watch(device); }
  // Called again after a device is reopened, to follow its current toast source. The messages seen
  // so far are kept, so one log covers a device's life across restarts.
  void watch(Device& device) {
    subscription = device.toast->message.subscribe([this](const std::optional<std::string>& message) {
      if (message) seen.push_back(*message);
    });
  }
  std::vector<std::string> seen;
  // Declared after the vector, so it is destroyed before the vector its callback appends to.
  platform::Subscription subscription;
};

// T has to be named by the caller, since it cannot be deduced from a lambda passed as a
// std::function. The answer may come during start or later; either way it lands in result before
// the wait ends.
template <class T>
Result<T> await(Device& device, const std::function<void(ResultCompletion<T>)>& start) {
  std::optional<Result<T>> result;
  start([&](Result<T> r) { result = std::move(r); });
  device.until([&] { return result.has_value(); });
  device.saved();
  // A wait that ends without an answer becomes an ordinary failure, so callers that check ok()
  // report it instead of reading an empty optional.
  return result ? *result : Result<T>::failure(std::make_exception_ptr(std::runtime_error("no answer")));
}

// Two optionals are nested here: the outer one says whether an answer came, the inner one is the
// error text, with nullopt for success.
std::optional<std::string> awaitText(Device& device, const std::function<void(TextCompletion)>& start) {
  std::optional<std::optional<std::string>> result;
  start([&](std::optional<std::string> r) { result = std::move(r); });
  device.until([&] { return result.has_value(); });
  device.saved();
  // Silence must not look like success, so it is returned as a text: a test that expects nullopt
  // then fails.
  return result ? *result : std::optional<std::string>("no answer");
}

// Waits for the check-in itself, not for what it sets going: collecting an admitted join can
// outlast it, so tests of that also wait for collectingJoins() to empty. A check-in asked for
// while another runs is dropped, so this then waits for the one under way.
void passCheckIn(Device& device) {
  device.model->checkIn();
  device.until([&] { return !device.model->isCheckingIn(); });
  device.saved();
}

// Gives an approved board only when the server approves by itself, as with --auto-approve; callers
// that depend on it check the flag.
BoardConfig approvedBoard(Device& device, const ServerConfig& server, const std::string& name) {
  const auto created = await<BoardConfig>(device, [&](ResultCompletion<BoardConfig> done) {
    device.model->createBoard(name, defaultReactions(), server, "Ann", done);
  });
  EXPECT_TRUE(created.ok()) << created.errorDescription();
  passCheckIn(device);
  // Read from the model again, because the value handed to the completion dates from before the
  // check-in that brought the approval.
  return *device.model->board(created.value().id);
}

// A failure is recorded here and gives an empty link, which redeem() then rejects as unparsable.
std::string makeInvite(Device& device, const Uuid& board) {
  const auto made = await<std::string>(
      device, [&](ResultCompletion<std::string> done) { device.model->createInvite(board, done); });
  EXPECT_TRUE(made.ok()) << made.errorDescription();
  return made.ok() ? made.value() : std::string();
}

Result<PendingJoin> redeem(Device& device, const std::string& url, const std::string& author = "Bo") {
  const auto invite = BoardInvite::parseURL(url);
  EXPECT_TRUE(invite) << url;
  // EXPECT_TRUE lets the function go on, so this return keeps the empty optional from being
  // dereferenced below.
  if (!invite) return Result<PendingJoin>::failure(std::make_exception_ptr(std::runtime_error("no link")));
  return await<PendingJoin>(
      device, [&](ResultCompletion<PendingJoin> done) { device.model->redeem(*invite, author, done); });
}

// Redeeming a link can add its server to the device's list without the test ever holding that
// entry, so it is looked up by address.
ServerConfig serverByURL(const Device& device, const std::string& url) {
  for (const auto& s : device.store->loadServers())
    if (s.url == url) return s;
  ADD_FAILURE() << "no server " << url;
  return {};
}

// Key material that must never be found in a stored file outside the secret store.
std::vector<std::string> keyTexts(const Device& device) {
  // Gathers what the model and the store hold at this moment. A join's key is no longer found once
  // the join has been collected or cancelled, so a test that wants it searched for must call this
  // earlier.
  std::vector<std::string> texts;
  for (const auto& b : device.model->boards.get()) {
    if (b.symk) texts.push_back(*b.symk);
    if (b.boardKey) texts.push_back(*b.boardKey);
  }
  // An empty text would be found at position 0 of every file and fail the search for no reason.
  for (const auto& j : device.model->joins.get())
    if (!j.x.empty()) texts.push_back(j.x);
  for (const auto& [address, identity] : device.store->loadIdentities())
    if (!identity.enclave) texts.push_back(identity.key);
  return texts;
}

void expectNoKeysInFiles(const Device& device, const std::vector<std::string>& keys) {
  // With no keys to look for, the loops below would pass without testing anything.
  ASSERT_FALSE(keys.empty());
  const auto secrets = device.store->secretStore().folder();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device.folder.path())) {
    if (!entry.is_regular_file()) continue;
    // A path inside the secret folder comes out relative to it, one outside starts with "..". With
    // secrets in /d/s, the file /d/s/k gives "k" and is skipped, while /d/boards gives "../boards"
    // and is searched. An empty result means no relative path could be formed, and that file is
    // searched too.
    const auto relative = entry.path().lexically_relative(secrets);
    if (!relative.empty() && *relative.begin() != "..") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& key : keys) EXPECT_EQ(content.find(key), std::string::npos) << entry.path();
  }
}

bool saw(const ToastLog& log, const std::string& prefix) {
  return std::any_of(log.seen.begin(), log.seen.end(), [&](const std::string& m) { return m.starts_with(prefix); });
}

}  // namespace

TEST(Invitations, AWholeInvitationBetweenTwoDevices) {
  // Started without --auto-approve, so the board stays unapproved until the test approves it by
  // hand.
  ServerProcess server;
  Device ann, bo;
  ToastLog annToasts(ann), boToasts(bo);
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());

  // A new board waits for the operator; a check-in before the approval changes nothing.
  const auto created = await<BoardConfig>(ann, [&](ResultCompletion<BoardConfig> done) {
    ann.model->createBoard("Team", defaultReactions(), config, "Ann", done);
  });
  ASSERT_TRUE(created.ok()) << created.errorDescription();
  // A copy from the moment of creation: its approved flag never changes. Its ids stay valid, and
  // the current state is read through the model.
  const BoardConfig board = created.value();
  passCheckIn(ann);
  EXPECT_EQ(ann.model->board(board.id)->approved, false);
  EXPECT_TRUE(annToasts.seen.empty());

  // The approval reaches the device through the check-in.
  server.approve(*board.boardID);
  // Counted just before the check-in, so that the growth checked below comes after the approval
  // was given.
  const auto reloadsBefore = ann.reloads->requestCount();
  passCheckIn(ann);
  EXPECT_EQ(ann.model->board(board.id)->approved, true);
  EXPECT_EQ(ann.store->loadBoards().records[0].approved, true);
  EXPECT_EQ(annToasts.seen, std::vector<std::string>{"Team is approved."});
  EXPECT_GT(ann.reloads->requestCount(), reloadsBefore);
  ASSERT_TRUE(BoardModelTestSeam::watcher(*ann.model, board.id));
  ASSERT_TRUE(ann.until([&] { return ann.model->state(board.id).status == WatchStatus::live(); }));
  passCheckIn(ann);
  EXPECT_EQ(annToasts.seen.size(), 1u);  // not asked again

  std::optional<std::optional<std::string>> posted;
  ann.model->post("Welcome", board.id, [&](std::optional<std::string> e) { posted = e; });
  ASSERT_TRUE(ann.until([&] { return posted.has_value(); }));
  ASSERT_EQ(*posted, std::nullopt);

  // The link names the board, the invite and the server; the open invite keeps the secret, not the link.
  const std::string url = makeInvite(ann, board.id);
  ASSERT_TRUE(url.starts_with("vosperine://join#"));
  ASSERT_EQ(ann.model->openInvites.get().size(), 1u);
  const OpenInvite open = ann.model->openInvites.get()[0];
  EXPECT_EQ(open.board, board.id);
  EXPECT_EQ(ann.store->loadInvites().records, ann.model->openInvites.get());
  EXPECT_EQ(ann.model->invitesWithoutAsk(), ann.model->openInvites.get());
  const auto parsed = BoardInvite::parseURL(url);
  ASSERT_TRUE(parsed);
  // The open invite refers to the board by the id it has in the model, but the link carries the
  // server's board id, in the form boardUUID gives it.
  EXPECT_EQ(parsed->board, boardUUID(*board.boardID));
  EXPECT_EQ(parsed->invite, open.invite);
  // The link secret is raw bytes in the parsed link and base64url text in the open invite, so one
  // side is encoded before comparing.
  EXPECT_EQ(base64urlEncode(parsed->link), open.link);
  ASSERT_TRUE(parsed->server);
  EXPECT_EQ(parsed->server->url, server.baseURL());

  // Bo redeems it; the server is new to Bo and joins Bo's list.
  const auto redeemed = redeem(bo, url);
  ASSERT_TRUE(redeemed.ok()) << redeemed.errorDescription();
  const PendingJoin join = redeemed.value();
  const ServerConfig boServer = serverByURL(bo, server.baseURL());
  EXPECT_EQ(bo.store->loadServers().size(), 1u);
  EXPECT_EQ(join.server, boServer.id);
  EXPECT_EQ(join.board, parsed->board);
  EXPECT_EQ(join.author, "Bo");
  EXPECT_EQ(bo.model->joins.get(), std::vector<PendingJoin>{join});
  // Taken while the join is still waiting. Its key leaves the join list when the board is
  // collected, yet the file search at the end must cover it.
  const std::vector<std::string> joinKeys = keyTexts(bo);

  // Both sides show the same four words at every pass, across restarts of either side.
  for (int pass = 0; pass < 2; ++pass) {
    passCheckIn(ann);
    // Still one on the second pass: a repeated check-in must not add the same ask twice.
    ASSERT_EQ(ann.model->asks.get().size(), 1u);
    EXPECT_EQ(ann.model->asks.get()[0].phrase, join.phrase);
    EXPECT_EQ(ann.model->asks.get()[0].board, board.id);
    // The invite is still open, but it now has an ask, so it leaves this narrower list. Only the
    // admit below closes it.
    EXPECT_TRUE(ann.model->invitesWithoutAsk().empty());
    passCheckIn(bo);
    EXPECT_EQ(bo.model->joins.get(), std::vector<PendingJoin>{join});
    EXPECT_TRUE(bo.model->collectingJoins().empty());
  }
  ann.open();
  annToasts.watch(ann);
  // Asks do not come back from the store with the model. They reappear once the check-in begun by
  // start() has listed them again.
  EXPECT_TRUE(ann.model->asks.get().empty());
  ann.model->start();
  ASSERT_TRUE(ann.until([&] { return !ann.model->isCheckingIn(); }));
  ASSERT_EQ(ann.model->asks.get().size(), 1u);
  EXPECT_EQ(ann.model->asks.get()[0].phrase, join.phrase);
  bo.open();
  boToasts.watch(bo);
  // Bo's model is open but not started, so this list can only come from what was stored. Starting
  // it is put off until Ann has admitted Bo, which makes the launch check-in the one that
  // collects.
  EXPECT_EQ(bo.model->joins.get(), std::vector<PendingJoin>{join});  // the key came back from the secret store

  // Ann lets Bo in: the ask and the open invite go.
  EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->admit(ann.model->asks.get()[0], done); }),
            std::nullopt);
  EXPECT_TRUE(ann.model->asks.get().empty());
  EXPECT_TRUE(ann.model->openInvites.get().empty());
  EXPECT_TRUE(ann.store->loadInvites().records.empty());

  // Bo's launch check-in collects the keys and adds the board.
  bo.model->start();
  ASSERT_TRUE(bo.until([&] { return bo.model->joins.get().empty(); }));
  bo.saved();
  ASSERT_EQ(bo.model->boards.get().size(), 1u);
  const BoardConfig joined = bo.model->boards.get()[0];
  EXPECT_TRUE(bo.store->loadJoins().records.empty());
  EXPECT_TRUE(bo.model->collectingJoins().empty());
  // The board's name is not known yet when the keys arrive, so the toast uses the first eight
  // characters of its UUID: 1a2b3c4d-... gives "You are on Board 1a2b3c4d." The real name comes
  // with the watcher's first fetch.
  EXPECT_EQ(boToasts.seen, std::vector<std::string>{"You are on Board " + boardUUID(*board.boardID)->substr(0, 8) + "."});
  EXPECT_EQ(joined.author, "Bo");
  EXPECT_EQ(joined.boardID, boardUUID(*board.boardID));
  EXPECT_EQ(joined.server, boServer.id);
  EXPECT_EQ(joined.approved, true);
  EXPECT_TRUE(joined.added);
  // Both keys must match Ann's exactly, which shows that they came through the invite unchanged.
  EXPECT_EQ(joined.symk, ann.model->board(board.id)->symk);
  EXPECT_EQ(joined.boardKey, ann.model->board(board.id)->boardKey);

  // Bo's watcher fetches the board: its name and Ann's note.
  ASSERT_TRUE(bo.until([&] {
    const auto& notes = bo.model->state(joined.id).notes;
    return bo.model->board(joined.id)->name == "Team" && notes.size() == 1 && notes[0].text == "Welcome";
  }));

  // Nothing of the invite is left on the server.
  bo.model->workQueue().waitUntilIdle();
  // Each list is asked for as the device it belongs to, so the invite has to be gone from the
  // sender's view and from the receiver's.
  const auto annLists = BoardAPI::fetchMyInvites(*ann.store, config);
  const auto boLists = BoardAPI::fetchMyInvites(*bo.store, boServer);
  EXPECT_TRUE(annLists.sent.empty() && annLists.received.empty());
  EXPECT_TRUE(boLists.sent.empty() && boLists.received.empty());

  // A used link is refused with its own text, and changes nothing.
  const auto again = redeem(bo, url);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.errorDescription(), usedText);
  EXPECT_TRUE(bo.model->joins.get().empty());
  EXPECT_EQ(bo.store->loadServers().size(), 1u);

  // No key material in any stored file outside the secret store, on either side.
  std::vector<std::string> keys = keyTexts(bo);
  // Bo's current keys no longer include the join's, so those saved earlier are added.
  keys.insert(keys.end(), joinKeys.begin(), joinKeys.end());
  expectNoKeysInFiles(bo, keys);
  expectNoKeysInFiles(ann, keyTexts(ann));
}

TEST(Invitations, DeclinedAndWithdrawnInvites) {
  ServerProcess server({"--auto-approve"});
  Device ann, bo;
  const BoardConfig board = approvedBoard(ann, test::customServer(*ann.store, server.baseURL()), "Team");
  ASSERT_EQ(board.approved, true);

  // Declined after Bo redeemed: gone on Ann's side at once; Bo learns it at its next check-in.
  const auto first = redeem(bo, makeInvite(ann, board.id));
  ASSERT_TRUE(first.ok()) << first.errorDescription();
  passCheckIn(ann);
  ASSERT_EQ(ann.model->asks.get().size(), 1u);
  // Kept as a copy, since declining empties the list. It is used again below to show that
  // admitting a declined ask is refused.
  const InviteAsk declined = ann.model->asks.get()[0];
  ann.model->decline(declined);
  EXPECT_TRUE(ann.model->asks.get().empty());
  EXPECT_TRUE(ann.model->openInvites.get().empty());
  ann.saved();
  EXPECT_TRUE(ann.store->loadInvites().records.empty());
  // The decline is gone from Ann's lists at once but reaches the server through the queue. Without
  // this wait Bo could check in first and still find the invite listed.
  ann.model->workQueue().waitUntilIdle();
  // The second pass shows that a marked join is neither dropped nor changed by further check-ins.
  for (int pass = 0; pass < 2; ++pass) {
    passCheckIn(bo);
    ASSERT_EQ(bo.model->joins.get().size(), 1u);
    EXPECT_EQ(bo.model->joins.get()[0].problem, vanishedText);
    EXPECT_EQ(bo.store->loadJoins().records[0].problem, vanishedText);
  }
  EXPECT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->admit(declined, done); }),
            "This invite is no longer open.");

  // Withdrawn before anybody redeemed it: the link no longer works.
  const std::string unused = makeInvite(ann, board.id);
  ASSERT_EQ(ann.model->invitesWithoutAsk().size(), 1u);
  ann.model->withdraw(ann.model->openInvites.get()[0]);
  EXPECT_TRUE(ann.model->openInvites.get().empty());
  ann.model->workQueue().waitUntilIdle();
  const auto refused = redeem(bo, unused);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.errorDescription(), usedText);
  // Still only the declined join: a refused redeem adds none.
  EXPECT_EQ(bo.model->joins.get().size(), 1u);

  // Withdrawn while Bo waits.
  const auto third = redeem(bo, makeInvite(ann, board.id));
  ASSERT_TRUE(third.ok()) << third.errorDescription();
  passCheckIn(ann);
  ASSERT_EQ(ann.model->asks.get().size(), 1u);
  ann.model->withdraw(ann.model->openInvites.get()[0]);
  // Withdrawing an invite somebody has already redeemed takes its ask away as well.
  EXPECT_TRUE(ann.model->asks.get().empty());
  ann.model->workQueue().waitUntilIdle();
  passCheckIn(bo);
  ASSERT_EQ(bo.model->joins.get().size(), 2u);
  // New joins go to the end, so index 1 is the third invite. The second was refused and never
  // became a join.
  EXPECT_EQ(bo.model->joins.get()[1].invite, third.value().invite);
  EXPECT_EQ(bo.model->joins.get()[1].problem, vanishedText);

  // Giving up the joins sends nothing and leaves nothing stored.
  bo.model->cancelJoin(first.value().invite);
  bo.model->cancelJoin(third.value().invite);
  EXPECT_TRUE(bo.model->joins.get().empty());
  bo.saved();
  EXPECT_TRUE(bo.store->loadJoins().records.empty());
  EXPECT_TRUE(bo.model->boards.get().empty());
}

TEST(Invitations, CollectionsThatFailOrAreCancelled) {
  ServerProcess server({"--auto-approve"});
  Device ann, bo;
  ToastLog boToasts(bo);
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const BoardConfig board = approvedBoard(ann, config, "Team");
  const auto redeemed = redeem(bo, makeInvite(ann, board.id));
  ASSERT_TRUE(redeemed.ok()) << redeemed.errorDescription();
  const PendingJoin join = redeemed.value();
  // Bo is admitted before the cases run, so each of Bo's check-ins below finds an invite ready to
  // collect and gets as far as using the stored secrets.
  passCheckIn(ann);
  ASSERT_EQ(ann.model->asks.get().size(), 1u);
  ASSERT_EQ(awaitText(ann, [&](TextCompletion done) { ann.model->admit(ann.model->asks.get()[0], done); }),
            std::nullopt);

  // Stored secrets that cannot be this join's: the join stays, with the problem, and no board is added.
  const struct {
    const char* what;
    // Changes a copy of the good join. The lengths of 65 and 63 bytes are each one short of the 66
    // and 64 used for a well-formed join in the overlapping check-ins test.
    std::function<void(PendingJoin&)> spoil;
  } cases[] = {
      {"a key-agreement key of 65 bytes", [](PendingJoin& j) { j.x = base64urlEncode(randomBytes(65)); }},
      {"a key-agreement key lost from the secret store", [](PendingJoin& j) { j.x.clear(); }},
      {"a link secret of 63 bytes", [](PendingJoin& j) { j.link = base64urlEncode(randomBytes(63)); }},
      {"a link secret that is not base64url", [](PendingJoin& j) { j.link = "not base64url!"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingJoin spoiled = join;
    c.spoil(spoiled);
    // Puts the spoiled join straight into the model in place of the whole list. Starting from the
    // join as redeemed also means that a problem set by the previous case cannot satisfy this one.
    BoardModelTestSeam::set(bo.model->joins, {spoiled});
    passCheckIn(bo);
    // The attempt to open the invite may still be running when the check-in is over, and the
    // problem is set by that attempt.
    ASSERT_TRUE(bo.until([&] { return bo.model->collectingJoins().empty(); }));
    ASSERT_EQ(bo.model->joins.get().size(), 1u);
    EXPECT_EQ(bo.model->joins.get()[0].problem, unopenedText);
    EXPECT_TRUE(bo.model->boards.get().empty());
  }

  // Cancelled while its keys are collected: no board, and the invite is deleted on the server.
  BoardModelTestSeam::set(bo.model->joins, {join});
  // Not passCheckIn() here: the cancel has to fall in the middle of a collection, so the test
  // waits only until the join is listed as being collected. That it gets there also shows that the
  // failed attempts did not use up the invite.
  bo.model->checkIn();
  ASSERT_TRUE(bo.until([&] { return bo.model->collectingJoins().contains(join.invite); }));
  bo.model->cancelJoin(join.invite);
  ASSERT_TRUE(bo.until([&] { return bo.model->collectingJoins().empty(); }));
  EXPECT_TRUE(bo.model->boards.get().empty());
  EXPECT_TRUE(bo.model->joins.get().empty());
  // The board list alone would miss a success announced by mistake, so the toasts are checked for
  // the start of that message.
  EXPECT_FALSE(saw(boToasts, "You are on"));
  bo.model->workQueue().waitUntilIdle();
  EXPECT_TRUE(BoardAPI::fetchMyInvites(*bo.store, serverByURL(bo, server.baseURL())).received.empty());
  EXPECT_TRUE(BoardAPI::fetchMyInvites(*ann.store, config).sent.empty());
}

TEST(Invitations, AnInviteThatCannotBeKeptIsDeletedOnTheServer) {
  ServerProcess server({"--auto-approve"});
  Device ann;
  const ServerConfig config = test::customServer(*ann.store, server.baseURL());
  const BoardConfig board = approvedBoard(ann, config, "Team");

  // Neither the container nor the defaults can take the list of open invites.
  for (const auto& place : {*ann.store->sharedFileURL("invites"), ann.store->sharedDefaults().fileOf("invites")}) {
    std::filesystem::remove_all(place);
    // A directory with something in it, at the path where the list belongs: it can neither be
    // opened for writing nor be replaced by renaming a file over it.
    std::filesystem::create_directories(place / "taken");
  }
  const auto made = await<std::string>(
      ann, [&](ResultCompletion<std::string> done) { ann.model->createInvite(board.id, done); });
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.errorDescription(), "This invite could not be kept on this device.");
  EXPECT_TRUE(ann.model->openInvites.get().empty());
  ann.model->workQueue().waitUntilIdle();
  // The failure must leave nothing behind on the server either, or an invite would stay open there
  // that this device does not know of.
  EXPECT_TRUE(BoardAPI::fetchMyInvites(*ann.store, config).sent.empty());

  // A board without a server board id is answered at once, before anything is sent.
  std::optional<Result<std::string>> refused;
  BoardConfig unsent = board;
  // A fresh id makes this a second board, so the upsert does not overwrite the approved one.
  unsent.id = Uuid::random();
  unsent.boardID.reset();
  ann.model->upsertBoard(unsent);
  ann.model->createInvite(unsent.id, [&](Result<std::string> r) { refused = r; });
  // Checked without running the device: the completion must have been called before createInvite
  // returned.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->errorDescription(), "This board is not set up on this device");
}

TEST(Invitations, OverlappingCheckInsAskEachServerOnce) {
  ScriptedHttpServer slow;
  Device device;
  const ServerConfig config = test::customServer(*device.store, slow.baseURL());
  // Registered beforehand, so that the requests counted below are those of the check-ins alone.
  test::registerDeviceAt(*device.store, config.baseURL());

  PendingJoin join;
  join.invite = Uuid::random().lowercase();
  join.board = Uuid::random().lowercase();
  join.server = config.id;
  join.link = base64urlEncode(randomBytes(64));
  // Random bytes of the right length are enough, because the invite is only ever listed as pending
  // and the key is never used.
  join.x = base64urlEncode(randomBytes(66));
  join.phrase = "one-two-three-four";
  join.started = Date::now();
  BoardModelTestSeam::set(device.model->joins, {join});

  const std::string listed = R"({"sent":[],"received":[{"invite":")" + join.invite + R"(","board":")" + join.board +
                             R"(","state":"pending"}]})";
  // Answers are served in this order, one for each pass. The first is held back a second so that
  // the further check-ins are asked for while it is still outstanding.
  slow.enqueue({.body = R"({"sent":[],"received":[]})", .delaySeconds = 1});
  slow.enqueue({.status = 500, .body = R"({"error":"down"})"});
  slow.enqueue({.body = listed});

  // Requests while a pass runs are dropped: one request, and the join not listed is marked.
  device.model->checkIn();
  // True as soon as checkIn() returns, which is what lets the two calls below be dropped.
  EXPECT_TRUE(device.model->isCheckingIn());
  device.model->checkIn();
  device.model->checkIn();
  ASSERT_TRUE(device.until([&] { return !device.model->isCheckingIn(); }));
  ASSERT_EQ(slow.requests().size(), 1u);
  EXPECT_EQ(slow.requests()[0].path, "/v2/invites/me");
  EXPECT_EQ(device.model->joins.get()[0].problem, vanishedText);

  // A server that fails leaves the join as it was; listed again, the mark goes.
  passCheckIn(device);
  // The failed answer says nothing about the invite, so the mark from the first pass stays: only a
  // list that was really received may set or clear it.
  EXPECT_EQ(slow.requests().size(), 2u);
  EXPECT_EQ(device.model->joins.get()[0].problem, vanishedText);
  passCheckIn(device);
  EXPECT_EQ(slow.requests().size(), 3u);
  EXPECT_EQ(device.model->joins.get()[0].problem, std::nullopt);
  EXPECT_TRUE(device.model->collectingJoins().empty());
}

// A check-in that finds nothing new writes nothing: the stored joins and invites keep their files as they are (the
// same inode and times), on the inviting side and on the joining side.
TEST(Invitations, ACheckInThatChangesNothingWritesNoFile) {
  ServerProcess server({"--auto-approve"});
  Device ann, bo;
  const BoardConfig board = approvedBoard(ann, test::customServer(*ann.store, server.baseURL()), "Team");
  const auto join = redeem(bo, makeInvite(ann, board.id));
  ASSERT_TRUE(join.ok()) << join.errorDescription();
  // These passes bring both sides to rest: Ann's finds the new ask. The files are measured only
  // after that.
  passCheckIn(ann);
  passCheckIn(bo);
  ASSERT_EQ(ann.model->asks.get().size(), 1u);
  ASSERT_EQ(bo.model->joins.get().size(), 1u);

  for (Device* device : {&ann, &bo}) {
    std::map<std::string, std::optional<platform::FileVersion>> versions;
    for (const char* item : {"joins", "invites"}) versions[item] = platform::fileVersion(*device->store->sharedFileURL(item));
    // A missing file has no version, and two missing versions would compare equal. This makes sure
    // that the list this side depends on, Ann's invites or Bo's joins, really is stored.
    ASSERT_TRUE(versions[device == &ann ? "invites" : "joins"]);
    passCheckIn(*device);
    // Both items are compared on both devices, so a file that was absent must not have been
    // created either.
    for (const auto& [item, version] : versions)
      EXPECT_EQ(platform::fileVersion(*device->store->sharedFileURL(item)), version) << item << " was written again";
  }
  EXPECT_EQ(ann.model->asks.get().size(), 1u);
  EXPECT_EQ(bo.model->joins.get().size(), 1u);
}
