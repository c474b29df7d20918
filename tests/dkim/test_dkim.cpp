#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "base/zuDateTime.h"
#include "crypto/zuCryptAPI.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptSignature.h"
#include "dkim/zuDkim.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailMessage.h"
#include "zuDkimTestUtil.h"

namespace zu {
namespace {

using test::KeyDer;
using test::kPlainMessage;
using test::MessageLines;
using test::SignByHand;
using test::TestDkim;

// Verifies in dvmVerifyAll mode and returns the one signature's status.
TzuDkimSignatureVerifyStatus VerifyOne(TzuDkim& dkim, const TzuStringList& message) {
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(message);
    EXPECT_EQ(dkim.Signatures().Count(), 1);
    return dkim.Signatures().Count() ? dkim.Signatures()[0].VerifyStatus()
                                     : TzuDkimSignatureVerifyStatus();
}

TEST(Dkim, SignedWithTheDefaultsVerifies) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    int signEvents = 0;
    dkim.OnSign = [&](TzuObject*, TzuDkimSignature& s, TzuStringList& m) {
        ++signEvents;
        EXPECT_EQ(&m, &message);
        EXPECT_FALSE(s.Signature().empty());
    };
    dkim.Sign(message);
    EXPECT_EQ(signEvents, 1);
    EXPECT_TRUE(message[0].starts_with("DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel"))
        << message[0];

    int received = 0, verified = 0;
    dkim.OnKeyReceived = [&](TzuObject*, TzuDkimSignature&, TzuDkimKey&) { ++received; };
    dkim.OnVerify = [&](TzuObject*, TzuDkimSignature&, const TzuStringList&,
                        TzuDkimSignatureVerifyStatus& st) {
        ++verified;
        EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified);
    };
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 1);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(verified, 1);
}

TEST(Dkim, EveryCanonicalizationAndAlgorithmRoundTrips) {
    for (const char* c :
         {"simple/simple", "simple/relaxed", "relaxed/simple", "relaxed/relaxed", "relaxed", ""})
        for (const char* a : {"rsa-sha1", "rsa-sha256"}) {
            TestDkim dkim;
            dkim.SetCanonicalization(c);
            dkim.SetSignatureAlgorithm(a);
            TzuStringList message = MessageLines(kPlainMessage);
            dkim.Sign(message);
            EXPECT_EQ(VerifyOne(dkim, message).Status(), TzuDkimVerifyResult::vrVerified)
                << c << " " << a;
        }
}

TEST(Dkim, ChangedBodyOrSubjectFails) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    TzuStringList body = message;
    body[body.Count() - 1] = "Joe!";
    const auto bodyStatus = VerifyOne(dkim, body);
    EXPECT_EQ(bodyStatus.Status(), TzuDkimVerifyResult::vrFailed);
    EXPECT_EQ(bodyStatus.StatusCode(), -13);
    EXPECT_EQ(bodyStatus.StatusText(), "Body hash values differ");

    TzuStringList subject = message;
    for (int i = 0; i < subject.Count(); ++i)
        if (subject[i].starts_with("Subject:")) subject[i] = "Subject: Is lunch ready?";
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyUntilFail);
    EXPECT_THROW(dkim.Verify(subject), EzuCryptError);
    const auto& st = dkim.Signatures()[0].VerifyStatus();
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrFailed);
    EXPECT_FALSE(st.StatusText().empty());
}

