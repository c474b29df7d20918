#include "dkim/zuDkim.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/zuAscii.h"
#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuDkimConfig.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "dns/zuDnsError.h"
#include "dns/zuDnsQuery.h"
#include "dns/zuDnsRecord.h"
#include "mail/zuEncoder.h"
#include "mail/zuIdnTranslator.h"
#include "mail/zuMailUtils.h"
#include "net/zuCryptAPI.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

constexpr std::string_view kFieldName = "DKIM-Signature";
// RFC 8301: verifiers must not accept keys shorter than this.
constexpr int kMinimumKeyBits = 1024;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Base64 read with the folding white space a tag value may hold removed.
TzuByteArray DecodeBase64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!IsTrimmable(c)) compact += c;
    return TzuEncoder::QuickDecodeBytes(compact, TzuEncodeMethod::cmBase64);
}

std::string EncodeBase64(const TzuByteArray& bytes) {
    return TzuEncoder::QuickEncodeBytes(bytes, TzuEncodeMethod::cmBase64);
}

bool ListHasName(const TzuStringList& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return AsciiEqualsIgnoreCase(Trim(n), name); });
}

// The domain part of an i= identity is d= or one of its subdomains.
bool IdentityWithinDomain(std::string_view identity, std::string_view domain) {
    const std::size_t at = identity.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::string_view host = Trim(identity.substr(at + 1));
    domain = Trim(domain);
    if (domain.empty() || host.size() < domain.size()) return false;
    if (!AsciiEqualsIgnoreCase(host.substr(host.size() - domain.size()), domain)) return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// The domain part of an i= identity is d= itself (a key with t=s asks it).
bool IdentityIsDomain(std::string_view identity, std::string_view domain) {
    const std::size_t at = identity.rfind('@');
    return at != std::string_view::npos &&
           AsciiEqualsIgnoreCase(Trim(identity.substr(at + 1)), Trim(domain));
}

// q= absent, or naming "dns/txt" among methods this verifier does not know
// and ignores (RFC 6376 section 3.5).
bool KeyInDnsTxt(std::string_view location) {
    if (location.empty()) return true;
    TzuStringList methods;
    SplitText(location, methods, ':');
    return std::any_of(methods.begin(), methods.end(),
                       [](const std::string& m) { return Trim(m) == "dns/txt"; });
}

// RFC 5322 section 3.6: the fields a message holds at most once.
constexpr std::string_view kSingleInstanceFields[] = {
    "Date", "From",       "Sender",      "Reply-To",   "To",     "Cc",
    "Bcc",  "Message-ID", "In-Reply-To", "References", "Subject"};

// A single-instance field that `signedFields` names and the message holds
// more than once raises `code`: the signature covers the last instance, a
// reader shows the first (RFC 6376 section 8.15).
void CheckRepeatedFields(const TzuStringList& signedFields, TzuDkimHeaderFieldList& list,
                         std::int32_t code) {
    for (std::string_view name : kSingleInstanceFields)
        if (ListHasName(signedFields, name) && list.InstanceCount(name) > 1)
            throw EzuDkimError("The message has more than one " + std::string(name) + " field",
                               code);
}

}  // namespace

TzuDkim::TzuDkim(TzuComponent* aOwner)
    : TzuMessageVerifier(aOwner), fDnsQuery(std::make_unique<TzuDnsQuery>()) {
    fDnsQuery->SetIsRecursiveDesired(true);
    InitSignedHeaderFields();
}

void TzuDkim::UseDnsServer(std::string_view server) {
    server = Trim(server);
    std::string host(server);
    int port = TzuDnsQuery::kDefaultPort;
    auto readPort = [&](std::string_view text) {
        int value = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0 || value > 65535)
            throw EzuDkimError("The DNS server \"" + std::string(server) + "\" is invalid",
                               kDkimInvalidParams);
        port = value;
    };
    if (server.starts_with('[')) {
        const std::size_t close = server.find(']');
        if (close == std::string_view::npos) readPort("");
        host = std::string(server.substr(1, close - 1));
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':') readPort("");
            readPort(server.substr(close + 2));
        }
    } else if (const std::size_t colon = server.find(':');
               colon != std::string_view::npos &&
               server.find(':', colon + 1) == std::string_view::npos) {
        host = std::string(server.substr(0, colon));
        readPort(server.substr(colon + 1));
    }
    fDnsQuery->SetServer(host);
    fDnsQuery->SetPort(port);
}

TzuDkim::~TzuDkim() {
    fSigningKey.reset();
    fSignatures.Clear();
}

