// The server's store on its own: what the nonce record remembers and what the purge forgets, and writers at once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "server/ServerStore.h"
#include "support/FullDisk.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;
using namespace vosperine::server;

// Writers wait for each other with their pending writes on their own stacks: a write to a frame already gone must not
// pass unseen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

TEST(ServerStoreNonces, APurgeForgetsOnlyNoncesPastTheHorizonInAnyNumber) {
  const test::TemporaryFolder folder;
  ServerStore store((folder.path() / "server.db").string());
  // More than one purge batch of old nonces.
  for (int i = 0; i < 4500; ++i) ASSERT_TRUE(store.recordNonce("device", "old-" + std::to_string(i), 1000));
  EXPECT_TRUE(store.recordNonce("device", "recent", 5000));
  EXPECT_FALSE(store.recordNonce("device", "recent", 5001));
  EXPECT_TRUE(store.recordNonce("other", "recent", 5001));  // nonces belong to their device

  EXPECT_EQ(store.purge(2000, 5000, 0), 4500);
  EXPECT_EQ(store.purge(2000, 5000, 0), 0);
  EXPECT_TRUE(store.recordNonce("device", "old-7", 6000));
  EXPECT_FALSE(store.recordNonce("device", "recent", 6000));
}

TEST(ServerStoreNonces, RecordsSurviveReopening) {
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  {
    ServerStore store(path);
    EXPECT_TRUE(store.recordNonce("device", "n", 1000));
  }
  ServerStore store(path);
  EXPECT_FALSE(store.recordNonce("device", "n", 1001));
}

// A database that has no room for them: nonces are held in memory instead (a replay is still refused, also once
// there is room again, until the purge's horizon passes them), a write says it found no room, and a device
// registered before is found without a write.
TEST(ServerStoreNonces, OnAFullDiskNoncesAreHeldInMemory) {
  const test::TemporaryFolder folder;
  ServerStore store((folder.path() / "server.db").string());
  const auto device = store.registerDevice(Bytes(91, 1), 1000).device;
  const auto board = store.createBoard(Bytes(158, 2), Bytes(40, 3), device, true, 1000);
  ASSERT_TRUE(board);
  EXPECT_TRUE(store.recordNonce(device, "before", 1000));
  {
    test::FullDisk full;
    EXPECT_FALSE(store.recordNonce(device, "before", 1001));
    EXPECT_TRUE(store.recordNonce(device, "during", 1001));
    EXPECT_FALSE(store.recordNonce(device, "during", 1002));
    try {
      store.putSlot(*board, device, Bytes(32, 4), Bytes(40, 5), 100, 1002, "write");
      ADD_FAILURE() << "the write went through";
    } catch (const DatabaseError& error) {
      EXPECT_TRUE(error.noRoom()) << error.what();
    }
    // The refused write's nonce is used: the same request again is a replay.
    EXPECT_EQ(store.putSlot(*board, device, Bytes(32, 4), Bytes(40, 5), 100, 1002, "write"),
              ServerStore::WriteResult::replayed);
    const auto again = store.registerDevice(Bytes(91, 1), 1002);
    EXPECT_EQ(again.device, device);
    EXPECT_FALSE(again.created);
    try {
      store.registerDevice(Bytes(91, 6), 1002);
      ADD_FAILURE() << "a new device was registered";
    } catch (const DatabaseError& error) {
      EXPECT_TRUE(error.noRoom()) << error.what();
    }
  }
  EXPECT_FALSE(store.recordNonce(device, "during", 1003));
  EXPECT_EQ(store.putSlot(*board, device, Bytes(32, 4), Bytes(40, 5), 100, 1003, "write"),
            ServerStore::WriteResult::replayed);
  EXPECT_EQ(store.putSlot(*board, device, Bytes(32, 4), Bytes(40, 5), 100, 1003, "after"),
            ServerStore::WriteResult::written);
  store.purge(1001, 1003, 0);
  EXPECT_FALSE(store.recordNonce(device, "during", 1004));  // used at 1001: not past the horizon
  store.purge(1002, 1004, 0);
  EXPECT_TRUE(store.recordNonce(device, "during", 1005));
}

