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
                      " --headers From:Subject --body-length 5 " +
                      Path("in.eml") + " > " + Path("signed.eml"),
                  out),
              0)
        << out;
    const std::string signedText = test::ReadFile(Path("signed.eml"));
    ASSERT_TRUE(signedText.starts_with("DKIM-Signature: v=1; a=rsa-sha256; d=example.com;"));
    EXPECT_TRUE(signedText.ends_with(message));
    EXPECT_NE(signedText.find("h=From:Subject;"), std::string::npos);
    EXPECT_NE(signedText.find("l=5;"), std::string::npos);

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
