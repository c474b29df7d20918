// MD4 (RFC 1320), which NTLM's password hash needs and OpenSSL 3 keeps only in
// its legacy provider.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zu {

std::array<std::uint8_t, 16> Md4(std::span<const std::uint8_t> data);

}  // namespace zu
