/*
 * Maps each failure code to a fixed text. The texts are string literals, so what() allocates
 * nothing and its pointer outlives the exception.
 */
#include "core/CryptoError.h"

namespace vosperine {

const char* CryptoError::what() const noexcept {
  switch (code_) {
    case Code::randomFailed: return "The system would not give us random bytes";
    case Code::badCiphertext: return "Malformed ciphertext";
    case Code::badSecret: return "That is not a board key";
    case Code::badName: return "That is not a usable name";
    case Code::badKey: return "The server handed over a key that is not a key";
    case Code::badInvite: return "That invite could not be opened";
  }
  // Reached only if code_ matches no case; a new code needs its own case above or it shows this
  // text.
  return "Unknown cryptographic error";
}

const char* PlatformCryptoError::what() const noexcept {
  switch (code_) {
    case Code::authenticationFailure: return "The sealed data did not pass its authenticity check";
    case Code::keyRejected: return "The key was rejected as not valid";
    case Code::operationFailed: return "A cryptographic operation failed";
  }
  return "A cryptographic operation failed";
}

}  // namespace vosperine
