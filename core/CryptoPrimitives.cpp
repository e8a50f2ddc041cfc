/*
 * Wraps OpenSSL's EVP calls, holding working handles in smart pointers and turning most failures
 * into exceptions; public-key parsing and verification report bad input through their return
 * values. Digests, HMAC and the cipher use algorithm objects fetched once per process. HKDF runs
 * on one-shot HMAC, which uses a keyed context, and one-shot opening uses the reusable opener.
 * Private keys come from generation or from a checked scalar, and their public halves pass through
 * the same strict DER parser as keys from elsewhere. Copies of a private key share a locked pool
 * of signing contexts.
 */
#include "core/CryptoPrimitives.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <vector>

#include "core/CryptoError.h"

namespace vosperine {
namespace {

[[noreturn]] void fail() { throw PlatformCryptoError::operationFailed(); }

// OpenSSL reports success as 1 and failure as 0 or, in some calls, a negative number, so anything
// but 1 throws.
void check(int result) {
  if (result != 1) fail();
}

// OpenSSL's update calls take int lengths; a larger size would change value in the cast, so it
// throws instead.
int intSize(std::size_t size) {
  if (size > INT_MAX) fail();
  return static_cast<int>(size);
}

// The free function is part of the type, so the deleter stores nothing. BigNum uses BN_clear_free,
// which zeroes the number before releasing it, because it may hold a private scalar.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

// Takes over the caller's reference, which is released with the last copy. Null throws, so a key
// object never holds a null handle.
std::shared_ptr<EVP_PKEY> ownKey(EVP_PKEY* key) {
  if (!key) fail();
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// Algorithms are fetched once; fetching is costly and the objects are safe to share between threads.
EVP_MAC* hmacAlgorithm() {
  // The static is set once, so a failed fetch leaves null for the rest of the process and every
  // later call throws too.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) fail();
  return mac;
}

// The first call fetches both digests, whichever is asked for; one that could not be fetched
// throws only when it is requested.
const EVP_MD* digestAlgorithm(Digest digest) {
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
  EVP_MD* md = digest == Digest::sha256 ? sha256 : sha512;
  if (!md) fail();
  return md;
}

const EVP_CIPHER* chachaAlgorithm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (!cipher) fail();
  return cipher;
}

const char* digestName(Digest digest) { return digest == Digest::sha256 ? "SHA2-256" : "SHA2-512"; }
// Output length in bytes. It sizes the MAC buffers and sets the HKDF limit, so it must agree with
// digestName.
std::size_t digestSize(Digest digest) { return digest == Digest::sha256 ? 32 : 64; }

const char* groupName(Curve curve) { return curve == Curve::p256 ? "prime256v1" : "secp521r1"; }
int groupNid(Curve curve) { return curve == Curve::p256 ? NID_X9_62_prime256v1 : NID_secp521r1; }
Digest signingDigest(Curve curve) { return curve == Curve::p256 ? Digest::sha256 : Digest::sha512; }

// The message's hash for ECDSA, computed with the digest fetched once: handing the library a digest name on every
// signature would have it look the algorithm up again (twice) each time. The result is the same ECDSA signature over
// SHA-256 (P-256) or SHA-512 (P-521).
Bytes signingHash(Curve curve, ByteView message) {
  const Digest digest = signingDigest(curve);
  Bytes out(digestSize(digest));
  unsigned int size = 0;
  check(EVP_Digest(message.data(), message.size(), out.data(), &size, digestAlgorithm(digest), nullptr));
  return out;
}

// One group per curve, built once and only read afterwards.
const EC_GROUP* group(Curve curve) {
  static EC_GROUP* p256 = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  static EC_GROUP* p521 = EC_GROUP_new_by_curve_name(NID_secp521r1);
  const EC_GROUP* g = curve == Curve::p256 ? p256 : p521;
  if (!g) fail();
  return g;
}

// Computes the public point d·G, then hands the scalar and the point to the library as a key pair.
// The range of the scalar is not checked here: callers must pass a value in [1, n − 1].
std::shared_ptr<EVP_PKEY> keyFromScalar(Curve curve, const BIGNUM* scalar) {
  const EC_GROUP* g = group(curve);
  BnCtx ctx(BN_CTX_new());
  Point point(EC_POINT_new(g));
  if (!ctx || !point) fail();
  check(EC_POINT_mul(g, point.get(), scalar, nullptr, nullptr, ctx.get()));
  // With a null buffer the call only returns the size needed, or 0 on failure. For P-256 that is 1
  // + 2 × 32 = 65 bytes.
  const std::size_t pointSize =
      EC_POINT_point2oct(g, point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
  Bytes pub(pointSize);
  if (pointSize == 0 ||
      EC_POINT_point2oct(g, point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), ctx.get()) !=
          pointSize)
    fail();

  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder) fail();
  check(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName(curve), 0));
  // The builder keeps references to the scalar and the point bytes and copies them only in
  // OSSL_PARAM_BLD_to_param, so both must stay alive and unchanged until then.
  check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar));
  check(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()));
  Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !pctx) fail();
  check(EVP_PKEY_fromdata_init(pctx.get()));
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()));
  return ownKey(key);
}

