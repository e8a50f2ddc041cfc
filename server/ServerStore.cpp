#include "server/ServerStore.h"

#include <algorithm>
#include <array>
#include <exception>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include "core/Uuid.h"

namespace vosperine::server {
namespace {

// Migration N brings the file from user_version N-1 to N. Append new steps; never edit a released one.
constexpr std::array<std::string_view, 2> migrations = {
    R"sql(
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  pk BLOB NOT NULL UNIQUE,
  created INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE TABLE boards (
  id TEXT PRIMARY KEY,
  board_pk BLOB NOT NULL UNIQUE,
  settings BLOB NOT NULL,
  approved INTEGER NOT NULL DEFAULT 0,
  creator TEXT NOT NULL,
  created INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX boards_waiting ON boards(approved, created);
CREATE TABLE members (
  board TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  device TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  PRIMARY KEY (board, device)
) WITHOUT ROWID;
CREATE INDEX members_device ON members(device);
CREATE TABLE slots (
  board TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  slot BLOB NOT NULL,
  ct BLOB NOT NULL,
  updated INTEGER NOT NULL,
  PRIMARY KEY (board, slot)
) WITHOUT ROWID;
CREATE TABLE invites (
  id TEXT PRIMARY KEY,
  board TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  inviter TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  commitment BLOB NOT NULL,
  expires INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('pending', 'accepted')),
  receiver TEXT REFERENCES devices(id) ON DELETE CASCADE,
  x BLOB,
  sealed BLOB,
  accepted INTEGER
);
CREATE INDEX invites_board ON invites(board);
CREATE INDEX invites_inviter ON invites(inviter);
CREATE INDEX invites_receiver ON invites(receiver);
CREATE INDEX invites_expires ON invites(state, expires);
CREATE TABLE nonces (
  device TEXT NOT NULL,
  nonce TEXT NOT NULL,
  ts INTEGER NOT NULL,
  PRIMARY KEY (device, nonce)
) WITHOUT ROWID;
CREATE INDEX nonces_ts ON nonces(ts);
)sql",
    // Every request records a nonce: without an index on its time each record writes one page instead of two. The
    // purge walks the table in key order instead.
    R"sql(
DROP INDEX nonces_ts;
)sql",
};
static_assert(migrations.size() == ServerStore::schemaVersion);

void migrate(Database& db) {
  Transaction transaction(db);
  const std::int64_t version = db.userVersion();
  if (version > ServerStore::schemaVersion)
    throw DatabaseError("the database was written by a newer vosperine-server (schema " + std::to_string(version) +
                            ")",
                        0);
  for (std::int64_t next = version + 1; next <= ServerStore::schemaVersion; ++next) {
    db.exec(migrations[static_cast<std::size_t>(next - 1)]);
    db.setUserVersion(next);
  }
  transaction.commit();
}

// The device is on the board and the board is approved: what every write to a board needs.
bool isApprovedMember(Database& db, const std::string& board, const std::string& device) {
  auto find = db.prepare(
      "SELECT 1 FROM boards b JOIN members m ON m.board = b.id WHERE b.id = ? AND m.device = ? AND b.approved = 1");
  find.bind(1, board).bind(2, device);
  return find.step();
}

// The board's version as the write in progress left it. Read by a statement of its own: an UPDATE with RETURNING
// would build a temporary table for its one row on every write.
std::int64_t versionOf(Database& db, const std::string& board) {
  auto find = db.prepare("SELECT version FROM boards WHERE id = ?");
  find.bind(1, board);
  return find.step() ? find.integer(0) : 0;
}

bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

// The innermost LaterSync of this thread.
thread_local ServerStore::LaterSync* innermostLaterSync = nullptr;

}  // namespace

ServerStore::LaterSync::LaterSync(ServerStore& store) : store_(store), outer_(innermostLaterSync) {
  innermostLaterSync = this;
}

ServerStore::LaterSync::~LaterSync() { innermostLaterSync = outer_; }

void ServerStore::afterSync(SyncDone done) {
  {
    std::lock_guard lock(laterMutex_);
    laterWaiting_.push_back(std::move(done));
  }
  laterWake_.notify_one();
}

void ServerStore::setBeforeLaterSync(std::function<void()> hook) {
  std::lock_guard lock(laterMutex_);
  beforeLaterSync_ = std::move(hook);
}

