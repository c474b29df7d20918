// The general exception of the component pack. Every error the components raise
// is of this class or one derived from it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace zu {

class EzuException : public std::exception {
  public:
    explicit EzuException(std::string message, std::int32_t errorCode = 0)
        : fMessage(std::move(message)), fErrorCode(errorCode) {}

    const std::string& Message() const noexcept { return fMessage; }
    std::int32_t ErrorCode() const noexcept { return fErrorCode; }
    const char* what() const noexcept override { return fMessage.c_str(); }

  private:
    std::string fMessage;
    std::int32_t fErrorCode;
};

// A text that does not convert to the number, date or time it should denote.
class EzuConvertError : public EzuException {
  public:
    using EzuException::EzuException;
};

// An index or size outside the data it refers to.
class EzuRangeError : public EzuException {
  public:
    using EzuException::EzuException;
};

// A stream that cannot be opened, read, written or positioned.
class EzuStreamError : public EzuException {
  public:
    using EzuException::EzuException;
};

// Raises EzuStreamError with the system's text for errno value `err`.
[[noreturn]] void RaiseStreamError(const std::string& context, int err);

}  // namespace zu