// Writes from many threads at once are committed in groups, with and without a sync: each gets its own answer.
TEST(ServerStoreWrites, ConcurrentWritersEachGetTheirOwnResult) {
  const test::TemporaryFolder folder;
  ServerStore store((folder.path() / "server.db").string());
  const auto creator = store.registerDevice(Bytes(91, 1), 1000).device;
  const auto board = store.createBoard(Bytes(158, 2), Bytes(40, 3), creator, true, 1000);
  ASSERT_TRUE(board);

  constexpr int threads = 8, rounds = 60;
  std::vector<std::thread> writers;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const std::string nonce = std::to_string(t) + "-" + std::to_string(r);
        if (!store.recordNonce("device", nonce, 2000)) ++wrong;
        if (store.recordNonce("device", nonce, 2000)) ++wrong;  // a replay
        if (r % 3 == 0) {
          const Bytes slot(32, static_cast<std::uint8_t>(t));
          const auto written = store.putSlot(*board, creator, slot, Bytes(40, static_cast<std::uint8_t>(r)), 1000, 2000,
                                             "slot-" + nonce);
          if (written != ServerStore::WriteResult::written) ++wrong;
          if (store.putSlot(*board, creator, slot, Bytes(40, 0), 1000, 2000, "slot-" + nonce) !=
              ServerStore::WriteResult::replayed)
            ++wrong;
        }
      }
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(wrong, 0);
  const auto content = store.boardContent(*board, creator);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->slots.size(), static_cast<std::size_t>(threads));
  EXPECT_EQ(content->version, 1 + threads * ((rounds + 2) / 3));
}

// The log is copied completely by a checkpoint even while writes go on, so the write after it starts the log over
// instead of making it ever longer; what was written before stays.
TEST(ServerStoreWrites, ACheckpointLetsTheLogStartOverWhileWritesGoOn) {
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  ServerStore store(path);
  constexpr int rounds = 30, writesPerRound = 200;
  std::atomic<int> written = 0, checkpoints = 0;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      // Never more than two rounds ahead of the checkpoints, however the threads are scheduled (the log file keeps
      // the largest size it ever had: a starved checkpointing thread would otherwise let it grow over many rounds).
      // Writes go on while each checkpoint runs.
      while (!done && i >= (checkpoints + 2) * writesPerRound) std::this_thread::yield();
      if (done) break;
      if (!store.recordNonce("device", "n-" + std::to_string(i), 1000)) return;
      ++written;
    }
  });
  for (int round = 1; round <= rounds; ++round) {
    while (written < round * writesPerRound) std::this_thread::yield();
    store.checkpoint();
    ++checkpoints;
  }
  done = true;
  writer.join();
  ASSERT_GE(written, rounds * writesPerRound);
  // Every record is at least one page of the log: never started over, the log would hold them all. Started over after
  // each checkpoint, it holds the writes of a few rounds at most. A checkpoint can fall short while a reading
  // connection holds an older view, so the log may grow across a few rounds before it starts over; it must still stay
  // well under all of them.
  const auto logSize = std::filesystem::file_size(path + "-wal");
  EXPECT_LT(logSize, static_cast<std::uintmax_t>(written) * 4096 / 2);
  EXPECT_FALSE(store.recordNonce("device", "n-0", 2000));
  EXPECT_FALSE(store.recordNonce("device", "n-" + std::to_string(written - 1), 2000));
}

// With no checkpoint from outside at all (the thread that makes them starved of CPU time, say), the writers copy the
// log into the database themselves once it reaches its bound, so it starts over there while writes go on. (A read
// still under way when that happens holds on to the frames it may need, which a busy machine can make many; none here.)
TEST(ServerStoreWrites, WithoutCheckpointsTheLogStopsGrowingAtItsBound) {
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  ServerStore store(path);
  // Every record is at least one page of the log: twice the bound's worth of them.
  constexpr int records = 2 * ServerStore::logBoundPages;
  std::atomic<int> written = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; written < records; ++i) {
        if (!store.recordNonce("device", std::to_string(t) + "-" + std::to_string(i), 1000)) failed = true;
        ++written;
      }
    });
  for (auto& writer : writers) writer.join();
  EXPECT_FALSE(failed);
  // A page in the log is a frame: the page and a 24-byte header; the log has a 32-byte header of its own. The group
  // committed when the bound is reached is written past it.
  const std::uintmax_t frame = 4096 + 24;
  EXPECT_LE(std::filesystem::file_size(path + "-wal"), 32 + (ServerStore::logBoundPages + 1000) * frame);
}

