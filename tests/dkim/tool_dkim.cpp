// zu-dkim and zu-mimedump --dkim on message files: exact bytes in and out,
// one line per signature, the exit status telling whether all verified; RSA
// and Ed25519 keys.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "zuDkimEd25519TestUtil.h"
#include "zuDkimTestUtil.h"

namespace zu {
namespace {

class DkimTools : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zu-dkim-tools-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(fDir); }
    std::string Path(const std::string& name) const { return (fDir / name).string(); }
    int Run(const std::string& args, std::string& out) {
        out.clear();
        return test::RunCommand(args + " 2>&1", out);
    }
    std::filesystem::path fDir;
};

TEST_F(DkimTools, SignThenVerify) {
    // LF line ends and no final line end: kept as they are.
    const std::string message =
        "From: joe@example.com\nTo: sue@example.net\nSubject: hi\n\nHello there.";
    test::WriteFile(Path("in.eml"), message);
    std::string out;
    ASSERT_EQ(Run(std::string(ZU_DKIM_TOOL) + " sign --key " + test::DkimDataPath("key2048.pem") +
                      " --domain example.com --selector sel --canonicalization relaxed/simple"
                      " --headers From:Subject --oversign '' --body-length 5 " +
                      Path("in.eml") + " > " + Path("signed.eml"),
                  out),
              0)
        << out;
    const std::string signedText = test::ReadFile(Path("signed.eml"));
    ASSERT_TRUE(signedText.starts_with("DKIM-Signature: v=1; a=rsa-sha256; d=example.com;"));
    EXPECT_TRUE(signedText.ends_with(message));
    EXPECT_NE(signedText.find("h=From:Subject;"), std::string::npos);
    EXPECT_NE(signedText.find("l=5;"), std::string::npos);
    // By default the fields a reader sees are signed once more than present.
    ASSERT_EQ(Run(std::string(ZU_DKIM_TOOL) + " sign --key " + test::DkimDataPath("key2048.pem") +
                      " --domain example.com --selector sel --headers From:Subject " +
                      Path("in.eml") + " > " + Path("oversigned.eml"),
                  out),
              0)
        << out;
    EXPECT_NE(
        test::ReadFile(Path("oversigned.eml")).find("h=From:Subject:From:Subject:Date:To:To:Cc;"),
        std::string::npos)
        << test::ReadFile(Path("oversigned.eml"));

    const std::string key = " --key " + test::DkimDataPath("key2048.pem") + " ";
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify" + key + Path("signed.eml"), out), 0);
    EXPECT_EQ(out, "example.com sel verified 0\n");

    std::string tampered = signedText;
    tampered.replace(tampered.find("Hello"), 5, "Jello");
    test::WriteFile(Path("tampered.eml"), tampered);
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify" + key + Path("tampered.eml"), out), 1);
    EXPECT_EQ(out, "example.com sel failed -13 Body hash values differ\n");

    EXPECT_EQ(Run(std::string(ZU_MIMEDUMP_TOOL) + " --dkim" + key + Path("signed.eml"), out), 0);
    EXPECT_NE(out.find("\"dkim\": [\n    {\"domain\": \"example.com\", \"selector\": \"sel\", "
                       "\"algorithm\": \"rsa-sha256\", \"status\": \"verified\", \"code\": 0"),
              std::string::npos)
        << out;
}

TEST_F(DkimTools, AFromAddedAboveTheSignedOneFails) {
    test::WriteFile(Path("in.eml"), test::kPlainMessage);
    const std::string key = " --key " + test::DkimDataPath("key2048.pem") + " ";
    std::string out;
    ASSERT_EQ(
        Run(std::string(ZU_DKIM_TOOL) + " sign" + key + "--domain example.com --selector sel " +
                Path("in.eml") + " > " + Path("signed.eml"),
            out),
        0)
        << out;
    test::WriteFile(Path("forged.eml"),
                    "From: security@bank.example\r\n" + test::ReadFile(Path("signed.eml")));
    EXPECT_EQ(Run(std::string(ZU_MIMEDUMP_TOOL) + " --dkim" + key + Path("forged.eml"), out), 0);
    EXPECT_NE(out.find("\"from\": \"security@bank.example\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"status\": \"failed\", \"code\": -10, \"text\": \"The message has more "
                       "than one From field\""),
              std::string::npos)
        << out;
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify" + key + Path("forged.eml"), out), 1);
}

