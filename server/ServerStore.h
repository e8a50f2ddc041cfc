#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Bytes.h"
#include "server/Database.h"

namespace vosperine::server {

// Everything the board server keeps, in one SQLite file in WAL mode. Ids are lowercase UUID texts; times are seconds
// since 1970. Thread-safe: each read borrows a connection of its own from a pool, so reads run side by side; writes
// that wait at the same time are committed together in one transaction (group commit); each write rechecks whatever
// guards its change.
// Acknowledged writes (devices, boards, slots, settings, membership, invites) are synced to disk when they return
// (inside a LaterSync, before their caller acknowledges them);
// the nonce record and the purge are not (see recordNonce). A durable write's sync comes after its commit, so other
// requests may read it a moment before it has reached the disk (and before its writer gets its answer).
class ServerStore {
 public:
  // The schema version this build writes; a file of a newer version is refused.
  static constexpr std::int64_t schemaVersion = 2;
  // Log pages (about 40 MB) past which the log does not grow while writes go on, even when checkpoint() is not called
  // or its thread is starved of CPU time in the middle of one: the commit that reaches them copies the log into the
  // database itself (after waiting for a checkpoint under way), holding further writes up meanwhile.
  static constexpr int logBoundPages = 10000;

  // Opens (creating when missing) and migrates the database. Throws DatabaseError.
  explicit ServerStore(const std::string& path);
  // Syncs whatever still waits for it (see LaterSync) first.
  ~ServerStore();
  ServerStore(const ServerStore&) = delete;
  ServerStore& operator=(const ServerStore&) = delete;

  // While one is alive on a thread, the durable writes that thread makes return as soon as they are committed,
  // without waiting for the disk; the caller must not acknowledge them before whenSynced has called back. Lets a
  // thread that serves many clients go on with the others while the disk syncs (see afterSync). Writes made without
  // one wait for their sync as usual.
  class LaterSync {
   public:
    explicit LaterSync(ServerStore& store);
    ~LaterSync();
    LaterSync(const LaterSync&) = delete;
    LaterSync& operator=(const LaterSync&) = delete;

    // Whether a durable write was committed in this scope and still needs its sync.
    bool needed() const { return needed_; }

   private:
    friend class ServerStore;
    ServerStore& store_;
    LaterSync* outer_;
    bool needed_ = false;
  };

  // Calls `done` on the store's sync thread once everything committed before this call is on disk: with nothing, or
  // with what the sync threw. Exactly once, also when the store closes meanwhile; `done` must not throw.
  using SyncDone = std::function<void(std::exception_ptr)>;
  void afterSync(SyncDone done);

  // For tests: runs before each sync made for durable writes, on the sync thread for afterSync callers and on the
  // writer's own thread otherwise (a test can hold it there); what it throws counts as a failed sync.
  void setBeforeLaterSync(std::function<void()> hook);
  // Runs on the committing thread after each commit that wrote to the log (not for transactions that changed
  // nothing); must not throw, nor use the store. Set before writes begin. The server's maintenance sleeps until one
  // comes, instead of copying an unchanged log every second.
  void setAfterCommit(std::function<void()> hook) { afterCommit_ = std::move(hook); }
  // For tests: runs on a writer's thread that found the log at its bound and a checkpoint under way, before it waits
  // for that checkpoint to end. Set before writes begin.
  void setWhileWaitingForCheckpoint(std::function<void()> hook) { whileWaitingForCheckpoint_ = std::move(hook); }

  // Devices.
  struct Registration {
    std::string device;
    bool created = false;
  };
  // A key registered before gets its device back without a write, also when the database has no room.
  Registration registerDevice(ByteView publicKey, std::int64_t now);
  std::optional<Bytes> devicePublicKey(const std::string& device);
  // Records a verified nonce; false when this device used it before (a replay). Survives a crash of the process
  // without a sync to disk (WAL, synchronous NORMAL). When the database has no room for it, the nonce is held in
  // memory instead (until it is older than the purge's horizon), so requests that write nothing are still answered
  // and a replay is still refused; such a nonce does not survive a restart. Throws DatabaseError (noRoom) only when
  // memory holds maxHeldNonces already.
  bool recordNonce(const std::string& device, const std::string& nonce, std::int64_t now);

  // Boards.
  struct BoardAccess {
    Bytes publicKey;
    bool approved = false;
    std::int64_t version = 0;  // what the ETag is made from
  };
  // The board's key and approval when the board exists and the device is one of its members. What it says of
  // approved boards is kept in memory (see KnownBoard), so polling an unchanged board reads nothing from the file.
  std::optional<BoardAccess> boardAccess(const std::string& board, const std::string& device);
  // The new board's id, or nothing when the key already belongs to a board.
  std::optional<std::string> createBoard(ByteView boardKey, ByteView settings, const std::string& creator,
                                         bool approved, std::int64_t now);