// Passing a null BIGNUM makes OpenSSL allocate one, which the returned BigNum owns and clears.
BigNum privateScalar(const EVP_PKEY* key) {
  BIGNUM* d = nullptr;
  check(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d));
  return BigNum(d);
}

// Encodes in two passes, the first for the length and the second for the bytes. The second call
// advances the pointer it is given, hence the separate `out`.
Bytes spki(const EVP_PKEY* key) {
  const int size = i2d_PUBKEY(key, nullptr);
  if (size <= 0) fail();
  Bytes der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  if (i2d_PUBKEY(key, &out) != size) fail();
  return der;
}

}  // namespace

Bytes sha256(ByteView data) {
  Bytes out(32);
  unsigned int size = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &size, digestAlgorithm(Digest::sha256), nullptr));
  return out;
}

// Sets up a fresh context on every call; for many messages under one key, hold an HmacKey.
Bytes hmac(Digest digest, ByteView key, ByteView message) { return HmacKey(digest, key).mac(message); }

void HmacKey::Free::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

HmacKey::HmacKey(Digest digest, ByteView key) : digest_(digest), ctx_(EVP_MAC_CTX_new(hmacAlgorithm())) {
  if (!ctx_) fail();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName(digest)), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is legal in HMAC; give the library a valid pointer for it.
  static const unsigned char noKey = 0;
  // Digest and key go in together, because HMAC fits the key to the digest's block size. OpenSSL
  // reads a null key as "keep the earlier one", which mac() uses to start over.
  check(EVP_MAC_init(ctx_.get(), key.empty() ? &noKey : key.data(), key.size(), params));
}

// Calls are independent of each other: mac(a) followed by mac(b) gives the MAC of b alone, not of
// a and b joined.
Bytes HmacKey::mac(ByteView message) {
  check(EVP_MAC_update(ctx_.get(), message.data(), message.size()));
  Bytes out(digestSize(digest_));
  std::size_t size = 0;
  check(EVP_MAC_final(ctx_.get(), out.data(), &size, out.size()));
  out.resize(size);
  // Ready for the next message under the same key.
  check(EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr));
  return out;
}

Bytes hkdfExtract(Digest digest, ByteView salt, ByteView inputKeyingMaterial) {
  // RFC 5869 replaces a missing salt with one hash length of zero bytes: 32 for SHA-256, 64 for
  // SHA-512.
  if (salt.empty()) {
    const Bytes zeros(digestSize(digest), 0);
    return hmac(digest, zeros, inputKeyingMaterial);
  }
  return hmac(digest, salt, inputKeyingMaterial);
}

Bytes hkdfExpand(Digest digest, ByteView pseudoRandomKey, ByteView info, std::size_t length) {
  const std::size_t hashLength = digestSize(digest);
  // The block counter is a single byte starting at 1, so at most 255 blocks exist: 255 × 32 = 8160
  // bytes for SHA-256, 16320 for SHA-512.
  if (length > 255 * hashLength) fail();
  Bytes out;
  out.reserve(length);
  Bytes previous;
  // Each block is the HMAC of the previous block, info and the counter; the first has no previous
  // block. For 42 bytes with SHA-256, block 1 gives 32 and block 2 its first 10. Length 0 gives an
  // empty result.
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    Bytes input = previous;
    append(input, info);
    input.push_back(counter);
    previous = hmac(digest, pseudoRandomKey, input);
    const std::size_t take = std::min(hashLength, length - out.size());
    out.insert(out.end(), previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(take));
  }
  wipe(previous);
  return out;
}

