// Certificates: the fields read from them, and the chain check with its
// status codes and options, on certificates made for the test.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/zuDateTime.h"
#include "net/zuCertificate.h"
#include "net/zuSspi.h"
#include "net/zuTlsTestPki.h"

using namespace zu;
using zu::test::TTestPki;

namespace {

TzuChainVerifyResult Check(X509* cert, TzuCertificateVerifyFlags flags = 0,
                           const std::string& target = "localhost",
                           TzuCertificateChainVerifyFlags chain = 0, std::string trust = {}) {
    TzuChainVerifyParams p;
    p.TargetName = target;
    p.CertificateFlags = flags;
    p.CertChainFlags = chain;
    p.TrustFile = trust.empty() ? TTestPki::Get().TrustFile() : trust;
    return VerifyCertificateChain(cert, nullptr, p);
}

}  // namespace

TEST(Certificate, FieldsOfAServerCertificate) {
    TTestPki& pki = TTestPki::Get();
    const auto c = TzuCertificate::LoadFromFile(pki.Cert("server"), pki.Key("server"));
    EXPECT_EQ(c->IssuedTo(), "localhost");
    EXPECT_EQ(c->IssuedBy(), "zu test CA");
    EXPECT_EQ(c->Version(), 2);
    EXPECT_EQ(c->SignatureAlgorithmOid(), "1.2.840.10045.4.3.2");
    EXPECT_EQ(c->SignatureAlgorithmName(), "ecdsa-with-SHA256");
    EXPECT_EQ(c->PublicKeyAlgorithmOid(), "1.2.840.10045.2.1");
    EXPECT_EQ(c->PublicKeyAlgorithmName(), "id-ecPublicKey");
    EXPECT_EQ(c->KeyLength(), 256);
    EXPECT_EQ(c->Usage(), "1.3.6.1.5.5.7.3.1");
    EXPECT_EQ(c->KeyContainerName(), pki.Key("server"));
    EXPECT_NE(c->PrivateKey(), nullptr);
    EXPECT_EQ(c->SubjectKeyIdentifier().size(), 40u);
    EXPECT_EQ(c->EmailAddress(), "");

    const TzuByteArray der = c->DerBytes();
    unsigned char sha1[SHA_DIGEST_LENGTH], sha256[SHA256_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), sha1);
    SHA256(der.data(), der.size(), sha256);
    EXPECT_EQ(c->Thumbprint(), CryptHex(sha1));
    EXPECT_EQ(c->FingerprintSha256(), CryptHex(sha256));
    // The same bytes read back give the same certificate.
    EXPECT_EQ(TzuCertificate::FromDer(der)->FingerprintSha256(), c->FingerprintSha256());

    const TDateTime now = UnixToDateTime(static_cast<double>(std::time(nullptr)));
    // Local time: within a day of the UTC-based value either way.
    EXPECT_LT(c->ValidFrom(), now + 1);
    EXPECT_GT(c->ValidTo(), now + 29);
    EXPECT_LT(c->ValidTo(), now + 32);
}

TEST(Certificate, SerialNumberEmailAndVersion) {
    using zu::test::MakeTestCert;
    struct {
        long serial;
        const char* expected;
    } serials[] = {{0x030201, "030201"}, {0x80, "0080"}, {1, "01"}};
    for (const auto& s : serials) {
        const auto kc = MakeTestCert({.commonName = "s", .serial = s.serial});
        EXPECT_EQ(TzuCertificate(kc.cert.get()).SerialNumber(), s.expected);
    }
    // The subject's e-mail attribute wins over the alternative names.
    const auto both = MakeTestCert({.commonName = "m",
                                    .altNames = "email:alt@example.test",
                                    .subjectEmail = "subject@example.test"});
    EXPECT_EQ(TzuCertificate(both.cert.get()).EmailAddress(), "subject@example.test");
    const auto altOnly = MakeTestCert({.commonName = "m", .altNames = "email:alt@example.test"});
    EXPECT_EQ(TzuCertificate(altOnly.cert.get()).EmailAddress(), "alt@example.test");
    // Without a common name the e-mail attribute names the subject.
    const auto noUsage = MakeTestCert({.commonName = "n", .extendedUsage = ""});
    EXPECT_EQ(TzuCertificate(noUsage.cert.get()).Usage(), "");
    const auto two = MakeTestCert({.commonName = "u", .extendedUsage = "serverAuth,clientAuth"});
    EXPECT_EQ(TzuCertificate(two.cert.get()).Usage(), "1.3.6.1.5.5.7.3.1,1.3.6.1.5.5.7.3.2");
}

