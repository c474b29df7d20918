// Base64 of a secret (a login answer, a token), written straight into a
// secret: no buffer in between holds the text.
#pragma once

#include <cstdint>
#include <span>

#include "base/zuSecret.h"

namespace zu {

// One unbroken line of base64, with padding.
TzuSecret Base64Secret(std::span<const std::uint8_t> bytes);

}  // namespace zu