// Nonces are not tracked here. The caller must never seal two messages under the same key and
// nonce, as that exposes how the plaintexts differ and breaks the tag's protection.
Bytes chachaPolySeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  if (key.size() != 32 || nonce.size() != chachaNonceSize) fail();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fail();
  check(EVP_EncryptInit_ex2(ctx.get(), chachaAlgorithm(), key.data(), nonce.data(), nullptr));
  int size = 0;
  // A null output buffer marks the input as associated data: authenticated but not encrypted. It
  // must go in before the plaintext.
  if (!aad.empty()) check(EVP_EncryptUpdate(ctx.get(), nullptr, &size, aad.data(), intSize(aad.size())));
  Bytes out(plaintext.size() + chachaTagSize);
  int written = 0;
  if (!plaintext.empty())
    check(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), intSize(plaintext.size())));
  int last = 0;
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last));
  if (static_cast<std::size_t>(written + last) != plaintext.size()) fail();
  // The tag exists only after the final call. A 100-byte plaintext gives 116 bytes, with the tag
  // at offsets 100 to 115.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, chachaTagSize, out.data() + plaintext.size()));
  return out;
}

Bytes chachaPolyOpen(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertextAndTag) {
  return ChaChaPolyOpener(key).open(nonce, aad, ciphertextAndTag);
}

void ChaChaPolyOpener::Free::operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }

ChaChaPolyOpener::ChaChaPolyOpener(ByteView key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (key.size() != 32 || !ctx_) fail();
  // Sets the cipher and key only; the nonce stays unset until open() brings one.
  check(EVP_DecryptInit_ex2(ctx_.get(), chachaAlgorithm(), key.data(), nullptr, nullptr));
}

Bytes ChaChaPolyOpener::open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag) {
  // Input too short to hold a tag fails as operationFailed, not authenticationFailure. Exactly 16
  // bytes is valid in size: the tag of an empty message.
  if (nonce.size() != chachaNonceSize || ciphertextAndTag.size() < chachaTagSize) fail();
  const std::size_t length = ciphertextAndTag.size() - chachaTagSize;
  EVP_CIPHER_CTX* ctx = ctx_.get();
  // A new nonce starts a new message under the key already set.
  check(EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr));
  int size = 0;
  if (!aad.empty()) check(EVP_DecryptUpdate(ctx, nullptr, &size, aad.data(), intSize(aad.size())));
  Bytes out(length);
  int written = 0;
  if (length > 0) check(EVP_DecryptUpdate(ctx, out.data(), &written, ciphertextAndTag.data(), intSize(length)));
  std::array<unsigned char, chachaTagSize> tag{};
  std::copy(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(length), ciphertextAndTag.end(), tag.begin());
  // The expected tag must be set before the final call, which does the comparison.
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, chachaTagSize, tag.data()));
  int last = 0;
  // Until this call succeeds, `out` holds unauthenticated plaintext, so on failure it is wiped and
  // never reaches the caller.
  if (EVP_DecryptFinal_ex(ctx, out.data() + written, &last) != 1) {
    wipe(out);
    throw PlatformCryptoError::authenticationFailure();
  }
  return out;
}

EcPrivateKey EcPrivateKey::generate(Curve curve) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx) fail();
  check(EVP_PKEY_keygen_init(ctx.get()));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(groupName(curve)), 0),
      OSSL_PARAM_construct_end()};
  // The curve has to be chosen after keygen_init and before generation, since an "EC" context has
  // no group by itself.
  check(EVP_PKEY_CTX_set_params(ctx.get(), params));
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &key));
  return EcPrivateKey(curve, ownKey(key));
}

