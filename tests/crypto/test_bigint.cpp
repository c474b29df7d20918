// Big integers against OpenSSL's BIGNUM on random values of 1 to 300 digits,
// biased towards the digit patterns that stress long division (0x8000 and
// 0xFFFF, runs of them, zeros), and the cases that a random draw seldom hits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/zuBigInt.h"
#include "crypto/zuBigIntegerHelper.h"
#include "zuBnOracle.h"

namespace zu {

void PrintTo(const TzuBigInt& value, std::ostream* os) {
    *os << "0x" << value.ToString(16);
}

namespace {

using test::FromBn;
using test::NewBn;
using test::ToBn;
using test::TzuBnCtxPtr;
using test::TzuBnPtr;

constexpr int kRounds = 400;

class BigIntOracle : public ::testing::Test {
  protected:
    // A value of 1 to `maxDigits` digits: half the digits uniform, the rest
    // from the troublesome ones, often in runs.
    TzuBigInt Random(std::size_t maxDigits = 300) {
        static constexpr std::uint32_t kSpecial[] = {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
        const std::size_t count = std::uniform_int_distribution<std::size_t>(1, maxDigits)(fRng);
        std::vector<std::uint32_t> digits;
        while (digits.size() < count) {
            if (fRng() % 2 == 0) {
                digits.push_back(fRng() & 0xFFFF);
            } else {
                const std::uint32_t d = kSpecial[fRng() % std::size(kSpecial)];
                for (std::size_t run = 1 + fRng() % 8; run > 0 && digits.size() < count; --run)
                    digits.push_back(d);
            }
        }
        return TzuBigInt::FromDigits(digits);
    }
    TzuBigInt RandomNonZero(std::size_t maxDigits = 300) {
        TzuBigInt v = Random(maxDigits);
        return v.IsZero() ? TzuBigInt(std::int64_t{1}) : v;
    }

    std::mt19937_64 fRng{20};
    TzuBnCtxPtr fCtx{BN_CTX_new()};
};

TEST_F(BigIntOracle, AddAndMultiply) {
    for (int round = 0; round < kRounds; ++round) {
        const TzuBigInt a = Random(), b = Random();
        const TzuBnPtr ba = ToBn(a), bb = ToBn(b), sum = NewBn(), product = NewBn();
        ASSERT_TRUE(BN_add(sum.get(), ba.get(), bb.get()));
        ASSERT_TRUE(BN_mul(product.get(), ba.get(), bb.get(), fCtx.get()));
        ASSERT_EQ(a + b, FromBn(sum.get())) << a.ToString(16) << " + " << b.ToString(16);
        ASSERT_EQ(a * b, FromBn(product.get())) << a.ToString(16) << " * " << b.ToString(16);
    }
}

TEST_F(BigIntOracle, DivideAndModulus) {
    for (int round = 0; round < kRounds * 2; ++round) {
        const TzuBigInt a = Random();
        // Mostly divisors no longer than the dividend, so that the quotient
        // has digits; the rest gives quotient 0.
        const TzuBigInt b = RandomNonZero(round % 4 == 0 ? 300 : a.DigitCount());
        const TzuBnPtr ba = ToBn(a), bb = ToBn(b), q = NewBn(), r = NewBn();
        ASSERT_TRUE(BN_div(q.get(), r.get(), ba.get(), bb.get(), fCtx.get()));
        TzuBigInt quotient, remainder;
        TzuBigInt::DivMod(a, b, quotient, remainder);
        ASSERT_EQ(quotient, FromBn(q.get())) << a.ToString(16) << " / " << b.ToString(16);
        ASSERT_EQ(remainder, FromBn(r.get())) << a.ToString(16) << " % " << b.ToString(16);
        ASSERT_EQ(a / b, quotient);
        ASSERT_EQ(a % b, remainder);
    }
}

TEST_F(BigIntOracle, Shifts) {
    for (int round = 0; round < kRounds; ++round) {
        const TzuBigInt a = Random();
        const auto bits = static_cast<std::uint32_t>(fRng() % 5000);
        const TzuBnPtr ba = ToBn(a), left = NewBn(), right = NewBn();
        ASSERT_TRUE(BN_lshift(left.get(), ba.get(), static_cast<int>(bits)));
        ASSERT_TRUE(BN_rshift(right.get(), ba.get(), static_cast<int>(bits)));
        ASSERT_EQ(a << bits, FromBn(left.get())) << a.ToString(16) << " << " << bits;
        ASSERT_EQ(a >> bits, FromBn(right.get())) << a.ToString(16) << " >> " << bits;
    }
}

TEST_F(BigIntOracle, Compare) {
    for (int round = 0; round < kRounds; ++round) {
        const TzuBigInt a = Random(round % 2 ? 3 : 300);
        // Every third pair shares all but its lowest digits.
        const TzuBigInt b = round % 3 == 0 ? a + TzuBigInt(std::int64_t(fRng() % 3)) : Random(3);
        const int expected = BN_cmp(ToBn(a).get(), ToBn(b).get());
        ASSERT_EQ(a <=> b, expected <=> 0) << a.ToString(16) << " <=> " << b.ToString(16);
        ASSERT_EQ(b <=> a, 0 <=> expected);
        ASSERT_EQ(a == b, expected == 0);
    }
}

// Text in `base` by repeated division of a BIGNUM: the oracle for the bases
// OpenSSL prints none of.
std::string BnToText(const BIGNUM* value, int base) {
    TzuBnPtr rest(BN_dup(value));
    std::string text;
    do {
        const BN_ULONG r = BN_div_word(rest.get(), static_cast<BN_ULONG>(base));
        text.insert(text.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[r]);
    } while (!BN_is_zero(rest.get()));
    return text;
}

TEST_F(BigIntOracle, TextInEveryBase) {
    for (int round = 0; round < kRounds; ++round) {
        const TzuBigInt a = Random();
        const TzuBnPtr ba = ToBn(a);
        std::unique_ptr<char, void (*)(char*)> dec(BN_bn2dec(ba.get()),
                                                   [](char* p) { OPENSSL_free(p); });
        ASSERT_EQ(a.ToString(), dec.get());
        ASSERT_EQ(TzuBigInt(std::string(dec.get())), a);
        const int base = 2 + round % 35;
        ASSERT_EQ(a.ToString(base), BnToText(ba.get(), base)) << "base " << base;
    }
}

// Divisions whose quotient digit estimate needs its corrections: the search
// for them ran the algorithm over all small combinations of 0, 1, 0x7FFF,
// 0x8000, 0xFFFE and 0xFFFF digits.
TEST(BigInt, QuotientDigitCorrections) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> dividend, divisor;
    };
    const Case cases[] = {
        {"add back, divisor top 0x8000", {0, 0, 1, 0xFFFF}, {0xFFFF, 0, 0x8000}},
        {"add back, divisor top 0x8000", {0, 0, 1, 0xFFFF}, {0x8001, 0, 0x8000}},
        {"add back after normalising", {0, 0, 0, 1}, {1, 0, 2}},
        {"estimate corrected twice", {0, 0, 0, 0x7FFF}, {1, 0xFFFF, 0x8000}},
        {"estimate corrected twice after normalising", {0, 0, 0, 1}, {2, 1, 1}},
        {"estimate of 65536 or more", {0, 0, 0, 0x8000}, {0, 1, 0x8000}},
        {"estimate of 65536 or more", {0, 0, 0, 0x8000}, {0, 0x8000, 0x8000}},
        {"top digits equal", {0, 0, 0x8000, 0x8000}, {1, 0x8000}},
        {"run of 0xFFFF", std::vector<std::uint32_t>(40, 0xFFFF), {0xFFFF, 0xFFFF, 0x8000}},
        {"run of 0xFFFF by 0x8000 0000", std::vector<std::uint32_t>(40, 0xFFFF), {0, 0, 0, 0x8000}},
        {"dividend one below the divisor", {0xFFFF, 0xFFFF, 0x7FFF}, {0, 0, 0x8000}},
        {"dividend equal to the divisor", {5, 0, 0x8000}, {5, 0, 0x8000}},
        {"dividend shorter than the divisor", {0xFFFF, 0xFFFF}, {0, 0, 1}},
        {"one digit divisor", {0xFFFF, 0xFFFF, 0xFFFF}, {0xFFFF}},
    };
    TzuBnCtxPtr ctx(BN_CTX_new());
    for (const Case& c : cases) {
        const TzuBigInt a = TzuBigInt::FromDigits(c.dividend), b = TzuBigInt::FromDigits(c.divisor);
        const TzuBnPtr q = NewBn(), r = NewBn();
        ASSERT_TRUE(BN_div(q.get(), r.get(), ToBn(a).get(), ToBn(b).get(), ctx.get()));
        TzuBigInt quotient, remainder;
        TzuBigInt::DivMod(a, b, quotient, remainder);
        EXPECT_EQ(quotient, FromBn(q.get())) << c.what;
        EXPECT_EQ(remainder, FromBn(r.get())) << c.what;
        for (const std::uint32_t d : quotient.Digits()) EXPECT_LT(d, 65536u) << c.what;
    }
}

TEST(BigInt, DividendSmallerThanDivisorGivesQuotientZero) {
    const TzuBigInt a(std::int64_t{12345}), b(std::string_view("123456789012345678901234567890"));
    TzuBigInt quotient(std::int64_t{7}), remainder;
    TzuBigInt::DivMod(a, b, quotient, remainder);
    EXPECT_TRUE(quotient.IsZero());
    EXPECT_EQ(remainder, a);
}

TEST(BigInt, DivMod_OutputsMayBeItsInputs) {
    TzuBigInt a(std::string_view("1000000000000000000000")), b(std::int64_t{999999937});
    const TzuBigInt q = a / b, r = a % b;
    TzuBigInt::DivMod(a, b, a, b);
    EXPECT_EQ(a, q);
    EXPECT_EQ(b, r);
    TzuBigInt c(std::int64_t{1234567});
    c /= c;
    EXPECT_EQ(c, TzuBigInt(std::int64_t{1}));
}

TEST(BigInt, DivisionByZeroRaises) {
    const TzuBigInt a(std::int64_t{10}), zero;
    TzuBigInt q, r;
    EXPECT_THROW(TzuBigInt::DivMod(a, zero, q, r), EzuDivByZeroError);
    EXPECT_THROW(a / zero, EzuDivByZeroError);
    EXPECT_THROW(a % zero, EzuDivByZeroError);
    EXPECT_THROW(TzuBigInt::BinaryOp(TzuBigIntOp::boModulus, a, zero), EzuDivByZeroError);
    EXPECT_THROW(TzuBigInt::BinaryOp(TzuBigIntOp::boIntDivide, zero, zero), EzuDivByZeroError);
}

TEST(BigInt, BinaryOpByCode) {
    const TzuBigInt a(std::int64_t{1000003}), b(std::int64_t{65536 + 3});
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boAdd, a, b), TzuBigInt(std::int64_t{1065542}));
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boMultiply, a, b),
              TzuBigInt(std::int64_t{1000003} * 65539));
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boDivide, a, b), TzuBigInt(std::int64_t{15}));
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boIntDivide, a, b), TzuBigInt(std::int64_t{15}));
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boModulus, a, b),
              TzuBigInt(std::int64_t{1000003 % 65539}));
    // Shifts count the right operand's lowest digit only: 65539 shifts by 3.
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boShiftLeft, a, b),
              TzuBigInt(std::int64_t{1000003 * 8}));
    EXPECT_EQ(TzuBigInt::BinaryOp(TzuBigIntOp::boShiftRight, a, b),
              TzuBigInt(std::int64_t{1000003 / 8}));
    for (const TzuBigIntOp op : {TzuBigIntOp::boSubtract, TzuBigIntOp::boAnd, TzuBigIntOp::boOr,
                                 TzuBigIntOp::boXor, static_cast<TzuBigIntOp>(200)})
        EXPECT_THROW(TzuBigInt::BinaryOp(op, a, b), EzuInvalidOpError) << static_cast<int>(op);
}

