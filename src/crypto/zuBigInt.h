// An unsigned integer of unlimited size: digits in base 65536, least
// significant first, each in a 32-bit cell so that sums and products have room
// for their carries. Values are never negative, so there is no subtraction.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuException.h"

namespace zu {

// An operation the big integer does not have, subtraction among them.
class EzuInvalidOpError : public EzuException {
  public:
    using EzuException::EzuException;
};

// A division or modulus by zero.
class EzuDivByZeroError : public EzuException {
  public:
    using EzuException::EzuException;
};

// The binary operations by code, for callers that pass the operation on as a
// value (a calculator, a script). Only some of them exist for big integers.
enum class TzuBigIntOp : std::uint8_t {
    boAdd,
    boSubtract,
    boMultiply,
    boDivide,
    boIntDivide,
    boModulus,
    boShiftLeft,
    boShiftRight,
    boAnd,
    boOr,
    boXor,
};

class TzuBigInt {
  public:
    static constexpr std::uint32_t kBase = 65536;

    // Zero.
    TzuBigInt() = default;
    // `value`; a negative one raises EzuConvertError instead of wrapping.
    explicit TzuBigInt(std::int64_t value);
    // The decimal digits of `text` (none: zero); anything else raises
    // EzuConvertError.
    explicit TzuBigInt(std::string_view text);
    // The value of `digits` in base 65536, least significant first; a digit
    // of 65536 or more raises EzuRangeError.
    static TzuBigInt FromDigits(std::span<const std::uint32_t> digits);

    // At least one digit; the most significant one is not zero unless the
    // value is.
    std::span<const std::uint32_t> Digits() const { return fDigits; }
    std::size_t DigitCount() const { return fDigits.size(); }
    bool IsZero() const { return fDigits.size() == 1 && fDigits[0] == 0; }
    void Clear();

    // The value in `base` (2 to 36, digits "0" to "9" then "A" to "Z"); any
    // other base raises EzuConvertError.
    std::string ToString(int base = 10) const;

    // `left` `op` `right` for the operations that exist: add, multiply,
    // divide and integer divide (both the quotient), modulus, and shifts by the
    // lowest digit of `right` in bits. Every other code raises
    // EzuInvalidOpError; a zero divisor raises EzuDivByZeroError.
    static TzuBigInt BinaryOp(TzuBigIntOp op, const TzuBigInt& left, const TzuBigInt& right);

    // Quotient and remainder in one long division; a zero divisor raises
    // EzuDivByZeroError. The outputs may be the inputs.
    static void DivMod(const TzuBigInt& dividend, const TzuBigInt& divisor, TzuBigInt& quotient,
                       TzuBigInt& remainder);

    TzuBigInt& operator+=(const TzuBigInt& other);
    TzuBigInt& operator*=(const TzuBigInt& other);
    TzuBigInt& operator/=(const TzuBigInt& other);
    TzuBigInt& operator%=(const TzuBigInt& other);
    TzuBigInt& operator<<=(std::uint32_t bits);
    TzuBigInt& operator>>=(std::uint32_t bits);

    friend TzuBigInt operator+(TzuBigInt a, const TzuBigInt& b) { return a += b; }
    friend TzuBigInt operator*(const TzuBigInt& a, const TzuBigInt& b);
    friend TzuBigInt operator/(TzuBigInt a, const TzuBigInt& b) { return a /= b; }
    friend TzuBigInt operator%(TzuBigInt a, const TzuBigInt& b) { return a %= b; }
    friend TzuBigInt operator<<(TzuBigInt a, std::uint32_t bits) { return a <<= bits; }
    friend TzuBigInt operator>>(TzuBigInt a, std::uint32_t bits) { return a >>= bits; }

    friend bool operator==(const TzuBigInt&, const TzuBigInt&) = default;
    friend std::strong_ordering operator<=>(const TzuBigInt& a, const TzuBigInt& b);

  private:
    explicit TzuBigInt(std::vector<std::uint32_t> digits);

    std::vector<std::uint32_t> fDigits = std::vector<std::uint32_t>(1, 0);
};

}  // namespace zu
