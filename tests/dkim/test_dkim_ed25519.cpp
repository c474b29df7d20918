// Ed25519 signatures in DKIM (RFC 8463): the RFC's own example, our signer
// and verifier together, and the key records an ed25519-sha256 signature
// must not take.
#include <gtest/gtest.h>

#include "crypto/zuEd25519Signature.h"
#include "crypto/zuRsaDer.h"
#include "dkim/zuDkim.h"
#include "zuDkimEd25519TestUtil.h"
#include "zuDkimTestUtil.h"

namespace zu {
namespace {

using test::kPlainMessage;
using test::MessageLines;

std::string Base64(const TzuByteArray& b) {
    return TzuEncoder::QuickEncodeBytes(b, TzuEncodeMethod::cmBase64);
}

std::string Record(std::string_view file) {
    // The line end of the file has to go, because one test compares the record with a string built
    // from the key, character for character.
    std::string text = test::ReadFile(test::DkimDataPath(file));
    while (!text.empty() && text.back() <= ' ') text.pop_back();
    return text;
}

// The count check does not stop the test, so a message without signatures is reported here before
// the first entry is read. The result refers into dkim's own list, so read it before the next
// Verify.
const TzuDkimSignatureVerifyStatus& OnlyStatus(const TzuDkim& dkim) {
    EXPECT_EQ(dkim.Signatures().Count(), 1);
    return dkim.Signatures()[0].VerifyStatus();
}

TEST(DkimEd25519, Rfc8463ExampleVerifiesBesideItsRsaSignature) {
    // The example message of RFC 8463 with its two signatures, ed25519-sha256
    // (selector brisbane) above rsa-sha256 (selector test).
    const std::string text = test::ReadFile(test::DkimDataPath("rfc8463.msg"));
    TzuDkim dkim;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    std::vector<std::string> asked;
    // Any other name gets no record, so a wrongly built query name shows up as a missing key. The
    // names are also gathered, to prove that two signatures cost two look-ups.
    dkim.SetTxtResolver([&](const std::string& name, std::vector<std::string>& out) {
        asked.push_back(name);
        if (name == "brisbane._domainkey.football.example.com")
            out.push_back(Record("rfc8463-ed25519.dns"));
        if (name == "test._domainkey.football.example.com")
            out.push_back(Record("rfc8463-rsa.dns"));
    });
    dkim.Verify(MessageLines(text));
    ASSERT_EQ(dkim.Signatures().Count(), 2);
    EXPECT_EQ(dkim.Signatures()[0].SignatureAlgorithm(), "ed25519-sha256");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dkim.Signatures()[i].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified)
            << i << ": " << dkim.Signatures()[i].VerifyStatus().StatusText();
    EXPECT_EQ(asked.size(), 2u);

    // The key is RFC 8032's first test key: its record is the public half of
    // that seed.
    TzuCryptApiEd25519Key seed;
    seed.Init();
    seed.SetRawPrivateKey(TzuEncoder::QuickDecodeBytes(
        "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=", TzuEncodeMethod::cmBase64));
    EXPECT_EQ(Record("rfc8463-ed25519.dns"),
              "v=DKIM1; k=ed25519; p=" + Base64(seed.GetPublicKey()));

    std::string changed = text;
    // Both texts are 18 characters long and only the header changes. The body hash still matches,
    // so the failure has to come from the signature check itself.
    changed.replace(changed.find("Subject: Is dinner"), 18, "Subject: Is supper");
    dkim.Verify(MessageLines(changed));
    ASSERT_EQ(dkim.Signatures().Count(), 2);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().StatusCode(), zuNTE_BAD_SIGNATURE);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().StatusText(), zuSignatureMismatchText);
}

