// The server's store on its own: what the nonce record remembers and what the purge forgets, and writers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <sqlite3.h>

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
  std::atomic<int> written = 0;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      if (!store.recordNonce("device", "n-" + std::to_string(i), 1000)) return;
      ++written;
    }
  });
  constexpr int rounds = 30, writesPerRound = 200;
  for (int round = 1; round <= rounds; ++round) {
    while (written < round * writesPerRound) std::this_thread::yield();
    store.checkpoint();
  }
  done = true;
  writer.join();
  ASSERT_GE(written, rounds * writesPerRound);
  // Every record is at least one page of the log: never started over, it would hold them all. A checkpoint can fall
  // short while a reading connection holds an older view (more often on a busy machine), so the log may grow across
  // a few rounds before it starts over; it must still stay well under all of them.
  const auto logSize = std::filesystem::file_size(path + "-wal");
  EXPECT_LT(logSize, static_cast<std::uintmax_t>(written) * 4096 / 2);
  EXPECT_FALSE(store.recordNonce("device", "n-0", 2000));
  EXPECT_FALSE(store.recordNonce("device", "n-" + std::to_string(written - 1), 2000));
}

namespace {

std::int64_t pageSizeOf(const std::string& path) {
  Database db(path);
  auto read = db.prepare("PRAGMA page_size");
  return read.step() ? read.integer(0) : 0;
}

// A board with one member and a slot of each size a sealed record comes in (a multiple of 256, plus 28), the largest
// spilling over a page; each reads back as written, also after reopening.
void writeAndReadSlots(const std::string& path) {
  std::string board, device;
  std::vector<Bytes> written;
  {
    ServerStore store(path);
    device = store.registerDevice(Bytes(91, 7), 1000).device;
    board = *store.createBoard(Bytes(158, 9), Bytes(284, 1), device, true, 1000);
    for (std::size_t size : {284u, 540u, 4124u}) {
      Bytes slot(32, static_cast<std::uint8_t>(size % 251));
      Bytes ciphertext(size);
      for (std::size_t i = 0; i < size; ++i) ciphertext[i] = static_cast<std::uint8_t>(i * 31 + size);
      ASSERT_EQ(store.putSlot(board, device, slot, ciphertext, 100, 1001, "n-" + std::to_string(size)),
                ServerStore::WriteResult::written);
      written.push_back(std::move(ciphertext));
    }
  }
  ServerStore store(path);
  const auto content = store.boardContent(board, device);
  ASSERT_TRUE(content);
  ASSERT_EQ(content->slots.size(), written.size());
  std::vector<Bytes> read;
  for (const auto& slot : content->slots) read.push_back(slot.ciphertext);
  std::sort(read.begin(), read.end(), [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
  EXPECT_EQ(read, written);
}

}  // namespace

// A new database gets pages of 2048 bytes, so a commit writes less to the log; a file made with another page size
// keeps it and works as before.
TEST(ServerStoreFile, ANewDatabaseUsesSmallPagesAndAnOlderFileKeepsItsOwn) {
  const test::TemporaryFolder folder;
  const std::string fresh = (folder.path() / "fresh.db").string();
  writeAndReadSlots(fresh);
  EXPECT_EQ(pageSizeOf(fresh), 2048);

  // As earlier servers made their files: SQLite's default page size, in WAL mode.
  const std::string older = (folder.path() / "older.db").string();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(older.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; CREATE TABLE made_before (x);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  writeAndReadSlots(older);
  EXPECT_EQ(pageSizeOf(older), 4096);
}
