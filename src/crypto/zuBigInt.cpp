#include "crypto/zuBigInt.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace zu {

namespace {

using TzuDigits = std::vector<std::uint32_t>;

constexpr std::uint32_t kDigitMask = 0xFFFF;
constexpr int kDigitBits = 16;
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Drops high zero digits down to one digit.
void Normalize(TzuDigits& d) {
    std::size_t n = d.size();
    while (n > 1 && d[n - 1] == 0) --n;
    d.resize(std::max<std::size_t>(n, 1));
}

// d := d * m + add, with m and add below 65536.
void MultiplyDigitAdd(TzuDigits& d, std::uint32_t m, std::uint32_t add) {
    std::uint32_t carry = add;
    for (std::uint32_t& x : d) {
        const std::uint32_t t = x * m + carry;  // at most 65535 * 65535 + 65535 * 2
        x = t & kDigitMask;
        carry = t >> kDigitBits;
    }
    if (carry != 0) d.push_back(carry);
}

// d := d / divisor, returning the remainder; `divisor` in 1..65535.
std::uint32_t DivideDigit(TzuDigits& d, std::uint32_t divisor) {
    std::uint32_t rem = 0;
    for (std::size_t i = d.size(); i-- > 0;) {
        const std::uint32_t t = rem << kDigitBits | d[i];
        d[i] = t / divisor;
        rem = t % divisor;
    }
    Normalize(d);
    return rem;
}

int Compare(const TzuDigits& a, const TzuDigits& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// School multiplication into m + n digits. The column sums are gathered
// without carrying, which keeps the inner loop free of dependencies between
// columns; each column holds at most min(m, n) products below 2^32, so 64 bits
// do not overflow. One pass at the end carries.
TzuDigits Multiply(const TzuDigits& a, const TzuDigits& b) {
    const std::size_t m = a.size(), n = b.size();
    std::vector<std::uint64_t> columns(m + n, 0);
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t ai = a[i];
        if (ai == 0) continue;
        std::uint64_t* w = columns.data() + i;
        const std::uint32_t* bj = b.data();
        for (std::size_t j = 0; j < n; ++j) w[j] += ai * bj[j];
    }
    TzuDigits out(m + n);
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < m + n; ++k) {
        const std::uint64_t t = columns[k] + carry;
        out[k] = static_cast<std::uint32_t>(t & kDigitMask);
        carry = t >> kDigitBits;
    }
    Normalize(out);
    return out;
}

// `d` shifted left by `bits` (below 16) into `size` digits, which must hold it.
TzuDigits ShiftedLeft(const TzuDigits& d, int bits, std::size_t size) {
    TzuDigits out(size, 0);
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const std::uint32_t t = d[i] << bits | carry;
        out[i] = t & kDigitMask;
        carry = t >> kDigitBits;
    }
    if (carry != 0) out[d.size()] = carry;
    return out;
}

// Long division in base 65536 (Knuth's algorithm D) for a divisor of at least
// two digits and a dividend not smaller than it.
void LongDivide(const TzuDigits& u, const TzuDigits& v, TzuDigits& quotient, TzuDigits& remainder) {
    const std::size_t n = v.size(), m = u.size() - n;
    // With the divisor's top bit set, the quotient digit estimated from the
    // top two remainder digits is at most two too large.
    const int shift = std::countl_zero(v[n - 1]) - (32 - kDigitBits);
    const TzuDigits vn = ShiftedLeft(v, shift, n);
    TzuDigits un = ShiftedLeft(u, shift, u.size() + 1);
    const std::uint64_t vTop = vn[n - 1], vNext = vn[n - 2];

    quotient.assign(m + 1, 0);
    for (std::size_t j = m + 1; j-- > 0;) {
        const std::uint64_t top = std::uint64_t{un[j + n]} << kDigitBits | un[j + n - 1];
        std::uint64_t qhat = top / vTop, rhat = top % vTop;
        while (qhat >= TzuBigInt::kBase || qhat * vNext > (rhat << kDigitBits | un[j + n - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat >= TzuBigInt::kBase) break;
        }

        // un[j .. j+n] -= qhat * vn, with the borrow carried as a signed
        // running value whose arithmetic shift passes it on.
        std::int64_t acc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            acc += std::int64_t{un[i + j]} - static_cast<std::int64_t>(qhat * vn[i]);
            un[i + j] = static_cast<std::uint32_t>(acc & kDigitMask);
            acc >>= kDigitBits;
        }
        acc += un[j + n];
        un[j + n] = static_cast<std::uint32_t>(acc & kDigitMask);

        if (acc < 0) {
            // The estimate was one too large: add the divisor back once.
            --qhat;
            std::uint32_t c = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t s = un[i + j] + vn[i] + c;
                un[i + j] = s & kDigitMask;
                c = s >> kDigitBits;
            }
            un[j + n] = (un[j + n] + c) & kDigitMask;
        }
        quotient[j] = static_cast<std::uint32_t>(qhat);
    }
    Normalize(quotient);

    remainder.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        remainder[i] = (un[i] >> shift | un[i + 1] << (kDigitBits - shift)) & kDigitMask;
    Normalize(remainder);
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 64;
    if (text.size() <= kShown) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, kShown)) + "...'";
}

}  // namespace