void TzuDkim::InitSignedHeaderFields() {
    fSignedHeaderFields.Clear();
    for (const char* name : {"Date", "From", "To", "Subject", "MIME-Version", "Content-Type"})
        fSignedHeaderFields.Add(name);
}

std::unique_ptr<TzuConfig> TzuDkim::CreateConfig() {
    auto config = std::make_unique<TzuDkimConfig>();
    // The canonicalizers live above the crypto library that holds the
    // registry, so they join it here.
    RegisterDkimCanonicalizers(*config);
    return config;
}

TzuConfig& TzuDkim::Config() {
    if (!fConfig) {
        fKeyCache.clear();
        fConfig = CreateConfig();
    }
    return *fConfig;
}

template <class T>
std::unique_ptr<T> TzuDkim::CreateChecked(std::string_view name) {
    // A name the registry does not know, or one registered for an object of
    // another kind, is an algorithm this component cannot use.
    std::unique_ptr<T> object;
    try {
        object = ConfigCast<T>(Config().CreateInstance(name));
    } catch (const EzuInvalidCast&) {
        RaiseDkimError(kDkimInvalidAlgorithm);
    }
    if (!object) RaiseDkimError(kDkimInvalidAlgorithm);
    return object;
}

TzuRsaKey& TzuDkim::SigningKey() {
    if (!fSigningKey) {
        auto key = CreateChecked<TzuRsaKey>("rsa");
        key->Init();
        fSigningKey = std::move(key);
    }
    return *fSigningKey;
}

void TzuDkim::DoChanged() {
    if (OnChanged) OnChanged(this);
}

TzuDkimSignature& TzuDkim::CreateSignature() {
    auto s = std::make_unique<TzuDkimSignature>();
    s->SetVersion(1);
    s->SetSignatureAlgorithm(fSignatureAlgorithm);
    s->SetCanonicalization(fCanonicalization);
    s->SetDomain(fDomain);
    s->SetSelector(fSelector);
    s->SignedHeaderFields().Assign(fSignedHeaderFields);
    s->SetBodyLength(fBodyLength);
    s->SetUserIdentity(fUserIdentity);
    s->SetPublicKeyLocation(fPublicKeyLocation);
    s->SetSignatureTimestamp(fSignatureTimestamp);
    s->SetSignatureExpiration(fSignatureExpiration);
    return fSignatures.Add(std::move(s));
}

// --- events ----------------------------------------------------------------------

void TzuDkim::DoGetPublicKey(TzuDkimSignature& signature, TzuByteArray& key) {
    if (OnGetPublicKey) OnGetPublicKey(this, signature, key);
}

void TzuDkim::DoVerify(TzuDkimSignature& signature, const TzuStringList& message,
                       TzuDkimSignatureVerifyStatus& status) {
    if (OnVerify) OnVerify(this, signature, message, status);
}

void TzuDkim::DoSign(TzuDkimSignature& signature, TzuStringList& message) {
    if (OnSign) OnSign(this, signature, message);
}

void TzuDkim::DoKeyReceived(TzuDkimSignature& signature, TzuDkimKey& key) {
    if (OnKeyReceived) OnKeyReceived(this, signature, key);
}

void TzuDkim::DoKeyRevoked(TzuDkimSignature& signature, TzuDkimKey& key) {
    if (OnKeyRevoked) OnKeyRevoked(this, signature, key);
}

// --- hashing -----------------------------------------------------------------------

std::string TzuDkim::CanonicalBody(const TzuStringList& message, TzuDkimSignature& signature,
                                   bool signing) {
    const auto canonicalizer =
        CreateChecked<TzuDkimCanonicalizer>(signature.GetBodyCanonicalization());
    std::string text = canonicalizer->CanonicalizeBody(message);
    const auto length = static_cast<std::size_t>(std::max(signature.BodyLength(), 0));
    if (length > 0) {
        if (length > text.size()) {
            // An l= beyond the body would let anyone append up to it.
            if (!signing) RaiseDkimError(kDkimBodyHashDiffers);
            signature.SetBodyLength(static_cast<int>(text.size()));
        } else {
            text.resize(length);
        }
    }
    return text;
}

TzuByteArray TzuDkim::ComputeBodyHash(const TzuStringList& message, TzuDkimSignature& signature,
                                      bool signing) {
    const auto hash = CreateChecked<TzuHash>(signature.GetHashAlgorithm());
    hash->Init();
    // The lines are hashed as received: 8-bit text passes through unchanged.
    const std::string text = CanonicalBody(message, signature, signing);
    hash->Update(Bytes(text));
    TzuByteArray digest;
    hash->Digest(digest);
    return digest;
}