namespace {

// SQLite's default file system with a gate on syncs of database files (which, in WAL mode, only checkpoints make,
// after copying the log and still holding SQLite's checkpoint lock): while the gate is closed, a checkpoint stops
// there as one whose thread is starved of CPU time would. In use for the object's life.
class CheckpointGate {
 public:
  CheckpointGate() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "vosperine-checkpoint-gate";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    methods_ = {};
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~CheckpointGate() {
    release();
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a sync is held at the gate.
  void awaitHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }

 private:
  struct File {
    sqlite3_file base;
    CheckpointGate* gate;
    bool database;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* gate = static_cast<CheckpointGate*>(vfs->pAppData);
    File* own = of(file);
    own->base.pMethods = nullptr;
    own->gate = gate;
    own->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = gate->real_->xOpen(gate->real_, name, own->real(), flags, outFlags);
    if (rc != SQLITE_OK || !own->real()->pMethods) return rc;
    gate->wrap(*own->real()->pMethods);
    own->base.pMethods = &gate->methods_;
    return SQLITE_OK;
  }

  // The real file's methods, syncs through the gate.
  void wrap(const sqlite3_io_methods& real) {
    std::lock_guard lock(mutex_);
    if (methods_.iVersion != 0) return;
    methods_ = real;
    methods_.xClose = [](sqlite3_file* f) {
      const int rc = of(f)->real()->pMethods->xClose(of(f)->real());
      f->pMethods = nullptr;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
      return of(f)->real()->pMethods->xRead(of(f)->real(), out, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
      return of(f)->real()->pMethods->xWrite(of(f)->real(), in, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (of(f)->database) of(f)->gate->pass();
      return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
    };
    methods_.xLock = [](sqlite3_file* f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); };
    methods_.xUnlock = [](sqlite3_file* f, int level) {
      return of(f)->real()->pMethods->xUnlock(of(f)->real(), level);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real());
    };
    methods_.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return of(f)->real()->pMethods->xShmMap(of(f)->real(), region, size, extend, out);
    };
    methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); };
    methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
      return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), remove);
    };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, out);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p);
    };
  }

  void pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !closed_; });
    --held_;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  int held_ = 0;
};

}  // namespace

// A checkpoint that stops in the middle of its copy (its thread starved of CPU time) holds SQLite's checkpoint lock,
// so no other checkpoint can copy anything meanwhile: the writer that brings the log to its bound waits for that
// checkpoint to end and then copies the rest, instead of letting the log grow for as long as the checkpoint takes.
TEST(ServerStoreWrites, AWriterAtTheLogsBoundWaitsForACheckpointUnderWay) {
  CheckpointGate gate;
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  ServerStore store(path);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(store.recordNonce("device", "before-" + std::to_string(i), 1000));
  gate.close();
  std::thread checkpointing([&] { store.checkpoint(); });
  gate.awaitHeld();
  // The gate opens when a writer waits for the checkpoint, or else once every write is done.
  store.setWhileWaitingForCheckpoint([&] { gate.release(); });
  // Every record is at least one page of the log: twice the bound's worth of them.
  constexpr int records = 2 * ServerStore::logBoundPages;
  bool failed = false;
  for (int i = 0; i < records; ++i)
    if (!store.recordNonce("device", std::to_string(i), 1000)) failed = true;
  gate.release();
  checkpointing.join();
  EXPECT_FALSE(failed);
  const std::uintmax_t frame = 4096 + 24;
  EXPECT_LE(std::filesystem::file_size(path + "-wal"), 32 + (ServerStore::logBoundPages + 1000) * frame);
}