TzuBigInt::TzuBigInt(std::vector<std::uint32_t> digits) : fDigits(std::move(digits)) {
    Normalize(fDigits);
}

TzuBigInt::TzuBigInt(std::int64_t value) {
    if (value < 0)
        throw EzuConvertError(std::to_string(value) + " is not a valid unsigned integer value");
    fDigits.clear();
    auto u = static_cast<std::uint64_t>(value);
    do {
        fDigits.push_back(static_cast<std::uint32_t>(u & kDigitMask));
        u >>= kDigitBits;
    } while (u != 0);
}

TzuBigInt::TzuBigInt(std::string_view text) {
    // Empty text is zero, as it is for text padded with leading zeros.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EzuConvertError(Quoted(text) + " is not a valid integer value");
    // Four decimal digits at a time: 10000 is the largest power of ten below
    // the digit base.
    fDigits.reserve(text.size() / 4 + 2);
    std::size_t group = text.size() % 4 == 0 ? 4 : text.size() % 4;
    for (std::size_t pos = 0; pos < text.size(); pos += group, group = 4) {
        std::uint32_t value = 0;
        for (const char c : text.substr(pos, group)) value = value * 10 + (c - '0');
        MultiplyDigitAdd(fDigits, 10000, value);
    }
    Normalize(fDigits);
}

TzuBigInt TzuBigInt::FromDigits(std::span<const std::uint32_t> digits) {
    for (const std::uint32_t d : digits)
        if (d >= kBase)
            throw EzuRangeError("Big integer digit " + std::to_string(d) + " is not below 65536");
    return TzuBigInt(TzuDigits(digits.begin(), digits.end()));
}

void TzuBigInt::Clear() {
    fDigits.assign(1, 0);
}

std::string TzuBigInt::ToString(int base) const {
    if (base < 2 || base > 36)
        throw EzuConvertError("Base " + std::to_string(base) +
                              " is outside 2 to 36 for big integer text");
    if (IsZero()) return "0";
    std::string out;
    const auto ubase = static_cast<std::uint32_t>(base);
    if (std::has_single_bit(ubase)) {
        // A power of two takes its text digits straight from the bits.
        const int width = std::countr_zero(ubase);
        const std::size_t bits = (fDigits.size() - 1) * kDigitBits + std::bit_width(fDigits.back());
        for (std::size_t pos = 0; pos < bits; pos += width) {
            const std::size_t i = pos / kDigitBits;
            const std::uint32_t pair =
                fDigits[i] | (i + 1 < fDigits.size() ? fDigits[i + 1] << kDigitBits : 0);
            out.push_back(kAlphabet[(pair >> (pos % kDigitBits)) & (ubase - 1)]);
        }
    } else {
        // Divide by the largest power of the base that is one digit, and
        // split each remainder into that many text digits.
        std::uint32_t chunk = ubase;
        int perChunk = 1;
        while (chunk * ubase < kBase) chunk *= ubase, ++perChunk;
        TzuDigits rest = fDigits;
        do {
            std::uint32_t r = DivideDigit(rest, chunk);
            const bool last = rest.size() == 1 && rest[0] == 0;
            for (int k = 0; k < perChunk && (!last || r != 0); ++k) {
                out.push_back(kAlphabet[r % ubase]);
                r /= ubase;
            }
        } while (!(rest.size() == 1 && rest[0] == 0));
    }
    std::reverse(out.begin(), out.end());
    return out;
}

