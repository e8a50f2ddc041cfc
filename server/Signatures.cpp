#include "server/Signatures.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vosperine::server {
namespace {

const char* groupName(Curve curve) { return curve == Curve::p256 ? "prime256v1" : "secp521r1"; }

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::size_t spkiSize(Curve curve) { return curve == Curve::p256 ? 91 : 158; }

PublicKey::PublicKey(EVP_PKEY* key, Curve curve) : key_(key, EVP_PKEY_free), curve_(curve) {}

std::optional<PublicKey> PublicKey::fromSpki(ByteView der, Curve curve) {
  if (der.size() != spkiSize(curve)) return std::nullopt;
  const unsigned char* cursor = der.data();
  EVP_PKEY* raw = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (!raw) return std::nullopt;
  PublicKey key(raw, curve);
  if (cursor != der.data() + der.size()) return std::nullopt;  // trailing bytes
  if (!EVP_PKEY_is_a(raw, "EC")) return std::nullopt;
  char group[64] = {};
  std::size_t groupLength = 0;
  if (EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1 ||
      std::strcmp(group, groupName(curve)) != 0)
    return std::nullopt;
  // Encoding back must give the same bytes: rules out other encodings of the same key (BER forms, a compressed
  // point padded to size) so that one key has exactly one accepted form.
  unsigned char* encoded = nullptr;
  const int encodedLength = i2d_PUBKEY(raw, &encoded);
  const bool canonical = encodedLength == static_cast<int>(der.size()) &&
                         std::memcmp(encoded, der.data(), der.size()) == 0;
  OPENSSL_free(encoded);
  if (!canonical) return std::nullopt;
  return key;
}

bool PublicKey::verify(ByteView message, ByteView derSignature) const {
  if (derSignature.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  const EVP_MD* md = curve_ == Curve::p256 ? EVP_sha256() : EVP_sha512();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key_.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), message.data(), message.size()) == 1;
}

std::optional<PublicKey> KeyCache::key(ByteView der, Curve curve) {
  std::string name(1, curve == Curve::p256 ? '2' : '5');
  name.append(der.begin(), der.end());
  {
    std::lock_guard lock(mutex_);
    if (const auto it = keys_.find(name); it != keys_.end()) return it->second;
  }
  auto parsed = PublicKey::fromSpki(der, curve);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (keys_.size() >= capacity_) keys_.erase(keys_.begin());
  keys_.emplace(std::move(name), *parsed);
  return parsed;
}

Bytes sha256(ByteView data) {
  Bytes digest(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string lowercaseHex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace vosperine::server