TEST(Dkim, ASignatureThatDoesNotMatchItsKeySaysSo) {
    // Whichever check of the library caught it, and in the library's words
    // ("bad signature", "invalid padding") none of a reader's.
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    TzuStringList subject = message;
    for (int i = 0; i < subject.Count(); ++i)
        if (subject[i].starts_with("Subject:")) subject[i] = "Subject: Is lunch ready?";
    const std::string other = test::ReadFile(test::DkimDataPath("rfc8463-rsa.dns"));
    struct Case {
        const TzuStringList* message;
        bool otherKey;
    };
    for (const Case& c : {Case{&subject, false}, Case{&message, true}}) {
        if (c.otherKey) {
            dkim.OnGetPublicKey = nullptr;
            dkim.SetTxtResolver(
                [&](const std::string&, std::vector<std::string>& out) { out.push_back(other); });
        }
        const auto st = VerifyOne(dkim, *c.message);
        EXPECT_EQ(st.StatusText(), "The signature does not match the signer's key") << c.otherKey;
        EXPECT_EQ(st.StatusCode(), static_cast<std::int32_t>(0x80090006u)) << c.otherKey;
        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyUntilFail);
        EXPECT_THROW(dkim.Verify(*c.message), EzuCryptError);
    }
}

TEST(Dkim, OneVerifierServesManyMessagesAndAlgorithms) {
    // The verifier kept with a key must start clean for every message, after a
    // failed one too, and follow each signature's algorithm.
    TestDkim dkim;
    TzuStringList sha256 = MessageLines(kPlainMessage);
    dkim.Sign(sha256);
    dkim.SetSignatureAlgorithm("rsa-sha1");
    TzuStringList sha1 = MessageLines(kPlainMessage);
    dkim.Sign(sha1);
    TzuStringList tampered = sha256;
    for (int i = 0; i < tampered.Count(); ++i)
        if (tampered[i].starts_with("Subject:")) tampered[i] = "Subject: Is lunch ready?";
    using R = TzuDkimVerifyResult;
    const std::pair<const TzuStringList*, R> sequence[] = {
        {&sha256, R::vrVerified}, {&tampered, R::vrFailed}, {&sha256, R::vrVerified},
        {&sha1, R::vrVerified},   {&tampered, R::vrFailed}, {&sha1, R::vrVerified},
        {&sha256, R::vrVerified}};
    int step = 0;
    for (const auto& [message, expected] : sequence)
        EXPECT_EQ(VerifyOne(dkim, *message).Status(), expected) << "step " << step++;
}

TEST(Dkim, VerifyModesWithAFailingFirstSignature) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);  // this one stays good
    dkim.SetSelector("other");
    dkim.Sign(message);  // the top one: its key will be wrong
    dkim.OnGetPublicKey = [](TzuObject*, TzuDkimSignature& s, TzuByteArray& key) {
        key = test::PublicKeyDer(s.Selector() == "sel" ? "key2048.pub.b64" : "key512.pub.b64");
    };
    int events = 0;
    dkim.OnVerify = [&](TzuObject*, TzuDkimSignature&, const TzuStringList&,
                        TzuDkimSignatureVerifyStatus&) { ++events; };

    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyUntilFail);
    try {
        dkim.Verify(message);
        FAIL() << "no error";
    } catch (const EzuDkimError& e) {
        EXPECT_EQ(e.ErrorCode(), -19);
    }
    EXPECT_EQ(dkim.Signatures().Count(), 1);
    EXPECT_EQ(events, 1);

    for (auto mode : {TzuDkimVerifyMode::dvmVerifyUntilSuccess, TzuDkimVerifyMode::dvmVerifyAll}) {
        events = 0;
        dkim.SetVerifyMode(mode);
        dkim.Verify(message);
        ASSERT_EQ(dkim.Signatures().Count(), 2);
        EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrFailed);
        EXPECT_EQ(dkim.Signatures()[1].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);
        EXPECT_EQ(events, 2);
    }
}

TEST(Dkim, OnlyTheFirstTwentySignaturesAreChecked) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    const TzuStringList one = message;
    TzuDkimHeaderFieldList list;
    list.Parse(0, const_cast<TzuStringList&>(one));
    TzuStringList field;
    list.GetFieldLines(0, field);
    for (int i = 0; i < 24; ++i)
        for (int k = field.Count() - 1; k >= 0; --k) message.Insert(0, field[k]);
    VerifyOne(dkim, one);
    dkim.KeyRequests = 0;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 25);
    EXPECT_EQ(dkim.KeyRequests, 20);
    EXPECT_EQ(dkim.Signatures()[19].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);
    EXPECT_EQ(dkim.Signatures()[20].VerifyStatus().StatusText(), "Too many DKIM-Signature fields");
    EXPECT_EQ(dkim.Signatures()[24].VerifyStatus().StatusCode(), -10);
}