TEST(BigInt, FromDecimalText) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "0"},  // padded to four zeros like any short text
        {"0", "0"},
        {"0000", "0"},
        {"00000001", "1"},
        {"65535", "FFFF"},
        {"65536", "10000"},
        {"9999", "270F"},
        {"10000", "2710"},
        {"18446744073709551616", "10000000000000000"},
        {"340282366920938463463374607431768211455", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(TzuBigInt(std::string_view(c.text)).ToString(16), c.hex);
}

TEST(BigInt, NonDigitTextRaisesConversionError) {
    for (const char* text : {"12a4", " 1", "1 ", "+1", "-1", "$FF", "1.0", "0x10", "１"}) {
        try {
            TzuBigInt value{std::string_view(text)};
            ADD_FAILURE() << "'" << text << "' gave " << value.ToString();
        } catch (const EzuConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
    // A long text is cut short in the message.
    const std::string longText = std::string(100, '1') + "x";
    try {
        TzuBigInt value{std::string_view(longText)};
        ADD_FAILURE();
    } catch (const EzuConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(64, '1') + "...' is not a valid integer value");
    }
}

TEST(BigInt, FromInt64) {
    const struct {
        std::int64_t value;
        std::vector<std::uint32_t> digits;
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {65535, {0xFFFF}},
        {65536, {0, 1}},
        {0x123456789ABCDEF0, {0xDEF0, 0x9ABC, 0x5678, 0x1234}},
        {std::numeric_limits<std::int64_t>::max(), {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF}},
    };
    for (const auto& c : cases) {
        const TzuBigInt v(c.value);
        EXPECT_EQ(std::vector<std::uint32_t>(v.Digits().begin(), v.Digits().end()), c.digits);
        EXPECT_EQ(v.ToString(), std::to_string(c.value));
    }
}

TEST(BigInt, NegativeInt64RaisesInsteadOfWrapping) {
    for (const std::int64_t value : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()})
        EXPECT_THROW(TzuBigInt{value}, EzuConvertError) << value;
}