void ServerStore::syncLater() {
  std::unique_lock lock(laterMutex_);
  while (true) {
    laterWake_.wait(lock, [this] { return !laterWaiting_.empty() || closing_; });
    // Closing: what still waits is synced first, so every caller hears back.
    if (laterWaiting_.empty()) return;
    std::vector<SyncDone> taken;
    taken.swap(laterWaiting_);
    const std::function<void()> hook = beforeLaterSync_;
    lock.unlock();
    // Every write of the taken callers was committed before they asked: one sync covers them all.
    std::exception_ptr failure;
    try {
      if (hook) hook();
      syncLog();
    } catch (...) {
      failure = std::current_exception();
    }
    for (SyncDone& done : taken) done(failure);
    lock.lock();
  }
}

ServerStore::ServerStore(const std::string& path) : path_(path), writer_(std::make_unique<Database>(path)) {
  migrate(*writer_);
  // Commits do not sync by themselves (see submit); the log is copied into the database by checkpoint(), off the
  // path of requests, and writers do it themselves only when it was not called for a long while.
  writer_->setDurability(Durability::normal);
  writer_->onLogCommit([this](int pages) { boundLog(pages); });
  // The log exists from the first transaction on and is never replaced while a connection is open.
  logFile_ = ::open((path + "-wal").c_str(), O_RDWR | O_CLOEXEC);
  if (logFile_ < 0)
    throw DatabaseError("cannot open the database log " + path + "-wal: " + std::strerror(errno), errno);
  syncThread_ = std::thread([this] { syncLater(); });
}

ServerStore::~ServerStore() {
  {
    std::lock_guard lock(laterMutex_);
    closing_ = true;
  }
  laterWake_.notify_all();
  if (syncThread_.joinable()) syncThread_.join();
  if (logFile_ >= 0) ::close(logFile_);
}

void ServerStore::syncLog() {
  if (::fdatasync(logFile_) != 0) {
    const int error = errno;
    throw DatabaseError(std::string("cannot sync the database log: ") + std::strerror(error), error,
                        DatabaseError::meansNoRoom(error));
  }
}

ServerStore::Lease::Lease(ServerStore& store) : store_(store) {
  {
    std::lock_guard lock(store.poolMutex_);
    if (!store.idle_.empty()) {
      db_ = std::move(store.idle_.back());
      store.idle_.pop_back();
    }
  }
  if (!db_) db_ = std::make_unique<Database>(store.path_);
}

ServerStore::Lease::~Lease() {
  std::lock_guard lock(store_.poolMutex_);
  store_.idle_.push_back(std::move(db_));
}