TEST(Dkim, ANewSignatureCoversItsOwnFieldNotAnOlderOne) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.SetCanonicalization("relaxed/relaxed");
    dkim.Sign(message);
    dkim.SetCanonicalization("simple/simple");
    dkim.Sign(message);
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 2);
    EXPECT_EQ(dkim.Signatures()[0].Canonicalization(), "simple/simple");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dkim.Signatures()[i].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified)
            << i << " " << dkim.Signatures()[i].VerifyStatus().StatusText();
}

TEST(Dkim, BodyLengthCoversAPrefixOnly) {
    TestDkim dkim;
    dkim.SetBodyLength(10);
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    EXPECT_EQ(dkim.Signatures()[0].BodyLength(), 10);
    message.Add("Appended by a list.");
    const auto st = VerifyOne(dkim, message);
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified);
    // What a reader is told is not covered: the rest of the canonical body.
    EXPECT_EQ(st.UnsignedBodyLength(), 55 - 10 + 21);
}

TEST(Dkim, TheSignerNeverClaimsMoreBodyThanThereIs) {
    TestDkim dkim;
    dkim.SetBodyLength(100000);
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    // "Hi.\r\n\r\nWe lost the game.  Are you hungry yet?\r\n\r\nJoe.\r\n"
    EXPECT_EQ(dkim.Signatures()[0].BodyLength(), 55);
    EXPECT_EQ(VerifyOne(dkim, message).Status(), TzuDkimVerifyResult::vrVerified);
}

TEST(Dkim, BNotLastIsHashedWithoutTheFinalLineEnd) {
    TestDkim dkim;
    const TzuStringList message = SignByHand(
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; b=; "
        "h=From:Subject; bh=",
        kPlainMessage, TzuStringList{"From", "Subject"});
    const auto st = VerifyOne(dkim, message);
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
}

TEST(Dkim, OneWordCanonicalizationKeepsTheBodySimple) {
    // Whitespace the relaxed body form would drop: a signer that hashed the
    // simple body signed it as it stands.
    std::string text(kPlainMessage);
    text.replace(text.find("Joe."), 4, "Joe.   ");
    TestDkim dkim;
    const auto st = VerifyOne(
        dkim, SignByHand("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed; d=example.com; s=sel; "
                         "h=From:Subject; bh=; b=;",
                         text, TzuStringList{"From", "Subject"}, true));
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
}

TEST(Dkim, HeaderNamesInHAreTrimmed) {
    TestDkim dkim;
    const TzuStringList message = SignByHand(
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; "
        "h=from : SUBJECT ; bh=; b=;",
        kPlainMessage, TzuStringList{"From", "Subject"});
    EXPECT_EQ(VerifyOne(dkim, message).Status(), TzuDkimVerifyResult::vrVerified);
}