TEST_F(DkimTools, AuthenticationResultsAsAMailServerWouldAddThem) {
    std::string out;
    if (test::RunCommand("/usr/bin/python3 -c 'import authres' 2>&1", out) != 0)
        FAIL() << "the Authentication-Results parser is missing: install python3-authres";
    const std::string key = " --key " + test::DkimDataPath("key2048.pem") + " ";
    test::WriteFile(Path("in.eml"), test::kPlainMessage);
    for (const char* selector : {"one", "two"})
        ASSERT_EQ(
            Run(std::string(ZU_DKIM_TOOL) + " sign" + key + "--domain example.com --selector " +
                    selector + " " + Path("in.eml") + " > " + Path("out.eml") + " && mv " +
                    Path("out.eml") + " " + Path("in.eml"),
                out),
            0)
            << out;
    const std::string signedText = test::ReadFile(Path("in.eml"));
    test::WriteFile(Path("two.eml"), signedText);
    std::string body = signedText;
    body.replace(body.find("Joe."), 4, "Jim.");
    test::WriteFile(Path("body.eml"), body);
    test::WriteFile(Path("forged.eml"), "From: security@bank.example\r\n" + signedText);
    test::WriteFile(Path("plain.eml"), test::kPlainMessage);
    struct Case {
        const char* file;
        int status;
        const char* results;  // as the parser reads them: method=result d s a per result
    };
    const Case cases[] = {
        {"two.eml", 0,
         "dkim=pass example.com two rsa-sha256|dkim=pass example.com one rsa-sha256|"},
        {"body.eml", 1,
         "dkim=fail example.com two rsa-sha256|dkim=fail example.com one rsa-sha256|"},
        {"forged.eml", 1,
         "dkim=policy example.com two rsa-sha256|dkim=policy example.com one rsa-sha256|"},
        {"plain.eml", 1, "dkim=none|"},
    };
    const std::string parse =
        "/usr/bin/python3 -c 'import sys, authres\n"
        "h = authres.AuthenticationResultsHeader.parse(sys.stdin.read())\n"
        "print(h.authserv_id, end=\" \")\n"
        "for r in h.results:\n"
        "    p = {x.type + \".\" + x.name: x.value for x in r.properties}\n"
        "    print(\" \".join([r.method + \"=\" + r.result] + [p[k] for k in (\"header.d\", "
        "\"header.s\", \"header.a\") if k in p]), end=\"|\")\n"
        "    assert len(p.get(\"header.b\", \"12345678\")) >= 8\n'";
    for (const Case& c : cases) {
        EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify" + key + "--authres mx.example.net " +
                          Path(c.file) + " > " + Path("ar.txt"),
                      out),
                  c.status)
            << c.file << out;
        const std::string field = test::ReadFile(Path("ar.txt"));
        EXPECT_TRUE(field.starts_with("Authentication-Results: mx.example.net;")) << field;
        EXPECT_EQ(Run(parse + " < " + Path("ar.txt"), out), 0) << field << out;
        EXPECT_EQ(out, std::string("mx.example.net ") + c.results) << field;
    }
}