void ServerStore::submit(PendingWrite& pending) {
  // Group commit without a thread of its own: the first writer to find nobody committing commits everything queued
  // by then, in one transaction that is not synced; writers that arrive meanwhile wait, and one of them commits the
  // next group. The sync that makes a group's durable writes durable comes after its commit, outside the writer's
  // turn, so the next group (and every nonce record) never waits for the disk. One sync of the log covers every
  // commit written to it before. A durable write returns only after its sync, unless its thread has a LaterSync for
  // this store: it then returns once committed, and the scope's owner waits for the sync.
  LaterSync* later = nullptr;
  for (LaterSync* scope = innermostLaterSync; scope && !later; scope = scope->outer_)
    if (&scope->store_ == this) later = scope;
  if (pending.durability != Durability::full) later = nullptr;
  if (later) pending.durability = Durability::normal;
  std::unique_lock lock(writeMutex_);
  queued_.push_back(&pending);
  while (!pending.done) {
    // Nothing queued: this write is in a group another writer is syncing.
    if (writing_ || queued_.empty() || turnsWanted_ > 0) {
      writesDone_.wait(lock);
      continue;
    }
    writing_ = true;
    std::vector<PendingWrite*> taken;
    taken.swap(queued_);
    lock.unlock();
    runBatch(taken);
    std::vector<PendingWrite*> durable;
    for (PendingWrite* write : taken)
      if (write->durability == Durability::full && !write->failure) durable.push_back(write);
    lock.lock();
    writing_ = false;
    // A write marked done may be gone at once (it lives on its writer's stack): each is marked exactly once.
    for (PendingWrite* write : taken)
      if (write->durability != Durability::full || write->failure) write->done = true;
    lock.unlock();
    writesDone_.notify_all();
    if (!durable.empty()) {
      std::exception_ptr failure;
      try {
        std::function<void()> hook;
        {
          std::lock_guard hooked(laterMutex_);
          hook = beforeLaterSync_;
        }
        if (hook) hook();
        syncLog();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      for (PendingWrite* write : durable) {
        write->failure = failure;
        write->done = true;
      }
      lock.unlock();
      writesDone_.notify_all();
    }
    lock.lock();
  }
  if (pending.failure) std::rethrow_exception(pending.failure);
  if (later) later->needed_ = true;
}

void ServerStore::runBatch(std::vector<PendingWrite*>& batch) {
  if (batch.empty()) return;
  Database& db = *writer_;
  try {
    Transaction transaction(db, Durability::normal);
    if (batch.size() == 1) {
      batch.front()->run(db);
      transaction.commit();
      return;
    }
    for (PendingWrite* pending : batch) {
      // Each write in its own savepoint: one that fails leaves the others of the batch intact.
      db.prepare("SAVEPOINT one_write").run();
      try {
        pending->run(db);
        db.prepare("RELEASE one_write").run();
      } catch (...) {
        pending->failure = std::current_exception();
        db.prepare("ROLLBACK TO one_write").run();
        db.prepare("RELEASE one_write").run();
      }
    }
    transaction.commit();
  } catch (...) {
    // Nothing of the batch was committed: every write in it failed (a lone write with what it threw).
    for (PendingWrite* pending : batch) pending->failure = std::current_exception();
  }
}

// ---- devices

ServerStore::Registration ServerStore::registerDevice(ByteView publicKey, std::int64_t now) {
  try {
    return registerDeviceWriting(publicKey, now);
  } catch (const DatabaseError& error) {
    if (!error.noRoom()) throw;
  }
  // A key registered before is found without writing anything; a new device has to wait for room.
  auto db = reader();
  auto find = db->prepare("SELECT id FROM devices WHERE pk = ?");
  find.bind(1, publicKey);
  if (!find.step()) return registerDeviceWriting(publicKey, now);
  return {find.text(0), false};
}

ServerStore::Registration ServerStore::registerDeviceWriting(ByteView publicKey, std::int64_t now) {
  return write(Durability::full, [&](Database& db) -> Registration {
    Registration result;
    {
      auto find = db.prepare("SELECT id FROM devices WHERE pk = ?");
      find.bind(1, publicKey);
      if (find.step()) result.device = find.text(0);
    }
    if (result.device.empty()) {
      result.device = Uuid::random().lowercase();
      result.created = true;
      db.prepare("INSERT INTO devices (id, pk, created, last_seen) VALUES (?, ?, ?, ?)")
          .bind(1, result.device)
          .bind(2, publicKey)
          .bind(3, now)
          .bind(4, now)
          .run();
    }
    return result;
  });
}

std::optional<Bytes> ServerStore::devicePublicKey(const std::string& device) {
  {
    std::lock_guard lock(deviceKeysMutex_);
    if (const auto it = deviceKeys_.find(device); it != deviceKeys_.end()) return it->second;
  }
  Bytes key;
  {
    auto db = reader();
    auto find = db->prepare("SELECT pk FROM devices WHERE id = ?");
    find.bind(1, device);
    if (!find.step()) return std::nullopt;
    key = find.blob(0);
  }
  // A device's key never changes, so a known device needs no look-up. Bounded: a full table starts over.
  std::lock_guard lock(deviceKeysMutex_);
  if (deviceKeys_.size() >= maxCachedDeviceKeys) deviceKeys_.clear();
  deviceKeys_.emplace(device, key);
  return key;
}

bool ServerStore::insertNonce(Database& db, std::string_view device, std::string_view nonce, std::int64_t now) {
  if (heldCount_ > 0) {
    std::lock_guard lock(heldMutex_);
    if (held_.contains(heldKey(device, nonce))) return false;
  }
  db.prepare("INSERT INTO nonces (device, nonce, ts) VALUES (?, ?, ?) ON CONFLICT DO NOTHING")
      .bind(1, device)
      .bind(2, nonce)
      .bind(3, now)
      .run();
  if (db.changes() == 0) return false;
  // last_seen moves in steps of an hour, so most requests write only their nonce and need not even look.
  const std::string key(device);
  if (const auto it = lastSeenChecked_.find(key); it != lastSeenChecked_.end() && now - it->second < lastSeenStepSeconds)
    return true;
  db.prepare("UPDATE devices SET last_seen = ?1 WHERE id = ?2 AND last_seen < ?1 - ?3")
      .bind(1, now)
      .bind(2, device)
      .bind(3, lastSeenStepSeconds)
      .run();
  if (lastSeenChecked_.size() >= maxCachedDeviceKeys) lastSeenChecked_.clear();
  lastSeenChecked_[key] = now;
  return true;
}

bool ServerStore::recordNonce(const std::string& device, const std::string& nonce, std::int64_t now) {
  // A nonce needs no sync to disk: the log it is written to survives a crash of the server, and only an OS crash
  // could lose the latest ones, which the freshness window bounds.
  try {
    return write(Durability::normal, [&](Database& db) { return insertNonce(db, device, nonce, now); });
  } catch (const DatabaseError& error) {
    if (!error.noRoom()) throw;
  }
  return holdNonce(device, nonce, now);
}

std::string ServerStore::heldKey(std::string_view device, std::string_view nonce) {
  std::string key;
  key.reserve(device.size() + 1 + nonce.size());
  key.append(device).append(1, '\n').append(nonce);
  return key;
}

bool ServerStore::holdNonce(std::string_view device, std::string_view nonce, std::int64_t now) {
  bool fresh = false;
  // In the writer's turn: no write that records this nonce in the file can be under way meanwhile, so a nonce is
  // either in the file by now or held here, never both accepted.
  inWritersTurn([&](Database& db) {
    {
      auto find = db.prepare("SELECT 1 FROM nonces WHERE device = ? AND nonce = ?");
      find.bind(1, device).bind(2, nonce);
      if (find.step()) return;
    }
    std::lock_guard lock(heldMutex_);
    if (held_.size() >= maxHeldNonces)
      throw DatabaseError("no room to hold more nonces while the database cannot take them", 0, true);
    fresh = held_.emplace(heldKey(device, nonce), now).second;
    heldCount_ = held_.size();
  });
  return fresh;
}

// ---- boards

bool ServerStore::isMember(Database& db, const std::string& board, const std::string& device) {
  auto find = db.prepare("SELECT 1 FROM members WHERE board = ? AND device = ?");
  find.bind(1, board).bind(2, device);
  return find.step();
}

std::optional<ServerStore::BoardAccess> ServerStore::boardAccess(const std::string& board, const std::string& device) {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(knownMutex_);
    if (const auto it = known_.find(board); it != known_.end() && it->second.members.contains(device))
      return BoardAccess{it->second.publicKey, true, it->second.version};
    epoch = knownEpoch_;
  }
  std::optional<BoardAccess> access;
  {
    auto db = reader();
    auto find = db->prepare(
        "SELECT b.board_pk, b.approved, b.version FROM boards b JOIN members m ON m.board = b.id "
        "WHERE b.id = ? AND m.device = ?");
    find.bind(1, board).bind(2, device);
    if (!find.step()) return std::nullopt;
    access = BoardAccess{find.blob(0), find.integer(1) != 0, find.integer(2)};
  }
  if (access->approved) {
    std::lock_guard lock(knownMutex_);
    if (knownEpoch_ == epoch) makeRoomForBoard(board);
    // Still the same epoch: nothing this read found has ended since it began.
    if (knownEpoch_ == epoch) {
      KnownBoard& known = known_[board];
      if (known.publicKey.empty()) known.publicKey = access->publicKey;
      known.version = std::max(known.version, access->version);
      known.members.insert(device);
    }
  }
  return access;
}

