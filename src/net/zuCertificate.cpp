#include "net/zuCertificate.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/zuDateTime.h"
#include "text/zuTranslator.h"
#include "net/zuSspi.h"

namespace zu {

namespace {

std::string AsciiText(const ASN1_STRING* s) {
    if (!s) return {};
    const std::span<const std::uint8_t> bytes(ASN1_STRING_get0_data(s),
                                              static_cast<std::size_t>(ASN1_STRING_length(s)));
    return TzuTranslator::GetString(bytes, "us-ascii");
}

std::string Utf8Text(const ASN1_STRING* s) {
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) {
        ERR_clear_error();
        return AsciiText(s);
    }
    std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return text;
}

std::string OidText(const ASN1_OBJECT* obj) {
    if (!obj) return {};
    const int n = OBJ_obj2txt(nullptr, 0, obj, 1);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    OBJ_obj2txt(text.data(), n + 1, obj, 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string OidName(const ASN1_OBJECT* obj) {
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef)
        if (const char* ln = OBJ_nid2ln(nid)) return ln;
    return OidText(obj);
}

// The display name of a subject or issuer: the first common name, unit,
// organisation or e-mail attribute, in that order of preference.
std::string SimpleDisplayName(const X509_NAME* name) {
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                          NID_pkcs9_emailAddress}) {
        const int i = X509_NAME_get_index_by_NID(name, nid, -1);
        if (i >= 0) return Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
    }
    return {};
}

TDateTime LocalDateTime(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    const std::time_t utc = timegm(&tm);
    std::tm local{};
    if (!localtime_r(&utc, &local)) return 0;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date) ||
        !TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0, time))
        return 0;
    return date + time;
}

std::string Digest(const X509* cert, const EVP_MD* md) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> buf{};
    unsigned int n = 0;
    if (X509_digest(cert, md, buf.data(), &n) != 1) RaiseCryptError("X509_digest");
    return CryptHex({buf.data(), n});
}

// The content octets of the serial number as encoded (a leading zero that
// keeps it positive included).
std::string SerialHex(const ASN1_INTEGER* serial) {
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(serial, &der);
    if (n < 2) {
        OPENSSL_free(der);
        return {};
    }
    std::size_t start = 2;
    if (der[1] & 0x80) start += der[1] & 0x7F;
    std::string hex = start < static_cast<std::size_t>(n)
                          ? CryptHex({der + start, static_cast<std::size_t>(n) - start})
                          : std::string();
    OPENSSL_free(der);
    return hex;
}

TzuX509Ptr ReadPemCertificate(BIO* bio) {
    TzuX509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    if (!cert) RaiseCryptError("PEM_read_bio_X509");
    return cert;
}

TzuEvpPKeyPtr ReadPemKey(BIO* bio) {
    TzuEvpPKeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    if (!key) RaiseCryptError("PEM_read_bio_PrivateKey");
    return key;
}

void CheckKeyMatches(X509* cert, EVP_PKEY* key) {
    if (key && X509_check_private_key(cert, key) != 1) RaiseCryptError("X509_check_private_key");
}

}  // namespace

// TzuCertificate

TzuCertificate::TzuCertificate(X509* cert, EVP_PKEY* privateKey)
    : fCert(X509Ref(cert)), fKey(PKeyRef(privateKey)) {
    if (!fCert) RaiseCryptError("No certificate", 0);
    LoadValues();
}

std::unique_ptr<TzuCertificate> TzuCertificate::FromDer(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    TzuX509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) RaiseCryptError("d2i_X509");
    return std::make_unique<TzuCertificate>(cert.get());
}

std::unique_ptr<TzuCertificate> TzuCertificate::FromPem(std::string_view pem,
                                                        std::string_view keyPem) {
    TzuBioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) RaiseCryptError("BIO_new_mem_buf");
    TzuX509Ptr cert = ReadPemCertificate(bio.get());
    TzuEvpPKeyPtr key;
    if (!keyPem.empty()) {
        TzuBioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
        if (!keyBio) RaiseCryptError("BIO_new_mem_buf");
        key = ReadPemKey(keyBio.get());
        CheckKeyMatches(cert.get(), key.get());
    }
    return std::make_unique<TzuCertificate>(cert.get(), key.get());
}

std::unique_ptr<TzuCertificate> TzuCertificate::LoadFromFile(const std::string& certFile,
                                                             const std::string& keyFile) {
    TzuBioPtr bio(BIO_new_file(certFile.c_str(), "r"));
    if (!bio) RaiseCryptError("BIO_new_file");
    TzuX509Ptr cert = ReadPemCertificate(bio.get());
    TzuEvpPKeyPtr key;
    if (!keyFile.empty()) {
        TzuBioPtr keyBio(BIO_new_file(keyFile.c_str(), "r"));
        if (!keyBio) RaiseCryptError("BIO_new_file");
        key = ReadPemKey(keyBio.get());
        CheckKeyMatches(cert.get(), key.get());
    }
    auto result = std::make_unique<TzuCertificate>(cert.get(), key.get());
    if (key) result->fKeyContainerName = keyFile;
    return result;
}