TEST_F(DkimTools, Ed25519KeysSignAndVerify) {
    test::WriteFile(Path("in.eml"), test::kPlainMessage);
    const std::string pem = test::DkimDataPath("ed25519.pem");
    std::string out;
    ASSERT_EQ(Run(std::string(ZU_DKIM_TOOL) + " sign --key " + pem +
                      " --domain example.com --selector ed " + Path("in.eml") + " > " +
                      Path("signed.eml"),
                  out),
              0)
        << out;
    const std::string signedText = test::ReadFile(Path("signed.eml"));
    ASSERT_TRUE(signedText.starts_with("DKIM-Signature: v=1; a=ed25519-sha256; d=example.com;"))
        << signedText;
    EXPECT_TRUE(signedText.ends_with(test::kPlainMessage));

    // The private key, its public half as a PEM file, and the key record all
    // verify it; another key does not.
    const std::string raw = test::Ed25519PublicKeyBase64();
    TzuByteArray info = TzuEncoder::QuickDecodeBytes("MCowBQYDK2VwAyEA", TzuEncodeMethod::cmBase64);
    const TzuByteArray rawBytes = TzuEncoder::QuickDecodeBytes(raw, TzuEncodeMethod::cmBase64);
    info.insert(info.end(), rawBytes.begin(), rawBytes.end());
    test::WriteFile(Path("public.pem"),
                    "-----BEGIN PUBLIC KEY-----\n" +
                        TzuEncoder::QuickEncodeBytes(info, TzuEncodeMethod::cmBase64) +
                        "\n-----END PUBLIC KEY-----\n");
    test::WriteFile(Path("record.txt"), test::Ed25519Record() + "\n");
    for (const std::string& key : {pem, Path("public.pem"), Path("record.txt")}) {
        EXPECT_EQ(
            Run(std::string(ZU_DKIM_TOOL) + " verify --key " + key + " " + Path("signed.eml"), out),
            0)
            << key;
        EXPECT_EQ(out, "example.com ed verified 0\n") << key;
    }
    std::string other = raw;
    other[0] = other[0] == 'A' ? 'B' : 'A';
    test::WriteFile(Path("other.txt"), "v=DKIM1; k=ed25519; p=" + other);
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --key " + Path("other.txt") + " " +
                      Path("signed.eml"),
                  out),
              1);
    EXPECT_EQ(out,
              "example.com ed failed -2146893818 The signature does not match the signer's key\n");
    test::WriteFile(Path("short.txt"), "v=DKIM1; k=ed25519; p=" + raw.substr(0, 40));
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --key " + Path("short.txt") + " " +
                      Path("signed.eml"),
                  out),
              1);
    EXPECT_NE(out.find("An Ed25519 public key is 32 bytes, not 30"), std::string::npos) << out;
    // An RSA key is no Ed25519 key.
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --key " + test::DkimDataPath("key2048.pem") +
                      " " + Path("signed.eml"),
                  out),
              1);
    EXPECT_NE(out.find("An Ed25519 public key is 32 bytes, not 294"), std::string::npos) << out;
    test::WriteFile(Path("rsa.txt"),
                    "v=DKIM1; k=rsa; p=" + test::ReadFile(test::DkimDataPath("key2048.pub.b64")));
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --key " + Path("rsa.txt") + " " +
                      Path("signed.eml"),
                  out),
              1);
    EXPECT_EQ(out, "example.com ed failed -19 The publik key is invalid or has wrong parameters\n");

    EXPECT_EQ(
        Run(std::string(ZU_MIMEDUMP_TOOL) + " --dkim --key " + pem + " " + Path("signed.eml"), out),
        0);
    EXPECT_NE(out.find("\"algorithm\": \"ed25519-sha256\", \"status\": \"verified\""),
              std::string::npos)
        << out;
}

TEST_F(DkimTools, BadUseAndUnsignedMessages) {
    test::WriteFile(Path("plain.eml"), test::kPlainMessage);
    std::string out;
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " sign " + Path("plain.eml"), out), 2);
    test::WriteFile(Path("folded.eml"), " folded\r\n" + std::string(test::kPlainMessage));
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " sign --key " + test::DkimDataPath("key2048.pem") +
                      " --domain example.com --selector sel " + Path("folded.eml"),
                  out),
              1);
    EXPECT_EQ(out, "zu-dkim: The message's first line continues no header field\n");
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --bogus x " + Path("plain.eml"), out), 2);
    EXPECT_EQ(Run(std::string(ZU_DKIM_TOOL) + " verify --key " + test::DkimDataPath("key2048.pem") +
                      " " + Path("plain.eml"),
                  out),
              1);
    EXPECT_NE(out.find("no DKIM-Signature"), std::string::npos);
    EXPECT_EQ(
        Run(std::string(ZU_DKIM_TOOL) + " verify --key " + Path("absent") + " " + Path("plain.eml"),
            out),
        1);
}

}  // namespace
}  // namespace zu