void ServerStore::makeRoomForBoard(const std::string& board) {
  if (known_.size() < maxKnownBoards || known_.contains(board)) return;
  known_.clear();
  ++knownEpoch_;
}

void ServerStore::noteVersion(const std::string& board, std::int64_t version) {
  std::lock_guard lock(knownMutex_);
  // Kept even for a board no read has filled yet: a read that began before the write then cannot store the older
  // version it found.
  makeRoomForBoard(board);
  KnownBoard& known = known_[board];
  known.version = std::max(known.version, version);
}

void ServerStore::forgetBoard(const std::string& board) {
  std::lock_guard lock(knownMutex_);
  known_.erase(board);
  ++knownEpoch_;
}

std::optional<std::string> ServerStore::createBoard(ByteView boardKey, ByteView settings, const std::string& creator,
                                                    bool approved, std::int64_t now) {
  return write(Durability::full, [&](Database& db) -> std::optional<std::string> {
    {
      auto find = db.prepare("SELECT 1 FROM boards WHERE board_pk = ?");
      find.bind(1, boardKey);
      if (find.step()) return std::nullopt;
    }
    const std::string board = Uuid::random().lowercase();
    db.prepare(
           "INSERT INTO boards (id, board_pk, settings, approved, creator, created, version) VALUES (?, ?, ?, ?, ?, ?, 1)")
        .bind(1, board)
        .bind(2, boardKey)
        .bind(3, settings)
        .bind(4, std::int64_t{approved ? 1 : 0})
        .bind(5, creator)
        .bind(6, now)
        .run();
    db.prepare("INSERT INTO members (board, device) VALUES (?, ?)").bind(1, board).bind(2, creator).run();
    return board;
  });
}