void TzuCertificate::LoadValues() {
    X509* cert = fCert.get();
    fIssuedTo = SimpleDisplayName(X509_get_subject_name(cert));
    fIssuedBy = SimpleDisplayName(X509_get_issuer_name(cert));

    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = 0; i < X509_NAME_entry_count(subject) && fEmailAddress.empty(); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) == NID_pkcs9_emailAddress)
            fEmailAddress = AsciiText(X509_NAME_ENTRY_get_data(e));
    }
    if (fEmailAddress.empty()) {
        int crit = 0;
        auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(cert, NID_subject_alt_name, &crit, nullptr));
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
            if (n->type == GEN_EMAIL) {
                fEmailAddress = AsciiText(n->d.rfc822Name);
                break;
            }
        }
        GENERAL_NAMES_free(names);
    }

    fSerialNumber = SerialHex(X509_get0_serialNumber(cert));
    fValidFrom = LocalDateTime(X509_get0_notBefore(cert));
    fValidTo = LocalDateTime(X509_get0_notAfter(cert));
    int aliasLen = 0;
    if (const unsigned char* alias = X509_alias_get0(cert, &aliasLen))
        fFriendlyName.assign(reinterpret_cast<const char*>(alias),
                             static_cast<std::size_t>(aliasLen));
    const long version = X509_get_version(cert);
    fVersion = version >= 0 && version <= 2 ? static_cast<std::uint8_t>(version) : 0;

    const X509_ALGOR* sigAlg = nullptr;
    X509_get0_signature(nullptr, &sigAlg, cert);
    const ASN1_OBJECT* sigObj = nullptr;
    if (sigAlg) X509_ALGOR_get0(&sigObj, nullptr, nullptr, sigAlg);
    fSignatureAlgorithmOid = OidText(sigObj);
    fSignatureAlgorithmName = sigObj ? OidName(sigObj) : std::string();

    ASN1_OBJECT* keyObj = nullptr;
    if (X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert))
        X509_PUBKEY_get0_param(&keyObj, nullptr, nullptr, nullptr, pub);
    fPublicKeyAlgorithmOid = OidText(keyObj);
    fPublicKeyAlgorithmName = keyObj ? OidName(keyObj) : std::string();
    // A key of an algorithm the library does not know has no length to give.
    const EVP_PKEY* pkey = X509_get0_pubkey(cert);
    fKeyLength = pkey ? EVP_PKEY_get_bits(pkey) : 0;
    ERR_clear_error();

    int crit = 0;
    auto* usage =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
    if (!usage && crit != -1) RaiseCryptError("X509_get_ext_d2i");
    for (int i = 0; usage && i < sk_ASN1_OBJECT_num(usage); ++i) {
        if (i > 0) fUsage += ',';
        fUsage += OidText(sk_ASN1_OBJECT_value(usage, i));
    }
    EXTENDED_KEY_USAGE_free(usage);

    fThumbprint = Digest(cert, EVP_sha1());
    fFingerprintSha256 = Digest(cert, EVP_sha256());
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert))
        fSubjectKeyIdentifier = CryptHex(
            {ASN1_STRING_get0_data(ski), static_cast<std::size_t>(ASN1_STRING_length(ski))});
    ERR_clear_error();
}

TzuByteArray TzuCertificate::DerBytes() const {
    unsigned char* der = nullptr;
    const int n = i2d_X509(fCert.get(), &der);
    if (n < 0) RaiseCryptError("i2d_X509");
    TzuByteArray bytes(der, der + n);
    OPENSSL_free(der);
    return bytes;
}

// TzuCertificateList

void TzuCertificateList::Clear() {
    if (fOwnsObjects)
        for (TzuCertificate* c : fItems) delete c;
    fItems.clear();
}

// Chain checking

std::uint32_t ChainFlagsOf(TzuCertificateChainVerifyFlags flags) {
    std::uint32_t result = 0;
    if (flags & rfCheckEndOnly)
        result = 0x10000000;
    else if (flags & rfCheckAll)
        result = 0x20000000;
    else if (flags & rfExcludeRoot)
        result = 0x40000000;
    if (flags & rfCacheEndCert) result |= 0x1;
    if (flags & rfCheckCacheOnly) result |= 0x80000000;
    if (flags & rfUseCacheOnlyUrlRetrieval) result |= 0x4;
    if (flags & rfDisableRootAutoUpdate) result |= 0x100;
    if (flags & rfAccumulativeTimeout) result |= 0x08000000;
    return result;
}

