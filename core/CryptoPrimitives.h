#pragma once
// Our thin layer over OpenSSL 3 libcrypto (EVP APIs): hashes, HMAC, HKDF, ChaCha20-Poly1305 and the elliptic-curve
// keys of boards, devices and invites. Failures of the library surface as PlatformCryptoError.
#include <memory>
#include <optional>

#include "platform/Bytes.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vosperine {

enum class Digest { sha256, sha512 };

Bytes sha256(ByteView data);
Bytes hmac(Digest digest, ByteView key, ByteView message);

// HMAC under one key for many messages: the key is taken in once. Use from one thread at a time.
class HmacKey {
 public:
  HmacKey(Digest digest, ByteView key);
  Bytes mac(ByteView message);

 private:
  struct Free {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  Digest digest_;
  std::unique_ptr<EVP_MAC_CTX, Free> ctx_;
};
// RFC 5869.
Bytes hkdfExtract(Digest digest, ByteView salt, ByteView inputKeyingMaterial);
Bytes hkdfExpand(Digest digest, ByteView pseudoRandomKey, ByteView info, std::size_t length);

// RFC 8439 AEAD. Seal returns ciphertext followed by the 16-byte tag; open takes the same and throws
// PlatformCryptoError::authenticationFailure when the tag does not verify.
inline constexpr std::size_t chachaNonceSize = 12;
inline constexpr std::size_t chachaTagSize = 16;
Bytes chachaPolySeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
Bytes chachaPolyOpen(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertextAndTag);

// ChaCha20-Poly1305 opening of many messages under one key: the cipher and key are set up once, and each message
// only brings its nonce. Every message is authenticated exactly as chachaPolyOpen does. Use from one thread at a
// time.
class ChaChaPolyOpener {
 public:
  explicit ChaChaPolyOpener(ByteView key);
  Bytes open(ByteView nonce, ByteView aad, ByteView ciphertextAndTag);

 private:
  struct Free {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx_;
};

enum class Curve { p256, p521 };

// Sizes of the encodings in use: raw private scalars at full width, SubjectPublicKeyInfo DER with uncompressed points.
constexpr std::size_t scalarSize(Curve curve) { return curve == Curve::p256 ? 32 : 66; }
constexpr std::size_t publicKeyDERSize(Curve curve) { return curve == Curve::p256 ? 91 : 158; }

class EcPublicKey;

// An elliptic-curve private key, immutable and cheap to copy (copies share the library's key object, so signing
// never rebuilds it). Signs with ECDSA over SHA-256 (P-256) or SHA-512 (P-521), DER-encoded.
class EcPrivateKey {
 public:
  static EcPrivateKey generate(Curve curve);
  // A key whose public point has the smaller of y and p − y.
  static EcPrivateKey generateCompactRepresentable(Curve curve = Curve::p256);
  // The big-endian private scalar at full width; a wrong size, 0 or a value not below the group order throws
  // PlatformCryptoError::keyRejected.
  static EcPrivateKey fromRawScalar(Curve curve, ByteView scalar);

  Curve curve() const { return curve_; }
  Bytes rawScalar() const;  // always scalarSize(curve) bytes
  Bytes publicKeyDER() const;
  EcPublicKey publicKey() const;
  Bytes sign(ByteView message) const;
  // ECDH x-coordinate, padded to the field size.
  Bytes sharedSecret(const EcPublicKey& peer) const;

 private:
  struct Signing;
  EcPrivateKey(Curve curve, std::shared_ptr<EVP_PKEY> key);
  Curve curve_;
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<Signing> signing_;  // shared by the copies, like the key
};

class EcPublicKey {
 public:
  // Strict: the whole input must be one SubjectPublicKeyInfo of the expected curve with an uncompressed point, in
  // its canonical encoding. Nothing otherwise.
  static std::optional<EcPublicKey> fromDER(Curve curve, ByteView der);

  Curve curve() const { return curve_; }
  Bytes der() const;
  bool verify(ByteView message, ByteView derSignature) const;

 private:
  friend class EcPrivateKey;
  EcPublicKey(Curve curve, std::shared_ptr<EVP_PKEY> key) : curve_(curve), key_(std::move(key)) {}
  Curve curve_;
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace vosperine
