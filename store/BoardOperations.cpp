#include <algorithm>
#include <stdexcept>

#include "core/Base64Url.h"
#include "core/BoardKeys.h"
#include "core/RandomBytes.h"
#include "core/SealedRecords.h"
#include "core/SharedStore.h"
#include "core/Text.h"
#include "platform/MainQueue.h"
#include "store/BoardModel.h"
#include "sync/BoardAPI.h"
#include "sync/SlotSync.h"

namespace vosperine {
namespace {

// A successful write ends the watcher's failure back-off at once.
void reviveWatcher(const std::shared_ptr<BoardWatcher>& watcher) {
  if (watcher) watcher->revive(watcher->generation());
}

// Puts a note written to the server into the content, unless the content holds it or a newer one already: the
// cache it was read from may not have kept the write (a full disk), and the board shows what is on the server.
void keepWritten(BoardContent& content, const std::string& slot, const NoteRecord& written) {
  const auto cached = content.notes.find(slot);
  if (cached == content.notes.end() || (cached->second.a <= written.a && cached->second.id != written.id))
    content.notes[slot] = written;
}

// The content after a post: the posted note in its slot and, when the former name's note was blanked, that note
// blank, whether or not the cache kept them.
void showPost(BoardContent& content, const BoardConfig& config, const NoteRecord& posted, bool blanked) {
  // The usual case, the cache kept the post: no need to derive the board's keys again to find its slot.
  const bool kept = std::any_of(content.notes.begin(), content.notes.end(),
                                [&](const auto& entry) { return entry.second.id == posted.id; });
  if (kept && !blanked) return;
  const auto keys = config.boardKeys();
  if (!keys) return;
  keepWritten(content, base64urlEncode(keys->slotID(posted.name, BoardKeys::SlotKind::note)), posted);
  if (!blanked || !config.staleAuthor) return;
  const std::string slot = base64urlEncode(keys->slotID(checkedName(*config.staleAuthor), BoardKeys::SlotKind::note));
  const auto former = content.notes.find(slot);
  // The blank on the server is as new as the post or newer, so the next fetch replaces this one.
  if (former != content.notes.end() && !former->second.t.empty() && former->second.a <= posted.a) {
    former->second.t.clear();
    former->second.a = posted.a;
  }
}

// What a settings push that reached the server but could not be stored here says.
std::string settingsNotKeptText(const BoardConfig& before, const SettingsRecord& pushed) {
  const bool name = !textEquals(before.name, pushed.name);
  const std::vector<std::string>& emoji = before.emoji ? *before.emoji : defaultReactions();
  const bool reactions = !std::equal(emoji.begin(), emoji.end(), pushed.emoji.begin(), pushed.emoji.end(),
                                     [](const std::string& x, const std::string& y) { return textEquals(x, y); });
  if (name && !reactions) return "The new name is on the server, but this computer could not keep it.";
  if (reactions && !name) return "The new reactions are on the server, but this computer could not keep them.";
  return "The new name and reactions are on the server, but this computer could not keep them.";
}

}  // namespace

std::optional<std::string> BoardModel::myReaction(const BoardNote& note, const Uuid& id) const {
  const auto b = board(id);
  if (!b) return std::nullopt;
  const auto keys = b->boardKeys();
  if (!keys) return std::nullopt;
  return vosperine::myReaction(b->author, note, state(id).content, *keys);
}

void BoardModel::post(std::string text, const Uuid& id, TextCompletion completion) {
  const auto config = board(id);
  if (!config) {
    if (completion) completion(std::string(BackendError::notConfigured().what()));
    return;
  }
  markSaving(id);
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, text = std::move(text),
               config = *config, watcher = watcher(id), id, completion = std::move(completion)] {
    try {
      const NoteRecord record = postNote(*store, text, config);
      reviveWatcher(watcher);
      bool clear = false;
      bool blanked = false;
      if (config.staleAuthor) {
        if (textEquals(*config.staleAuthor, record.name)) {
          clear = true;
        } else {
          try {
            clearAuthorSlots(*store, *config.staleAuthor, config);
            clear = blanked = true;
          } catch (...) {
            // The post stands; the former name is blanked by a later post.
          }
        }
      }
      BoardContent content = store->loadContent(id);
      showPost(content, config, record, blanked);
      mainQueue->post([weak, clear, id, content = std::move(content), completion] {
        if (auto self = weak.lock()) self->finishPost(clear, id, content, completion);
        else if (completion) completion(std::nullopt);
      });
    } catch (...) {
      const std::string error = errorDescription(std::current_exception());
      mainQueue->post([weak, id, error, completion] {
        if (auto self = weak.lock()) self->failPost(id, error, completion);
        else if (completion) completion(error);
      });
    }
  });
}