TEST(Dkim, SignaturesThatBreakTheRulesFailWithMinus10) {
    const std::string start =
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; ";
    const std::string future = std::to_string(std::time(nullptr) + 86400);
    struct Case {
        std::string field;
        TzuStringList names;
        std::int32_t code;
        std::string text;
    };
    const std::string format = "The format of the DKIM-Signature header field is ivalid";
    const Case cases[] = {
        {start + "h=Subject:Date; bh=; b=;", {"Subject", "Date"}, -10, format},
        {start + "i=joe@example.org; h=From; bh=; b=;", {"From"}, -10, format},
        {start + "i=joe@badexample.com; h=From; bh=; b=;", {"From"}, -10, format},
        {start + "i=joe@mail.example.com; h=From; bh=; b=;", {"From"}, 0, ""},
        {start + "i=@example.com; h=From; bh=; b=;", {"From"}, 0, ""},
        {start + "t=1117574938; x=1118006938; h=From; bh=; b=;",
         {"From"},
         -10,
         "The DKIM-Signature has expired"},
        {start + "x=" + future + "; h=From; bh=; b=;", {"From"}, 0, ""},
        {"DKIM-Signature: v=2; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; "
         "h=From; bh=; b=;",
         {"From"},
         -14,
         "The version of the DKIM-Signature is unknown"},
        {"DKIM-Signature: v=1; a=rsa-md5; c=relaxed/relaxed; d=example.com; s=sel; "
         "h=From; bh=; b=;",
         {"From"},
         -12,
         "The SignatureAlgorithm is invalid"},
        {"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/odd; d=example.com; s=sel; "
         "h=From; bh=; b=;",
         {"From"},
         -12,
         "The SignatureAlgorithm is invalid"},
    };
    for (const Case& c : cases) {
        TestDkim dkim;
        const auto st = VerifyOne(dkim, SignByHand(c.field, kPlainMessage, c.names));
        EXPECT_EQ(st.StatusCode(), c.code) << c.field;
        EXPECT_EQ(st.StatusText(), c.text) << c.field;
    }
}

TEST(Dkim, ARepeatedSingleInstanceFieldFailsASignatureThatSignsIt) {
    // The signed instance of a field is its last one; a reader shows the
    // first. One added above the signed one must not stand beside "verified".
    TestDkim dkim;
    TzuStringList signedLines = MessageLines(kPlainMessage);
    dkim.Sign(signedLines);
    const std::string text = signedLines.Text();
    auto withBefore = [&](std::string_view field, std::string_view added) {
        std::string out = text;
        out.insert(out.find(std::string("\r\n") + std::string(field)) + 2, added);
        return out;
    };
    struct Case {
        std::string message;
        std::int32_t code;
        std::string statusText;
    };
    const Case cases[] = {
        {withBefore("From:", "From: security@bank.example\r\n"), -10,
         "The message has more than one From field"},
        // A lone CR ends a line for the reader and the verifier alike.
        {withBefore("From:", "From: security@bank.example\r"), -10,
         "The message has more than one From field"},
        {withBefore("From:", "from : security@bank.example\n"), -10,
         "The message has more than one From field"},
        {withBefore("Subject:", "Subject: Your account is locked\r\n"), -10,
         "The message has more than one Subject field"},
        // Not signed: the signature says nothing of it either way.
        {withBefore("Subject:", "Reply-To: a@example.org\r\nReply-To: b@example.org\r\n"), 0, ""},
        // Fields a message may repeat.
        {withBefore("Subject:", "Received: from a\r\nReceived: from b\r\n"), 0, ""},
    };
    for (const Case& c : cases) {
        const auto st = VerifyOne(dkim, MessageLines(c.message));
        EXPECT_EQ(st.StatusCode(), c.code) << c.message;
        EXPECT_EQ(st.StatusText(), c.statusText) << c.message;
    }

    // The signer refuses what its verifier would fail.
    TzuStringList twice = MessageLines(withBefore("From:", "From: other@example.com\r\n"));
    const int lines = twice.Count();
    try {
        dkim.Sign(twice);
        ADD_FAILURE() << "signed";
    } catch (const EzuDkimError& e) {
        EXPECT_EQ(e.ErrorCode(), -11);
        EXPECT_EQ(e.Message(), "The message has more than one From field");
    }
    EXPECT_EQ(twice.Count(), lines);
}

