#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BoardContent.h"
#include "core/BoardKeys.h"
#include "core/BoardRecords.h"
#include "core/SealedRecords.h"
#include "sync/BoardAPI.h"

namespace vosperine {

class SharedStore;

// Reading and writing a board's sealed slots, and the board's cached content ("content.<board>") that follows them.
// Every function blocks for its server calls (never call one on the main thread) and throws instead of returning
// when it fails: BackendError, CryptoError, or the errors of the JSON encoder and the sealing, unchanged. Once its
// server calls are done, each function changes the cache as it stands then, under the cache's lock
// (SharedStore::updateContent): a fetch whose answer the server made before a post landed merges into the cache
// that holds the post, and a slot never goes back to an older record (a time stamp beyond the server's clock does not
// make a record newer: mergeFetchedRecords). Writes keep the entity tag they find, and a fetch stores its answer's
// tag, so the tag never stands for more than the content holds. A write stamps and seals its record for each send, so
// a record sent again after the server taught this device its clock carries the corrected time; and never with a time
// before the record it replaces, as the cache holds it.

// Opens a fetched board into the content by mergeFetchedRecords: the settings record replaces the cached one unless
// the cached one is newer; each slot's record goes under its slot key unless the record there is newer (equal times
// replace); a time stamp beyond the server's time of the answer counts as that time. A slot that does not open or
// decode, is of an unknown kind, or whose record names an author whose slot it is not, is skipped. Nothing is
// removed, and the entity tag is not touched.
void mergeSealedBoard(BoardContent& content, const BoardAPI::SealedBoard& sealed, const BoardKeys& keys,
                      std::string_view boardID);

// Fetches the board with the cached entity tag, merges what is new into the cached content and saves it. When the
// server answers that nothing changed, the cache is returned as it stands once the answer is in, and nothing is
// written. A failed fetch changes nothing. When `stillWanted` is given and answers false once the fetch is in, the merge is returned but not
// saved (the watcher passes whether its run is still current, so a board removed meanwhile gets no cache back).
BoardContent loadBoardContent(const SharedStore& store, const BoardConfig& config, double timeout,
                              const std::function<bool()>& stillWanted = {});
// The same fetch with the content shared and immutable: when the server answers that nothing changed, the cache's
// own copy is returned, so an unchanged poll copies no record.
std::shared_ptr<const BoardContent> loadSharedBoardContent(const SharedStore& store, const BoardConfig& config,
                                                           double timeout,
                                                           const std::function<bool()>& stillWanted = {});

// Seals the text as this device's note into its author's note slot; returns the record written.
NoteRecord postNote(const SharedStore& store, std::string_view text, const BoardConfig& config);

// Blanks the note slot of a name this device no longer signs with, and its reaction slot when the cache holds
// reactions there.
void clearAuthorSlots(const SharedStore& store, std::string_view name, const BoardConfig& config);

// Sets (or, with no emoji or an empty one, clears) this device's reaction to the note, and drops its reactions to
// notes that have been replaced since. Returns the updated content.
BoardContent setReaction(const SharedStore& store, const std::optional<std::string>& emoji, const BoardNote& note,
                         const BoardConfig& config);

// Seals and writes the board's name and reaction set; returns the record written.
SettingsRecord saveBoardSettings(const SharedStore& store, std::string_view name, const std::vector<std::string>& emoji,
                                 const BoardConfig& config);

// The settings window's test of a board's server: "<host>: <n> note(s) · signing as <author>".
std::string serverTestSummary(const SharedStore& store, const BoardConfig& config);

}  // namespace vosperine
