/*
 * Checks how a board's keys are derived from two secrets, a 64-byte symk and the 66-byte scalar of
 * a P-521 key, and what is then named with them. The message and slot keys follow from symk alone,
 * while the scalar becomes the signing key; slot ids come from the keys, a name and a kind. The
 * rules for names and the words that spell out a digest are checked here too. Most keys are random
 * on each run, so the tests compare results with each other instead of with stored values.
 */
#include <gtest/gtest.h>

#include "core/Base64Url.h"
#include "core/BoardKeys.h"
#include "core/CryptoError.h"
#include "core/ProtocolConstants.h"
#include "core/RandomBytes.h"

using namespace vosperine;

namespace {

Bytes freshBoardKey() { return EcPrivateKey::generate(Curve::p521).rawScalar(); }

// Fails when `f` throws nothing or a CryptoError with another code. Other exceptions pass through
// and fail the test in GoogleTest itself.
template <class F>
void expectCryptoError(CryptoError::Code code, F f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.code(), code) << e.what();
  }
}

}  // namespace

TEST(BoardKeys, DeriveChecksBothLengthsBeforeParsing) {
  const Bytes goodKey = freshBoardKey();
  struct Case {
    std::size_t symkSize;
    Bytes boardKey;
  };
  const Case cases[] = {{63, goodKey}, {65, goodKey}, {0, goodKey}, {64, Bytes(65, 1)}, {64, Bytes(67, 1)},
                        {63, Bytes(66, 0)}};  // a bad symk wins even over a bad scalar
  for (const auto& c : cases)
    expectCryptoError(CryptoError::Code::badSecret, [&] { BoardKeys::derive(Bytes(c.symkSize, 7), c.boardKey); });

  // A 66-byte value that is no P-521 scalar is the crypto library's error, not badSecret.
  EXPECT_THROW(BoardKeys::derive(Bytes(64, 7), Bytes(66, 0)), PlatformCryptoError);
}

TEST(BoardKeys, DerivationDependsOnlyOnTheSecret) {
  const Bytes symk = randomBytes(64);
  const Bytes boardKey = freshBoardKey();
  const BoardKeys a = BoardKeys::derive(symk, boardKey);
  // `b` differs from `a` only in the signing key and `other` below only in symk, which shows which
  // secret each derived key depends on.
  const BoardKeys b = BoardKeys::derive(symk, freshBoardKey());
  EXPECT_EQ(a.message, b.message);
  EXPECT_EQ(a.slotKey, b.slotKey);
  EXPECT_EQ(a.message.size(), 32u);
  EXPECT_EQ(a.slotKey.size(), 64u);
  EXPECT_EQ(a.symk, symk);
  EXPECT_EQ(a.signing.rawScalar(), boardKey);

  const BoardKeys other = BoardKeys::derive(randomBytes(64), boardKey);
  EXPECT_NE(other.message, a.message);
  EXPECT_NE(other.slotKey, a.slotKey);
}

TEST(BoardKeys, EveryFreshSigningKeyDerives) {
  // 521 bits are 65 bytes and one bit, so a scalar's first byte is 0 or 1. Many rounds make it all
  // but certain that both turn up, and a leading zero must not be dropped.
  for (int i = 0; i < 64; ++i) {
    const Bytes boardKey = freshBoardKey();
    EXPECT_EQ(BoardKeys::derive(randomBytes(64), boardKey).signing.rawScalar(), boardKey);
  }
}

TEST(BoardKeys, SlotIdentifiers) {
  const BoardKeys keys = BoardKeys::derive(randomBytes(64), freshBoardKey());
  // Derived again from the same two secrets, as another holder of them would, and must name the
  // same slots.
  const BoardKeys sameBoard = BoardKeys::derive(keys.symk, keys.signing.rawScalar());
  const Bytes note = keys.slotID("Ann", BoardKeys::SlotKind::note);
  EXPECT_EQ(note.size(), 32u);
  // 32 bytes are 256 bits, which takes 43 characters of six bits without padding.
  EXPECT_EQ(base64urlEncode(note).size(), 43u);
  EXPECT_EQ(note, sameBoard.slotID("Ann", BoardKeys::SlotKind::note));
  EXPECT_NE(note, keys.slotID("Ann", BoardKeys::SlotKind::reaction));
  EXPECT_NE(note, keys.slotID("ann", BoardKeys::SlotKind::note));
  EXPECT_NE(note, keys.slotID(" Ann", BoardKeys::SlotKind::note));           // no trimming
  // The two spellings of "é" look alike but give different slots, as names are not normalised.
  EXPECT_NE(keys.slotID("\u00e9", BoardKeys::SlotKind::note), keys.slotID("e\u0301", BoardKeys::SlotKind::note));
}