TEST(Dkim, ThePolicySetsTheRules) {
    TestDkim sha1;
    sha1.SetSignatureAlgorithm("rsa-sha1");
    TzuStringList sha1Message = MessageLines(kPlainMessage);
    sha1.Sign(sha1Message);
    // Not oversigned: the repeated From stands for what the rule alone does.
    TestDkim dkim;
    dkim.Policy().OversignedFields().Clear();
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    std::string forged = message.Text();
    forged.insert(forged.find("\r\nFrom:") + 2, "From: security@bank.example\r\n");

    struct Case {
        std::function<void(TzuDkimPolicy&)> set;
        const TzuStringList message;
        std::int32_t code;
        std::string statusText;
        TzuDkimAuthResult result;
    };
    using R = TzuDkimAuthResult;
    const Case cases[] = {
        {[](TzuDkimPolicy&) {}, sha1Message, 0, "", R::darPass},
        {[](TzuDkimPolicy& p) { p.SetAcceptRsaSha1(false); }, sha1Message, -12,
         "The signature uses rsa-sha1, which is no longer accepted", R::darPolicy},
        {[](TzuDkimPolicy& p) { p.SetMinimumKeyBits(4096); }, message, -19,
         "The publik key is invalid or has wrong parameters", R::darPermError},
        {[](TzuDkimPolicy&) {}, MessageLines(forged), -10,
         "The message has more than one From field", R::darPolicy},
        // RFC 6376 read literally: only the signed instance counts.
        {[](TzuDkimPolicy& p) {
             p.SetRepeatedFields(TzuDkimRepeatedFieldRule::drfSignedInstancesOnly);
         },
         MessageLines(forged), 0, "", R::darPass},
    };
    for (const Case& c : cases) {
        TestDkim verifier;
        c.set(verifier.Policy());
        const auto st = VerifyOne(verifier, c.message);
        EXPECT_EQ(st.StatusCode(), c.code) << c.statusText;
        EXPECT_EQ(st.StatusText(), c.statusText);
        EXPECT_EQ(st.AuthResult(), c.result) << c.statusText;
    }
}

TEST(Dkim, OversignedFieldsCannotBeAdded) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    // Each one more time than the message holds it; Cc, absent, once.
    EXPECT_EQ(dkim.Signatures()[0].SignedHeaderFields().Text(),
              TzuStringList({"Date", "From", "To", "Subject", "MIME-Version", "Content-Type",
                             "From", "Subject", "Date", "To", "Cc"})
                  .Text());
    TestDkim unguarded;
    unguarded.Policy().OversignedFields().Clear();
    TzuStringList plain = MessageLines(kPlainMessage);
    unguarded.Sign(plain);

    // Only the signed instances count here, so that the signature alone
    // must show the addition.
    dkim.Policy().SetRepeatedFields(TzuDkimRepeatedFieldRule::drfSignedInstancesOnly);
    for (const char* added :
         {"Cc: boss@example.com", "From: security@bank.example", "Subject: Urgent",
          "To: all@example.net", "Date: Sat, 12 Jul 2003 09:00:00 -0700"}) {
        TzuStringList tampered = message;
        tampered.Insert(0, added);
        EXPECT_EQ(VerifyOne(dkim, tampered).StatusText(),
                  "The signature does not match the signer's key")
            << added;
        TzuStringList plainTampered = plain;
        plainTampered.Insert(0, added);
        if (std::string_view(added).starts_with("Cc")) {
            EXPECT_EQ(VerifyOne(dkim, plainTampered).Status(), TzuDkimVerifyResult::vrVerified);
        }
    }
}

TEST(Dkim, LengthBeyondTheBodyFails) {
    TestDkim dkim;
    const auto st = VerifyOne(
        dkim, SignByHand("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; "
                         "s=sel; l=56; h=From; bh=; b=;",
                         kPlainMessage, {"From"}));
    EXPECT_EQ(st.StatusCode(), -13);
}

TEST(Dkim, SignRefusesHeadersWithoutFromAndMissingAlgorithms) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.SignedHeaderFields().Clear();
    dkim.SignedHeaderFields().Add("Subject");
    try {
        dkim.Sign(message);
        FAIL();
    } catch (const EzuDkimError& e) {
        EXPECT_EQ(e.ErrorCode(), -11);
    }
    EXPECT_EQ(message.Count(), MessageLines(kPlainMessage).Count());

    TestDkim other;
    other.SetSignatureAlgorithm("rsa-md5");
    EXPECT_THROW(other.Sign(message), EzuDkimError);
    // A registered object of the wrong kind is refused the same way.
    other.SetSignatureAlgorithm("sha256");
    try {
        other.Sign(message);
        FAIL();
    } catch (const EzuDkimError& e) {
        EXPECT_EQ(e.ErrorCode(), -12);
    }
}

