// Base64 to and from secrets (a login answer, a token, a private key in a
// PEM file), written straight into a secret: no buffer in between holds the
// bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/zuSecret.h"

namespace zu {

// One unbroken line of base64, with padding.
TzuSecret Base64Secret(std::span<const std::uint8_t> bytes);
// The bytes of base64 text; what is not of the alphabet (line breaks and
// other white space) is skipped.
TzuSecret Base64DecodeSecret(std::string_view text);

}  // namespace zu