void BoardModel::finishPost(bool clearStale, const Uuid& id, const BoardContent& content,
                            const TextCompletion& completion) {
  if (clearStale) clearStaleAuthor(id);
  postSucceeded(id, content);
  publishSnapshot(id);
  if (completion) completion(std::nullopt);
}

void BoardModel::clearStaleAuthor(const Uuid& id) {
  if (changeBoard(id, [](BoardConfig& b) { b.staleAuthor.reset(); })) storeBoards();
}

void BoardModel::failPost(const Uuid& id, const std::string& errorText, const TextCompletion& completion) {
  postFailed(id, errorText);
  if (completion) completion(errorText);
}

void BoardModel::react(std::optional<std::string> emoji, const BoardNote& note, const Uuid& id,
                       TextCompletion completion) {
  const auto config = board(id);
  if (!config) {
    // Every completion is answered once, also for a board that is gone.
    if (completion) completion(std::string(BackendError::notConfigured().what()));
    return;
  }
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, emoji = std::move(emoji), note,
               config = *config, watcher = watcher(id), id, completion = std::move(completion)] {
    try {
      BoardContent content = setReaction(*store, emoji, note, config);
      reviveWatcher(watcher);
      mainQueue->post([weak, id, content = std::move(content), completion] {
        if (auto self = weak.lock()) {
          self->setContent(id, content);
          self->publishSnapshot(id);
        }
        if (completion) completion(std::nullopt);
      });
    } catch (...) {
      const std::string error = errorDescription(std::current_exception());
      mainQueue->post([error, completion] {
        if (completion) completion(error);
      });
    }
  });
}

void BoardModel::saveSettingsJob(std::string name, std::vector<std::string> emoji, BoardConfig config, Uuid id,
                                 TextCompletion completion) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, name = std::move(name),
               emoji = std::move(emoji), config = std::move(config), id, completion = std::move(completion)] {
    try {
      SettingsRecord record = saveBoardSettings(*store, name, emoji, config);
      std::string notKept = settingsNotKeptText(config, record);
      // The board's content as the cache holds it after the write, so that a fetch answered before the settings were
      // written does not bring the old ones back; with them, also when the cache could not keep them.
      BoardContent content = store->loadContent(id);
      if (!content.settings || content.settings->a <= record.a) content.settings = record;
      mainQueue->post([weak, id, record = std::move(record), content = std::move(content),
                       notKept = std::move(notKept), completion] {
        // Reported once the board list holds the new settings. When it cannot, they are on the server all the same.
        const TextCompletion kept = [notKept, completion](std::optional<std::string> error) {
          if (completion) completion(error ? std::optional<std::string>(notKept) : std::nullopt);
        };
        if (auto self = weak.lock()) {
          self->setContent(id, content);
          self->applySettings(id, record, completion ? kept : TextCompletion());
        } else if (completion) {
          completion(std::nullopt);
        }
      });
    } catch (...) {
      const std::string error = errorDescription(std::current_exception());
      mainQueue->post([error, completion] {
        if (completion) completion(error);
      });
    }
  });
}

