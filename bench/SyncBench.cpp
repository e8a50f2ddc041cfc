// Fetching and opening a board of 50 authors from the real server on loopback, and the poll that finds it unchanged,
// each beside the two signatures that every board request carries.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/Base64Url.h"
#include "core/BoardUUID.h"
#include "core/SharedStore.h"
#include "sync/BoardAPI.h"
#include "sync/SlotSync.h"
#include "support/ServerProcess.h"
#include "support/TemporaryFolder.h"
#include "support/TestBoards.h"

using namespace vosperine;

namespace {

constexpr int authors = 50;

// One server, one device and one board of 50 authors, each with a note and a reaction (100 slots).
struct Fixture {
  test::ServerProcess server{{"--auto-approve", "--address-rate", "0", "--device-rate", "0"}};
  test::TemporaryFolder folder;
  SharedStore store{folder.path(), "bench.group"};
  BoardConfig board;
  DeviceCredentials device;

  Fixture() {
    board = test::createTestBoard(store, server.baseURL(), "Author 0");
    for (int i = 0; i < authors; ++i) {
      const BoardConfig writer = test::sameBoardAs(board, "Author " + std::to_string(i));
      postNote(store, "Note of author " + std::to_string(i) + ": out until Thursday, back on Friday morning.", writer);
    }
    const std::vector<BoardNote> notes = boardNotes(loadBoardContent(store, board, 8));
    for (int i = 0; i < authors; ++i) {
      BoardConfig reader = board;
      reader.author = "Author " + std::to_string(i);
      setReaction(store, defaultReactions()[static_cast<std::size_t>(i) % 6], notes[static_cast<std::size_t>(i) % notes.size()],
                  reader);
    }
    store.removeShared("content." + board.id.text());
    device = BoardAPI::deviceCredentials(store, ServerConfig::resolveServer(board.server, store), 8);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void FetchAndOpenBoard50(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t slots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.store.removeShared("content." + f.board.id.text());  // no cache, no entity tag: the whole board comes
    state.ResumeTiming();
    const BoardContent content = loadBoardContent(f.store, f.board, 8);
    slots = content.notes.size() + content.reactions.size();
  }
  state.counters["slots"] = static_cast<double>(slots);
}
BENCHMARK(FetchAndOpenBoard50)->Unit(benchmark::kMillisecond);

void NotModifiedPoll(benchmark::State& state) {
  Fixture& f = fixture();
  loadBoardContent(f.store, f.board, 8);
  for (auto _ : state) benchmark::DoNotOptimize(loadBoardContent(f.store, f.board, 8));
}
BENCHMARK(NotModifiedPoll)->Unit(benchmark::kMillisecond);

// The opening alone: the fetched board merged into empty content.
void OpenBoard50(benchmark::State& state) {
  Fixture& f = fixture();
  const auto sealed = BoardAPI::fetchBoard(f.store, f.board, std::nullopt, 8);
  const BoardKeys keys = *f.board.boardKeys();
  const std::string boardID = *boardUUID(*f.board.boardID);
  for (auto _ : state) {
    BoardContent content;
    mergeSealedBoard(content, *sealed, keys, boardID);
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(OpenBoard50)->Unit(benchmark::kMillisecond);

// What every board request signs: the device's P-256 signature and the board's P-521 signature of one canonical
// string.
void TwoRequestSignatures(benchmark::State& state) {
  Fixture& f = fixture();
  const BoardKeys keys = *f.board.boardKeys();
  const Bytes canonical = bytesOf("vosperine-req-1\nGET\n/v2/boards/" + *boardUUID(*f.board.boardID) + "\n" +
                                  *f.device.identity.uuid + "\n1700000000123.AAAAAAAAAAAAAAAAAAAAAA\n" +
                                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.device.sign(canonical));
    benchmark::DoNotOptimize(keys.signing.sign(canonical));
  }
}
BENCHMARK(TwoRequestSignatures)->Unit(benchmark::kMillisecond);

// Keys derived from a board's stored record, which the fetch does for itself and for the request.
void BoardKeysFromConfig(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.board.boardKeys());
}
BENCHMARK(BoardKeysFromConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