std::optional<std::int64_t> ServerStore::boardVersion(const std::string& board, const std::string& device) {
  auto db = reader();
  auto find = db->prepare(
      "SELECT b.version FROM boards b JOIN members m ON m.board = b.id WHERE b.id = ? AND m.device = ? AND "
      "b.approved = 1");
  find.bind(1, board).bind(2, device);
  if (!find.step()) return std::nullopt;
  return find.integer(0);
}

std::optional<ServerStore::BoardContent> ServerStore::boardContent(const std::string& board,
                                                                   const std::string& device) {
  auto db = reader();
  // One read transaction, so the version and the rows belong to the same state of the board.
  const ReadTransaction read(*db);
  BoardContent content;
  {
    auto find = db->prepare(
        "SELECT b.version, b.settings FROM boards b JOIN members m ON m.board = b.id WHERE b.id = ? AND m.device = ? "
        "AND b.approved = 1");
    find.bind(1, board).bind(2, device);
    if (!find.step()) return std::nullopt;
    content.version = find.integer(0);
    content.settings = find.blob(1);
  }
  auto slots = db->prepare("SELECT slot, ct FROM slots WHERE board = ? ORDER BY slot");
  slots.bind(1, board);
  while (slots.step()) content.slots.push_back({slots.blob(0), slots.blob(1)});
  return content;
}

ServerStore::WriteResult ServerStore::putSlot(const std::string& board, const std::string& device, ByteView slot,
                                              ByteView ciphertext, std::int64_t maxSlots, std::int64_t now,
                                              std::string_view nonce) {
  return writeNotingVersion(board, [&](Database& db) -> WriteResult {
    if (!nonce.empty() && !insertNonce(db, device, nonce, now)) return WriteResult::replayed;
    if (!isApprovedMember(db, board, device)) return WriteResult::notFound;
    // Most writes replace a slot that exists: one search of the table for them. Only a new slot is counted.
    db.prepare("UPDATE slots SET ct = ?, updated = ? WHERE board = ? AND slot = ?")
        .bind(1, ciphertext)
        .bind(2, now)
        .bind(3, board)
        .bind(4, slot)
        .run();
    if (db.changes() == 0) {
      {
        auto count = db.prepare("SELECT count(*) FROM slots WHERE board = ?");
        count.bind(1, board);
        count.step();
        if (count.integer(0) >= maxSlots) return WriteResult::tooManySlots;
      }
      db.prepare("INSERT INTO slots (board, slot, ct, updated) VALUES (?, ?, ?, ?)")
          .bind(1, board)
          .bind(2, slot)
          .bind(3, ciphertext)
          .bind(4, now)
          .run();
    }
    db.prepare("UPDATE boards SET version = version + 1 WHERE id = ?").bind(1, board).run();
    return WriteResult::written;
  }, device, nonce, now);
}

ServerStore::WriteResult ServerStore::putSettings(const std::string& board, const std::string& device,
                                                  ByteView settings, std::int64_t now, std::string_view nonce) {
  return writeNotingVersion(board, [&](Database& db) -> WriteResult {
    if (!nonce.empty() && !insertNonce(db, device, nonce, now)) return WriteResult::replayed;
    if (!isApprovedMember(db, board, device)) return WriteResult::notFound;
    db.prepare("UPDATE boards SET settings = ?, version = version + 1 WHERE id = ?").bind(1, settings).bind(2, board).run();
    return WriteResult::written;
  }, device, nonce, now);
}

ServerStore::WriteResult ServerStore::writeNotingVersion(const std::string& board,
                                                         const std::function<WriteResult(Database&)>& op,
                                                         std::string_view device, std::string_view nonce,
                                                         std::int64_t now) {
  try {
    return writeNotingVersion(board, op);
  } catch (const DatabaseError& error) {
    // The request's nonce is used all the same: held when the write did not record it, so that the request cannot
    // be replayed once there is room.
    if (error.noRoom() && !nonce.empty()) (void)holdNonce(device, nonce, now);
    throw;
  }
}

