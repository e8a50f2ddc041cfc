/*
 * Builds an error's text once, in the constructor, so that what() only hands out a stored string.
 */
#include "sync/BackendError.h"

namespace vosperine {
namespace {

// A refusal's payload gets no prefix, while io with "timeout" reads "Connection dropped: timeout";
// unauthorized and notConfigured ignore theirs.
std::string describe(BackendError::Kind kind, const std::string& payload) {
  switch (kind) {
    case BackendError::Kind::connectionFailed: return "Can't connect: " + payload;
    case BackendError::Kind::io: return "Connection dropped: " + payload;
    case BackendError::Kind::malformed: return "Unexpected reply: " + payload;
    case BackendError::Kind::refused: return payload;
    case BackendError::Kind::unauthorized: return "The server did not accept this device.";
    case BackendError::Kind::notConfigured: return "This board is not set up on this device";
  }
  return payload;
}

}  // namespace

// The text is made from the members, since the payload parameter has been moved from by then.
BackendError::BackendError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_)) {}

BackendError BackendError::signatureRefused() {
  return refused(
      "The server did not accept this device's signature. Check that the date and time on this device are right.");
}

}  // namespace vosperine