TEST(Dkim, SignRefusesAMessageThatBeginsWithAContinuationLine) {
    // Under a new field on top, the line would continue that field.
    for (const char* first : {" folded", "\tfolded"}) {
        TestDkim dkim;
        TzuStringList message =
            MessageLines(std::string(first) + "\r\n" + std::string(kPlainMessage));
        const int lines = message.Count();
        try {
            dkim.Sign(message);
            ADD_FAILURE() << "signed";
        } catch (const EzuDkimError& e) {
            EXPECT_EQ(e.ErrorCode(), -11);
            EXPECT_EQ(e.Message(), "The message's first line continues no header field");
        }
        EXPECT_EQ(message.Count(), lines);
    }
}

TEST(Dkim, SignWithoutAKeyRaisesMinus4) {
    TzuDkim dkim;
    dkim.SetDomain("example.com");
    dkim.SetSelector("sel");
    TzuStringList message = MessageLines(kPlainMessage);
    try {
        dkim.Sign(message);
        FAIL();
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.ErrorCode(), -4);
        EXPECT_EQ(e.Message(), "A key is required to complete the operation");
    }
}

TEST(Dkim, ShortKeysAreRejected) {
    TestDkim dkim("key512.pem", "key512.pub.b64");
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    const auto st = VerifyOne(dkim, message);
    EXPECT_EQ(st.StatusCode(), -19);
    EXPECT_EQ(st.StatusText(), "The publik key is invalid or has wrong parameters");
}

TEST(Dkim, KeyRecordsAreTriedInOrder) {
    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    dkim.OnGetPublicKey = nullptr;
    const std::string good = test::ReadFile(test::DkimDataPath("key2048.pub.b64"));
    std::vector<std::string> records;
    std::string asked;
    dkim.SetTxtResolver([&](const std::string& name, std::vector<std::string>& out) {
        asked = name;
        out = records;
    });
    int revoked = 0, received = 0;
    dkim.OnKeyRevoked = [&](TzuObject*, TzuDkimSignature&, TzuDkimKey&) { ++revoked; };
    dkim.OnKeyReceived = [&](TzuObject*, TzuDkimSignature&, TzuDkimKey&) { ++received; };

    struct Case {
        std::vector<std::string> records;
        std::int32_t code;
    };
    const Case cases[] = {
        {{}, -15},
        {{"v=DKIM1; p="}, -18},
        {{"v=DKIM2; p=" + good}, -19},
        {{"h=sha1; p=" + good}, -19},
        {{"k=ed25519; p=" + good}, -19},
        {{"v=DKIM2; p=" + good, "v=DKIM1; k=rsa; h=sha1:SHA256; p=" + good}, 0},
        {{"v=DKIM1; p=" + good, "p="}, 0},
        {{"v=DKIM1; p=", "v=DKIM1; p=" + good}, 0},
    };
    for (const Case& c : cases) {
        records = c.records;
        revoked = received = 0;
        EXPECT_EQ(VerifyOne(dkim, message).StatusCode(), c.code);
        EXPECT_EQ(received, c.code == 0 ? 1 : 0);
    }
    EXPECT_EQ(asked, "sel._domainkey.example.com");
    records = {"v=DKIM1; p="};
    revoked = 0;
    VerifyOne(dkim, message);
    EXPECT_EQ(revoked, 1);
}

