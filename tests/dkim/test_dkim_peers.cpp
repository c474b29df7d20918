// Interoperability with dkimpy and OpenDKIM: what we sign verifies in both,
// what they sign verifies in ours, and a changed body or Subject fails in all
// three. Ed25519 (RFC 8463) both ways with dkimpy.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/zuAscii.h"
#include "dkim/zuDkim.h"
#include "zuDkimEd25519TestUtil.h"
#include "zuDkimTestUtil.h"

namespace zu {
namespace {

using test::MessageLines;
using test::TestDkim;

// One word is the header's form with a simple body.
const char* const kCanonicalizations[] = {"simple/simple",   "simple/relaxed", "relaxed/simple",
                                          "relaxed/relaxed", "relaxed",        "simple"};
const char* const kAlgorithms[] = {"rsa-sha1", "rsa-sha256"};

// 8-bit text and white space that the two forms treat differently. One space
// follows each colon: OpenDKIM's test mode reads a field as name and value and
// writes it back with a single space, so more would fail there for simple
// header canonicalization whoever signed.
constexpr std::string_view kEightBitMessage =
    "From: =?utf-8?q?Jos=C3=A9?= <jose@example.com>\r\n"
    "To: suzie@example.net \r\n"
    "Subject: Caf\xC3\xA9   tonight?\t\r\n"
    "Date: Fri, 11 Jul 2003 21:00:37 -0700\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Un caf\xC3\xA9  cr\xC3\xA8me, \t s'il vous pla\xC3\xAEt.   \r\n"
    "\r\n"
    " \t\r\n"
    "\r\n";

class DkimPeers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string out;
        if (test::RunCommand("/usr/bin/python3 -c 'import dkim' 2>&1", out) != 0)
            FAIL() << "dkimpy is missing: install the package python3-dkim";
        if (test::RunCommand("command -v opendkim 2>&1", out) != 0)
            FAIL() << "OpenDKIM is missing: install the package opendkim";
    }
    void SetUp() override {
        char pattern[] = "/tmp/zu-dkim-peers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fDir = pattern;
        fRecord = (fDir / "record.txt").string();
        test::WriteFile(
            fRecord, "v=DKIM1; k=rsa; p=" + test::ReadFile(test::DkimDataPath("key2048.pub.b64")));
    }
    void TearDown() override { std::filesystem::remove_all(fDir); }

    std::string Write(const std::string& name, std::string_view text) {
        const std::string path = (fDir / name).string();
        test::WriteFile(path, text);
        return path;
    }
    // file -> passed, from one peer run over all the files.
    std::map<std::string, bool> PeerVerify(const std::string& peer,
                                           const std::vector<std::string>& files) {
        std::string command =
            "/usr/bin/python3 " ZU_SOURCE_DIR "/tests/dkim/dkim_peer.py " + peer + "-verify ";
        if (peer == "opendkim") command += (fDir / "opendkim").string() + " ";
        command += fRecord;
        for (const std::string& f : files) command += " " + f;
        std::string out;
        EXPECT_EQ(test::RunCommand(command + " 2>&1", out), 0) << out;
        std::map<std::string, bool> result;
        std::istringstream lines(out);
        std::string file, verdict;
        while (lines >> file >> verdict) result[file] = verdict == "pass";
        return result;
    }
    std::string PeerSign(const std::string& command, std::string_view message) {
        const std::string in = Write("unsigned.eml", message);
        std::string out;
        EXPECT_EQ(test::RunCommand("/usr/bin/python3 " ZU_SOURCE_DIR "/tests/dkim/dkim_peer.py " +
                                       command + " < " + in,
                                   out),
                  0)
            << command;
        return out;
    }

    std::filesystem::path fDir;
    std::string fRecord;
};

// The same message with one body character or the Subject changed.
std::string Tampered(std::string signedText, bool body) {
    if (body) {
        const std::size_t start = signedText.find("\r\n\r\n") + 4;
        signedText[start] = signedText[start] == 'X' ? 'Y' : 'X';
    } else {
        const std::size_t at = signedText.find("\nSubject:") + 9;
        signedText.insert(at, " Re:");
    }
    return signedText;
}

TEST_F(DkimPeers, OurSignaturesVerifyInBothPeers) {
    std::vector<std::string> good, bad;
    int n = 0;
    for (std::string_view base : {test::kPlainMessage, kEightBitMessage})
        for (const char* c : kCanonicalizations)
            for (const char* a : kAlgorithms)
                for (int length : {0, 20}) {
                    TestDkim dkim;
                    dkim.SetCanonicalization(c);
                    dkim.SetSignatureAlgorithm(a);
                    dkim.SetBodyLength(length);
                    TzuStringList message = MessageLines(base);
                    dkim.Sign(message);
                    const std::string text = message.Text();
                    std::string form = c;
                    std::replace(form.begin(), form.end(), '/', '-');
                    const std::string tag =
                        std::to_string(++n) + "-" + form + "-" + a + "-l" + std::to_string(length);
                    good.push_back(Write(tag + ".eml", text));
                    bad.push_back(Write(tag + "-body.eml", Tampered(text, true)));
                    bad.push_back(Write(tag + "-subject.eml", Tampered(text, false)));
                }
    std::vector<std::string> all = good;
    all.insert(all.end(), bad.begin(), bad.end());
    for (const char* peer : {"dkimpy", "opendkim"}) {
        const auto result = PeerVerify(peer, all);
        for (const std::string& f : good) EXPECT_TRUE(result.at(f)) << peer << " " << f;
        for (const std::string& f : bad) EXPECT_FALSE(result.at(f)) << peer << " " << f;
    }
}