TEST(DkimEd25519, SignedMessagesVerifyInEveryCanonicalization) {
    for (const char* c : {"simple/simple", "simple/relaxed", "relaxed/simple", "relaxed/relaxed"}) {
        // A new object for each form starts with an empty Asked list, so the exact comparison
        // below proves that signing looks nothing up and verifying asks once.
        test::TestEd25519Dkim dkim;
        dkim.SetCanonicalization(c);
        TzuStringList message = MessageLines(kPlainMessage);
        dkim.Sign(message);
        EXPECT_TRUE(message[0].starts_with("DKIM-Signature: v=1; a=ed25519-sha256;")) << message[0];
        ASSERT_EQ(dkim.Signatures().Count(), 1);
        EXPECT_EQ(TzuEncoder::QuickDecodeBytes(dkim.Signatures()[0].Signature(),
                                               TzuEncodeMethod::cmBase64)
                      .size(),
                  zuEd25519SignatureBytes);
        // The message is turned into text and split again before it is verified, so the signature
        // also has to survive the joining and splitting of its lines.
        const std::string signedText = message.Text();

        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
        dkim.Verify(MessageLines(signedText));
        EXPECT_EQ(OnlyStatus(dkim).Status(), TzuDkimVerifyResult::vrVerified)
            << c << ": " << OnlyStatus(dkim).StatusText();
        EXPECT_EQ(dkim.Asked, std::vector<std::string>{"sel._domainkey.example.com"});

        // The same key handed over by the handler, as its 32 raw bytes.
        const TzuByteArray raw =
            TzuEncoder::QuickDecodeBytes(test::Ed25519PublicKeyBase64(), TzuEncodeMethod::cmBase64);
        dkim.OnGetPublicKey = [&](TzuObject*, TzuDkimSignature&, TzuByteArray& key) { key = raw; };
        dkim.Verify(MessageLines(signedText));
        EXPECT_EQ(OnlyStatus(dkim).Status(), TzuDkimVerifyResult::vrVerified) << c;

        std::string body = signedText;
        // The replacement has the same length and leaves the header alone, so the signature over
        // the header is still good and only the body hash differs. That is why the code is -13 and
        // not zuNTE_BAD_SIGNATURE.
        body.replace(body.find("We lost"), 7, "We won!");
        dkim.Verify(MessageLines(body));
        EXPECT_EQ(OnlyStatus(dkim).StatusCode(), -13) << c;
    }
}

TEST(DkimEd25519, RsaAndEd25519SignaturesOnOneMessage) {
    // Our signers one above the other, each key record found by its selector.
    TzuStringList message = MessageLines(kPlainMessage);
    // Each signer puts its field at the top of the message, so the later Ed25519 signature has
    // index 0 and the RSA one index 1.
    test::TestDkim rsa;
    rsa.SetSelector("rsa");
    rsa.Sign(message);
    test::TestEd25519Dkim ed25519;
    ed25519.SetSelector("ed");
    ed25519.Sign(message);

    const std::string rsaRecord = "v=DKIM1; k=rsa; p=" + Record("key2048.pub.b64");
    TzuDkim dkim;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.SetTxtResolver([&](const std::string& name, std::vector<std::string>& out) {
        // The query name starts with the selector, as in "rsa._domainkey.example.com", so its
        // first label is enough to choose the record.
        out.push_back(name.starts_with("rsa.") ? rsaRecord : test::Ed25519Record());
    });
    // Twice: the second time from the keys and verifiers kept.
    for (int round = 0; round < 2; ++round) {
        dkim.Verify(message);
        ASSERT_EQ(dkim.Signatures().Count(), 2);
        EXPECT_EQ(dkim.Signatures()[0].SignatureAlgorithm(), "ed25519-sha256");
        EXPECT_EQ(dkim.Signatures()[1].SignatureAlgorithm(), "rsa-sha256");
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(dkim.Signatures()[i].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified)
                << round << " " << i << ": " << dkim.Signatures()[i].VerifyStatus().StatusText();
    }
    // Each record answering for the other's key type fails.
    dkim.SetTxtResolver([&](const std::string& name, std::vector<std::string>& out) {
        out.push_back(name.starts_with("rsa.") ? test::Ed25519Record() : rsaRecord);
    });
    // Both signatures verified a moment ago with keys that were kept. Setting a new resolver has
    // to drop those keys, or this call would succeed again without seeing the swapped records.
    dkim.Verify(message);
    ASSERT_EQ(dkim.Signatures().Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dkim.Signatures()[i].VerifyStatus().StatusCode(), -19) << i;
}