ServerStore::WriteResult ServerStore::writeNotingVersion(const std::string& board,
                                                         const std::function<WriteResult(Database&)>& op) {
  std::int64_t version = 0;
  try {
    const auto result = write(Durability::full, [&](Database& db) {
      const WriteResult done = op(db);
      if (done == WriteResult::written) version = versionOf(db, board);
      return done;
    });
    if (result == WriteResult::written) noteVersion(board, version);
    return result;
  } catch (...) {
    // Committed, but its sync failed: other requests may already read the new version, so a fetch must not be told
    // that an older tag is still current. (A version noted from a write that was not committed after all only costs
    // one full fetch.)
    if (version > 0) noteVersion(board, version);
    throw;
  }
}

void ServerStore::deleteBoardRows(Database& db, const std::string& board) {
  // Members, slots and invites go with the board (ON DELETE CASCADE).
  db.prepare("DELETE FROM boards WHERE id = ?").bind(1, board).run();
}

bool ServerStore::leaveBoard(const std::string& board, const std::string& device) {
  const bool left = write(Durability::full, [&](Database& db) -> bool {
    db.prepare("DELETE FROM members WHERE board = ? AND device = ?").bind(1, board).bind(2, device).run();
    if (db.changes() == 0) return false;
    db.prepare("DELETE FROM invites WHERE board = ?1 AND (inviter = ?2 OR receiver = ?2)")
        .bind(1, board)
        .bind(2, device)
        .run();
    bool empty = false;
    {
      auto count = db.prepare("SELECT count(*) FROM members WHERE board = ?");
      count.bind(1, board);
      empty = count.step() && count.integer(0) == 0;
    }
    if (empty) deleteBoardRows(db, board);
    return true;
  });
  if (left) forgetBoard(board);
  return left;
}

// ---- invites

std::optional<ServerStore::CreatedInvite> ServerStore::createInvite(const std::string& board,
                                                                    const std::string& device, ByteView commitment,
                                                                    std::int64_t now, std::int64_t lifetime) {
  return write(Durability::full, [&](Database& db) -> std::optional<CreatedInvite> {
    if (!isApprovedMember(db, board, device)) return std::nullopt;
    CreatedInvite created{Uuid::random().lowercase(), now + lifetime};
    db.prepare(
           "INSERT INTO invites (id, board, inviter, commitment, expires, state) VALUES (?, ?, ?, ?, ?, 'pending')")
        .bind(1, created.invite)
        .bind(2, board)
        .bind(3, device)
        .bind(4, commitment)
        .bind(5, created.expires)
        .run();
    return created;
  });
}

bool ServerStore::redeemInvite(const std::string& invite, const std::string& device, ByteView redeemDigest, ByteView x,
                               std::int64_t now) {
  return write(Durability::full, [&](Database& db) -> bool {
    {
      auto find = db.prepare(
          "SELECT board, commitment, receiver FROM invites WHERE id = ? AND state = 'pending' AND expires > ?");
      find.bind(1, invite).bind(2, now);
      if (!find.step()) return false;
      const std::string board = find.text(0);
      const Bytes commitment = find.blob(1);
      const bool hasReceiver = !find.isNull(2);
      const std::string receiver = find.text(2);
      if (!sameBytes(redeemDigest, commitment)) return false;
      if (hasReceiver && receiver != device) return false;
      if (isMember(db, board, device)) return false;
    }
    db.prepare("UPDATE invites SET receiver = ?, x = ? WHERE id = ?").bind(1, device).bind(2, x).bind(3, invite).run();
    return true;
  });
}

std::optional<ServerStore::AcceptTarget> ServerStore::acceptTarget(const std::string& invite,
                                                                   const std::string& device, std::int64_t now) {
  auto db = reader();
  auto find = db->prepare(
      "SELECT b.id, b.board_pk FROM invites i JOIN boards b ON b.id = i.board "
      "JOIN members m ON m.board = b.id AND m.device = i.inviter "
      "WHERE i.id = ? AND i.inviter = ? AND i.state = 'pending' AND i.receiver IS NOT NULL AND i.expires > ? "
      "AND b.approved = 1");
  find.bind(1, invite).bind(2, device).bind(3, now);
  if (!find.step()) return std::nullopt;
  return AcceptTarget{find.text(0), find.blob(1)};
}