std::string TzuDkim::CanonicalSignatureField(const TzuDkimCanonicalizer& canonicalizer,
                                             TzuDkimHeaderFieldList& list, int fieldIndex,
                                             bool clearSignature) const {
    TzuStringList copy;
    list.GetFieldLines(fieldIndex, copy);
    if (clearSignature) {
        TzuDkimHeaderFieldList field;
        field.Parse(0, copy);
        field.ClearFieldItemValue(0, "b");
    }
    std::string text = canonicalizer.CanonicalizeHeader(copy, kFieldName);
    // The field is hashed without its final line end, wherever b= stands in it
    // (RFC 6376 section 3.7).
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    return text;
}

// --- signing -------------------------------------------------------------------------

void TzuDkim::Sign(TzuStringList& message) {
    // RFC 6376 section 5.4: From must be signed.
    if (!ListHasName(fSignedHeaderFields, "From")) RaiseDkimError(kDkimInvalidParams);
    // An identity outside the signing domain makes a signature that every
    // verifier refuses (RFC 6376 section 3.5), so none is written.
    if (!Trim(fUserIdentity).empty() && !Trim(fDomain).empty() &&
        !IdentityWithinDomain(EncodeIdnEmail(fUserIdentity),
                              TzuIdnTranslator::EncodeDomain(Trim(fDomain))))
        RaiseDkimError(kDkimInvalidParams);
    // The new field goes on top, where such a line would continue it: the
    // signature would cover another field than the one written.
    if (message.Count() > 0 && !message[0].empty() && IsWsp(message[0][0]))
        throw EzuDkimError("The message's first line continues no header field",
                           kDkimInvalidParams);
    auto signer = CreateChecked<TzuSignatureRsa>(fSignatureAlgorithm);
    signer->Init();
    signer->SetPrivateKey(SigningKey());

    {
        TzuDkimHeaderFieldList list;
        list.Parse(0, message);
        CheckRepeatedFields(fSignedHeaderFields, list, kDkimInvalidParams);
    }

    fSignatures.Clear();
    TzuDkimSignature& signature = CreateSignature();

    if (fCopiedHeaderFields.Count() > 0) {
        TzuDkimHeaderFieldList list;
        list.Parse(0, message);
        for (const std::string& name : fCopiedHeaderFields) {
            const int index = list.IndexOfField(Trim(name));
            if (index < 0) continue;
            TzuStringList lines;
            list.GetFieldLines(index, lines);
            for (const std::string& line : lines) signature.CopiedHeaderFields().Add(line);
        }
    }

    signature.SetBodyHash(EncodeBase64(ComputeBodyHash(message, signature, true)));
    signature.BuildHeader(message, fCharsPerLine);

    const auto canonicalizer =
        CreateChecked<TzuDkimCanonicalizer>(signature.GetHeaderCanonicalization());
    signer->Update(
        Bytes(canonicalizer->CanonicalizeHeaders(message, signature.SignedHeaderFields())));
    TzuDkimHeaderFieldList list;
    list.Parse(0, message);
    // The field just inserted heads the message; an older one lower down is
    // not the one being signed.
    signer->Update(Bytes(CanonicalSignatureField(*canonicalizer, list, 0, false)));

    signature.SetSignature(EncodeBase64(signer->Sign()));
    signature.UpdateSignature(message, fCharsPerLine);
    DoSign(signature, message);
}

// --- verifying -----------------------------------------------------------------------

void TzuDkim::Verify(const TzuStringList& message) {
    fSignatures.Clear();
    TzuDkimHeaderFieldList list;
    list.Parse(0, const_cast<TzuStringList&>(message));
    const int count = list.FieldCount();
    int checked = 0;
    for (int i = 0; i < count; ++i) {
        if (!AsciiEqualsIgnoreCase(TzuHeaderFieldList::LookupName(list.FieldNames()[i].Name),
                                   kFieldName))
            continue;
        try {
            if (++checked > kMaxVerifiedSignatures) {
                // Each signature costs a key look-up and a pass over the body:
                // a message does not get to ask for any number of them.
                TzuDkimSignature& s = fSignatures.Add(std::make_unique<TzuDkimSignature>());
                s.VerifyStatus().SetFailed(std::string(kDkimTooManyText), kDkimInvalidFormat);
                DoVerify(s, message, s.VerifyStatus());
                throw EzuDkimError(std::string(kDkimTooManyText), kDkimInvalidFormat);
            }
            VerifyField(message, list, i);
        } catch (...) {
            if (fVerifyMode == TzuDkimVerifyMode::dvmVerifyUntilFail) throw;
            continue;
        }
        if (fVerifyMode == TzuDkimVerifyMode::dvmVerifyUntilSuccess) break;
    }
}

