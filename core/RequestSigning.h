#pragma once
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace vosperine {

// What both signatures of a board-server request cover: the request-signing label, the method, the path as sent
// (not percent-decoded), the device id or "-" before there is one, the nonce, and the lowercase hexadecimal SHA-256
// of the body bytes exactly as sent, joined by line feeds with none after the last. Client and server build it here.
std::string canonicalRequest(std::string_view method, std::string_view path, std::string_view deviceLine,
                             std::string_view nonce, ByteView body);

}  // namespace vosperine