EcPrivateKey EcPrivateKey::generateCompactRepresentable(Curve curve) {
  // The points d·G and (n − d)·G share x and have y and p − y; take the scalar whose point has the smaller y.
  const EcPrivateKey candidate = generate(curve);
  const EC_GROUP* g = group(curve);
  BnCtx ctx(BN_CTX_new());
  BigNum p(BN_new()), y(BN_new()), otherY(BN_new());
  Point point(EC_POINT_new(g));
  if (!ctx || !p || !y || !otherY || !point) fail();
  const Bytes der = candidate.publicKeyDER();
  const std::size_t pointSize = 2 * scalarSize(curve) + 1;  // the uncompressed point closes the SPKI
  // For P-256 this takes the last 65 of 91 bytes, for P-521 the last 133 of 158.
  const Bytes pointBytes(der.end() - static_cast<std::ptrdiff_t>(pointSize), der.end());
  check(EC_POINT_oct2point(g, point.get(), pointBytes.data(), pointBytes.size(), ctx.get()));
  check(EC_POINT_get_affine_coordinates(g, point.get(), nullptr, y.get(), ctx.get()));
  check(EC_GROUP_get_curve(g, p.get(), nullptr, nullptr, ctx.get()));
  check(BN_sub(otherY.get(), p.get(), y.get()));
  // p is odd, so y and p − y differ. With small numbers, p = 23 and y = 20 give p − y = 3, so that
  // key would be negated; y = 3 would be kept.
  if (BN_cmp(y.get(), otherY.get()) <= 0) return candidate;
  BigNum d = privateScalar(candidate.key_.get());
  BigNum negated(BN_new());
  if (!negated) fail();
  // d lies in [1, n − 1], so n − d does too, as keyFromScalar requires.
  check(BN_sub(negated.get(), EC_GROUP_get0_order(g), d.get()));
  return EcPrivateKey(curve, keyFromScalar(curve, negated.get()));
}

EcPrivateKey EcPrivateKey::fromRawScalar(Curve curve, ByteView scalar) {
  // The size must match exactly: a 31-byte P-256 scalar with its leading zero dropped is rejected,
  // not padded.
  if (scalar.size() != scalarSize(curve)) throw PlatformCryptoError::keyRejected();
  BigNum d(BN_bin2bn(scalar.data(), intSize(scalar.size()), nullptr));
  if (!d) fail();
  // OpenSSL takes some out-of-range scalars; a private key must be in [1, n − 1].
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group(curve))) >= 0)
    throw PlatformCryptoError::keyRejected();
  return EcPrivateKey(curve, keyFromScalar(curve, d.get()));
}

Bytes EcPrivateKey::rawScalar() const {
  const BigNum d = privateScalar(key_.get());
  Bytes out(scalarSize(curve_));
  // A BIGNUM has no leading zeros, so they are put back: on P-256 the value 5 becomes 31 zero
  // bytes and then 05. This lets fromRawScalar accept the result.
  if (BN_bn2binpad(d.get(), out.data(), intSize(out.size())) != static_cast<int>(out.size())) fail();
  return out;
}

Bytes EcPrivateKey::publicKeyDER() const { return spki(key_.get()); }

// Going through DER gives a separate key object that carries no private part.
EcPublicKey EcPrivateKey::publicKey() const {
  const Bytes der = publicKeyDER();
  auto key = EcPublicKey::fromDER(curve_, der);
  if (!key) fail();
  return *key;
}

// The key's signing contexts, made as signatures need them and kept: making one looks the algorithm up in the
// library's provider and sets it up afresh. A thread signs with an idle one, or a new one when all are in use (the
// watchers of many boards sign with the device's key at the same moment), and gives it back for the next.
struct EcPrivateKey::Signing {
  // Limits the idle contexts, not those in use: ten threads signing at once use ten, and at most
  // eight are kept afterwards.
  static constexpr std::size_t mostKept = 8;
  std::mutex mutex;
  std::vector<PkeyCtx> idle;
};

EcPrivateKey::EcPrivateKey(Curve curve, std::shared_ptr<EVP_PKEY> key)
    : curve_(curve), key_(std::move(key)), signing_(std::make_shared<Signing>()) {}