TEST(BigInt, TextOfZeroAndOneInEveryBase) {
    for (int base = 2; base <= 36; ++base) {
        EXPECT_EQ(TzuBigInt().ToString(base), "0");
        EXPECT_EQ(TzuBigInt(std::int64_t{1}).ToString(base), "1");
        EXPECT_EQ(TzuBigInt(std::int64_t{base - 1}).ToString(base),
                  std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[base - 1]));
        EXPECT_EQ(TzuBigInt(std::int64_t{base}).ToString(base), "10");
    }
}

TEST(BigInt, BaseOutsideTheAlphabetRaises) {
    const TzuBigInt v(std::int64_t{12345});
    for (const int base : {-10, 0, 1, 37, 64}) EXPECT_THROW(v.ToString(base), EzuConvertError);
}

TEST(BigInt, FromDigitsNormalisesAndChecksEachDigit) {
    EXPECT_EQ(TzuBigInt::FromDigits({}).DigitCount(), 1u);
    const std::vector<std::uint32_t> padded = {7, 0, 0, 0};
    EXPECT_EQ(TzuBigInt::FromDigits(padded), TzuBigInt(std::int64_t{7}));
    EXPECT_EQ(TzuBigInt::FromDigits(padded).DigitCount(), 1u);
    const std::vector<std::uint32_t> tooLarge = {1, 65536};
    EXPECT_THROW(TzuBigInt::FromDigits(tooLarge), EzuRangeError);
}