std::optional<SavedBoardSettings> BoardModel::saveSettingsDraft(const Uuid& id, const BoardSettingsChange& change,
                                                               TextCompletion pushed, TextCompletion authorSaved) {
  const std::optional<BoardConfig> stored = board(id);
  if (!stored) return std::nullopt;
  // Only a ready board has settings on its server; the author name is this device's own.
  const bool pushName = stored->isReady() && change.name;
  const bool pushReactions = stored->isReady() && change.emoji;
  if (change.author) {
    BoardConfig changed = *stored;
    changed.author = *change.author;
    upsertBoard(changed, std::move(authorSaved));
  }
  SavedBoardSettings saved{board(id).value_or(*stored), pushName || pushReactions};
  if (pushName) saved.board.name = trimmedSpacesAndTabs(*change.name);
  if (pushReactions) saved.board.emoji = *change.emoji;
  if (saved.pushing) {
    const std::vector<std::string> list = saved.board.emoji ? *saved.board.emoji : defaultReactions();
    saveSettingsJob(saved.board.name, list, board(id).value_or(saved.board), id, std::move(pushed));
  }
  return saved;
}

void BoardModel::muteAuthor(const std::string& author, bool mute, const Uuid& id) {
  if (!changeBoard(id, [&](BoardConfig& b) { b.setMuted(author, mute); })) return;
  storeBoards();
  publishSnapshot(id);
}

void BoardModel::createBoard(std::string name, std::vector<std::string> emoji, ServerConfig server, std::string author,
                             ResultCompletion<BoardConfig> completion) {
  const std::weak_ptr<BoardModel> weak = weak_from_this();
  work_.async([weak, store = environment_.store, mainQueue = environment_.mainQueue, name = std::move(name),
               emoji = std::move(emoji), server = std::move(server), author = std::move(author),
               completion = std::move(completion)] {
    std::exception_ptr failure;
    try {
      Bytes symk = randomBytes(64);
      const EcPrivateKey signing = EcPrivateKey::generateCompactRepresentable(Curve::p521);
      Bytes scalar = signing.rawScalar();
      const BoardKeys keys = BoardKeys::derive(symk, scalar);
      wipe(symk);
      wipe(scalar);
      SettingsRecord settings{"s", name, emoji, 0};
      const std::string boardID = BoardAPI::createBoard(*store, server, keys, [&] {
        settings.a = correctedMillis(*store, server);
        return settings;
      });

      BoardConfig config;
      config.name = name;
      config.author = author;
      config.setKeys(keys);
      config.boardID = boardID;
      config.server = server.id;
      config.approved = false;
      config.emoji = emoji;
      config.added = Date::now();
      BoardContent content;
      content.settings = settings;
      store->saveContent(content, config.id);
      mainQueue->post([weak, config, completion] {
        if (auto self = weak.lock()) self->finishCreate(config, completion);
        else failResult(completion, std::make_exception_ptr(std::runtime_error(boardsNotSavedText)));
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted once this thread has let go of the exception, so the main queue, which reads it, frees it last.
    if (failure)
      mainQueue->post([error = std::move(failure), completion] {
        if (completion) completion(Result<BoardConfig>::failure(error));
      });
  });
}

void BoardModel::finishCreate(const BoardConfig& config, const ResultCompletion<BoardConfig>& completion) {
  upsertBoard(config, [weak = weak_from_this(), config, completion](std::optional<std::string> error) {
    if (!error) {
      if (auto self = weak.lock()) self->askForApproval(config.id, 0);
      if (completion) completion(Result<BoardConfig>::success(config));
      return;
    }
    // Without its keys stored here nobody can ever use the board: it is left on the server at once.
    if (auto self = weak.lock()) {
      self->work_.async([store = self->environment_.store, config] {
        try {
          BoardAPI::leaveBoard(*store, config);
        } catch (...) {
          // A board nobody posts to lapses on the server.
        }
      });
    }
    failResult(completion, std::make_exception_ptr(std::runtime_error("The new board could not be kept: " + *error)));
  });
}

}  // namespace vosperine
