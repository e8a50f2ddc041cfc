// The server's store on its own: what the nonce record remembers and what the purge forgets, and writers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "server/ServerStore.h"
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
// log into the database themselves once it reaches its bound, so it starts over there while writes and reads go on.
TEST(ServerStoreWrites, WithoutCheckpointsTheLogStopsGrowingAtItsBound) {
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  ServerStore store(path);
  const auto creator = store.registerDevice(Bytes(91, 1), 1000).device;
  const auto board = store.createBoard(Bytes(158, 2), Bytes(40, 3), creator, true, 1000);
  ASSERT_TRUE(board);
  // Every record is at least one page of the log: twice the bound's worth of them.
  constexpr int records = 2 * ServerStore::logBoundPages;
  std::atomic<int> written = 0;
  std::atomic<bool> failed = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; written < records; ++i) {
        if (!store.recordNonce("device", std::to_string(t) + "-" + std::to_string(i), 1000)) failed = true;
        ++written;
      }
    });
  // Readers hold views of the log now and then, as requests do.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (written < records)
        if (!store.boardContent(*board, creator)) failed = true;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // A page in the log is a frame: the page and a 24-byte header; the log has a 32-byte header of its own. The group
  // committed when the bound is reached is written past it.
  const std::uintmax_t frame = 4096 + 24;
  EXPECT_LE(std::filesystem::file_size(path + "-wal"), 32 + (ServerStore::logBoundPages + 1000) * frame);
}
