// The costs of the sealing core, each beside the raw library primitive it rests on.
#include <benchmark/benchmark.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "core/Base64Url.h"
#include "core/BoardKeys.h"
#include "core/DeviceIdentity.h"
#include "core/InviteSecret.h"
#include "core/RandomBytes.h"
#include "core/SealedRecords.h"

using namespace vosperine;

namespace {

// Drawn on the first call and kept for the process, so a derivation timed in a loop gets the same
// input each round.
const Bytes& boardSecret() {
  static const Bytes symk = randomBytes(64);
  return symk;
}
// The scalar is taken from a generated key rather than from random bytes, because a P-521 private
// scalar must lie below the curve's order.
const Bytes& boardScalar() {
  static const Bytes scalar = EcPrivateKey::generate(Curve::p521).rawScalar();
  return scalar;
}
// Derived once and shared, so benchmarks that only use the keys don't pay for a derivation in each
// iteration.
const BoardKeys& keys() {
  static const BoardKeys k = BoardKeys::derive(boardSecret(), boardScalar());
  return k;
}

NoteRecord sampleNote() {
  return NoteRecord{"n", "Ann", "Out until Thursday; the spare key is with Bo. Water the basil, please!", 1700000000123,
                    base64urlEncode(randomBytes(16))};
}

void NoteSealAndOpen(benchmark::State& state) {
  const NoteRecord note = sampleNote();
  // The slot ID is computed before the loop, which keeps its cost out of the figure. Sealing and
  // opening must be given the same additional data, or authentication fails.
  const Bytes aad = slotAAD("4f2a9c01-0000-4000-8000-00000000000a", keys().slotID("Ann", BoardKeys::SlotKind::note));
  for (auto _ : state) {
    // The timed path is the whole round trip: JSON, padding and sealing, then the same steps
    // undone in reverse. The raw cipher benchmark below covers only the encryption and decryption.
    const Bytes box = sealBox(padRecord(bytesOf(json::dump(note.toJson()))), keys().message, aad);
    const NoteRecord opened = NoteRecord::fromJson(json::parse(textOf(unpadRecord(openBox(box, keys().message, aad)))));
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(NoteSealAndOpen);

void RawChaChaPolySealAndOpen256(benchmark::State& state) {
  const Bytes plaintext(256, 'x'), nonce(12, 1), aad(97, 2);
  for (auto _ : state) {
    const Bytes sealed = chachaPolySeal(keys().message, nonce, aad, plaintext);
    benchmark::DoNotOptimize(chachaPolyOpen(keys().message, nonce, aad, sealed));
  }
}
BENCHMARK(RawChaChaPolySealAndOpen256);

void SlotID(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(keys().slotID("Ann", BoardKeys::SlotKind::note));
}
BENCHMARK(SlotID);

void RawHmacSha512(benchmark::State& state) {
  // Built outside the loop, so that only the HMAC is timed.
  const Bytes input = bytesOf("note:Ann");
  for (auto _ : state) benchmark::DoNotOptimize(hmac(Digest::sha512, keys().slotKey, input));
}
BENCHMARK(RawHmacSha512);

void BoardKeysDerive(benchmark::State& state) {
  // Calls derive directly, since keys() would hand back the set it already holds.
  for (auto _ : state) benchmark::DoNotOptimize(BoardKeys::derive(boardSecret(), boardScalar()));
}
BENCHMARK(BoardKeysDerive);

void RawP521KeyFromScalar(benchmark::State& state) {
  // Uses the same scalar as BoardKeysDerive, so the two figures can be set side by side.
  for (auto _ : state) benchmark::DoNotOptimize(EcPrivateKey::fromRawScalar(Curve::p521, boardScalar()));
}
BENCHMARK(RawP521KeyFromScalar);

void InviteHandOverSealAndOpen(benchmark::State& state) {
  const InviteSecret secret = InviteSecret::derive(randomBytes(64));
  const EcPrivateKey joiner = EcPrivateKey::generate(Curve::p521);
  const Bytes joinerDER = joiner.publicKeyDER();
  for (auto _ : state) {
    // Sealed to the joiner's public key and opened with its private key; both keys and the invite
    // secret are made before the loop.
    const Bytes sealed = secret.sealBoardKeys(keys(), joinerDER, "invite", "device");
    benchmark::DoNotOptimize(secret.openBoardKeys(sealed, joiner, "invite", "device"));
  }
}
BENCHMARK(InviteHandOverSealAndOpen);

void RawP521KeyAgreement(benchmark::State& state) {
  const EcPrivateKey a = EcPrivateKey::generate(Curve::p521);
  const EcPublicKey b = EcPrivateKey::generate(Curve::p521).publicKey();
  for (auto _ : state) benchmark::DoNotOptimize(a.sharedSecret(b));
}
BENCHMARK(RawP521KeyAgreement);

// One message for every signing benchmark, so their figures differ by key and code path, not by
// input.
const Bytes& canonicalRequest() {
  static const Bytes request = bytesOf(
      "vosperine-req/2\nPUT\n/v2/boards/4f2a9c01-0000-4000-8000-00000000000a/slots/abc\n"
      "3f2a9c01-1b2c-4d3e-8f40-5a6b7c8d9e0f\n1700000000123.AAAAAAAAAAAAAAAAAAAAAA\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  return request;
}

void DeviceSignRequest(benchmark::State& state) {
  const auto signer = DeviceIdentity::create("https://example.org").signer();
  for (auto _ : state) benchmark::DoNotOptimize(signer.sign(canonicalRequest()));
}
BENCHMARK(DeviceSignRequest);

void BoardSignRequest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(keys().signing.sign(canonicalRequest()));
}
BENCHMARK(BoardSignRequest);

// The library's own signing with a key object built once, for comparison with the two above.
void RawEvpSign(benchmark::State& state, int nid, const char* digest) {
  // EVP_EC_gen wants a curve name, so the numeric ID is turned into its short name, such as
  // secp521r1.
  EVP_PKEY* key = EVP_EC_gen(OBJ_nid2sn(nid));
  std::size_t size = 0;
  unsigned char signature[256];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit_ex(ctx, nullptr, digest, nullptr, nullptr, key, nullptr);
    // EVP_DigestSign reads size as the buffer's capacity and overwrites it with the signature's
    // length. DER-encoded ECDSA signatures vary in length, so without this reset a longer one
    // could fail after a shorter one.
    size = sizeof signature;
    EVP_DigestSign(ctx, signature, &size, canonicalRequest().data(), canonicalRequest().size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(signature);
  }
  EVP_PKEY_free(key);
}
// Curve and digest are paired to match the device's P-256 key and the board's P-521 key.
BENCHMARK_CAPTURE(RawEvpSign, p256_sha256, NID_X9_62_prime256v1, "SHA2-256");
BENCHMARK_CAPTURE(RawEvpSign, p521_sha512, NID_secp521r1, "SHA2-512");

}  // namespace

BENCHMARK_MAIN();
