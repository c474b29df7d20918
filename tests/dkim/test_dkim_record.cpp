#include <gtest/gtest.h>

#include "base/zuDateTime.h"
#include "dkim/zuDkimSignature.h"
#include "dkim/zuDkimUtils.h"
#include "mail/zuMailDate.h"

namespace zu {
namespace {

std::int32_t ParseCode(std::string_view value) {
    TzuDkimSignature s;
    try {
        s.Parse(value);
    } catch (const EzuDkimError& e) {
        EXPECT_EQ(e.Message(), "The format of the DKIM-Signature header field is ivalid");
        return e.ErrorCode();
    }
    return 0;
}

constexpr std::string_view kBase =
    "v=1; a=rsa-sha256; d=example.com; s=sel; bh=abc=; h=From:To; b=xyz";

TEST(DkimSignature, ParseReadsEveryTagAndTellsBhFromH) {
    TzuDkimSignature s;
    s.Parse(kBase);
    EXPECT_EQ(s.Version(), 1);
    EXPECT_EQ(s.SignatureAlgorithm(), "rsa-sha256");
    EXPECT_EQ(s.Domain(), "example.com");
    EXPECT_EQ(s.Selector(), "sel");
    ASSERT_EQ(s.SignedHeaderFields().Count(), 2);
    EXPECT_EQ(s.SignedHeaderFields()[0], "From");
    EXPECT_EQ(s.SignedHeaderFields()[1], "To");
    EXPECT_EQ(s.BodyHash(), "abc=");
    EXPECT_EQ(s.Signature(), "xyz");
    EXPECT_EQ(s.BodyLength(), 0);
    EXPECT_EQ(s.GetHashAlgorithm(), "sha256");
}

TEST(DkimSignature, ParseRejectsBadOrMissingRequiredTags) {
    struct Case {
        std::string value;
        std::int32_t code;
    };
    const std::string base(kBase);
    const Case cases[] = {
        {base, 0},
        {"v=2; a=rsa-sha256; d=e.com; s=s; h=From; bh=x; b=y", 0},  // the verifier rejects it
        {"a=rsa-sha256; d=e.com; s=s; h=From; bh=x; b=y", -10},
        {"v=0; a=rsa-sha256; d=e.com; s=s; h=From; bh=x; b=y", -10},
        {"v=x; a=rsa-sha256; d=e.com; s=s; h=From; bh=x; b=y", -10},
        {"v=1; d=e.com; s=s; h=From; bh=x; b=y", -10},
        {"v=1; a=rsa-sha256; s=s; h=From; bh=x; b=y", -10},
        {"v=1; a=rsa-sha256; d=e.com; h=From; bh=x; b=y", -10},
        {"v=1; a=rsa-sha256; d=e.com; s=s; bh=x; b=y", -10},
        {base + "; l=-5", -10},
        {base + "; l=", 0},
        {base + "; l=12x", -10},
        // Overflow is a bad value, not a wrapped one.
        {base + "; l=99999999999999999999", -10},
        {base + "; l=4294967296", -10},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCode(c.value), c.code) << c.value;
}

TEST(DkimSignature, QuotesInTagValuesAreOrdinaryCharacters) {
    // A quote neither hides the tags after it nor is stripped.
    TzuDkimSignature s;
    s.Parse(
        "v=1; a=rsa-sha256; i=\"joe's\"@example.com; d=example.com; s=sel; h=From; "
        "z=From:'x'; bh=abc; b=xyz");
    EXPECT_EQ(s.UserIdentity(), "\"joe's\"@example.com");
    EXPECT_EQ(s.Domain(), "example.com");
    EXPECT_EQ(s.Selector(), "sel");
    EXPECT_EQ(s.BodyHash(), "abc");
    EXPECT_EQ(s.Signature(), "xyz");
    s.Parse("v=1; a=rsa-sha256; d='example.com'; s=sel; h=From; bh=abc; b=xyz");
    EXPECT_EQ(s.Domain(), "'example.com'");
}

TEST(DkimSignature, TimesAreLocalTimesOfUnixSeconds) {
    TzuDkimSignature s;
    s.Parse(std::string(kBase) + "; t=1117574938; x=abc");
    const TDateTime utc = LocalTimeToGlobalTime(s.SignatureTimestamp());
    EXPECT_NEAR(DateTimeToUnix(utc), 1117574938.0, 0.01);
    EXPECT_EQ(s.SignatureExpiration(), 0);
    EXPECT_EQ(s.ExpirationSeconds(), 0);
}

TEST(DkimSignature, CanonicalizationNames) {
    struct Case {
        const char* c;
        const char* header;
        const char* body;
    };
    // One word names the header's form; the body's stays simple (RFC 6376
    // section 3.5), as every other verifier reads it.
    for (const Case& k :
         {Case{"", "simple", "simple"}, Case{"relaxed", "relaxed", "simple"},
          Case{"simple", "simple", "simple"}, Case{"relaxed/simple", "relaxed", "simple"},
          Case{"simple/relaxed", "simple", "relaxed"}}) {
        TzuDkimSignature s;
        s.SetCanonicalization(k.c);
        EXPECT_EQ(s.GetHeaderCanonicalization(), k.header) << k.c;
        EXPECT_EQ(s.GetBodyCanonicalization(), k.body) << k.c;
    }
}

TEST(DkimSignature, HashAlgorithmNeedsTwoWords) {
    TzuDkimSignature s;
    for (const char* a : {"rsa", "rsa-sha256-x", ""}) {
        s.SetSignatureAlgorithm(a);
        try {
            s.GetHashAlgorithm();
            ADD_FAILURE() << a;
        } catch (const EzuDkimError& e) {
            EXPECT_EQ(e.ErrorCode(), -12);
            EXPECT_EQ(e.Message(), "The SignatureAlgorithm is invalid");
        }
    }
}

TzuDkimSignature Filled() {
    TzuDkimSignature s;
    s.SetVersion(1);
    s.SetSignatureAlgorithm("rsa-sha256");
    s.SetDomain("example.com");
    s.SetSelector("sel");
    s.SetCanonicalization("relaxed/relaxed");
    for (const char* h : {"Date", "From", "To", "Subject", "MIME-Version", "Content-Type"})
        s.SignedHeaderFields().Add(h);
    s.SetPublicKeyLocation("dns/txt");
    s.SetBodyHash("47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    return s;
}

TEST(DkimSignature, BuildHeaderPutsTheFieldFirstAndFoldsAtTags) {
    TzuStringList message{"From: a@example.com", "Subject: x", "", "body"};
    TzuDkimSignature s = Filled();
    s.BuildHeader(message, 76);
    EXPECT_TRUE(message[0].starts_with("DKIM-Signature: v=1; a=rsa-sha256; d=")) << message[0];
    int i = 1;
    for (; message[i].starts_with("\t"); ++i) EXPECT_LE(message[i].size(), 76u) << message[i];
    EXPECT_EQ(message[i - 1], "\tb=");
    EXPECT_EQ(message[i], "From: a@example.com");

    TzuDkimHeaderFieldList list;
    list.Parse(0, message);
    TzuDkimSignature back;
    back.Parse(list.GetFieldValue(0));
    EXPECT_EQ(back.Domain(), "example.com");
    EXPECT_EQ(back.SignedHeaderFields().Count(), 6);
    EXPECT_EQ(back.BodyHash(), s.BodyHash());
    EXPECT_EQ(back.Signature(), "");

    // A long signature is cut into pieces; the text before b= stays as it was.
    const std::vector<std::string> before(message.begin(), message.begin() + i - 1);
    s.SetSignature(std::string(344, 'A') + "==");
    s.UpdateSignature(message, 76);
    for (int k = 0; k < i - 2; ++k) EXPECT_EQ(message[k], before[static_cast<std::size_t>(k)]);
    list.Parse(0, message);
    back.Parse(list.GetFieldValue(0));
    EXPECT_EQ(back.Signature(), s.Signature());
    for (int k = 0; k < list.GetFieldEndLine(0); ++k) EXPECT_LE(message[k].size(), 76u);
}

TEST(DkimSignature, BuildHeaderRefusesMissingValuesAndABadDatePair) {
    auto code = [](TzuDkimSignature s) {
        TzuStringList message{"From: a@b", "", "x"};
        try {
            s.BuildHeader(message, 76);
        } catch (const EzuDkimError& e) {
            EXPECT_EQ(e.Message(), "There are errors in signature parameters");
            return e.ErrorCode();
        }
        return 0;
    };
    EXPECT_EQ(code(Filled()), 0);
    TzuDkimSignature s = Filled();
    s.SetSelector(" ");
    EXPECT_EQ(code(s), -11);
    s = Filled();
    s.SetBodyHash("");
    EXPECT_EQ(code(s), -11);
    s = Filled();
    s.SetSignatureTimestamp(45000);
    s.SetSignatureExpiration(44000);
    EXPECT_EQ(code(s), -11);
    TzuStringList message{"From: a@b", "", "x"};
    s = Filled();
    EXPECT_THROW(s.UpdateSignature(message, 76), EzuDkimError);  // no signature yet
}

TEST(DkimQuotedPrintable, EncodeAndDecode) {
    EXPECT_EQ(TzuDkimQuotedPrintableEncoder::Encode("a b;c=d"), "a=20b=3Bc=3Dd");
    EXPECT_EQ(TzuDkimQuotedPrintableEncoder::Decode("a=20b=3Bc=3Dd"), "a b;c=d");
    EXPECT_EQ(TzuDkimQuotedPrintableEncoder::Encode(""), "");
    EXPECT_EQ(TzuDkimQuotedPrintableEncoder::Encode("\xE9|"), "=E9|");
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"=4a", "=a"}, Case{"=G1", "=G1"}, Case{"x=4", "x"}, Case{"x=", "x"},
                          Case{"=41=42", "AB"}})
        EXPECT_EQ(TzuDkimQuotedPrintableEncoder::Decode(c.in), c.out) << c.in;
}