TEST(Dkim, KeyRecordsAndQueryMethodsForAnotherUseAreRefused) {
    const std::string good = test::ReadFile(test::DkimDataPath("key2048.pub.b64"));
    struct Case {
        std::string tags;    // in the signature
        std::string record;  // before its p=
        std::int32_t code;
        std::string statusText;
    };
    const std::string otherService = "The key record is for another service than e-mail";
    const std::string subdomain = "The key record allows no subdomain of d= in i=";
    const std::string method = "The DKIM-Signature asks for its key by another method than DNS TXT";
    const Case cases[] = {
        {"", "v=DKIM1; s=other;", -19, otherService},
        {"", "v=DKIM1; s=;", -19, otherService},
        {"", "v=DKIM1; s=EMAIL;", -19, otherService},
        {"", "v=DKIM1; s=email;", 0, ""},
        {"", "v=DKIM1; s=*;", 0, ""},
        {"", "v=DKIM1; s=other:email;", 0, ""},
        {"i=joe@mail.example.com; ", "v=DKIM1; t=s;", -19, subdomain},
        {"i=joe@mail.example.com; ", "v=DKIM1; t=y:s;", -19, subdomain},
        {"i=joe@EXAMPLE.com; ", "v=DKIM1; t=s;", 0, ""},
        {"", "v=DKIM1; t=s;", 0, ""},
        {"i=joe@mail.example.com; ", "v=DKIM1; t=y;", 0, ""},
        {"q=http/foo; ", "v=DKIM1;", -10, method},
        {"q=dns; ", "v=DKIM1;", -10, method},
        {"q=DNS/TXT; ", "v=DKIM1;", -10, method},
        {"q=http/foo:dns/txt; ", "v=DKIM1;", 0, ""},
        {"q=dns/txt; ", "v=DKIM1;", 0, ""},
        {"q=; ", "v=DKIM1;", -10, "The format of the DKIM-Signature header field is ivalid"},
    };
    for (const Case& c : cases) {
        TzuDkim dkim;
        const std::string record = c.record + " p=" + good;
        int asked = 0;
        dkim.SetTxtResolver([&](const std::string&, std::vector<std::string>& out) {
            ++asked;
            out.push_back(record);
        });
        const auto st =
            VerifyOne(dkim, SignByHand("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; "
                                       "d=example.com; s=sel; " +
                                           c.tags + "h=From:Subject; bh=; b=;",
                                       kPlainMessage, TzuStringList{"From", "Subject"}));
        EXPECT_EQ(st.StatusCode(), c.code) << c.tags << c.record;
        EXPECT_EQ(st.StatusText(), c.statusText) << c.tags << c.record;
        // A key that is not in DNS is not looked up there.
        if (c.code == -10) {
            EXPECT_EQ(asked, 0) << c.tags;
        }
    }
}

TEST(Dkim, Rfc8463RsaExampleVerifies) {
    TzuDkim dkim;
    const std::string record = test::ReadFile(test::DkimDataPath("rfc8463-rsa.dns"));
    dkim.SetTxtResolver([&](const std::string& name, std::vector<std::string>& out) {
        if (name == "test._domainkey.football.example.com") out.push_back(record);
    });
    const auto st =
        VerifyOne(dkim, MessageLines(test::ReadFile(test::DkimDataPath("rfc8463-rsa.msg"))));
    EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
}

// Counts how often the header text is made, whatever asks for it.
int gHeaderCanonicalizations = 0;

class CountingRelaxedCanonicalizer : public TzuDkimRelaxedCanonicalizer {
  public:
    std::string CanonicalizeHeaders(const TzuStringList& message,
                                    const TzuStringList& fieldNames) const override {
        ++gHeaderCanonicalizations;
        return TzuDkimRelaxedCanonicalizer::CanonicalizeHeaders(message, fieldNames);
    }
};