TEST(BigInt, CopyIsDeepAndClearGivesZero) {
    TzuBigInt a(std::string_view("123456789012345678901234567890"));
    TzuBigInt b = a;
    b += TzuBigInt(std::int64_t{1});
    EXPECT_EQ(a.ToString(), "123456789012345678901234567890");
    EXPECT_EQ(b.ToString(), "123456789012345678901234567891");
    b.Clear();
    EXPECT_TRUE(b.IsZero());
    EXPECT_EQ(b.DigitCount(), 1u);
    EXPECT_EQ(a.ToString(), "123456789012345678901234567890");
}

TEST(BigInt, ResultsAreNormalised) {
    const TzuBigInt big(std::string_view("340282366920938463463374607431768211456"));  // 2^128
    EXPECT_EQ((big >> 128).DigitCount(), 1u);
    EXPECT_EQ((big >> 1000).DigitCount(), 1u);
    EXPECT_EQ((big % big).DigitCount(), 1u);
    EXPECT_EQ((big * TzuBigInt()).DigitCount(), 1u);
    EXPECT_EQ((TzuBigInt() << 1000).DigitCount(), 1u);
    EXPECT_EQ((big / (big + big)).DigitCount(), 1u);
}

TEST(BigIntegerHelper, LeadingZeroBytes) {
    const struct {
        TzuByteArray data;
        int first;
        TzuByteArray trimmed;
    } cases[] = {
        {{}, -1, {}},
        {{0}, -1, {0}},
        {{0, 0, 0}, -1, {0, 0, 0}},
        {{0x80, 0x01}, 0, {0x80, 0x01}},
        {{0, 0xC3, 0, 0x01}, 1, {0xC3, 0, 0x01}},
        {{0, 0, 0, 0x01}, 3, {0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TzuBigIntegerHelper::FirstNonZeroIndex(c.data), c.first);
        EXPECT_EQ(TzuBigIntegerHelper::TrimLeadingZeros(c.data), c.trimmed);
    }
}

}  // namespace
}  // namespace zu