TEST_F(DkimPeers, AForeignOneWordCanonicalizationVerifiesEverywhere) {
    std::string text(test::kPlainMessage);
    text.replace(text.find("Joe."), 4, "Joe.   ");
    const TzuStringList message = test::SignByHand(
        "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed; d=example.com; s=sel; "
        "h=From:Subject:Date; bh=; b=;",
        text, TzuStringList{"From", "Subject", "Date"}, true);
    const std::string file = Write("relaxed.eml", message.Text());
    for (const char* peer : {"dkimpy", "opendkim"})
        EXPECT_TRUE(PeerVerify(peer, {file}).at(file)) << peer;
    TestDkim dkim;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(message);
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), TzuDkimVerifyResult::vrVerified)
        << dkim.Signatures()[0].VerifyStatus().StatusText();
}

TEST_F(DkimPeers, KeyRecordsForAnotherUseAreRefusedAsThePeersRefuseThem) {
    const std::string good = test::ReadFile(test::DkimDataPath("key2048.pub.b64"));
    struct Case {
        std::string tags, record;
        bool dkimpy, opendkim;
    };
    const Case cases[] = {
        {"", "v=DKIM1; s=other;", false, false},
        {"q=http/foo; ", "v=DKIM1;", false, false},
        // dkimpy does not read t=s.
        {"i=joe@mail.example.com; ", "v=DKIM1; t=s;", true, false},
        {"i=joe@example.com; ", "v=DKIM1; s=email; t=s;", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        test::WriteFile(fRecord, c.record + " p=" + good);
        const TzuStringList message = test::SignByHand(
            "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.com; s=sel; " +
                c.tags + "h=From:Subject:Date; bh=; b=;",
            test::kPlainMessage, TzuStringList{"From", "Subject", "Date"});
        const std::string file = Write("use" + std::to_string(++n) + ".eml", message.Text());
        EXPECT_EQ(PeerVerify("dkimpy", {file}).at(file), c.dkimpy) << c.tags << c.record;
        EXPECT_EQ(PeerVerify("opendkim", {file}).at(file), c.opendkim) << c.tags << c.record;
        TzuDkim dkim;
        dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
        const std::string record = c.record + " p=" + good;
        dkim.SetTxtResolver(
            [&](const std::string&, std::vector<std::string>& out) { out.push_back(record); });
        dkim.Verify(message);
        EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status() == TzuDkimVerifyResult::vrVerified,
                  c.opendkim)
            << c.tags << c.record;
    }
}

void ExpectOurs(const std::string& text, TzuDkimVerifyResult expected, const std::string& what) {
    TestDkim dkim;
    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
    dkim.Verify(MessageLines(text));
    ASSERT_EQ(dkim.Signatures().Count(), 1) << what;
    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), expected)
        << what << ": " << dkim.Signatures()[0].VerifyStatus().StatusText() << "\n"
        << text;
}

// The message with a Cc field added on top.
std::string WithCc(const std::string& text) {
    return "Cc: boss@example.com\r\n" + text;
}

TEST_F(DkimPeers, OversignedFieldsHoldInEveryVerifier) {
    TestDkim dkim;
    TzuStringList message = MessageLines(test::kPlainMessage);
    dkim.Sign(message);
    const std::string good = Write("oversigned.eml", message.Text());
    const std::string added = Write("oversigned-cc.eml", WithCc(message.Text()));
    for (const char* peer : {"dkimpy", "opendkim"}) {
        const auto result = PeerVerify(peer, {good, added});
        EXPECT_TRUE(result.at(good)) << peer;
        EXPECT_FALSE(result.at(added)) << peer;
    }
    const std::string key = test::DkimDataPath("key2048.pem");
    const std::pair<const char*, std::string> theirs[] = {
        {"dkimpy", "dkimpy-sign " + key + " example.com sel relaxed/simple rsa-sha256 0 oversign"},
        {"opendkim", "opendkim-sign " + (fDir / "opendkim").string() + " " + key +
                         " example.com sel relaxed/simple rsa-sha256 oversign"}};
    for (const auto& [who, command] : theirs) {
        const std::string text = PeerSign(command, test::kPlainMessage);
        TzuStringList lines = MessageLines(text);
        TzuDkimHeaderFieldList list;
        list.Parse(0, lines);
        TzuDkimSignature signature;
        signature.Parse(list.GetFieldValue(list.IndexOfField("DKIM-Signature")));
        const auto& h = signature.SignedHeaderFields();
        EXPECT_EQ(std::count_if(
                      h.begin(), h.end(),
                      [](const std::string& n) { return AsciiEqualsIgnoreCase(Trim(n), "cc"); }),
                  1)
            << who << " did not oversign: " << h.Text();
        ExpectOurs(text, TzuDkimVerifyResult::vrVerified, who);
        ExpectOurs(WithCc(text), TzuDkimVerifyResult::vrFailed, std::string(who) + " with a Cc");
    }
}

