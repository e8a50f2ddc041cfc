/*
 * Builds the text that request signatures cover, with the body represented by its hash.
 */
#include "core/RequestSigning.h"

#include "core/CryptoPrimitives.h"
#include "core/ProtocolConstants.h"

namespace vosperine {

std::string canonicalRequest(std::string_view method, std::string_view path, std::string_view deviceLine,
                             std::string_view nonce, ByteView body) {
  std::string out;
  // Five line feeds and 64 hexadecimal digits take 69 bytes, so the reserved 70 spare the string
  // from growing.
  out.reserve(protocol::requestSigningLabel.size() + method.size() + path.size() + deviceLine.size() + nonce.size() +
              70);
  out += protocol::requestSigningLabel;
  out += '\n';
  out += method;
  out += '\n';
  out += path;
  out += '\n';
  out += deviceLine;
  out += '\n';
  out += nonce;
  out += '\n';
  out += lowercaseHex(sha256(body));
  return out;
}

}  // namespace vosperine