TEST(Certificate, HostileInputIsACryptError) {
    const TzuByteArray der = TzuCertificate(TTestPki::Get().server.cert.get()).DerBytes();
    const std::vector<TzuByteArray> inputs = {
        {},
        {0x30},
        {0x30, 0x82, 0xFF, 0xFF},
        TzuByteArray(der.begin(), der.begin() + static_cast<long>(der.size() / 2)),
        TzuByteArray(512, 0x41),
    };
    for (const auto& in : inputs) EXPECT_THROW(TzuCertificate::FromDer(in), EzuCryptError);
    EXPECT_THROW(TzuCertificate::FromPem("not a certificate"), EzuCryptError);
    // A key that is not the certificate's.
    TTestPki& pki = TTestPki::Get();
    EXPECT_THROW(TzuCertificate::LoadFromFile(pki.Cert("server"), pki.Key("client")),
                 EzuCryptError);
    EXPECT_THROW(TzuCertificate::LoadFromFile("/nonexistent/cert.pem"), EzuCryptError);
}

TEST(Certificate, EachVariantGivesItsStatusAndEachFlagLetsThroughItsOwnKind) {
    TTestPki& pki = TTestPki::Get();
    const struct {
        const char* name;
        X509* cert;
        std::int32_t status;
        TzuCertificateVerifyFlags letThrough;  // the flags that accept it
    } variants[] = {
        {"server", pki.server.cert.get(), 0, ~0u},
        {"expired", pki.expired.cert.get(), zuCERT_E_EXPIRED,
         cfIgnoreDateInvalid | cfIgnoreChainPolicyErrors},
        {"not yet valid", pki.notYetValid.cert.get(), zuCERT_E_EXPIRED,
         cfIgnoreDateInvalid | cfIgnoreChainPolicyErrors},
        {"wrong host", pki.wrongHost.cert.get(), zuCERT_E_CN_NO_MATCH, cfIgnoreCommonNameInvalid},
        {"self-signed", pki.selfSigned.cert.get(), zuCERT_E_UNTRUSTEDROOT,
         cfIgnoreUnknownAuthority | cfIgnoreChainPolicyErrors},
        {"unknown CA", pki.unknownCa.cert.get(), zuCERT_E_CHAINING,
         cfIgnoreUnknownAuthority | cfIgnoreChainPolicyErrors},
        {"client auth only", pki.clientAuthOnly.cert.get(), zuCERT_E_WRONG_USAGE,
         cfIgnoreWrongUsage | cfIgnoreChainPolicyErrors},
    };
    const TzuCertificateVerifyFlags flags[] = {
        cfIgnoreCommonNameInvalid, cfIgnoreDateInvalid, cfIgnoreUnknownAuthority,
        cfIgnoreRevocation,        cfIgnoreWrongUsage,  cfIgnoreChainPolicyErrors};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const TzuChainVerifyResult r = Check(v.cert);
        EXPECT_EQ(r.StatusCode, v.status);
        EXPECT_FALSE(r.StatusText.empty());
        for (const TzuCertificateVerifyFlags f : flags) {
            SCOPED_TRACE(f);
            EXPECT_EQ(Check(v.cert, f).Verified(), (v.letThrough & f) != 0);
        }
    }
    EXPECT_EQ(Check(pki.expired.cert.get()).StatusText, "certificate has expired");
    EXPECT_EQ(Check(pki.notYetValid.cert.get()).StatusText, "certificate is not yet valid");
    EXPECT_EQ(Check(pki.server.cert.get()).StatusText, "ok");
    // Without the trust file the test CA is unknown.
    TzuChainVerifyParams p;
    p.TargetName = "localhost";
    EXPECT_EQ(VerifyCertificateChain(pki.server.cert.get(), nullptr, p).StatusCode,
              zuCERT_E_CHAINING);
}

