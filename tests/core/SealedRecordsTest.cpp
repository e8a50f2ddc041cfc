/*
 * Checks how records are turned into sealed boxes and back. A record is dumped as JSON, padded
 * with zero bytes and sealed under a message key together with a label (the AAD); opening needs
 * the same key and the same label. The first tests take these steps one at a time, the middle ones
 * cover the settings reader, the JSON forms and what may follow a record, and the last compares
 * two ways of reading a slot record over a table of texts and over one-byte changes. The helpers
 * at the top make keys and sealed records; those further down turn each reading into a string, so
 * that results and refusals can be compared alike.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/TestBoards.h"

#include "core/CryptoError.h"
#include "core/RandomBytes.h"
#include "core/SealedRecords.h"

using namespace vosperine;

namespace {

// Each call is expected to give a new key set: the slot test below opens a box with the message
// key of a second call and needs that to fail.
BoardKeys freshKeys() { return test::freshBoardKeys(); }

// Follows the order a reader undoes: dump, pad, seal. The caller picks the label, so a test can
// seal a good record under the wrong one and see it refused.
Bytes sealJson(const Json& record, const BoardKeys& keys, ByteView aad) {
  return sealBox(padRecord(bytesOf(json::dump(record))), keys.message, aad);
}

}  // namespace

TEST(Padding, Lengths) {
  // The padded size is the next multiple of 256 above the input, never the input's own size: 255
  // bytes become 256, but 256 become 512 and 512 become 768. So at least one zero byte always
  // follows the record. Inputs are filled with 'x' because a record that itself ended in zero
  // bytes could not be told from its padding.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 256}, {10, 256}, {255, 256}, {256, 512},
                                                       {300, 512}, {512, 768}};
  for (auto [in, out] : cases) {
    const Bytes padded = padRecord(Bytes(in, 'x'));
    EXPECT_EQ(padded.size(), out) << in;
    EXPECT_EQ(unpadRecord(padded), Bytes(in, 'x'));
  }
  EXPECT_TRUE(unpadRecord(padRecord({})).empty());
  // Input with no bytes at all, not even padding, unpads to an empty record rather than to an
  // error.
  EXPECT_TRUE(unpadRecord({}).empty());
  const Bytes padded = padRecord(bytesOf("{}"));
  EXPECT_EQ(textView(unpaddedRecord(padded)), "{}");
  // The result is a view into the padded buffer, so that buffer must outlive it. The call above,
  // unpadRecord, is compared as bytes of its own.
  EXPECT_EQ(unpaddedRecord(padded).data(), padded.data());  // in place
}

TEST(SealedBox, SizesAndRefusals) {
  const BoardKeys keys = freshKeys();
  // A box is 28 bytes longer than what it seals. The 256-byte record pads to 512 and gives 512 +
  // 28 = 540; the 10-byte one pads to 256 and gives 284.
  EXPECT_EQ(sealBox(padRecord(Bytes(256, 'x')), keys.message, settingsAAD()).size(), 540u);
  EXPECT_EQ(sealBox(padRecord(Bytes(10, 'x')), keys.message, settingsAAD()).size(), 284u);

  // Written as try and catch because the error's code is checked too, which EXPECT_THROW cannot
  // do. 28 bytes are the overhead alone with no content, and they are refused with badCiphertext.
  // One byte more gets past that length check, and the refusal then comes as a
  // PlatformCryptoError.
  try {
    openBox(Bytes(28, 0), keys.message, settingsAAD());
    ADD_FAILURE();
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.code(), CryptoError::Code::badCiphertext);
  }
  EXPECT_THROW(openBox(Bytes(29, 0), keys.message, settingsAAD()), PlatformCryptoError);

  const Bytes box = sealBox(bytesOf("hello"), keys.message, settingsAAD());
  // Sealing and opening leave padding alone: five unpadded bytes go in and the same five come out.
  // Padding and unpadding are the caller's steps.
  EXPECT_EQ(openBox(box, keys.message, settingsAAD()), bytesOf("hello"));
  // Sealing the same text again under the same key and label gives other bytes, so two boxes
  // cannot be compared to learn whether their records are equal.
  EXPECT_NE(sealBox(bytesOf("hello"), keys.message, settingsAAD()), box);  // fresh nonce
}

TEST(SealedBox, SlotRecordsAreBoundToTheirSlotAndBoard) {
  const BoardKeys keys = freshKeys();
  const std::string board = "4f2a9c01-0000-4000-8000-00000000000a";
  const Bytes annSlot = keys.slotID("Ann", BoardKeys::SlotKind::note);
  const Bytes aad = slotAAD(board, annSlot);
  // The label's length is pinned because a box opens only under the very label it was sealed with:
  // a change in how the label is built would leave existing boxes unopenable.
  EXPECT_EQ(aad.size(), 97u);
  const Bytes box = sealJson(NoteRecord{"n", "Ann", "hi", 1, "id"}.toJson(), keys, aad);

  EXPECT_NO_THROW(openBox(box, keys.message, aad));
  // Each refusal changes one thing and keeps the rest: first the slot (Bo's in place of Ann's),
  // then the board, whose id differs in its last character only, then the key.
  EXPECT_THROW(openBox(box, keys.message, slotAAD(board, keys.slotID("Bo", BoardKeys::SlotKind::note))),
               PlatformCryptoError);
  EXPECT_THROW(openBox(box, keys.message, slotAAD("4f2a9c01-0000-4000-8000-00000000000b", annSlot)),
               PlatformCryptoError);
  EXPECT_THROW(openBox(box, freshKeys().message, aad), PlatformCryptoError);

  // An opener kept for many boxes refuses exactly what openBox refuses.
  BoxOpener opener(keys.message);
  // The refusals come first on purpose: the same opener must still open the good box afterwards,
  // so a failed open may leave nothing behind in it.
  EXPECT_THROW(opener.open(box, slotAAD(board, keys.slotID("Bo", BoardKeys::SlotKind::note))), PlatformCryptoError);
  EXPECT_THROW(opener.open(Bytes(28, 0), aad), CryptoError);
  EXPECT_EQ(opener.open(box, aad), openBox(box, keys.message, aad));
}

TEST(OpenSettingsRecord, OnlyASettingsRecordUnderTheSettingsLabel) {
  const BoardKeys keys = freshKeys();
  const SettingsRecord settings{"s", "Team", {"\U0001F44D"}, 1700000000123};
  // openSettingsRecord answers with an optional. Every refusal below must come back as an empty
  // one, since an exception would fail the expectation; a caller needs no handler for bad boxes.
  EXPECT_EQ(openSettingsRecord(sealJson(settings.toJson(), keys, settingsAAD()), keys), settings);

  // Sealed under the right key and label, so decryption succeeds and only the kind "n" in the
  // record can cause the refusal. The next case is the reverse: a good settings record under a
  // note slot's label.
  Json wrongKind = settings.toJson();
  wrongKind["k"] = "n";
  EXPECT_FALSE(openSettingsRecord(sealJson(wrongKind, keys, settingsAAD()), keys));
  const Bytes noteSlot = slotAAD("b", keys.slotID("Ann", BoardKeys::SlotKind::note));
  EXPECT_FALSE(openSettingsRecord(sealJson(settings.toJson(), keys, noteSlot), keys));
  // The kind is right but the other fields are missing. After it come text that is not JSON and,
  // last, ten bytes, fewer than the 28 a box adds by itself.
  EXPECT_FALSE(openSettingsRecord(sealJson(Json{{"k", "s"}}, keys, settingsAAD()), keys));
  EXPECT_FALSE(openSettingsRecord(sealBox(padRecord(bytesOf("not json")), keys.message, settingsAAD()), keys));
  EXPECT_FALSE(openSettingsRecord(Bytes(10, 0), keys));
}

// A reader that stopped at a NUL byte would show a record that a strict reader drops: after the record's JSON
// value comes nothing but white space (and, in a sealed record, the padding of zero bytes).
TEST(Records, NothingButWhiteSpaceMayFollowARecord) {
  const BoardKeys keys = freshKeys();
  struct Reader {
    const char* what;
    std::string record;
    // True when the text was accepted as a record. An exception and an empty optional both count
    // as false, so the two readers can share one table of tails.
    std::function<bool(const std::string&)> reads;
  };
  const Reader readers[] = {
      {"a slot record", json::dump(NoteRecord{"n", "Ann", "hi", 1700000000123, "aWQ"}.toJson()),
       [](const std::string& text) {
         try {
           return readSlotRecord(text).has_value();
         } catch (const std::exception&) {
           return false;
         }
       }},
      {"a sealed settings record", json::dump(SettingsRecord{"s", "Team", {"x"}, 1}.toJson()),
       [&keys](const std::string& text) {
         // Takes the whole way through padding, sealing and opening, so here each tail is followed
         // by the zero padding as well. The empty tail shows that the padding itself does no harm.
         return openSettingsRecord(sealBox(padRecord(bytesOf(text)), keys.message, settingsAAD()), keys).has_value();
       }},
  };
  // Built by count because a literal holding a NUL would be read as a C string and end before it,
  // which would make the tail empty.
  const std::string nul(1, '\0');
  struct Tail {
    std::string text;
    bool read;
  };
  // A lone NUL is not among the tails: in a sealed record it would merge with the padding. Each
  // NUL here is followed by something else, even if just a space, which keeps it apart from the
  // zero bytes after it.
  const Tail tails[] = {
      {"", true},
      {" \n\t\r", true},
      {nul + R"({"k":"n"})", false},
      {nul + " ", false},
      {" " + nul + "x", false},
      {"x", false},
  };
  for (const auto& reader : readers) {
    for (const auto& tail : tails)
      EXPECT_EQ(reader.reads(reader.record + tail.text), tail.read) << reader.what << " + " << tail.text;
  }
}

TEST(Records, JsonForms) {
  // The unknown key "extra" is ignored, so a record written with more fields still reads. A
  // missing "id" or an "a" given as a string is refused with JsonDecodeError instead of being
  // filled in or converted.
  const auto note = json::parse(R"({"k":"n","name":"Ann","t":"hi","a":5,"id":"x","extra":true})");
  EXPECT_EQ(NoteRecord::fromJson(note), (NoteRecord{"n", "Ann", "hi", 5, "x"}));
  EXPECT_THROW(NoteRecord::fromJson(json::parse(R"({"k":"n","name":"Ann","t":"hi","a":5})")), JsonDecodeError);
  EXPECT_THROW(NoteRecord::fromJson(json::parse(R"({"k":"n","name":"Ann","t":"hi","a":"5","id":"x"})")),
               JsonDecodeError);

  const ReactionRecord reactions{"r", "Bo", 7, {{"slot", "id", "\u2764\uFE0F"}}};
  EXPECT_EQ(ReactionRecord::fromJson(reactions.toJson()), reactions);
  // The probe needs just the kind, so it reads a reactions record as well as any other.
  // jsonReading further down relies on this to choose the type before it decodes the rest.
  EXPECT_EQ(Records::Probe::fromJson(reactions.toJson()).k, "r");
  EXPECT_EQ(SettingsRecord::fromJson(SettingsRecord{"s", "B", {}, -3}.toJson()).a, -3);

  // Text fields compare by canonical equivalence.
  EXPECT_EQ((NoteRecord{"n", "\u00e9", "", 1, "i"}), (NoteRecord{"n", "e\u0301", "", 1, "i"}));
}

TEST(DefaultReactions, SixWithATwoScalarHeart) {
  const auto& reactions = defaultReactions();
  // An assertion that ends the test, because the next lines index the list. The heart at index 1
  // carries the variation selector U+FE0F as part of its text, so it differs from the bare U+2764.
  ASSERT_EQ(reactions.size(), 6u);
  EXPECT_EQ(reactions[1], "\u2764\uFE0F");
  EXPECT_NE(reactions[1], "\u2764");
}

namespace {

// A record as exact text (the records' own comparison takes canonically equivalent text as equal).
std::string exactly(const SlotRecord& record) {
  // The generic lambda serves whichever record type the variant holds. Since the dumps are
  // compared, "é" as one scalar and as "e" with a combining accent count as different here.
  return std::visit([](const auto& r) { return json::dump(r.toJson()); }, record);
}

// What the JSON reading makes of a slot's text: the record, "other kind", or "refused".
std::string jsonReading(std::string_view text) {
  // The reference for the test below. It decodes in two steps, the kind first and the full record
  // only for "n" and "r", so {"k":"later","a":1} gives "other kind" although it has no name, while
  // a note without its id gives "refused".
  try {
    const Json value = json::parse(text);
    const Records::Probe probe = Records::Probe::fromJson(value);
    if (probe.k == "n") return exactly(NoteRecord::fromJson(value));
    if (probe.k == "r") return exactly(ReactionRecord::fromJson(value));
    return "other kind";
  } catch (const std::exception&) {
    return "refused";
  }
}

// Puts the three outcomes of readSlotRecord into the same strings as jsonReading: a record as its
// dump, an empty optional as "other kind", an exception as "refused".
std::string slotReading(std::string_view text) {
  try {
    const auto record = readSlotRecord(text);
    return record ? exactly(*record) : "other kind";
  } catch (const std::exception&) {
    return "refused";
  }
}

}  // namespace

// The plain form is read without a JSON document; every other text is left to the JSON reading, and both readings
// give the same record, the same "other kind" or the same refusal.
TEST(ReadSlotRecord, ThePlainReadingAgreesWithTheJsonReading) {
  const std::string note = json::dump(NoteRecord{"n", "Ann", "hi", 1700000000123, "bm90ZSBpZA"}.toJson());
  const std::string escapedNote =
      json::dump(NoteRecord{"n", "Z\u00f6e \U0001F600", "Out \"today\"\n\tback at 9 \\ caf\u00e9 \u2764\uFE0F", -7, "i"}.toJson());
  const std::string reaction =
      json::dump(ReactionRecord{"r", "Bo", 42, {{"c2xvdA", "aWQ", "\U0001F44D"}, {"b3RoZXI", "aWQy", "\u2764\uFE0F"}}}.toJson());
  struct Case {
    std::string text;
    bool plain;  // read without the JSON document
  };
  // The checks after the loop pick rows 0, 8, 19 and 21 by index, so a row added before them
  // shifts those numbers. The line between the readings shows in the digits: an 18-digit number is
  // read plainly, and any such number fits 64 bits, while 1234567890123456789 with its 19 digits
  // is left to the JSON reading although it fits too.
  const Case cases[] = {
      {note, true},
      {escapedNote, true},
      {reaction, true},
      {json::dump(ReactionRecord{"r", "Bo", 1, {}}.toJson()), true},
      {json::dump(NoteRecord{"n", "Ann", "", 0, "x"}.toJson()), true},  // a blanked note
      {" {\n \"k\" : \"n\" ,\r\"t\":\"x\\/y\\b\\f\\r\",\t\"name\":\"A\",\"id\":\"i\",\"a\":-0 } \n", true},
      {R"({"a":123456789012345678,"k":"n","name":"A","t":"x","id":"i"})", true},
      {R"({"a":-123456789012345678,"k":"r","name":"A","r":[ { "e" : "x" , "id":"i","s":"s" } ]})", true},
      // Left to the JSON reading, which takes them.
      {R"({"a":1234567890123456789,"k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":5.0,"k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":1e3,"k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":1,"k":"n","name":"A","t":"caf\u00e9 \ud83d\ude00","id":"i"})", false},
      {R"({"a":1,"k":"n","name":"A","t":"\u0001","id":"i"})", false},
      {R"({"a":1,"k":"n","name":"A","t":"x","id":"i","more":[1,{"y":null}]})", false},
      {R"({"a":1,"k":"n","name":"A","t":"first","t":"second","id":"i"})", false},  // the last of repeated keys counts
      {R"({"a":1,"k":"n","name":"A","t":"x","id":"i","r":[]})", false},
      {R"({"a":1,"k":"r","name":"A","r":[{"s":"s","id":"i","e":"x","more":1}]})", false},
      {R"({"a":1,"k":"r","name":"A","r":[],"t":"x"})", false},
      {"\xEF\xBB\xBF" + note, false},
      {json::dump(SettingsRecord{"s", "Team", {"x"}, 1}.toJson()), false},  // another kind
      {R"({"k":"later","a":1})", false},
      // Refused by both.
      {R"({"a":1,"k":"n","name":"A","t":"x"})", false},
      {R"({"a":"1","k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":01,"k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":-,"k":"n","name":"A","t":"x","id":"i"})", false},
      {R"({"a":1,"k":"n","name":"A","t":"x\q","id":"i"})", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"x\ty\",\"id\":\"i\"}", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"\xC3(\",\"id\":\"i\"}", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"\xC0\xAF\",\"id\":\"i\"}", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"\xED\xA0\x80\",\"id\":\"i\"}", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"\xF4\x90\x80\x80\",\"id\":\"i\"}", false},
      {"{\"a\":1,\"k\":\"n\",\"name\":\"A\",\"t\":\"\xE2\x82\",\"id\":\"i\"}", false},
      {R"({"a":1,"k":"r","name":"A","r":[5]})", false},
      {R"({"a":1,"k":"r","name":"A","r":[{}]})", false},
      {R"({"a":1,"k":"r","name":"A","r":[{"s":"s","id":"i"}]})", false},
      {R"({"a":1,"k":5,"name":"A","t":"x","id":"i"})", false},
      {note + " x", false},
      {note.substr(0, note.size() - 1), false},
      {"{}", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const std::string expected = jsonReading(c.text);
    EXPECT_EQ(slotReading(c.text), expected) << c.text;
    // The plain reader is asked directly as well, because slotReading shows the same result
    // whichever way was taken. An empty answer here means "not plain", not "refused": the
    // repeated-key row is a valid note and still gives none.
    const auto plain = readPlainSlotRecord(c.text);
    EXPECT_EQ(plain.has_value(), c.plain) << c.text;
    if (plain) {
      EXPECT_EQ(exactly(*plain), expected) << c.text;
    }
  }
  // Agreement alone would also hold if both readings were wrong in the same way, so four rows are
  // tied to fixed results.
  EXPECT_EQ(jsonReading(cases[0].text), exactly(NoteRecord{"n", "Ann", "hi", 1700000000123, "bm90ZSBpZA"}));
  EXPECT_EQ(jsonReading(cases[8].text), exactly(NoteRecord{"n", "A", "x", 1234567890123456789, "i"}));
  EXPECT_EQ(jsonReading(cases[19].text), "other kind");
  EXPECT_EQ(jsonReading(cases[21].text), "refused");

  // Every text one byte away from the plain ones (changed or cut there) reads the same both ways.
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', '0', '9', '-', '.', 'e',
                               'a', 'k', 'n', 'r', 'u', '\x01', '\x7F', '\xC3', '\xBF', '\xFF'};
  // Each position is tried twice over: the text cut just before it, starting with the empty text,
  // and the byte there replaced by each of the listed ones, which include structural signs,
  // digits, a control character and bytes that break UTF-8.
  for (const std::string& text : {note, escapedNote, reaction}) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      const std::string cut = text.substr(0, at);
      EXPECT_EQ(slotReading(cut), jsonReading(cut)) << cut;
      for (const char replacement : replacements) {
        std::string changed = text;
        changed[at] = replacement;
        const std::string expected = jsonReading(changed);
        EXPECT_EQ(slotReading(changed), expected) << changed;
        // Whether a changed text is still plain is left open, since swapping one letter inside a
        // name keeps it plain. What counts is that a plain reading, when given, equals the JSON
        // reading.
        if (const auto plain = readPlainSlotRecord(changed)) {
          EXPECT_EQ(exactly(*plain), expected) << changed;
        }
      }
    }
  }
}