  struct Slot {
    Bytes slot;
    Bytes ciphertext;
  };
  struct BoardContent {
    std::int64_t version = 0;
    Bytes settings;
    std::vector<Slot> slots;  // ordered by slot id
  };
  // Nothing unless the board exists, is approved and the device is a member.
  std::optional<BoardContent> boardContent(const std::string& board, const std::string& device);
  std::optional<std::int64_t> boardVersion(const std::string& board, const std::string& device);

  // A write can carry the request's nonce, recorded in the same transaction (and so with the same sync) as the write:
  // `replayed` when the device used it before, and nothing else is written then. A write that finds no room throws
  // DatabaseError (noRoom), its nonce held as recordNonce holds one.
  enum class WriteResult { written, notFound, tooManySlots, replayed };
  WriteResult putSlot(const std::string& board, const std::string& device, ByteView slot, ByteView ciphertext,
                      std::int64_t maxSlots, std::int64_t now, std::string_view nonce = {});
  WriteResult putSettings(const std::string& board, const std::string& device, ByteView settings, std::int64_t now = 0,
                          std::string_view nonce = {});

  // Removes the membership and the device's invites on the board, and the board itself after its last member.
  // False when the device is not a member.
  bool leaveBoard(const std::string& board, const std::string& device);

  // Invites.
  struct CreatedInvite {
    std::string invite;
    std::int64_t expires = 0;
  };
  std::optional<CreatedInvite> createInvite(const std::string& board, const std::string& device, ByteView commitment,
                                            std::int64_t now, std::int64_t lifetime);
  // redeemDigest is SHA-256 of the redeem key; compared with the commitment in constant time.
  bool redeemInvite(const std::string& invite, const std::string& device, ByteView redeemDigest, ByteView x,
                    std::int64_t now);
  struct AcceptTarget {
    std::string board;
    Bytes boardKey;
  };
  // The invite's board and its key when this device may accept the invite now.
  std::optional<AcceptTarget> acceptTarget(const std::string& invite, const std::string& device, std::int64_t now);
  bool acceptInvite(const std::string& invite, const std::string& device, ByteView sealed, std::int64_t now);
  bool deleteInvite(const std::string& invite, const std::string& device);

  struct Receiver {
    std::string device;
    Bytes devicePublicKey;
    Bytes x;
  };
  struct SentInvite {
    std::string invite, board, state;
    std::optional<Receiver> receiver;
  };
  struct ReceivedInvite {
    std::string invite, board, state;
    std::optional<Bytes> sealed;
  };
  struct InviteLists {
    std::vector<SentInvite> sent;
    std::vector<ReceivedInvite> received;
  };
  // Pending invites that have not expired and accepted ones not yet purged.
  InviteLists invitesOf(const std::string& device, std::int64_t now);

  // Forgets nonces older than nonceHorizon, invites past their expiry and accepted ones older than acceptedHorizon.
  // Returns how many nonces went.
  std::int64_t purge(std::int64_t nonceHorizon, std::int64_t now, std::int64_t acceptedHorizon);
  // Copies committed changes from the log into the database file, completely, so that the next commit starts the log
  // over (the last few frames are copied in the writer's turn, holding writes up briefly). Meant to be called about
  // once a second by a thread of its own; without it, writers do it themselves once the log has grown long.
  void checkpoint();

  // Operator.
  struct PendingBoard {
    std::string board;
    std::string creator;
    std::int64_t created = 0;
  };
  std::vector<PendingBoard> pendingBoards();
  enum class ApprovalResult { done, already, unknown };
  ApprovalResult approveBoard(const std::string& board);
  // Deletes a board that waits for approval; `already` when it was approved (it is then kept).
  ApprovalResult rejectBoard(const std::string& board);

 private:
  // A pooled connection for one read; reads run side by side (WAL).
  class Lease {
   public:
    explicit Lease(ServerStore& store);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Database* operator->() { return db_.get(); }
    Database& operator*() { return *db_; }

   private:
    ServerStore& store_;
    std::unique_ptr<Database> db_;
  };
  Lease reader() { return Lease(*this); }