bool ServerStore::acceptInvite(const std::string& invite, const std::string& device, ByteView sealed,
                               std::int64_t now) {
  return write(Durability::full, [&](Database& db) -> bool {
    std::string board, receiver;
    {
      auto find = db.prepare(
          "SELECT i.board, i.receiver FROM invites i JOIN boards b ON b.id = i.board "
          "JOIN members m ON m.board = b.id AND m.device = i.inviter "
          "WHERE i.id = ? AND i.inviter = ? AND i.state = 'pending' AND i.receiver IS NOT NULL AND i.expires > ? "
          "AND b.approved = 1");
      find.bind(1, invite).bind(2, device).bind(3, now);
      if (!find.step()) return false;
      board = find.text(0);
      receiver = find.text(1);
    }
    db.prepare("UPDATE invites SET state = 'accepted', sealed = ?, accepted = ? WHERE id = ?")
        .bind(1, sealed)
        .bind(2, now)
        .bind(3, invite)
        .run();
    db.prepare("INSERT INTO members (board, device) VALUES (?, ?) ON CONFLICT DO NOTHING")
        .bind(1, board)
        .bind(2, receiver)
        .run();
    return true;
  });
}

bool ServerStore::deleteInvite(const std::string& invite, const std::string& device) {
  return write(Durability::full, [&](Database& db) -> bool {
    db.prepare("DELETE FROM invites WHERE id = ?1 AND (inviter = ?2 OR receiver = ?2)")
        .bind(1, invite)
        .bind(2, device)
        .run();
    const bool deleted = db.changes() > 0;
    return deleted;
  });
}

ServerStore::InviteLists ServerStore::invitesOf(const std::string& device, std::int64_t now) {
  auto db = reader();
  const ReadTransaction read(*db);
  InviteLists lists;
  {
    auto sent = db->prepare(
        "SELECT i.id, i.board, i.state, i.receiver, d.pk, i.x FROM invites i LEFT JOIN devices d ON d.id = i.receiver "
        "WHERE i.inviter = ?1 AND ((i.state = 'pending' AND i.expires > ?2) OR i.state = 'accepted') "
        "ORDER BY i.rowid");
    sent.bind(1, device).bind(2, now);
    while (sent.step()) {
      SentInvite entry{sent.text(0), sent.text(1), sent.text(2), std::nullopt};
      if (!sent.isNull(3) && !sent.isNull(4) && !sent.isNull(5))
        entry.receiver = Receiver{sent.text(3), sent.blob(4), sent.blob(5)};
      lists.sent.push_back(std::move(entry));
    }
  }
  {
    auto received = db->prepare(
        "SELECT id, board, state, sealed FROM invites "
        "WHERE receiver = ?1 AND ((state = 'pending' AND expires > ?2) OR state = 'accepted') ORDER BY rowid");
    received.bind(1, device).bind(2, now);
    while (received.step()) {
      ReceivedInvite entry{received.text(0), received.text(1), received.text(2), std::nullopt};
      if (entry.state == "accepted" && !received.isNull(3)) entry.sealed = received.blob(3);
      lists.received.push_back(std::move(entry));
    }
  }
  return lists;
}

void ServerStore::boundLog(int pages) {
  if (afterCommit_) afterCommit_();
  if (pages < logBoundPages) return;
  // The log has grown long: checkpoint() has not been called for a while, or its first copy is still under way (slow,
  // or its thread starved of CPU time). Only one checkpoint can run at a time, and another one's makes this one
  // copy nothing: so this writer waits for that one to end, holding further writes up, and then copies the rest
  // itself. Otherwise writes would go on making the log longer for as long as that checkpoint took.
  std::unique_lock copying(checkpointMutex_, std::try_to_lock);
  if (!copying.owns_lock()) {
    if (whileWaitingForCheckpoint_) whileWaitingForCheckpoint_();
    copying.lock();
  }
  try {
    (void)writer_->checkpointLog();
  } catch (const DatabaseError&) {
    // The commit stands; the next one tries again.
  }
}

void ServerStore::checkpoint() {
  // First on a reading connection: copies the bulk of the log without holding up writers (passive: it waits for
  // nobody). A writer that finds the log at its bound meanwhile waits for this copy (see boundLog).
  bool empty = false;
  {
    std::lock_guard copying(checkpointMutex_);
    auto db = reader();
    auto run = db->prepare("PRAGMA wal_checkpoint(PASSIVE)");
    // busy, frames in the log, frames copied
    if (run.step()) empty = run.integer(1) == 0;
  }
  if (empty) return;
  // Then, in the writer's turn, whatever was committed meanwhile (and the frames of a write that was under way, whose
  // commit would otherwise add to a log no longer copied completely). Only a log copied completely before a write
  // begins is started over by that write, which then writes into space the file already has: with writes going on
  // all the time the log would otherwise grow to its bound, and every commit's sync would also have to record the
  // file's new size.
  inWritersTurn([](Database& db) { db.exec("PRAGMA wal_checkpoint(PASSIVE)"); });
}