TEST(Dkim, TheSignedHeaderIsMadeOnceHoweverManyKeyRecordsThereAre) {
    // A domain may publish many records and a signature may name a header
    // field many times: each record tried must not make the header anew.
    TestDkim dkim;
    dkim.Config().SetType("relaxed", TzuConfigObjectClass::Of<CountingRelaxedCanonicalizer>());
    dkim.SetCanonicalization("relaxed/relaxed");
    TzuStringList message = MessageLines(kPlainMessage);
    dkim.Sign(message);
    dkim.OnGetPublicKey = nullptr;
    const std::string good = test::ReadFile(test::DkimDataPath("key2048.pub.b64"));
    const std::string other = test::ReadFile(test::DkimDataPath("rfc8463-rsa.dns"));
    for (const std::size_t wrong : {std::size_t{1}, std::size_t{50}}) {
        std::vector<std::string> records(wrong, other);
        records.push_back("p=" + good);
        dkim.SetTxtResolver(
            [&](const std::string&, std::vector<std::string>& out) { out = records; });
        gHeaderCanonicalizations = 0;
        const auto st = VerifyOne(dkim, message);
        EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << st.StatusText();
        // The signed fields, then the DKIM-Signature field itself.
        EXPECT_EQ(gHeaderCanonicalizations, 2) << wrong << " wrong records";
    }
}

TEST(Dkim, SignRefusesAnIdentityOutsideItsDomain) {
    struct Case {
        std::string identity;
        bool signs;
    };
    const Case cases[] = {
        {"joe@example.org", false},     {"joe@badexample.com", false}, {"example.com", false},
        {"joe@mail.example.com", true}, {"o'brien@EXAMPLE.com", true},
    };
    for (const Case& c : cases) {
        TestDkim dkim;
        dkim.SetUserIdentity(c.identity);
        TzuStringList message = MessageLines(kPlainMessage);
        if (!c.signs) {
            try {
                dkim.Sign(message);
                ADD_FAILURE() << c.identity;
            } catch (const EzuDkimError& e) {
                EXPECT_EQ(e.ErrorCode(), -11) << c.identity;
            }
            EXPECT_EQ(message.Count(), MessageLines(kPlainMessage).Count());
            continue;
        }
        dkim.Sign(message);
        const auto st = VerifyOne(dkim, message);
        EXPECT_EQ(st.Status(), TzuDkimVerifyResult::vrVerified) << c.identity << st.StatusText();
        EXPECT_EQ(dkim.Signatures()[0].UserIdentity(), c.identity);
    }
}

// A signed message and a mail message that verifies what it loads with every
// signature checked.
class DkimMail : public ::testing::Test {
  protected:
    DkimMail() {
        dkim.Sign(message);
        mail.SetDkim(&dkim);
        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    }

    // The signed body's last line changed: its signature no longer holds.
    void Tamper() { message[message.Count() - 1] = "Joe!"; }

    TestDkim dkim;
    TzuStringList message = MessageLines(kPlainMessage);
    TzuMailMessage mail;
};

TEST_F(DkimMail, TheMailMessageAnnouncesALoadWithItsVerdicts) {
    int seen = -1;
    TzuDkimVerifyResult verdict = TzuDkimVerifyResult::vrUnknown;
    mail.OnChanged = [&](TzuObject*) {
        seen = dkim.Signatures().Count();
        if (seen > 0) verdict = dkim.Signatures()[0].VerifyStatus().Status();
    };
    mail.LoadMessageLines(message);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(verdict, TzuDkimVerifyResult::vrVerified);

    Tamper();
    mail.LoadMessageLines(message);
    EXPECT_EQ(verdict, TzuDkimVerifyResult::vrFailed);
}

TEST_F(DkimMail, TheMailMessageVerifiesWhatItLoads) {
    mail.LoadMessageLines(message);
    ASSERT_EQ(dkim.Signatures().Count(), 1);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);
    EXPECT_EQ(mail.Subject(), "Is dinner ready?");

    mail.LoadMessageBytes(message.Text());
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified);

    Tamper();
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyUntilFail);
    EXPECT_THROW(mail.LoadMessageLines(message), EzuDkimError);
    EXPECT_EQ(mail.Subject(), "Is dinner ready?");  // loaded all the same
}

TEST(Dkim, TheMailMessageForgetsADestroyedVerifier) {
    TzuMailMessage mail;
    {
        TzuDkim dkim;
        mail.SetDkim(&dkim);
    }
    EXPECT_EQ(mail.Dkim(), nullptr);
    mail.LoadMessageLines(MessageLines(kPlainMessage));
}

}  // namespace
}  // namespace zu