TEST(DkimHeaderFieldList, NextFieldIndexGoesUpFromTheBottom) {
    TzuStringList message{"Received: 1", "From: a", "received: 2", "RECEIVED : 3", "", "body"};
    TzuDkimHeaderFieldList list;
    list.Parse(0, message);
    EXPECT_EQ(list.NextFieldIndex("Received"), 3);
    EXPECT_EQ(list.NextFieldIndex(" received "), 2);
    EXPECT_EQ(list.NextFieldIndex("RECEIVED"), 0);
    EXPECT_EQ(list.NextFieldIndex("Received"), -1);
    EXPECT_EQ(list.NextFieldIndex("From"), 1);
    EXPECT_EQ(list.NextFieldIndex("To"), -1);
    list.ResetFieldIndexes();
    EXPECT_EQ(list.NextFieldIndex("Received"), 3);
}

TEST(DkimHeaderFieldList, UnfoldingDropsFoldingWhiteSpaceAndOnlySemicolonEndsAValue) {
    TzuStringList message{"DKIM-Signature: v=1; b=ab", "\t cd", " ef; h=a,b", "", "x"};
    TzuDkimHeaderFieldList list;
    list.Parse(0, message);
    const std::string value = list.GetFieldValue(0);
    EXPECT_EQ(value, "v=1; b=abcdef; h=a,b");
    EXPECT_EQ(list.GetFieldItem(value, "h"), "a,b");
    EXPECT_EQ(list.GetFieldItem(value, "b"), "abcdef");
}

}  // namespace
}  // namespace zu