TEST(DkimEd25519, KeyRecordsThatDoNotServe) {
    test::TestEd25519Dkim signer;
    TzuStringList message = MessageLines(kPlainMessage);
    signer.Sign(message);
    const std::string good = test::Ed25519PublicKeyBase64();
    const TzuByteArray raw = TzuEncoder::QuickDecodeBytes(good, TzuEncodeMethod::cmBase64);
    // Resizing drops bytes from the end or adds 0x55, so cut(31) is the real key without its last
    // byte and cut(33) is the key with one byte too many.
    auto cut = [&](std::size_t size) {
        TzuByteArray b = raw;
        b.resize(size, 0x55);
        return Base64(b);
    };
    // This is a well-formed key of the wrong pair. Its record is accepted and only the signature
    // check fails, which separates zuNTE_BAD_SIGNATURE from the zuNTE_BAD_DATA of a malformed key.
    TzuCryptApiEd25519Key other;
    other.Init();
    other.GenerateKey();
    // It holds the signer's public key just to write it out as SubjectPublicKeyInfo. The right key
    // in that longer wrapping must be refused as well.
    TzuCryptApiEd25519Key mine;
    mine.Init();
    mine.SetPublicKey(raw);

    // Records are all the strings that one look-up returns, and Code is the status expected after
    // trying them, with 0 for a verified signature.
    struct Case {
        std::vector<std::string> Records;
        std::int32_t Code;
    };
    // Unlike the algorithm names in the registry, the k= value is compared with regard to case, so
    // "ED25519" is refused. An h= list must name the signature's hash, so sha1 alone gives -19.
    const Case cases[] = {
        {{"v=DKIM1; k=ed25519; p=" + good}, 0},
        {{"k=ed25519;p=" + good}, 0},
        {{"v=DKIM1; k=ed25519; h=sha256; p=" + good}, 0},
        // No k= is rsa, which an ed25519-sha256 signature cannot use.
        {{"v=DKIM1; p=" + good}, -19},
        {{"v=DKIM1; k=rsa; p=" + good}, -19},
        {{"v=DKIM1; k=ED25519; p=" + good}, -19},
        {{"v=DKIM1; k=ed25519; h=sha1; p=" + good}, -19},
        {{"v=DKIM1; k=ed25519; p="}, -18},
        // The raw key is exactly 32 bytes: no SubjectPublicKeyInfo, nothing cut
        // or added.
        {{"v=DKIM1; k=ed25519; p=" + cut(31)}, zuNTE_BAD_DATA},
        {{"v=DKIM1; k=ed25519; p=" + cut(33)}, zuNTE_BAD_DATA},
        {{"v=DKIM1; k=ed25519; p=" + Base64(mine.GetPublicKeyInfo())}, zuNTE_BAD_DATA},
        {{"v=DKIM1; k=ed25519; p=" + Record("key2048.pub.b64")}, zuNTE_BAD_DATA},
        {{"v=DKIM1; k=ed25519; p=" + Base64(other.GetPublicKey())}, zuNTE_BAD_SIGNATURE},
        // Another record before the good one does no harm.
        {{"v=DKIM1; k=rsa; p=" + Record("key2048.pub.b64"), "v=DKIM1; k=ed25519; p=" + good}, 0},
    };
    // One verifier runs all the cases, so the expected codes also show that a key from an earlier
    // case is not used once the records have changed.
    test::TestEd25519Dkim dkim;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    for (const Case& c : cases) {
        dkim.Records = c.Records;
        dkim.Verify(message);
        const auto& status = OnlyStatus(dkim);
        EXPECT_EQ(status.StatusCode(), c.Code) << c.Records.back() << ": " << status.StatusText();
        if (c.Code == zuNTE_BAD_DATA) {
            EXPECT_NE(status.StatusText().find("32 bytes"), std::string::npos)
                << status.StatusText();
        }
    }
}

TEST(DkimEd25519, AnAlgorithmTheRegistryLacksIsRefusedBeforeTheKeyLookUp) {
    test::TestEd25519Dkim signer;
    TzuStringList message = MessageLines(kPlainMessage);
    signer.Sign(message);
    test::TestEd25519Dkim dkim;
    // A null type takes the algorithm out of this object's registry only. The empty Asked list
    // then proves that the refusal, code -12, came before any name was looked up.
    dkim.Config().SetType("ed25519-sha256", nullptr);
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(message);
    EXPECT_EQ(OnlyStatus(dkim).StatusCode(), -12);
    EXPECT_TRUE(dkim.Asked.empty());
}

TEST(DkimEd25519, SigningNeedsTheEd25519Key) {
    TzuDkim dkim;
    dkim.SetDomain("example.com");
    dkim.SetSelector("sel");
    dkim.SetSignatureAlgorithm("ed25519-sha256");
    // An RSA key is no Ed25519 key.
    dkim.SigningKey().SetPrivateKey(test::KeyDer("key2048.pem"));
    TzuStringList message = MessageLines(kPlainMessage);
    try {
        dkim.Sign(message);
        FAIL();
    } catch (const EzuCryptError& e) {
        EXPECT_EQ(e.ErrorCode(), zuKeyRequired);
    }
    // A failed Sign must leave the message as it was: the line count shows that no half-made
    // signature field was added.
    EXPECT_EQ(message.Count(), MessageLines(kPlainMessage).Count());
    dkim.Ed25519SigningKey().SetPrivateKey(test::KeyDer("ed25519.pem"));
    dkim.Sign(message);
    // And the RSA key still signs rsa-sha256.
    dkim.SetSignatureAlgorithm("rsa-sha256");
    // Both keys are now set and the algorithm name chooses between them. The new field goes above
    // the Ed25519 one, so the first line shows which key was used last.
    dkim.Sign(message);
    EXPECT_TRUE(message[0].starts_with("DKIM-Signature: v=1; a=rsa-sha256;")) << message[0];
}

}  // namespace
}  // namespace zu