TzuBigInt TzuBigInt::BinaryOp(TzuBigIntOp op, const TzuBigInt& left, const TzuBigInt& right) {
    switch (op) {
        case TzuBigIntOp::boAdd:
            return left + right;
        case TzuBigIntOp::boMultiply:
            return left * right;
        case TzuBigIntOp::boDivide:
        case TzuBigIntOp::boIntDivide:
            return left / right;
        case TzuBigIntOp::boModulus:
            return left % right;
        case TzuBigIntOp::boShiftLeft:
            return left << right.fDigits[0];
        case TzuBigIntOp::boShiftRight:
            return left >> right.fDigits[0];
        default:
            throw EzuInvalidOpError("Invalid big integer operation");
    }
}

void TzuBigInt::DivMod(const TzuBigInt& dividend, const TzuBigInt& divisor, TzuBigInt& quotient,
                       TzuBigInt& remainder) {
    if (divisor.IsZero()) throw EzuDivByZeroError("Division by zero");
    TzuDigits q, r;
    if (Compare(dividend.fDigits, divisor.fDigits) < 0) {
        q.assign(1, 0);
        r = dividend.fDigits;
    } else if (divisor.fDigits.size() == 1) {
        q = dividend.fDigits;
        r.assign(1, DivideDigit(q, divisor.fDigits[0]));
    } else {
        LongDivide(dividend.fDigits, divisor.fDigits, q, r);
    }
    quotient.fDigits = std::move(q);
    remainder.fDigits = std::move(r);
}

TzuBigInt& TzuBigInt::operator+=(const TzuBigInt& other) {
    const TzuDigits& b = other.fDigits;
    if (fDigits.size() < b.size()) fDigits.resize(b.size(), 0);
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < fDigits.size(); ++i) {
        const std::uint32_t t = fDigits[i] + (i < b.size() ? b[i] : 0) + carry;
        fDigits[i] = t & kDigitMask;
        carry = t >> kDigitBits;
        if (carry == 0 && i >= b.size()) break;
    }
    if (carry != 0) fDigits.push_back(carry);
    return *this;
}

TzuBigInt operator*(const TzuBigInt& a, const TzuBigInt& b) {
    if (a.IsZero() || b.IsZero()) return TzuBigInt();
    return TzuBigInt(Multiply(a.fDigits, b.fDigits));
}

TzuBigInt& TzuBigInt::operator*=(const TzuBigInt& other) {
    return *this = *this * other;
}

TzuBigInt& TzuBigInt::operator/=(const TzuBigInt& other) {
    TzuBigInt remainder;
    DivMod(*this, other, *this, remainder);
    return *this;
}

TzuBigInt& TzuBigInt::operator%=(const TzuBigInt& other) {
    TzuBigInt quotient;
    DivMod(*this, other, quotient, *this);
    return *this;
}

TzuBigInt& TzuBigInt::operator<<=(std::uint32_t bits) {
    if (IsZero()) return *this;
    const std::size_t digits = bits / kDigitBits;
    const int rest = static_cast<int>(bits % kDigitBits);
    TzuDigits out = ShiftedLeft(fDigits, rest, fDigits.size() + 1);
    out.insert(out.begin(), digits, 0);
    fDigits = std::move(out);
    Normalize(fDigits);
    return *this;
}

TzuBigInt& TzuBigInt::operator>>=(std::uint32_t bits) {
    const std::size_t digits = bits / kDigitBits;
    const int rest = static_cast<int>(bits % kDigitBits);
    if (digits >= fDigits.size()) {
        Clear();
        return *this;
    }
    const std::size_t n = fDigits.size() - digits;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t hi = i + digits + 1 < fDigits.size() ? fDigits[i + digits + 1] : 0;
        fDigits[i] = (fDigits[i + digits] >> rest | hi << (kDigitBits - rest)) & kDigitMask;
    }
    fDigits.resize(n);
    Normalize(fDigits);
    return *this;
}

std::strong_ordering operator<=>(const TzuBigInt& a, const TzuBigInt& b) {
    return Compare(a.fDigits, b.fDigits) <=> 0;
}

}  // namespace zu