namespace {

// Kinds of failure, in the order in which the first one found is reported.
enum TFailureKind : int {
    fkSignature,
    fkOther,
    fkRevoked,
    fkUntrustedRoot,
    fkPartialChain,
    fkBasicConstraints,
    fkCritical,
    fkDate,
    fkRevocationUnknown,
    fkWrongUsage,
    fkName,
    fkCount
};

constexpr std::int32_t kKindStatus[fkCount] = {
    zuTRUST_E_CERT_SIGNATURE, zuTRUST_E_FAIL,      zuCRYPT_E_REVOKED,
    zuCERT_E_UNTRUSTEDROOT,   zuCERT_E_CHAINING,   zuTRUST_E_BASIC_CONSTRAINTS,
    zuCERT_E_CRITICAL,        zuCERT_E_EXPIRED,    zuCRYPT_E_NO_REVOCATION_CHECK,
    zuCERT_E_WRONG_USAGE,     zuCERT_E_CN_NO_MATCH};

constexpr unsigned Bit(TFailureKind k) {
    return 1u << k;
}

// What each option lets through. "Ignore revocation" is about revocation
// information that is missing: a certificate known to be revoked stays
// refused whatever the options.
unsigned IgnoredKinds(TzuCertificateVerifyFlags flags) {
    unsigned ignored = 0;
    if (flags & cfIgnoreCommonNameInvalid) ignored |= Bit(fkName);
    if (flags & cfIgnoreDateInvalid) ignored |= Bit(fkDate);
    if (flags & cfIgnoreUnknownAuthority) ignored |= Bit(fkUntrustedRoot) | Bit(fkPartialChain);
    if (flags & cfIgnoreRevocation) ignored |= Bit(fkRevocationUnknown);
    if (flags & cfIgnoreWrongUsage) ignored |= Bit(fkWrongUsage);
    if (flags & cfIgnoreChainPolicyErrors)
        ignored |= Bit(fkDate) | Bit(fkUntrustedRoot) | Bit(fkPartialChain) | Bit(fkWrongUsage) |
                   Bit(fkRevocationUnknown) | Bit(fkBasicConstraints) | Bit(fkCritical);
    return ignored;
}

TFailureKind KindOf(int err) {
    switch (err) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return fkDate;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
            return fkRevocationUnknown;
        case X509_V_ERR_CERT_REVOKED:
            return fkRevoked;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return fkUntrustedRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return fkPartialChain;
        case X509_V_ERR_INVALID_PURPOSE:
            return fkWrongUsage;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return fkName;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return fkSignature;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return fkBasicConstraints;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return fkCritical;
        default:
            return fkOther;
    }
}

struct TCollected {
    unsigned kinds = 0;
    int firstError[fkCount] = {};
    bool excludeRoot = false;
};

int CollectError(int ok, X509_STORE_CTX* ctx) {
    if (ok) return 1;
    auto* c = static_cast<TCollected*>(X509_STORE_CTX_get_app_data(ctx));
    const int err = X509_STORE_CTX_get_error(ctx);
    const TFailureKind kind = KindOf(err);
    if (kind == fkRevocationUnknown && c->excludeRoot) {
        // The root vouches for itself: with the root excluded its own
        // revocation is not asked.
        const int depth = X509_STORE_CTX_get_error_depth(ctx);
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
        X509* cert = X509_STORE_CTX_get_current_cert(ctx);
        if (chain && depth == sk_X509_num(chain) - 1 && cert && X509_self_signed(cert, 0) == 1)
            return 1;
    }
    if (!(c->kinds & Bit(kind))) c->firstError[kind] = err;
    c->kinds |= Bit(kind);
    // Carry on: every failure of the chain is collected, and the options
    // decide afterwards which of them count.
    return 1;
}

TzuX509StorePtr NewStore() {
    TzuX509StorePtr store(X509_STORE_new());
    if (!store) RaiseSspiError(zuSEC_E_INSUFFICIENT_MEMORY, zuSspiServerCredentialsError);
    // Missing default locations only mean fewer trusted roots.
    X509_STORE_set_default_paths(store.get());
    ERR_clear_error();
    return store;
}

// Reading the system's roots takes far longer than a check: a store is kept
// per trust file and read again only when the file has changed.
struct TStoreEntry {
    std::string path;
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
    X509_STORE* store = nullptr;
};
struct TStoreCache {
    std::vector<TStoreEntry> entries;
    ~TStoreCache() {
        for (TStoreEntry& e : entries) X509_STORE_free(e.store);
    }
};
std::mutex gStoresLock;
TStoreCache gStoreCache;

