#include <stdexcept>

#include "core/Base64Url.h"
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
      if (config.staleAuthor) {
        if (textEquals(*config.staleAuthor, record.name)) {
          clear = true;
        } else {
          try {
            clearAuthorSlots(*store, *config.staleAuthor, config);
            clear = true;
          } catch (...) {
            // The post stands; the former name is blanked by a later post.
          }
        }
      }
      BoardContent content = store->loadContent(id);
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
      mainQueue->post([weak, id, record = std::move(record), completion] {
        // Reported once the board list holds the new settings.
        if (auto self = weak.lock()) self->applySettings(id, record, completion);
        else if (completion) completion(std::nullopt);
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
    try {
      Bytes symk = randomBytes(64);
      const EcPrivateKey signing = EcPrivateKey::generateCompactRepresentable(Curve::p521);
      Bytes scalar = signing.rawScalar();
      const BoardKeys keys = BoardKeys::derive(symk, scalar);
      wipe(symk);
      wipe(scalar);
      const SettingsRecord settings{"s", name, emoji, correctedMillis(*store, server)};
      const std::string boardID = BoardAPI::createBoard(*store, server, keys, settings);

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
      mainQueue->post([error = std::current_exception(), completion] {
        if (completion) completion(Result<BoardConfig>::failure(error));
      });
    }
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
