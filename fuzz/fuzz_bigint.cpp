// Big-integer text and arithmetic against OpenSSL's BN. The first byte picks
// how the operands are read (decimal text split at '|', or raw little-endian
// 16-bit digits split in the middle, which reaches the digit patterns of long
// division far sooner) and the base of the text; the next two bytes are a
// shift count and an operation code. Every result must equal BN's.
#include <openssl/bn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/zuBigInt.h"
#include "crypto/zuBnOracle.h"
#include "fuzz_check.h"

using namespace zu;
using zu::fuzz::Check;
using zu::test::FromBn;
using zu::test::NewBn;
using zu::test::ToBn;
using zu::test::TzuBnCtxPtr;
using zu::test::TzuBnPtr;

namespace {

// The quadratic conversions and products stay fast enough to fuzz.
constexpr std::size_t kMaxOperand = 2048;

// Our value of `text`, checked against BN; none when the text is no number.
// Empty text is zero, which BN does not parse.
bool ParseDecimal(std::string_view text, TzuBigInt& value) {
    const bool digits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    try {
        value = TzuBigInt(text);
    } catch (const EzuConvertError&) {
        Check(!digits);
        return false;
    }
    Check(digits);
    if (text.empty()) {
        Check(value.IsZero());
        return true;
    }
    BIGNUM* parsed = nullptr;
    const std::string copy(text);
    Check(BN_dec2bn(&parsed, copy.c_str()) == static_cast<int>(text.size()));
    const TzuBnPtr bn(parsed);
    Check(value == FromBn(bn.get()));
    return true;
}

TzuBigInt FromRawDigits(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint32_t> digits;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        digits.push_back(bytes[i] | static_cast<std::uint32_t>(bytes[i + 1]) << 8);
    return TzuBigInt::FromDigits(digits);
}

std::string BnText(const BIGNUM* value, int base) {
    const TzuBnPtr rest(BN_dup(value));
    std::string text;
    do {
        text.push_back("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[BN_div_word(
            rest.get(), static_cast<BN_ULONG>(base))]);
    } while (!BN_is_zero(rest.get()));
    std::reverse(text.begin(), text.end());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool raw = data[0] & 1;
    const int base = 2 + (data[0] >> 1) % 35;
    const std::uint32_t shift = data[1] * 8u + (data[2] & 7);
    const auto op = static_cast<TzuBigIntOp>(data[2] >> 3);
    const std::span<const std::uint8_t> rest(data + 3, size - 3);

    TzuBigInt a, b;
    if (raw) {
        const std::size_t half = std::min(rest.size() / 2, kMaxOperand);
        a = FromRawDigits(rest.first(half));
        b = FromRawDigits(rest.subspan(half, std::min(rest.size() - half, kMaxOperand)));
    } else {
        const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
        const std::size_t bar = text.find('|');
        const std::string_view left = text.substr(0, std::min(bar, kMaxOperand));
        const std::string_view right =
            bar == std::string_view::npos ? "1" : text.substr(bar + 1).substr(0, kMaxOperand);
        if (!ParseDecimal(left, a) || !ParseDecimal(right, b)) return 0;
    }

    const TzuBnPtr ba = ToBn(a), bb = ToBn(b), r1 = NewBn(), r2 = NewBn();
    const TzuBnCtxPtr ctx(BN_CTX_new());
    Check(BN_add(r1.get(), ba.get(), bb.get()) && a + b == FromBn(r1.get()));
    Check(BN_mul(r1.get(), ba.get(), bb.get(), ctx.get()) && a * b == FromBn(r1.get()));
    if (b.IsZero()) {
        TzuBigInt q, r;
        try {
            TzuBigInt::DivMod(a, b, q, r);
            Check(false);
        } catch (const EzuDivByZeroError&) {
        }
    } else {
        TzuBigInt q, r;
        TzuBigInt::DivMod(a, b, q, r);
        Check(BN_div(r1.get(), r2.get(), ba.get(), bb.get(), ctx.get()));
        Check(q == FromBn(r1.get()) && r == FromBn(r2.get()));
        Check(q * b + r == a && r < b);
    }
    Check(BN_lshift(r1.get(), ba.get(), static_cast<int>(shift)) &&
          (a << shift) == FromBn(r1.get()));
    Check(BN_rshift(r1.get(), ba.get(), static_cast<int>(shift)) &&
          (a >> shift) == FromBn(r1.get()));
    Check((a <=> b) == (BN_cmp(ba.get(), bb.get()) <=> 0));

    std::unique_ptr<char, void (*)(char*)> dec(BN_bn2dec(ba.get()),
                                               [](char* p) { OPENSSL_free(p); });
    Check(a.ToString() == dec.get() && TzuBigInt(std::string_view(dec.get())) == a);
    Check(a.ToString(base) == BnText(ba.get(), base));

    const bool exists = op == TzuBigIntOp::boAdd || op == TzuBigIntOp::boMultiply ||
                        op == TzuBigIntOp::boDivide || op == TzuBigIntOp::boIntDivide ||
                        op == TzuBigIntOp::boModulus || op == TzuBigIntOp::boShiftLeft ||
                        op == TzuBigIntOp::boShiftRight;
    try {
        TzuBigInt::BinaryOp(op, a, b);
        Check(exists);
    } catch (const EzuInvalidOpError&) {
        Check(!exists);
    } catch (const EzuDivByZeroError&) {
        Check(exists && b.IsZero());
    }
    return 0;
}