TEST(BoardKeys, ASlotNamerNamesEverySlotAsTheKeysDo) {
  const BoardKeys keys = BoardKeys::derive(randomBytes(64), freshBoardKey());
  SlotNamer namer(keys);
  // One namer serves all the calls, with "Ann" coming back and the kinds alternating, so nothing
  // may carry over from one call to the next.
  for (const char* name : {"Ann", "Bo", "Ann", "\u00e9", ""})
    for (const auto kind : {BoardKeys::SlotKind::note, BoardKeys::SlotKind::reaction})
      EXPECT_EQ(namer.slotID(name, kind), keys.slotID(name, kind)) << name;
}

TEST(CheckedName, Cases) {
  const std::string emoji4 = "\U0001F600";
  std::string sixteen, seventeen;
  // Each emoji is four bytes of UTF-8, so sixteen reach the limit of 64 exactly and seventeen make
  // 68: the limit counts bytes, not characters.
  for (int i = 0; i < 16; ++i) sixteen += emoji4;
  seventeen = sixteen + emoji4;
  struct Case {
    std::string name;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"  Ann \n", "Ann"},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"An\tn", std::nullopt},
      {"An\nn", std::nullopt},
      {"An\x7Fn", std::nullopt},
      {"An\u0085n", "An\u0085n"},  // U+0085 inside is not a control character for this rule
      {"\u0085Ann\u00a0", "Ann"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::nullopt},
      {sixteen, sixteen},
      {seventeen, std::nullopt},
      {"  " + std::string(64, 'a') + "  ", std::string(64, 'a')},  // the limit counts after trimming
  };
  for (const auto& c : cases) {
    if (c.result) {
      EXPECT_EQ(checkedName(c.name), *c.result);
    } else {
      expectCryptoError(CryptoError::Code::badName, [&] { checkedName(c.name); });
    }
  }
}

TEST(HasControlCharacter, Cases) {
  EXPECT_FALSE(hasControlCharacter(""));
  EXPECT_FALSE(hasControlCharacter("plain \u0080\u009f text"));
  // The length is given because a plain literal would end at the NUL and leave just "a".
  EXPECT_TRUE(hasControlCharacter(std::string("a\0b", 3)));
  EXPECT_TRUE(hasControlCharacter("\x1f"));
  EXPECT_TRUE(hasControlCharacter("\x7f"));
}

TEST(PhraseWords, UsesTheFirstThreeBytesOnly) {
  const auto& words = protocol::phraseWordList;
  const std::string first(words.front()), last(words.back());
  // Three bytes are 24 bits, read as four six-bit indices: zeros give the first word four times,
  // and 0xff bytes give index 63, the last.
  EXPECT_EQ(phraseWords(Bytes(64, 0)), first + "-" + first + "-" + first + "-" + first);
  EXPECT_EQ(phraseWords(Bytes{0xff, 0xff, 0xff}), last + "-" + last + "-" + last + "-" + last);
  Bytes digest = randomBytes(64);
  const std::string phrase = phraseWords(digest);
  // Changes the fourth byte, the first that must not count, and the last one.
  digest[3] ^= 0xff;
  digest[63] ^= 0xff;
  EXPECT_EQ(phraseWords(digest), phrase);
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), '-'), 3);
  // 0x04 0x10 0x41 = indices 1, 1, 1, 1
  const std::string second(words[1]);
  EXPECT_EQ(phraseWords(Bytes{0x04, 0x10, 0x41}), second + "-" + second + "-" + second + "-" + second);
}