TzuX509StorePtr TrustStore(const std::string& trustFile) {
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    if (!trustFile.empty()) {
        std::error_code ec;
        time = std::filesystem::last_write_time(trustFile, ec);
        if (!ec) size = std::filesystem::file_size(trustFile, ec);
    }
    std::lock_guard<std::mutex> lock(gStoresLock);
    std::vector<TStoreEntry>& stores = gStoreCache.entries;
    for (const TStoreEntry& e : stores) {
        if (e.path == trustFile && e.time == time && e.size == size) {
            X509_STORE_up_ref(e.store);
            return TzuX509StorePtr(e.store);
        }
    }
    TzuX509StorePtr store = NewStore();
    if (!trustFile.empty() && X509_STORE_load_file(store.get(), trustFile.c_str()) != 1) {
        const unsigned long err = ERR_peek_last_error();
        std::string text = err ? CryptErrorText(err) : std::string();
        ERR_clear_error();
        RaiseSspiError(
            zuSspiServerCredentialsError,
            text.empty() ? SspiErrorText(zuSspiServerCredentialsError) : text + ": " + trustFile);
    }
    // A handful of files at most in one process; the oldest makes room.
    constexpr std::size_t kMaxStores = 8;
    if (stores.size() >= kMaxStores) {
        X509_STORE_free(stores.front().store);
        stores.erase(stores.begin());
    }
    X509_STORE_up_ref(store.get());
    stores.push_back({trustFile, time, size, store.get()});
    return store;
}

bool IsIpLiteral(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TzuChainVerifyResult VerifyCertificateChain(X509* cert, STACK_OF(X509) * untrusted,
                                            const TzuChainVerifyParams& params) {
    if (!cert) RaiseSspiError(zuSspiServerCredentialsError, zuSspiServerCredentialsError);
    TzuX509StorePtr store = TrustStore(params.TrustFile);
    TzuX509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), cert, untrusted) != 1) {
        ERR_clear_error();
        RaiseSspiError(zuSEC_E_INSUFFICIENT_MEMORY, zuSspiServerCredentialsError);
    }
    TCollected collected;
    X509_VERIFY_PARAM* vp = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(vp, params.Purpose == TzuCertificatePurpose::cpServer
                                          ? X509_PURPOSE_SSL_SERVER
                                          : X509_PURPOSE_SSL_CLIENT);
    unsigned long vflags = 0;
    if (params.CertChainFlags & rfCheckEndOnly) {
        vflags = X509_V_FLAG_CRL_CHECK;
    } else if (params.CertChainFlags & (rfCheckAll | rfExcludeRoot)) {
        vflags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
        collected.excludeRoot = !(params.CertChainFlags & rfCheckAll);
    }
    if (vflags) X509_VERIFY_PARAM_set_flags(vp, vflags);
    if (params.CheckTime) X509_VERIFY_PARAM_set_time(vp, params.CheckTime);

    bool nameMissing = false;
    if (params.CheckName) {
        std::string name = params.TargetName;
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (name.empty() || name.find('\0') != std::string::npos) {
            nameMissing = true;
        } else if (IsIpLiteral(name)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(vp, name.c_str()) != 1) nameMissing = true;
        } else {
            X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (X509_VERIFY_PARAM_set1_host(vp, name.data(), name.size()) != 1) nameMissing = true;
        }
    }
    X509_STORE_CTX_set_app_data(ctx.get(), &collected);
    X509_STORE_CTX_set_verify_cb(ctx.get(), CollectError);
    const int rc = X509_verify_cert(ctx.get());
    if (rc < 0 || (rc == 0 && collected.kinds == 0)) {
        // The check itself failed (no failure of the chain was reported).
        const unsigned long err = ERR_peek_last_error();
        std::string text = err ? CryptErrorText(err) : std::string();
        ERR_clear_error();
        RaiseSspiError(zuSspiServerCredentialsError, text);
    }
    ERR_clear_error();
    if (nameMissing) {
        if (!(collected.kinds & Bit(fkName)))
            collected.firstError[fkName] = X509_V_ERR_HOSTNAME_MISMATCH;
        collected.kinds |= Bit(fkName);
    }

    TzuChainVerifyResult result;
    const unsigned counted = collected.kinds & ~IgnoredKinds(params.CertificateFlags);
    for (int k = 0; k < fkCount; ++k) {
        if (counted & (1u << k)) {
            result.StatusCode = kKindStatus[k];
            result.StatusText = X509_verify_cert_error_string(collected.firstError[k]);
            return result;
        }
    }
    result.StatusText = X509_verify_cert_error_string(X509_V_OK);
    return result;
}

}  // namespace zu