void ServerStore::inWritersTurn(const std::function<void(Database&)>& op) {
  std::unique_lock lock(writeMutex_);
  // Writers take no new turn while this one waits, so a steady stream of them cannot hold it off.
  ++turnsWanted_;
  writesDone_.wait(lock, [this] { return !writing_; });
  --turnsWanted_;
  writing_ = true;
  lock.unlock();
  std::exception_ptr failure;
  try {
    op(*writer_);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  writing_ = false;
  lock.unlock();
  writesDone_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

std::int64_t ServerStore::purge(std::int64_t nonceHorizon, std::int64_t now, std::int64_t acceptedHorizon) {
  {
    // The nonces held while the disk was full go as those in the file do (and first: the file may still be full).
    std::lock_guard lock(heldMutex_);
    std::erase_if(held_, [&](const auto& entry) { return entry.second < nonceHorizon; });
    heldCount_ = held_.size();
  }
  // In batches, so requests queued behind the purge wait for one batch at most. Nothing here needs a sync: whatever
  // an OS crash brings back is purged again.
  // The old nonces are found by one walk through the table in key order, on a reading connection, so writers do not
  // wait for the search; each batch found is then deleted by key.
  constexpr std::int64_t batch = 2000;
  std::int64_t removed = 0;
  std::optional<std::pair<std::string, std::string>> after;  // the last key looked at
  while (true) {
    std::vector<std::pair<std::string, std::string>> old;
    {
      auto db = reader();
      auto find = db->prepare(after ? "SELECT device, nonce FROM nonces WHERE (device, nonce) > (?3, ?4) AND ts < ?1 "
                                      "ORDER BY device, nonce LIMIT ?2"
                                    : "SELECT device, nonce FROM nonces WHERE ts < ?1 ORDER BY device, nonce LIMIT ?2");
      find.bind(1, nonceHorizon).bind(2, batch);
      if (after) find.bind(3, after->first).bind(4, after->second);
      while (find.step()) old.emplace_back(find.text(0), find.text(1));
    }
    if (old.empty()) break;
    removed += write(Durability::normal, [&](Database& db) {
      std::int64_t changed = 0;
      for (const auto& [device, nonce] : old) {
        db.prepare("DELETE FROM nonces WHERE device = ? AND nonce = ? AND ts < ?")
            .bind(1, device)
            .bind(2, nonce)
            .bind(3, nonceHorizon)
            .run();
        changed += db.changes();
      }
      return changed;
    });
    if (old.size() < static_cast<std::size_t>(batch)) break;
    after = old.back();
  }
  write(Durability::normal, [&](Database& db) {
    db.prepare("DELETE FROM invites WHERE state = 'pending' AND expires <= ?").bind(1, now).run();
    db.prepare("DELETE FROM invites WHERE state = 'accepted' AND accepted < ?").bind(1, acceptedHorizon).run();
    return true;
  });
  return removed;
}

// ---- operator

std::vector<ServerStore::PendingBoard> ServerStore::pendingBoards() {
  auto db = reader();
  std::vector<PendingBoard> boards;
  auto find = db->prepare("SELECT id, creator, created FROM boards WHERE approved = 0 ORDER BY created, id");
  while (find.step()) boards.push_back({find.text(0), find.text(1), find.integer(2)});
  return boards;
}

std::optional<bool> ServerStore::isApproved(Database& db, const std::string& board) {
  auto find = db.prepare("SELECT approved FROM boards WHERE id = ?");
  find.bind(1, board);
  if (!find.step()) return std::nullopt;
  return find.integer(0) != 0;
}

ServerStore::ApprovalResult ServerStore::approveBoard(const std::string& board) {
  return write(Durability::full, [&](Database& db) -> ApprovalResult {
    const auto approved = isApproved(db, board);
    if (!approved) return ApprovalResult::unknown;
    if (*approved) return ApprovalResult::already;
    db.prepare("UPDATE boards SET approved = 1 WHERE id = ?").bind(1, board).run();
    return ApprovalResult::done;
  });
}

ServerStore::ApprovalResult ServerStore::rejectBoard(const std::string& board) {
  const auto result = write(Durability::full, [&](Database& db) -> ApprovalResult {
    const auto approved = isApproved(db, board);
    if (!approved) return ApprovalResult::unknown;
    if (*approved) return ApprovalResult::already;
    deleteBoardRows(db, board);
    return ApprovalResult::done;
  });
  forgetBoard(board);
  return result;
}

}  // namespace vosperine::server
