// Certificates made for the TLS tests with the library's X509 interface: a
// test CA, a server certificate for localhost and 127.0.0.1, the broken
// variants, a client certificate, and a revocation list; written as PEM files
// into a temporary folder for the peers and the trust-file setting.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/zuCryptAPI.h"

// Test certificates are described with designated initializers naming only what
// differs from the defaults; g++ 12 warns about the members left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zu::test {

struct TKeyCert {
    TzuEvpPKeyPtr key;
    TzuX509Ptr cert;
};

struct TCertSpec {
    std::string commonName;
    // "DNS:localhost,IP:127.0.0.1" style; empty: no alternative names.
    std::string altNames;
    long notBefore = -3600;       // seconds from now
    long notAfter = 30L * 86400;  // seconds from now
    bool ca = false;
    std::string extendedUsage = "serverAuth";  // empty: none
    std::string subjectEmail;
    long serial = 0;  // 0: a fresh one
};

inline TzuEvpPKeyPtr MakeTestKey() {
    TzuEvpPKeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("EVP_EC_gen");
    return key;
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signed by `issuer`, or by itself when there is none.
inline TKeyCert MakeTestCert(const TCertSpec& want, const TKeyCert* issuer = nullptr) {
    static std::atomic<long> nextSerial{1000};
    TKeyCert kc{MakeTestKey(), TzuX509Ptr(X509_new())};
    X509* c = kc.cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), want.serial ? want.serial : ++nextSerial);
    X509_gmtime_adj(X509_getm_notBefore(c), want.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(c), want.notAfter);
    X509_set_pubkey(c, kc.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("zu tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(want.commonName.c_str()), -1,
                               -1, 0);
    if (!want.subjectEmail.empty())
        X509_NAME_add_entry_by_NID(
            name, NID_pkcs9_emailAddress, MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>(want.subjectEmail.c_str()), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->cert.get() : c;
    X509_set_issuer_name(c, X509_get_subject_name(issuerCert));
    AddExtension(c, issuerCert, NID_basic_constraints, want.ca ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(c, issuerCert, NID_key_usage,
                 want.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (!want.extendedUsage.empty())
        AddExtension(c, issuerCert, NID_ext_key_usage, want.extendedUsage);
    if (!want.altNames.empty()) AddExtension(c, issuerCert, NID_subject_alt_name, want.altNames);
    AddExtension(c, issuerCert, NID_subject_key_identifier, "hash");
    if (issuer) AddExtension(c, issuerCert, NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(c, issuer ? issuer->key.get() : kc.key.get(), EVP_sha256()))
        throw std::runtime_error("X509_sign");
    return kc;
}

inline std::string CertPem(X509* cert) {
    TzuBioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

inline std::string KeyPem(EVP_PKEY* key) {
    TzuBioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// A revocation list of `ca` naming `revoked`.
inline std::string CrlPem(const TKeyCert& ca, const std::vector<X509*>& revoked) {
    std::unique_ptr<X509_CRL, TzuCryptDeleter<X509_CRL_free>> crl(X509_CRL_new());
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.cert.get()));
    std::unique_ptr<ASN1_TIME, TzuCryptDeleter<ASN1_TIME_free>> t(ASN1_TIME_new());
    X509_gmtime_adj(t.get(), -60);
    X509_CRL_set1_lastUpdate(crl.get(), t.get());
    X509_gmtime_adj(t.get(), 7 * 86400);
    X509_CRL_set1_nextUpdate(crl.get(), t.get());
    for (X509* r : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(r));
        X509_gmtime_adj(t.get(), -30);
        X509_REVOKED_set_revocationDate(entry, t.get());
        X509_CRL_add0_revoked(crl.get(), entry);
    }
    X509_CRL_sort(crl.get());
    X509_CRL_sign(crl.get(), ca.key.get(), EVP_sha256());
    TzuBioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_CRL(bio.get(), crl.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// The whole set, made once per test program.
class TTestPki {
  public:
    static TTestPki& Get() {
        static TTestPki pki;
        return pki;
    }

    TKeyCert ca, otherCa, server, expired, notYetValid, wrongHost, selfSigned, unknownCa,
        clientAuthOnly, client, revoked;
    std::filesystem::path dir;

    // The files: <name>.pem and <name>.key for every certificate above;
    // trust.pem holds the CA, trust-crl.pem the CA and its revocation list.
    std::string Cert(const std::string& name) const { return (dir / (name + ".pem")).string(); }
    std::string Key(const std::string& name) const { return (dir / (name + ".key")).string(); }
    std::string TrustFile() const { return (dir / "trust.pem").string(); }
    std::string TrustWithCrlFile() const { return (dir / "trust-crl.pem").string(); }

    ~TTestPki() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

  private:
    TTestPki() {
        const std::string hosts = "DNS:localhost,IP:127.0.0.1";
        ca = MakeTestCert({.commonName = "zu test CA", .ca = true, .extendedUsage = ""});
        otherCa = MakeTestCert({.commonName = "zu other CA", .ca = true, .extendedUsage = ""});
        server = MakeTestCert({.commonName = "localhost", .altNames = hosts}, &ca);
        expired = MakeTestCert({.commonName = "localhost",
                                .altNames = hosts,
                                .notBefore = -20 * 86400,
                                .notAfter = -86400},
                               &ca);
        notYetValid = MakeTestCert({.commonName = "localhost",
                                    .altNames = hosts,
                                    .notBefore = 86400,
                                    .notAfter = 20 * 86400},
                                   &ca);
        wrongHost =
            MakeTestCert({.commonName = "elsewhere.test", .altNames = "DNS:elsewhere.test"}, &ca);
        selfSigned = MakeTestCert({.commonName = "localhost", .altNames = hosts});
        unknownCa = MakeTestCert({.commonName = "localhost", .altNames = hosts}, &otherCa);
        clientAuthOnly = MakeTestCert(
            {.commonName = "localhost", .altNames = hosts, .extendedUsage = "clientAuth"}, &ca);
        client = MakeTestCert({.commonName = "zu client", .extendedUsage = "clientAuth"}, &ca);
        revoked = MakeTestCert({.commonName = "localhost", .altNames = hosts}, &ca);

        static std::atomic<int> n{0};
        dir = std::filesystem::temp_directory_path() /
              ("zu-tls-" + std::to_string(getpid()) + "-" + std::to_string(++n));
        std::filesystem::create_directories(dir);
        const std::pair<const char*, TKeyCert*> all[] = {{"ca", &ca},
                                                         {"other-ca", &otherCa},
                                                         {"server", &server},
                                                         {"expired", &expired},
                                                         {"not-yet-valid", &notYetValid},
                                                         {"wrong-host", &wrongHost},
                                                         {"self-signed", &selfSigned},
                                                         {"unknown-ca", &unknownCa},
                                                         {"client-auth-only", &clientAuthOnly},
                                                         {"client", &client},
                                                         {"revoked", &revoked}};
        for (const auto& [name, kc] : all) {
            Write(Cert(name), CertPem(kc->cert.get()));
            Write(Key(name), KeyPem(kc->key.get()));
        }
        Write(TrustFile(), CertPem(ca.cert.get()));
        Write(TrustWithCrlFile(), CertPem(ca.cert.get()) + CrlPem(ca, {revoked.cert.get()}));
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace zu::test
