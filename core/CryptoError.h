#pragma once
#include <exception>

namespace vosperine {

// The cryptographic layer's own failures. The texts are shown to the user unchanged.
class CryptoError : public std::exception {
 public:
  enum class Code { randomFailed, badCiphertext, badSecret, badName, badKey, badInvite };

  explicit CryptoError(Code code) : code_(code) {}
  Code code() const noexcept { return code_; }
  const char* what() const noexcept override;

  static CryptoError randomFailed() { return CryptoError(Code::randomFailed); }
  static CryptoError badCiphertext() { return CryptoError(Code::badCiphertext); }
  static CryptoError badSecret() { return CryptoError(Code::badSecret); }
  static CryptoError badName() { return CryptoError(Code::badName); }
  static CryptoError badKey() { return CryptoError(Code::badKey); }
  static CryptoError badInvite() { return CryptoError(Code::badInvite); }

  friend bool operator==(const CryptoError& a, const CryptoError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

// Failures of the cryptographic library itself (a tag that does not verify, a key it will not take), passed on to
// the user with these fixed texts rather than the library's internal error strings.
class PlatformCryptoError : public std::exception {
 public:
  enum class Code { authenticationFailure, keyRejected, operationFailed };

  explicit PlatformCryptoError(Code code) : code_(code) {}
  Code code() const noexcept { return code_; }
  const char* what() const noexcept override;

  static PlatformCryptoError authenticationFailure() { return PlatformCryptoError(Code::authenticationFailure); }
  static PlatformCryptoError keyRejected() { return PlatformCryptoError(Code::keyRejected); }
  static PlatformCryptoError operationFailed() { return PlatformCryptoError(Code::operationFailed); }

 private:
  Code code_;
};

}  // namespace vosperine