TEST_F(DkimPeers, TheirSignaturesVerifyInOurs) {
    const std::string key = test::DkimDataPath("key2048.pem");
    for (std::string_view base : {test::kPlainMessage, kEightBitMessage})
        for (const char* c : kCanonicalizations)
            for (const char* a : kAlgorithms) {
                std::vector<std::pair<std::string, std::string>> signedBy;
                for (const char* length : {"0", "1"})
                    signedBy.emplace_back(
                        std::string("dkimpy l=") + length,
                        PeerSign(std::string("dkimpy-sign ") + key + " example.com sel " + c + " " +
                                     a + " " + length,
                                 base));
                signedBy.emplace_back(
                    "opendkim", PeerSign("opendkim-sign " + (fDir / "opendkim").string() + " " +
                                             key + " example.com sel " + c + " " + a,
                                         base));
                for (const auto& [who, text] : signedBy) {
                    const std::string what = who + " " + c + " " + a;
                    ExpectOurs(text, TzuDkimVerifyResult::vrVerified, what);
                    ExpectOurs(Tampered(text, true), TzuDkimVerifyResult::vrFailed, what + " body");
                    ExpectOurs(Tampered(text, false), TzuDkimVerifyResult::vrFailed,
                               what + " subject");
                }
            }
}

// dkimpy's Ed25519 needs PyNaCl.
void RequireNacl() {
    std::string out;
    if (test::RunCommand("/usr/bin/python3 -c 'import nacl.signing' 2>&1", out) != 0)
        FAIL() << "PyNaCl is missing: install the package python3-nacl";
}

TEST_F(DkimPeers, OurEd25519SignaturesVerifyInDkimpy) {
    RequireNacl();
    fRecord = Write("ed25519-record.txt", test::Ed25519Record());
    std::vector<std::string> good, bad;
    int n = 0;
    for (std::string_view base : {test::kPlainMessage, kEightBitMessage})
        for (const char* c : kCanonicalizations)
            for (int length : {0, 20}) {
                test::TestEd25519Dkim dkim;
                dkim.SetCanonicalization(c);
                dkim.SetBodyLength(length);
                TzuStringList message = MessageLines(base);
                dkim.Sign(message);
                const std::string text = message.Text();
                const std::string tag = "ed25519-" + std::to_string(++n);
                good.push_back(Write(tag + ".eml", text));
                bad.push_back(Write(tag + "-body.eml", Tampered(text, true)));
                bad.push_back(Write(tag + "-subject.eml", Tampered(text, false)));
            }
    std::vector<std::string> all = good;
    all.insert(all.end(), bad.begin(), bad.end());
    const auto result = PeerVerify("dkimpy", all);
    for (const std::string& f : good) EXPECT_TRUE(result.at(f)) << f;
    for (const std::string& f : bad) EXPECT_FALSE(result.at(f)) << f;
}

TEST_F(DkimPeers, DkimpyEd25519SignaturesVerifyInOurs) {
    RequireNacl();
    const std::string key = test::DkimDataPath("ed25519.pem");
    for (std::string_view base : {test::kPlainMessage, kEightBitMessage})
        for (const char* c : kCanonicalizations)
            for (const char* length : {"0", "1"}) {
                const std::string text =
                    PeerSign(std::string("dkimpy-sign ") + key + " example.com sel " + c +
                                 " ed25519-sha256 " + length,
                             base);
                ASSERT_NE(text.find("a=ed25519-sha256"), std::string::npos) << text;
                const std::string what = std::string(c) + " l=" + length;
                for (const auto& [variant, expected] :
                     {std::pair{text, TzuDkimVerifyResult::vrVerified},
                      std::pair{Tampered(text, true), TzuDkimVerifyResult::vrFailed},
                      std::pair{Tampered(text, false), TzuDkimVerifyResult::vrFailed}}) {
                    test::TestEd25519Dkim dkim;
                    dkim.SetVerifyMode(TzuDkimVerifyMode::dvmVerifyAll);
                    dkim.Verify(MessageLines(variant));
                    ASSERT_EQ(dkim.Signatures().Count(), 1) << what;
                    EXPECT_EQ(dkim.Signatures()[0].VerifyStatus().Status(), expected)
                        << what << ": " << dkim.Signatures()[0].VerifyStatus().StatusText() << "\n"
                        << variant;
                }
            }
}

}  // namespace
}  // namespace zu
