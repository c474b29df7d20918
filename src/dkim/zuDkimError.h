// The exception of the DKIM classes, with the conditions they report.
#pragma once

#include <cstdint>
#include <string>

#include "base/zuException.h"

namespace zu {

class EzuDkimError : public EzuException {
  public:
    using EzuException::EzuException;
};

inline constexpr std::int32_t kDkimInvalidFormat = -10;
inline constexpr std::int32_t kDkimInvalidParams = -11;
inline constexpr std::int32_t kDkimInvalidAlgorithm = -12;
inline constexpr std::int32_t kDkimBodyHashDiffers = -13;
inline constexpr std::int32_t kDkimUnknownVersion = -14;
inline constexpr std::int32_t kDkimKeyRequired = -15;
inline constexpr std::int32_t kDkimKeyRevoked = -18;
inline constexpr std::int32_t kDkimInvalidKey = -19;

// The fixed message of one of the codes above.
const char* DkimErrorMessage(std::int32_t code);

// Raises EzuDkimError with the fixed message of `code`.
[[noreturn]] void RaiseDkimError(std::int32_t code);

}  // namespace zu