void TzuDkim::CheckSignature(const TzuDkimSignature& signature) const {
    if (signature.Version() != 1) RaiseDkimError(kDkimUnknownVersion);
    if (!ListHasName(signature.SignedHeaderFields(), "From")) RaiseDkimError(kDkimInvalidFormat);
    if (!signature.UserIdentity().empty() &&
        !IdentityWithinDomain(signature.UserIdentity(), signature.Domain()))
        RaiseDkimError(kDkimInvalidFormat);
    if (!KeyInDnsTxt(signature.PublicKeyLocation()))
        throw EzuDkimError(std::string(kDkimOtherQueryMethodText), kDkimInvalidFormat);
    if (signature.ExpirationSeconds() > 0 &&
        signature.ExpirationSeconds() < static_cast<std::int64_t>(std::time(nullptr)))
        throw EzuDkimError(std::string(kDkimExpiredText), kDkimInvalidFormat);
}

void TzuDkim::VerifyField(const TzuStringList& message, TzuDkimHeaderFieldList& list,
                          int fieldIndex) {
    TzuDkimSignature& signature = fSignatures.Add(std::make_unique<TzuDkimSignature>());
    try {
        signature.Parse(list.GetFieldValue(fieldIndex));
        CheckSignature(signature);
        CheckRepeatedFields(signature.SignedHeaderFields(), list, kDkimInvalidFormat);
        if (DecodeBase64(signature.BodyHash()) != ComputeBodyHash(message, signature, false))
            RaiseDkimError(kDkimBodyHashDiffers);
        VerifyKeys(signature, message, list, fieldIndex);
        signature.VerifyStatus().SetVerified();
    } catch (const EzuException& e) {
        const bool own = dynamic_cast<const EzuDkimError*>(&e) != nullptr ||
                         dynamic_cast<const EzuCryptError*>(&e) != nullptr;
        signature.VerifyStatus().SetFailed(e.Message(), own ? e.ErrorCode() : -1);
        DoVerify(signature, message, signature.VerifyStatus());
        throw;
    } catch (const std::exception& e) {
        signature.VerifyStatus().SetFailed(e.what(), -1);
        DoVerify(signature, message, signature.VerifyStatus());
        throw;
    }
    DoVerify(signature, message, signature.VerifyStatus());
}

std::string TzuDkim::GetPublicKeyDomain(std::string_view selector, std::string_view domain) {
    std::string name(selector);
    name += "._domainkey.";
    name += domain;
    return name;
}

std::unique_ptr<TzuDkimKeyList> TzuDkim::GetPublicKeys(TzuDkimSignature& signature) {
    auto keys = std::make_unique<TzuDkimKeyList>();
    TzuByteArray supplied;
    DoGetPublicKey(signature, supplied);
    if (!supplied.empty()) {
        auto key = std::make_unique<TzuDkimKey>();
        key->SetPublicKey(TzuEncoder::QuickEncodeBytesWrapped(supplied, TzuEncodeMethod::cmBase64));
        keys->Add(std::move(key));
        return keys;
    }
    const std::string name = GetPublicKeyDomain(signature.Selector(), signature.Domain());
    std::vector<std::string> records;
    if (fTxtResolver) {
        fTxtResolver(name, records);
    } else {
        try {
            fDnsQuery->ResolveTXT(name);
        } catch (const EzuDnsError& e) {
            // A name that does not exist has no key record; any other failure
            // of the server is reported as it is.
            if (e.ErrorCode() != zuDnsNameError) throw;
            return keys;
        }
        for (const auto& record : fDnsQuery->Response().Answers())
            if (const auto* txt = dynamic_cast<const TzuDnsTXTRecord*>(record.get()))
                records.push_back(txt->Text());
    }
    for (const std::string& record : records) {
        auto key = std::make_unique<TzuDkimKey>();
        key->Parse(record);
        keys->Add(std::move(key));
    }
    return keys;
}

