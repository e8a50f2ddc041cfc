#include "sync/SlotSync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/Base64Url.h"
#include "core/RandomBytes.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "platform/ConcurrentQueue.h"

namespace vosperine {
namespace {

// The server takes a request whose time is this close to its own clock.
constexpr std::int64_t serverClockWindow = 5 * 60 * 1000;

// Every slot operation takes the board's server, keys and board id once (notConfigured when it has none) and hands
// them to the server calls, so the keys are derived once per operation.
//
// A record's time: the corrected clock, but never before the record it replaces as the cache holds it. A clock
// corrected from a refusal's Date header (whole seconds) runs up to a second behind the server's, and one set back
// within the server's window is not corrected at all: the record would count as older than the one it replaces, and
// every member would keep that one. A cached time further ahead of the clock than the server's window is no clock's
// (a forgery, or a clock far off) and is not followed.
std::int64_t recordTime(const SharedStore& store, const BoardAPI::BoardContext& target,
                        std::optional<std::int64_t> replaced) {
  const std::int64_t now = correctedMillis(store, target.server);
  if (replaced && *replaced >= now && *replaced - now <= serverClockWindow) return *replaced + 1;
  return now;
}

template <class Record>
std::optional<std::int64_t> cachedTime(const std::map<std::string, Record>& records, const std::string& key) {
  const auto it = records.find(key);
  if (it == records.end()) return std::nullopt;
  return it->second.a;
}
std::optional<std::int64_t> cachedTime(const BoardContent& content, const std::string& key, const NoteRecord&) {
  return cachedTime(content.notes, key);
}
std::optional<std::int64_t> cachedTime(const BoardContent& content, const std::string& key, const ReactionRecord&) {
  return cachedTime(content.reactions, key);
}

std::string newNoteID() { return base64urlEncode(randomBytes(16)); }

// Stamps and seals the record for each send, so that it leaves with the time of the send that the server took; the
// record ends up as it was last sent.
template <class Record>
void writeSlot(const SharedStore& store, const BoardAPI::BoardContext& target, const Uuid& board, const Bytes& slotID,
               Record& record) {
  const std::string key = base64urlEncode(slotID);
  BoardAPI::putSlot(store, target, slotID, [&] {
    record.a = recordTime(store, target, cachedTime(*store.sharedContent(board), key, record));
    return sealBox(padRecord(bytesOf(json::dump(record.toJson()))), target.keys.message,
                   slotAAD(target.boardID, slotID));
  });
}

// One slot as a merge takes it in: its key and its record, opened and checked, or no record for a slot to skip.
struct OpenedSlot {
  std::string key;
  std::optional<SlotRecord> record;
};

// Opens one slot. The opener holds the board's message key, the namer its slot key.
OpenedSlot openSlot(const BoardAPI::SealedBoard::Slot& slot, BoxOpener& opener, SlotNamer& namer,
                    std::string_view boardID) {
  OpenedSlot opened;
  try {
    const Bytes plaintext = opener.open(slot.ciphertext, slotAAD(boardID, slot.slot));
    std::optional<SlotRecord> record = readSlotRecord(textView(unpaddedRecord(plaintext)));
    if (!record) return opened;  // a record of another kind is skipped
    const auto* note = std::get_if<NoteRecord>(&*record);
    const std::string& name = note ? note->name : std::get<ReactionRecord>(*record).name;
    // A record counts only in the slot its own author name leads to, so a member cannot put words in another's
    // slot by copying a sealed record there.
    if (namer.slotID(name, note ? BoardKeys::SlotKind::note : BoardKeys::SlotKind::reaction) != slot.slot) return opened;
    opened.key = base64urlEncode(slot.slot);
    opened.record = std::move(record);
  } catch (const std::exception&) {
    // Not openable or not decodable: this slot is left out of the merge.
  }
  return opened;
}

// Below this many slots the helpers' wake-up costs more than it saves.
constexpr std::size_t sharedOpeningSlots = 16;
constexpr unsigned maximumOpeningHelpers = 3;

unsigned openingHelpers() {
  static const unsigned helpers = std::min(maximumOpeningHelpers, std::max(std::thread::hardware_concurrency(), 1u) - 1);
  return helpers;
}

// A few long-lived threads that help open the slots of a whole fetched board (threads made for each fetch cost more
// than they save). Joined at exit.
platform::ConcurrentQueue& openingQueue() {
  static platform::ConcurrentQueue queue("slot-opening", openingHelpers());
  return queue;
}

// The slots of one board, opened by the caller and its helpers together: each takes the next slot nobody has taken,
// so a helper that starts late (on a busy machine) finds nothing left and the caller has done the work alone. The
// helpers' jobs share this state and may start after the caller has returned: they then touch only the counter.
class SlotOpening {
 public:
  SlotOpening(const std::vector<BoardAPI::SealedBoard::Slot>& slots, const BoardKeys& keys, std::string_view boardID)
      : slots_(slots), keys_(keys), boardID_(boardID), count_(slots.size()), opened_(slots.size()) {}