// The lock is held only while a context is taken or given back, so threads sharing a key sign in
// parallel, each with a context of its own.
Bytes EcPrivateKey::sign(ByteView message) const {
  const Bytes digest = signingHash(curve_, message);
  PkeyCtx ctx;
  {
    std::lock_guard taking(signing_->mutex);
    if (!signing_->idle.empty()) {
      ctx = std::move(signing_->idle.back());
      signing_->idle.pop_back();
    }
  }
  if (!ctx) {
    ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx) fail();
    check(EVP_PKEY_sign_init(ctx.get()));
  }
  const int most = EVP_PKEY_get_size(key_.get());
  if (most <= 0) fail();
  // This is the upper bound. A DER signature varies in length with its two integers, so the buffer
  // is cut to the real size after signing.
  std::size_t size = static_cast<std::size_t>(most);
  Bytes signature(size);
  // A context whose signature failed is dropped rather than kept: the next signature starts from a fresh one.
  check(EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()));
  signature.resize(size);
  std::lock_guard giving(signing_->mutex);
  if (signing_->idle.size() < Signing::mostKept) signing_->idle.push_back(std::move(ctx));
  return signature;
}

Bytes EcPrivateKey::sharedSecret(const EcPublicKey& peer) const {
  // A peer on another curve, or one the library will not take below, is reported as keyRejected
  // rather than as a general failure.
  if (peer.curve() != curve_) throw PlatformCryptoError::keyRejected();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx) fail();
  check(EVP_PKEY_derive_init(ctx.get()));
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.key_.get()) != 1) throw PlatformCryptoError::keyRejected();
  std::size_t size = 0;
  check(EVP_PKEY_derive(ctx.get(), nullptr, &size));
  Bytes secret(size);
  check(EVP_PKEY_derive(ctx.get(), secret.data(), &size));
  secret.resize(size);
  // The x-coordinate at the field's full width.
  const std::size_t width = scalarSize(curve_);
  // The value is big-endian, so missing bytes are added as zeros in front; a fixed width keeps
  // both sides' inputs to later hashing identical.
  if (secret.size() < width) secret.insert(secret.begin(), width - secret.size(), 0);
  if (secret.size() != width) fail();
  return secret;
}

std::optional<EcPublicKey> EcPublicKey::fromDER(Curve curve, ByteView der) {
  // A cheap test before any parsing; it also rules out compressed points, whose encoding is
  // shorter.
  if (der.size() != publicKeyDERSize(curve)) return std::nullopt;
  const unsigned char* cursor = der.data();
  EVP_PKEY* parsed = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (!parsed) return std::nullopt;
  // Owned from here on, so each early return below releases the parsed key.
  auto key = ownKey(parsed);
  // The parser stops at the end of the structure it read; a cursor short of the end means trailing
  // bytes.
  if (cursor != der.data() + der.size()) return std::nullopt;
  if (EVP_PKEY_get_base_id(parsed) != EVP_PKEY_EC) return std::nullopt;
  char name[64] = {};
  std::size_t nameLength = 0;
  if (EVP_PKEY_get_group_name(parsed, name, sizeof name, &nameLength) != 1) return std::nullopt;
  // Compares numeric curve identifiers, because the same curve can go by more than one name.
  if (OBJ_txt2nid(name) != groupNid(curve) && OBJ_sn2nid(name) != groupNid(curve)) return std::nullopt;
  // Only the canonical encoding (uncompressed point, named curve) is accepted.
  const Bytes again = spki(parsed);
  if (again.size() != der.size() || !std::equal(again.begin(), again.end(), der.begin())) return std::nullopt;
  return EcPublicKey(curve, std::move(key));
}

Bytes EcPublicKey::der() const { return spki(key_.get()); }

// A malformed signature and a wrong one both give false, as OpenSSL's 0 and negative results fail
// the test against 1. Failure to hash or to create the context still throws.
bool EcPublicKey::verify(ByteView message, ByteView derSignature) const {
  const Bytes digest = signingHash(curve_, message);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx) fail();
  if (EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  return EVP_PKEY_verify(ctx.get(), derSignature.data(), derSignature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace vosperine