void TzuDkim::VerifyKeys(TzuDkimSignature& signature, const TzuStringList& message,
                         TzuDkimHeaderFieldList& list, int fieldIndex) {
    const std::unique_ptr<TzuDkimKeyList> keys = GetPublicKeys(signature);
    if (keys->Count() == 0) RaiseDkimError(kDkimKeyRequired);
    const std::string hashName = signature.GetHashAlgorithm();
    std::exception_ptr error;
    std::string signedText;
    for (int i = 0; i < keys->Count(); ++i) {
        TzuDkimKey& key = keys->Items(i);
        error = nullptr;
        try {
            if (!key.Version().empty() && key.Version() != "DKIM1") RaiseDkimError(kDkimInvalidKey);
            if (!key.ServesEmail())
                throw EzuDkimError(std::string(kDkimOtherServiceText), kDkimInvalidKey);
            if (key.HashAlgorithms().Count() > 0 && !ListHasName(key.HashAlgorithms(), hashName))
                RaiseDkimError(kDkimInvalidKey);
            if (!key.KeyType().empty() && key.KeyType() != "rsa") RaiseDkimError(kDkimInvalidKey);
            if (key.Flags().Contains(TzuDkimKeyFlag::ddfCheckUserIdentityDomain) &&
                !signature.UserIdentity().empty() &&
                !IdentityIsDomain(signature.UserIdentity(), signature.Domain()))
                throw EzuDkimError(std::string(kDkimNoSubdomainText), kDkimInvalidKey);
            if (key.PublicKey().empty()) {
                DoKeyRevoked(signature, key);
                RaiseDkimError(kDkimKeyRevoked);
            }
            VerifyWithKey(signature, DecodeBase64(key.PublicKey()), message, list, fieldIndex,
                          signedText);
        } catch (const std::exception&) {
            error = std::current_exception();
            continue;
        }
        DoKeyReceived(signature, key);
        return;
    }
    if (error) std::rethrow_exception(error);
}

TzuDkim::CachedKey& TzuDkim::ImportedKey(const TzuByteArray& keyBytes) {
    constexpr std::size_t kCachedKeys = 8;
    for (auto it = fKeyCache.begin(); it != fKeyCache.end(); ++it) {
        if (it->Bytes != keyBytes) continue;
        std::rotate(it, it + 1, fKeyCache.end());
        return fKeyCache.back();
    }
    if (keyBytes.empty()) RaiseDkimError(kDkimInvalidKey);
    auto key = CreateChecked<TzuRsaKey>("rsa");
    key->Init();
    key->SetPublicKeyInfo(keyBytes);
    // RFC 8301: shorter keys are too weak to be trusted.
    if (key->KeyLength() < kMinimumKeyBits) RaiseDkimError(kDkimInvalidKey);
    if (fKeyCache.size() == kCachedKeys) fKeyCache.erase(fKeyCache.begin());
    fKeyCache.push_back({keyBytes, std::move(key), {}, nullptr});
    return fKeyCache.back();
}

void TzuDkim::VerifyWithKey(TzuDkimSignature& signature, const TzuByteArray& keyBytes,
                            const TzuStringList& message, TzuDkimHeaderFieldList& list,
                            int fieldIndex, std::string& signedText) {
    CachedKey& cached = ImportedKey(keyBytes);
    if (!cached.Verifier || cached.Algorithm != signature.SignatureAlgorithm()) {
        // Made once per key and algorithm: a new verifier costs its provider,
        // its hash and its key context, each verify over again.
        cached.Verifier.reset();
        auto made = CreateChecked<TzuSignatureRsa>(signature.SignatureAlgorithm());
        made->Init();
        made->SetPublicKey(*cached.Key);
        cached.Algorithm = signature.SignatureAlgorithm();
        cached.Verifier = std::move(made);
    } else {
        cached.Verifier->Restart();
    }
    TzuSignatureRsa& verifier = *cached.Verifier;

    if (signedText.empty()) {
        const auto canonicalizer =
            CreateChecked<TzuDkimCanonicalizer>(signature.GetHeaderCanonicalization());
        std::string text =
            canonicalizer->CanonicalizeHeaders(message, signature.SignedHeaderFields());
        text += CanonicalSignatureField(*canonicalizer, list, fieldIndex, true);
        signedText = std::move(text);
    }
    verifier.Update(Bytes(signedText));
    // The library names the check that failed ("invalid padding", "bad
    // signature"); a reader needs to know what it means for the message.
    if (!verifier.IsValidSignature(DecodeBase64(signature.Signature())))
        throw EzuCryptError(std::string(kDkimSignatureMismatchText), zuNTE_BAD_SIGNATURE);
}

}  // namespace zu