  // Opens slots until none is left to take. A slot taken always counts as done, so the caller never waits forever;
  // what fails beyond the slot itself (the cipher cannot be set up) is kept for the caller to throw.
  void work() {
    std::optional<BoxOpener> opener;
    std::optional<SlotNamer> namer;
    std::size_t finished = 0;
    for (std::size_t i = next_++; i < count_; i = next_++) {
      try {
        if (!opener) opener.emplace(keys_.message);
        if (!namer) namer.emplace(keys_);
        opened_[i] = openSlot(slots_[i], *opener, *namer, boardID_);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      ++finished;
    }
    if (finished == 0) return;
    std::lock_guard lock(mutex_);
    done_ += finished;
    if (done_ == count_) allDone_.notify_all();
  }

  // Every slot opened, in the slots' order; the caller's part is done first. Throws what a part could not do.
  std::vector<OpenedSlot>& opened() {
    work();
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [&] { return done_ == count_; });
    if (failure_) std::rethrow_exception(failure_);
    return opened_;
  }

 private:
  const std::vector<BoardAPI::SealedBoard::Slot>& slots_;
  const BoardKeys& keys_;
  const std::string_view boardID_;
  const std::size_t count_;
  std::vector<OpenedSlot> opened_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable allDone_;
  std::size_t done_ = 0;
  std::exception_ptr failure_;
};

std::vector<OpenedSlot> openSlots(const std::vector<BoardAPI::SealedBoard::Slot>& slots, const BoardKeys& keys,
                                  std::string_view boardID) {
  const auto opening = std::make_shared<SlotOpening>(slots, keys, boardID);
  if (slots.size() >= sharedOpeningSlots) {
    const std::size_t helpers = std::min<std::size_t>(openingHelpers(), slots.size() / (sharedOpeningSlots / 2));
    try {
      for (std::size_t i = 0; i < helpers; ++i) openingQueue().async([opening] { opening->work(); });
    } catch (const std::exception&) {
      // No helper could be had (no thread, no memory): the caller opens what is left on its own.
    }
  }
  return std::move(opening->opened());
}

// What the answer holds: its settings and each slot's record, as they were stamped.
BoardContent openSealedBoard(const BoardAPI::SealedBoard& sealed, const BoardKeys& keys, std::string_view boardID) {
  BoardContent opened;
  if (sealed.settings) opened.settings = openSettingsRecord(*sealed.settings, keys);
  // Taken in the slots' order, as if one after the other.
  for (OpenedSlot& slot : openSlots(sealed.slots, keys, boardID)) {
    if (!slot.record) continue;
    if (auto* note = std::get_if<NoteRecord>(&*slot.record)) keepNewer(opened.notes, slot.key, std::move(*note));
    else keepNewer(opened.reactions, slot.key, std::move(std::get<ReactionRecord>(*slot.record)));
  }
  return opened;
}

std::optional<std::int64_t> answeredAt(const BoardAPI::SealedBoard& sealed) {
  if (!sealed.date) return std::nullopt;
  return std::llround(sealed.date->unixSeconds() * 1000);
}

}  // namespace

void mergeSealedBoard(BoardContent& content, const BoardAPI::SealedBoard& sealed, const BoardKeys& keys,
                      std::string_view boardID) {
  mergeFetchedRecords(content, openSealedBoard(sealed, keys, boardID), answeredAt(sealed));
}

namespace {

// What a fetch leaves: the cached content itself when the board is unchanged, else the content merged from it.
struct LoadedContent {
  std::shared_ptr<const BoardContent> unchanged;
  BoardContent merged;
};

// The cache may change while the fetch is under way (a post of this device, the widget's own fetch), and the
// server's answer may predate that change. So the answer is opened on its own and merged into the cache as it stands
// once the answer is in, under the cache's lock: each slot keeps its newest record, and the answer's entity tag goes
// with content that holds at least what the answer held.
LoadedContent fetchAndMerge(const SharedStore& store, const BoardConfig& config, double timeout,
                            const std::function<bool()>& stillWanted) {
  const BoardAPI::BoardContext target = BoardAPI::boardContext(store, config);
  const std::optional<std::string> etag = store.sharedContent(config.id)->etag;
  const auto sealed = BoardAPI::fetchBoard(store, target, etag, timeout);
  // Not modified: the cache as it stands now, with whatever was written into it during the fetch.
  if (!sealed) return {store.sharedContent(config.id), {}};
  BoardContent fetched = openSealedBoard(*sealed, target.keys, target.boardID);
  // A fetch that outlived its purpose (its board was removed meanwhile) must not write the board's cache again.
  const bool wanted = !stillWanted || stillWanted();
  LoadedContent loaded;
  loaded.merged = store.updateContent(config.id, [&](BoardContent& content) {
    mergeFetchedRecords(content, std::move(fetched), answeredAt(*sealed));
    content.etag = sealed->etag;
    return wanted;
  });
  return loaded;
}

}  // namespace

BoardContent loadBoardContent(const SharedStore& store, const BoardConfig& config, double timeout,
                              const std::function<bool()>& stillWanted) {
  LoadedContent loaded = fetchAndMerge(store, config, timeout, stillWanted);
  if (loaded.unchanged) return *loaded.unchanged;
  return std::move(loaded.merged);
}

std::shared_ptr<const BoardContent> loadSharedBoardContent(const SharedStore& store, const BoardConfig& config,
                                                           double timeout, const std::function<bool()>& stillWanted) {
  LoadedContent loaded = fetchAndMerge(store, config, timeout, stillWanted);
  if (loaded.unchanged) return std::move(loaded.unchanged);
  return std::make_shared<const BoardContent>(std::move(loaded.merged));
}

NoteRecord postNote(const SharedStore& store, std::string_view text, const BoardConfig& config) {
  const BoardAPI::BoardContext target = BoardAPI::boardContext(store, config);
  const std::string name = checkedName(config.author);
  const Bytes slotID = target.keys.slotID(name, BoardKeys::SlotKind::note);
  NoteRecord record;
  record.id = newNoteID();
  record.name = name;
  record.t = std::string(text);
  writeSlot(store, target, config.id, slotID, record);

  store.updateContent(config.id, [&](BoardContent& content) {
    content.notes[base64urlEncode(slotID)] = record;
    return true;
  });
  return record;
}

void clearAuthorSlots(const SharedStore& store, std::string_view name, const BoardConfig& config) {
  const BoardAPI::BoardContext target = BoardAPI::boardContext(store, config);
  const std::string checked = checkedName(name);
  const Bytes noteSlot = target.keys.slotID(checked, BoardKeys::SlotKind::note);
  NoteRecord blank;
  blank.id = newNoteID();
  blank.name = checked;
  writeSlot(store, target, config.id, noteSlot, blank);

  const Bytes reactionSlot = target.keys.slotID(checked, BoardKeys::SlotKind::reaction);
  const std::string reactionKey = base64urlEncode(reactionSlot);
  std::optional<ReactionRecord> cleared;
  const std::shared_ptr<const BoardContent> cachedContent = store.sharedContent(config.id);
  if (const auto cached = cachedContent->reactions.find(reactionKey);
      cached != cachedContent->reactions.end() && !cached->second.r.empty()) {
    cleared.emplace();
    cleared->name = checked;
    writeSlot(store, target, config.id, reactionSlot, *cleared);
  }
  store.updateContent(config.id, [&](BoardContent& content) {
    content.notes[base64urlEncode(noteSlot)] = blank;
    if (cleared) content.reactions[reactionKey] = *cleared;
    return true;
  });
}

BoardContent setReaction(const SharedStore& store, const std::optional<std::string>& emoji, const BoardNote& note,
                         const BoardConfig& config) {
  const BoardAPI::BoardContext target = BoardAPI::boardContext(store, config);
  if (!note.slot || !note.noteID) throw BackendError::notConfigured();
  if (emoji) {
    const std::vector<std::string>& allowed = config.emoji ? *config.emoji : defaultReactions();
    const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& e) { return textEquals(e, *emoji); });
    if (!known) throw BackendError::refused(*emoji + " is not one of this board's reactions.");
  }
  const std::string name = checkedName(config.author);
  const Bytes slotID = target.keys.slotID(name, BoardKeys::SlotKind::reaction);
  const std::string slotKey = base64urlEncode(slotID);

  BoardContent content = store.loadContent(config.id);
  std::vector<ReactionEntry> entries;
  if (const auto cached = content.reactions.find(slotKey); cached != content.reactions.end()) {
    for (const auto& entry : cached->second.r) {
      const auto current = content.notes.find(entry.s);
      if (current == content.notes.end() || current->second.id != entry.id) continue;  // that note was replaced
      if (entry.s == *note.slot && entry.id == *note.noteID) continue;
      entries.push_back(entry);
    }
  }
  if (emoji && !emoji->empty()) entries.push_back(ReactionEntry{*note.slot, *note.noteID, *emoji});

  ReactionRecord record;
  record.name = name;
  record.r = std::move(entries);
  writeSlot(store, target, config.id, slotID, record);

  return store.updateContent(config.id, [&](BoardContent& latest) {
    latest.reactions[slotKey] = std::move(record);
    return true;
  });
}

SettingsRecord saveBoardSettings(const SharedStore& store, std::string_view name, const std::vector<std::string>& emoji,
                                 const BoardConfig& config) {
  const BoardAPI::BoardContext target = BoardAPI::boardContext(store, config);
  SettingsRecord record;
  record.name = std::string(name);
  record.emoji = emoji;
  BoardAPI::putSettings(store, target, [&] {
    const auto cached = store.sharedContent(config.id)->settings;
    record.a = recordTime(store, target, cached ? std::optional(cached->a) : std::nullopt);
    return record;
  });

  store.updateContent(config.id, [&](BoardContent& content) {
    content.settings = record;
    return true;
  });
  return record;
}

std::string serverTestSummary(const SharedStore& store, const BoardConfig& config) {
  const BoardContent content = loadBoardContent(store, config, BoardAPI::defaultTimeout);
  const std::size_t count = boardNotes(content).size();
  std::string summary = ServerConfig::resolveServer(config.server, store).displayHost() + ": " + std::to_string(count) +
                        " note" + (count == 1 ? "" : "s") + " \u00B7 ";
  summary += config.author.empty() ? "no name set" : "signing as " + config.author;
  return summary;
}

}  // namespace vosperine