  // One write waiting to be committed together with whatever else is waiting then: one commit (and one sync, for
  // `full` writes) for many requests.
  struct PendingWrite {
    Durability durability;
    std::function<void(Database&)> run;
    bool done = false;
    std::exception_ptr failure;
  };
  // Runs `op` (with no transaction of its own; early returns are fine, nothing it changed before is undone unless it
  // throws) on the writer's connection and returns its result once committed. Throws what op or the commit threw.
  template <class Op>
  std::invoke_result_t<Op, Database&> write(Durability durability, Op op) {
    std::optional<std::invoke_result_t<Op, Database&>> result;
    PendingWrite pending{durability, [&](Database& db) { result.emplace(op(db)); }, false, nullptr};
    submit(pending);
    return std::move(*result);
  }
  void submit(PendingWrite& pending);
  // A durable write of the board that moves its version (`op` answers `written` when it did): the new version is read
  // in the same transaction and noted for fetches once committed, also when its sync then fails.
  WriteResult writeNotingVersion(const std::string& board, const std::function<WriteResult(Database&)>& op);
  // The same for a write that carries the request's nonce (when not empty).
  WriteResult writeNotingVersion(const std::string& board, const std::function<WriteResult(Database&)>& op,
                                 std::string_view device, std::string_view nonce, std::int64_t now);
  Registration registerDeviceWriting(ByteView publicKey, std::int64_t now);
  // Runs op on the writer's connection, outside any transaction, while no group is being committed.
  void inWritersTurn(const std::function<void(Database&)>& op);
  void runBatch(std::vector<PendingWrite*>& batch);
  // After each commit on the writer's connection, with the pages in the log: keeps the log within logBoundPages.
  void boundLog(int pages);
  // Syncs the log to disk: every commit written before is then durable.
  void syncLog();
  // The sync thread: one sync for every afterSync callback that was waiting when it began.
  void syncLater();

  // Inserts a nonce; false when the device used it before (in the file, or held in memory).
  bool insertNonce(Database& db, std::string_view device, std::string_view nonce, std::int64_t now);
  // Holds a nonce the file has no room for; false when the device used it before.
  bool holdNonce(std::string_view device, std::string_view nonce, std::int64_t now);
  static std::string heldKey(std::string_view device, std::string_view nonce);
  static bool isMember(Database& db, const std::string& board, const std::string& device);
  static void deleteBoardRows(Database& db, const std::string& board);
  // Whether the board is approved; nothing for an unknown board.
  static std::optional<bool> isApproved(Database& db, const std::string& board);

  // An approved board as requests found it. Boards stay approved once approved, their key never changes, and only
  // this process writes slots, settings and memberships (the operator commands approve or reject boards still
  // waiting, which are never kept), so the only facts that can go out of date are the version, which every write
  // records here after its commit (before it is acknowledged), and memberships, which end only by a leave.
  // A version here is never below that of an acknowledged write: a fetch can never get a 304 for a tag that an
  // acknowledged write has moved on from.
  struct KnownBoard {
    Bytes publicKey;                          // empty until a read has filled it
    std::int64_t version = 0;                 // the highest committed version seen
    std::unordered_set<std::string> members;  // devices a read found on the board
  };
  // After a committed write of the board: its version can only grow, whatever order threads get here in.
  void noteVersion(const std::string& board, std::int64_t version);
  // After a committed leave or removal: the board's entry goes, and reads that started before may not add theirs.
  void forgetBoard(const std::string& board);
  // Drops everything when full; the caller holds knownMutex_.
  void makeRoomForBoard(const std::string& board);

  static constexpr std::size_t maxCachedDeviceKeys = 100000;
  // Nonces held in memory at most while the file has no room (about 100 bytes each).
  static constexpr std::size_t maxHeldNonces = 1000000;
  static constexpr std::size_t maxKnownBoards = 100000;
  // How often a device's last_seen is brought up to date.
  static constexpr std::int64_t lastSeenStepSeconds = 3600;

  std::string path_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Database>> idle_;

  // Used only by the writer committing a group.
  std::unique_ptr<Database> writer_;
  int logFile_ = -1;  // the write-ahead log, for syncs outside the writer's turn
  std::mutex writeMutex_;
  // Held by a checkpoint's copy outside the writer's turn, and by a writer that found the log at its bound.
  std::mutex checkpointMutex_;
  std::function<void()> whileWaitingForCheckpoint_;
  std::function<void()> afterCommit_;
  std::condition_variable writesDone_;
  std::vector<PendingWrite*> queued_;
  bool writing_ = false;
  int turnsWanted_ = 0;  // callers of inWritersTurn waiting for the turn
  // When each device's last_seen was last brought up to date by this process: most nonces need no update of it.
  // Used only by the writer committing a group.
  std::unordered_map<std::string, std::int64_t> lastSeenChecked_;

  // Waiting for the sync thread.
  std::mutex laterMutex_;
  std::condition_variable laterWake_;
  std::vector<SyncDone> laterWaiting_;
  std::function<void()> beforeLaterSync_;
  bool closing_ = false;
  std::thread syncThread_;

  std::mutex knownMutex_;
  std::unordered_map<std::string, KnownBoard> known_;
  // Moves whenever an entry may have become wrong (a leave, a removal, a full table): a read that began before
  // does not store what it found.
  std::uint64_t knownEpoch_ = 0;
  std::mutex deviceKeysMutex_;
  std::unordered_map<std::string, Bytes> deviceKeys_;
  // Nonces the file had no room for ("device\nnonce", the time each was used); heldCount_ lets the writer skip the
  // lock while there are none.
  std::mutex heldMutex_;
  std::unordered_map<std::string, std::int64_t> held_;
  std::atomic<std::size_t> heldCount_ = 0;
};

}  // namespace vosperine::server
