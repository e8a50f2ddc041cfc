#pragma once
// The fixed labels of the protocol: salts, derivation infos, keyed-hash prefixes and authenticated-data labels.
// Every device and the board server must use exactly these bytes; changing one makes old boards unreadable.
#include <array>
#include <string_view>

namespace vosperine::protocol {

// Signed requests: first line of the canonical string both signatures cover.
inline constexpr std::string_view requestSigningLabel = "vosperine-req/2";
static_assert(requestSigningLabel.size() == 15);

// Board keys.
inline constexpr std::string_view boardKeySalt = "tabrimoll/v2";
static_assert(boardKeySalt.size() == 12);
inline constexpr std::string_view messageInfoLabel = "mesg/v2";
static_assert(messageInfoLabel.size() == 7);
inline constexpr std::string_view slotInfoLabel = "slots/v2";
static_assert(slotInfoLabel.size() == 8);
inline constexpr std::string_view notePrefix = "note:";
static_assert(notePrefix.size() == 5);
inline constexpr std::string_view reactionPrefix = "react:";
static_assert(reactionPrefix.size() == 6);

// Sealed records.
inline constexpr std::string_view slotAADLabel = "vosperine/slot/v2";
static_assert(slotAADLabel.size() == 17);
inline constexpr std::string_view settingsAADLabel = "vosperine/settings/2";
static_assert(settingsAADLabel.size() == 20);

// Invites.
inline constexpr std::string_view inviteSalt = "tabrimoll/w5/summon";
static_assert(inviteSalt.size() == 19);
inline constexpr std::string_view redeemInfoLabel = "rdm/w5";
static_assert(redeemInfoLabel.size() == 6);
inline constexpr std::string_view phraseKeyInfoLabel = "phr/w5";
static_assert(phraseKeyInfoLabel.size() == 6);
inline constexpr std::string_view phraseMACLabel = "vosperine/phrase/5";
static_assert(phraseMACLabel.size() == 18);
inline constexpr std::string_view handOverInfoLabel = "vosperine/handover/key5";
static_assert(handOverInfoLabel.size() == 23);
inline constexpr std::string_view handOverAADLabel = "vosperine/handover5";
static_assert(handOverAADLabel.size() == 19);

// The four-word phrase: 64 distinct lowercase words of 3 to 7 letters, in alphabetical order.
inline constexpr std::array<std::string_view, 64> phraseWordList = {
    "acorn",  "amber",   "anchor", "apple",   "arrow",  "aspen",   "badger",  "basil",
    "beacon", "birch",   "bison",  "bramble", "breeze", "cactus",  "canyon",  "cedar",
    "cherry", "cinder",  "clover", "comet",   "coral",  "cotton",  "crane",   "dahlia",
    "delta",  "ember",   "falcon", "fern",    "fjord",  "garnet",  "glacier", "harbor",
    "hazel",  "heron",   "iris",   "island",  "jasper", "juniper", "kettle",  "lagoon",
    "lantern", "lemon",  "lily",   "lotus",   "mango",  "maple",   "meadow",  "nectar",
    "olive",  "orchid",  "otter",  "pebble",  "pepper", "quartz",  "raven",   "river",
    "saffron", "sparrow", "thistle", "tulip", "violet", "walnut",  "willow",  "zephyr",
};
inline constexpr std::array<int, 4> phraseShifts = {18, 12, 6, 0};

constexpr bool phraseWordListIsWellFormed() {
  for (std::size_t i = 0; i < phraseWordList.size(); ++i) {
    const auto word = phraseWordList[i];
    if (word.size() < 3 || word.size() > 7) return false;
    for (char c : word)
      if (c < 'a' || c > 'z') return false;
    if (i > 0 && !(phraseWordList[i - 1] < word)) return false;  // sorted, hence distinct
  }
  return true;
}
static_assert(phraseWordListIsWellFormed());

}  // namespace vosperine::protocol
