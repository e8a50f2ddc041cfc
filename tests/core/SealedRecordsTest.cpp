#include <gtest/gtest.h>

#include "support/TestBoards.h"

#include "core/CryptoError.h"
#include "core/RandomBytes.h"
#include "core/SealedRecords.h"

using namespace vosperine;

namespace {

BoardKeys freshKeys() { return test::freshBoardKeys(); }

Bytes sealJson(const Json& record, const BoardKeys& keys, ByteView aad) {
  return sealBox(padRecord(bytesOf(json::dump(record))), keys.message, aad);
}

}  // namespace

TEST(Padding, Lengths) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 256}, {10, 256}, {255, 256}, {256, 512},
                                                       {300, 512}, {512, 768}};
  for (auto [in, out] : cases) {
    const Bytes padded = padRecord(Bytes(in, 'x'));
    EXPECT_EQ(padded.size(), out) << in;
    EXPECT_EQ(unpadRecord(padded), Bytes(in, 'x'));
  }
  EXPECT_TRUE(unpadRecord(padRecord({})).empty());
  EXPECT_TRUE(unpadRecord({}).empty());
  const Bytes padded = padRecord(bytesOf("{}"));
  EXPECT_EQ(textView(unpaddedRecord(padded)), "{}");
  EXPECT_EQ(unpaddedRecord(padded).data(), padded.data());  // in place
}

TEST(SealedBox, SizesAndRefusals) {
  const BoardKeys keys = freshKeys();
  EXPECT_EQ(sealBox(padRecord(Bytes(256, 'x')), keys.message, settingsAAD()).size(), 540u);
  EXPECT_EQ(sealBox(padRecord(Bytes(10, 'x')), keys.message, settingsAAD()).size(), 284u);

  try {
    openBox(Bytes(28, 0), keys.message, settingsAAD());
    ADD_FAILURE();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.code(), CryptoError::Code::badCiphertext);
  }
  EXPECT_THROW(openBox(Bytes(29, 0), keys.message, settingsAAD()), PlatformCryptoError);

  const Bytes box = sealBox(bytesOf("hello"), keys.message, settingsAAD());
  EXPECT_EQ(openBox(box, keys.message, settingsAAD()), bytesOf("hello"));
  EXPECT_NE(sealBox(bytesOf("hello"), keys.message, settingsAAD()), box);  // fresh nonce
}

TEST(SealedBox, SlotRecordsAreBoundToTheirSlotAndBoard) {
  const BoardKeys keys = freshKeys();
  const std::string board = "4f2a9c01-0000-4000-8000-00000000000a";
  const Bytes annSlot = keys.slotID("Ann", BoardKeys::SlotKind::note);
  const Bytes aad = slotAAD(board, annSlot);
  EXPECT_EQ(aad.size(), 97u);
  const Bytes box = sealJson(NoteRecord{"n", "Ann", "hi", 1, "id"}.toJson(), keys, aad);

  EXPECT_NO_THROW(openBox(box, keys.message, aad));
  EXPECT_THROW(openBox(box, keys.message, slotAAD(board, keys.slotID("Bo", BoardKeys::SlotKind::note))),
               PlatformCryptoError);
  EXPECT_THROW(openBox(box, keys.message, slotAAD("4f2a9c01-0000-4000-8000-00000000000b", annSlot)),
               PlatformCryptoError);
  EXPECT_THROW(openBox(box, freshKeys().message, aad), PlatformCryptoError);

  // An opener kept for many boxes refuses exactly what openBox refuses.
  BoxOpener opener(keys.message);
  EXPECT_THROW(opener.open(box, slotAAD(board, keys.slotID("Bo", BoardKeys::SlotKind::note))), PlatformCryptoError);
  EXPECT_THROW(opener.open(Bytes(28, 0), aad), CryptoError);
  EXPECT_EQ(opener.open(box, aad), openBox(box, keys.message, aad));
}

TEST(OpenSettingsRecord, OnlyASettingsRecordUnderTheSettingsLabel) {
  const BoardKeys keys = freshKeys();
  const SettingsRecord settings{"s", "Team", {"\U0001F44D"}, 1700000000123};
  EXPECT_EQ(openSettingsRecord(sealJson(settings.toJson(), keys, settingsAAD()), keys), settings);

  Json wrongKind = settings.toJson();
  wrongKind["k"] = "n";
  EXPECT_FALSE(openSettingsRecord(sealJson(wrongKind, keys, settingsAAD()), keys));
  const Bytes noteSlot = slotAAD("b", keys.slotID("Ann", BoardKeys::SlotKind::note));
  EXPECT_FALSE(openSettingsRecord(sealJson(settings.toJson(), keys, noteSlot), keys));
  EXPECT_FALSE(openSettingsRecord(sealJson(Json{{"k", "s"}}, keys, settingsAAD()), keys));
  EXPECT_FALSE(openSettingsRecord(sealBox(padRecord(bytesOf("not json")), keys.message, settingsAAD()), keys));
  EXPECT_FALSE(openSettingsRecord(Bytes(10, 0), keys));
}

TEST(Records, JsonForms) {
  const auto note = json::parse(R"({"k":"n","name":"Ann","t":"hi","a":5,"id":"x","extra":true})");
  EXPECT_EQ(NoteRecord::fromJson(note), (NoteRecord{"n", "Ann", "hi", 5, "x"}));
  EXPECT_THROW(NoteRecord::fromJson(json::parse(R"({"k":"n","name":"Ann","t":"hi","a":5})")), JsonDecodeError);
  EXPECT_THROW(NoteRecord::fromJson(json::parse(R"({"k":"n","name":"Ann","t":"hi","a":"5","id":"x"})")),
               JsonDecodeError);

  const ReactionRecord reactions{"r", "Bo", 7, {{"slot", "id", "\u2764\uFE0F"}}};
  EXPECT_EQ(ReactionRecord::fromJson(reactions.toJson()), reactions);
  EXPECT_EQ(Records::Probe::fromJson(reactions.toJson()).k, "r");
  EXPECT_EQ(SettingsRecord::fromJson(SettingsRecord{"s", "B", {}, -3}.toJson()).a, -3);

  // Text fields compare by canonical equivalence.
  EXPECT_EQ((NoteRecord{"n", "\u00e9", "", 1, "i"}), (NoteRecord{"n", "e\u0301", "", 1, "i"}));
}

TEST(DefaultReactions, SixWithATwoScalarHeart) {
  const auto& reactions = defaultReactions();
  ASSERT_EQ(reactions.size(), 6u);
  EXPECT_EQ(reactions[1], "\u2764\uFE0F");
  EXPECT_NE(reactions[1], "\u2764");
}