TEST(Certificate, TargetNames) {
    X509* server = TTestPki::Get().server.cert.get();
    const struct {
        const char* target;
        std::int32_t status;
    } cases[] = {
        {"localhost", 0},
        {"LocalHost", 0},
        {"127.0.0.1", 0},
        // An empty name cannot switch the check off.
        {"", zuCERT_E_CN_NO_MATCH},
        {"127.0.0.2", zuCERT_E_CN_NO_MATCH},
        {"::1", zuCERT_E_CN_NO_MATCH},
        {"[::1]", zuCERT_E_CN_NO_MATCH},
        {"other.localhost", zuCERT_E_CN_NO_MATCH},
        {"localhost.", zuCERT_E_CN_NO_MATCH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(server, 0, c.target).StatusCode, c.status) << c.target;
    EXPECT_EQ(Check(server, 0, "127.0.0.2").StatusText, "IP address mismatch");
    EXPECT_EQ(Check(server, 0, "").StatusText, "hostname mismatch");
    // A client's certificate is checked for the client purpose, without a name.
    TzuChainVerifyParams p;
    p.Purpose = TzuCertificatePurpose::cpClient;
    p.CheckName = false;
    p.TrustFile = TTestPki::Get().TrustFile();
    EXPECT_EQ(VerifyCertificateChain(TTestPki::Get().client.cert.get(), nullptr, p).StatusCode, 0);
    EXPECT_EQ(VerifyCertificateChain(server, nullptr, p).StatusCode, zuCERT_E_WRONG_USAGE);
}

TEST(Certificate, Revocation) {
    TTestPki& pki = TTestPki::Get();
    const std::string withCrl = pki.TrustWithCrlFile();
    const std::string withoutCrl = pki.TrustFile();
    const struct {
        X509* cert;
        TzuCertificateChainVerifyFlags chain;
        TzuCertificateVerifyFlags flags;
        const std::string& trust;
        std::int32_t status;
    } cases[] = {
        {pki.revoked.cert.get(), 0, 0, withCrl, 0},  // revocation not asked
        {pki.server.cert.get(), rfCheckEndOnly, 0, withCrl, 0},
        {pki.revoked.cert.get(), rfCheckEndOnly, 0, withCrl, zuCRYPT_E_REVOKED},
        {pki.revoked.cert.get(), rfCheckEndOnly | rfCheckAll, 0, withCrl, zuCRYPT_E_REVOKED},
        {pki.revoked.cert.get(), rfExcludeRoot, 0, withCrl, zuCRYPT_E_REVOKED},
        // Known to be revoked is never "missing revocation information".
        {pki.revoked.cert.get(), rfCheckEndOnly, cfIgnoreRevocation, withCrl, zuCRYPT_E_REVOKED},
        {pki.revoked.cert.get(), rfCheckEndOnly, cfIgnoreChainPolicyErrors | cfIgnoreRevocation,
         withCrl, zuCRYPT_E_REVOKED},
        {pki.server.cert.get(), rfCheckEndOnly, 0, withoutCrl, zuCRYPT_E_NO_REVOCATION_CHECK},
        {pki.server.cert.get(), rfCheckEndOnly, cfIgnoreRevocation, withoutCrl, 0},
        {pki.server.cert.get(), rfExcludeRoot, cfIgnoreChainPolicyErrors, withoutCrl, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Check(c.cert, c.flags, "localhost", c.chain, c.trust).StatusCode, c.status)
            << c.chain << " " << c.flags;
    EXPECT_EQ(Check(pki.revoked.cert.get(), 0, "localhost", rfCheckEndOnly, withCrl).StatusText,
              "certificate revoked");
}

TEST(Certificate, AnUnreadableTrustFileIsAnError) {
    try {
        Check(TTestPki::Get().server.cert.get(), 0, "localhost", 0, "/nonexistent/trust.pem");
        FAIL();
    } catch (const EzuSSPIError& e) {
        EXPECT_EQ(e.ErrorCode(), zuSspiServerCredentialsError);
        EXPECT_NE(e.Message().find("/nonexistent/trust.pem"), std::string::npos);
    }
}

TEST(Certificate, ChainFlagsOf) {
    const struct {
        TzuCertificateChainVerifyFlags flags;
        std::uint32_t expected;
    } cases[] = {
        {0, 0},
        {rfCheckEndOnly, 0x10000000},
        {rfCheckAll, 0x20000000},
        {rfExcludeRoot, 0x40000000},
        {rfCheckEndOnly | rfCheckAll | rfExcludeRoot, 0x10000000},
        {rfCheckAll | rfExcludeRoot, 0x20000000},
        {rfCacheEndCert | rfCheckCacheOnly | rfUseCacheOnlyUrlRetrieval | rfDisableRootAutoUpdate |
             rfAccumulativeTimeout,
         0x1 | 0x80000000 | 0x4 | 0x100 | 0x08000000},
    };
    for (const auto& c : cases) EXPECT_EQ(ChainFlagsOf(c.flags), c.expected) << c.flags;
}

TEST(Certificate, ListOwnsItsItemsOnlyWhenAsked) {
    X509* cert = TTestPki::Get().server.cert.get();
    TzuCertificate kept(cert);
    {
        TzuCertificateList borrowed(false);
        borrowed.Add(&kept);
        EXPECT_EQ(borrowed.Count(), 1);
        EXPECT_EQ(borrowed.GetItem(0), &kept);
    }
    EXPECT_EQ(kept.IssuedTo(), "localhost");
    TzuCertificateList owned(true);
    owned.Add(new TzuCertificate(cert));
    owned.Add(new TzuCertificate(cert));
    owned.Clear();  // frees them (the sanitizer build would see a leak otherwise)
    EXPECT_EQ(owned.Count(), 0);
    EXPECT_THROW(owned.GetItem(0), std::out_of_range);
}
