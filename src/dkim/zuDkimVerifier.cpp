/*
 * Checks the DKIM signatures of a message and records a status for each. Verify walks the header
 * from the top and hands each signature field to VerifyField, which runs the checks that need no
 * key, compares the body hash and only then has VerifyKeys fetch the keys and try them in turn.
 * Failures travel as exceptions: VerifyField stores the outcome, tells the listener and rethrows,
 * and Verify decides by its mode whether to go on. Imported keys stay in a small cache that
 * outlives a single message.
 */
#include "dkim/zuDkimVerifier.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "base/zuAscii.h"
#include "crypto/zuCryptAPI.h"
#include "crypto/zuRsaDer.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "dkim/zuDkimKeyType.h"
#include "mail/zuEncoder.h"
#include "net/zuSocketUtils.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

constexpr std::string_view kFieldName = "DKIM-Signature";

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

// Serves both the h= names and the hash names a key record allows; entries are trimmed here, the
// name looked for is not.
bool ListHasName(const TzuStringList& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return AsciiEqualsIgnoreCase(Trim(n), name); });
}

std::string_view IdentityHost(std::string_view identity) {
    const std::size_t at = identity.rfind('@');
    return at == std::string_view::npos ? std::string_view() : Trim(identity.substr(at + 1));
}

// q= absent, or naming "dns/txt" among methods this verifier does not know
// and ignores (RFC 6376 section 3.5).
bool KeyInDnsTxt(std::string_view location) {
    // An empty location counts as an absent tag, for which DNS is the default method.
    if (location.empty()) return true;
    TzuStringList methods;
    SplitText(location, methods, ':');
    return std::any_of(methods.begin(), methods.end(),
                       [](const std::string& m) { return Trim(m) == "dns/txt"; });
}

// What a failure of one signature comes to, by the kind of error.
TzuDkimAuthResult AuthResultOf(const std::exception& e) {
    // A DKIM error carries its own result. Among crypto errors only a bad signature is a plain
    // fail; another code means the check could not be carried out.
    if (const auto* dkim = dynamic_cast<const EzuDkimError*>(&e)) return dkim->AuthResult();
    if (const auto* crypt = dynamic_cast<const EzuCryptError*>(&e))
        return crypt->ErrorCode() == zuNTE_BAD_SIGNATURE ? TzuDkimAuthResult::darFail
                                                         : TzuDkimAuthResult::darPermError;
    // The name server failed or was not reached.
    if (dynamic_cast<const EzuSocketError*>(&e)) return TzuDkimAuthResult::darTempError;
    // An error of any other kind says nothing about the signature itself.
    return TzuDkimAuthResult::darNeutral;
}

}  // namespace

TzuDkimVerifier::TzuDkimVerifier(const TzuDkimAlgorithms& algorithms, const TzuDkimPolicy& policy,
                                 TzuDkimKeySource& keys, TzuDkimVerifyListener& listener)
    : fAlgorithms(algorithms), fPolicy(policy), fKeys(keys), fListener(listener) {}

void TzuDkimVerifier::Verify(const TzuStringList& message, TzuDkimVerifyMode mode,
                             TzuDkimSignatureList& signatures) {
    signatures.Clear();
    // Announces the message and its policy to the key source before the first GetPublicKeys call.
    fKeys.BeginMessage(fPolicy);
    TzuDkimHeaderFieldList list;
    // Parse takes a non-const list because InsertFieldItem writes through it; no tag is inserted
    // during verification.
    list.Parse(0, const_cast<TzuStringList&>(message));
    const int count = list.FieldCount();
    int checked = 0;
    for (int i = 0; i < count; ++i) {
        if (!AsciiEqualsIgnoreCase(TzuHeaderFieldList::LookupName(list.FieldNames()[i].Name),
                                   kFieldName))
            continue;
        // Added before any check, so a signature that fails still appears in the result with its
        // status.
        TzuDkimSignature& signature = signatures.Add(std::make_unique<TzuDkimSignature>());
        try {
            // With a limit of 5, the sixth signature and those after it fail here without reaching
            // VerifyField.
            if (++checked > fPolicy.MaxSignatures()) {
                // Each signature costs a key look-up and a pass over the body:
                // a message does not get to ask for any number of them.
                signature.VerifyStatus().SetFailed(std::string(kDkimTooManyText),
                                                   kDkimInvalidFormat,
                                                   TzuDkimAuthResult::darPolicy);
                // VerifyField, which otherwise reports to the listener, is not reached on this
                // path.
                fListener.SignatureChecked(signature, message, signature.VerifyStatus());
                throw EzuDkimError(std::string(kDkimTooManyText), kDkimInvalidFormat,
                                   TzuDkimAuthResult::darPolicy);
            }
            VerifyField(message, list, i, signature);
        } catch (...) {
            // In this mode the first failure ends the walk and reaches the caller; signatures
            // further down are not added. In the other modes the stored status is the only trace
            // of it.
            if (mode == TzuDkimVerifyMode::dvmVerifyUntilFail) throw;
            continue;
        }
        // Reached only after VerifyField returned normally, that is, with a verified signature.
        if (mode == TzuDkimVerifyMode::dvmVerifyUntilSuccess) break;
    }
}

// Counts fields by name alone: their content is not parsed, and the policy's limit does not apply.
int TzuDkimVerifier::SignatureCount(const TzuStringList& message) {
    TzuDkimHeaderFieldList list;
    list.Parse(0, const_cast<TzuStringList&>(message));
    int count = 0;
    for (int i = 0; i < list.FieldCount(); ++i)
        if (AsciiEqualsIgnoreCase(TzuHeaderFieldList::LookupName(list.FieldNames()[i].Name),
                                  kFieldName))
            ++count;
    return count;
}

// Needs only the parsed tags, the clock and the policy, so a signature refused here costs neither
// a body hash nor a key look-up.
void TzuDkimVerifier::CheckSignature(const TzuDkimSignature& signature) const {
    if (signature.Version() != 1) RaiseDkimError(kDkimUnknownVersion);
    if (!ListHasName(signature.SignedHeaderFields(), "From")) RaiseDkimError(kDkimInvalidFormat);
    if (!signature.UserIdentity().empty() &&
        !DkimIdentityWithinDomain(signature.UserIdentity(), signature.Domain()))
        RaiseDkimError(kDkimInvalidFormat);
    if (!KeyInDnsTxt(signature.PublicKeyLocation()))
        throw EzuDkimError(std::string(kDkimOtherQueryMethodText), kDkimInvalidFormat);
    // Zero or less means no expiry. The comparison is strict, so the signature still holds during
    // the very second it names.
    if (signature.ExpirationSeconds() > 0 &&
        signature.ExpirationSeconds() < static_cast<std::int64_t>(std::time(nullptr)))
        throw EzuDkimError(std::string(kDkimExpiredText), kDkimInvalidFormat);
    if (!fPolicy.AcceptRsaSha1() && DkimSignatureKeyType(signature) == "rsa" &&
        AsciiEqualsIgnoreCase(signature.GetHashAlgorithm(), "sha1"))
        throw EzuDkimError(std::string(kDkimRsaSha1RefusedText), kDkimInvalidAlgorithm,
                           TzuDkimAuthResult::darPolicy);
}

void TzuDkimVerifier::VerifyField(const TzuStringList& message, TzuDkimHeaderFieldList& list,
                                  int fieldIndex, TzuDkimSignature& signature) {
    try {
        signature.Parse(list.GetFieldValue(fieldIndex));
        CheckSignature(signature);
        if (fPolicy.RepeatedFields() == TzuDkimRepeatedFieldRule::drfFailSignature) {
            // The signature covers the last instance, a reader shows the first
            // (RFC 6376 section 8.15).
            for (const std::string& name : signature.SignedHeaderFields()) {
                std::string_view canonical;
                if (TzuDkimPolicy::IsSingleInstanceField(name, &canonical) &&
                    list.InstanceCount(canonical) > 1)
                    throw EzuDkimError(
                        "The message has more than one " + std::string(canonical) + " field",
                        kDkimInvalidFormat, TzuDkimAuthResult::darPolicy);
            }
        }
        std::size_t bodyLength = 0;
        const TzuByteArray bodyHash =
            fAlgorithms.ComputeBodyHash(message, signature, false, &bodyLength);
        // With a computed length of 1200 and a signed length of 1000, the status notes 200
        // unsigned bytes. This is set before the hash comparison, so a failed signature has it
        // too.
        if (signature.BodyLength() > 0)
            signature.VerifyStatus().SetUnsignedBodyLength(static_cast<std::int64_t>(bodyLength) -
                                                           signature.BodyLength());
        // The decoded bytes are compared, so folding inside bh= makes no difference. Doing this
        // before VerifyKeys spares the key look-up when the body has changed.
        if (DecodeBase64(signature.BodyHash()) != bodyHash) RaiseDkimError(kDkimBodyHashDiffers);
        VerifyKeys(signature, message, list, fieldIndex);
        signature.VerifyStatus().SetVerified();
    } catch (const EzuException& e) {
        // Only DKIM and crypto errors keep their code in the status; a code from elsewhere, such
        // as a socket error, becomes -1. This handler must stay ahead of the std::exception one,
        // which would also catch these errors and lose the code.
        const bool own = dynamic_cast<const EzuDkimError*>(&e) != nullptr ||
                         dynamic_cast<const EzuCryptError*>(&e) != nullptr;
        signature.VerifyStatus().SetFailed(e.Message(), own ? e.ErrorCode() : -1, AuthResultOf(e));
        fListener.SignatureChecked(signature, message, signature.VerifyStatus());
        throw;
    } catch (const std::exception& e) {
        signature.VerifyStatus().SetFailed(e.what(), -1, AuthResultOf(e));
        fListener.SignatureChecked(signature, message, signature.VerifyStatus());
        throw;
    }
    // Stands outside the try block, so an exception from the listener cannot turn a verified
    // signature into a failed one or cause a second report.
    fListener.SignatureChecked(signature, message, signature.VerifyStatus());
}

void TzuDkimVerifier::VerifyKeys(TzuDkimSignature& signature, const TzuStringList& message,
                                 TzuDkimHeaderFieldList& list, int fieldIndex) {
    // An algorithm this verifier cannot verify with needs no key look-up.
    fAlgorithms.Create<TzuSignature>(signature.SignatureAlgorithm());
    const std::unique_ptr<TzuDkimKeyList> keys = fKeys.GetPublicKeys(signature);
    // Past this point there is at least one key, so the loop either returns on success or leaves
    // an error to rethrow.
    if (keys->Count() == 0) RaiseDkimError(kDkimKeyRequired);
    const std::string hashName = signature.GetHashAlgorithm();
    const std::string keyType = DkimSignatureKeyType(signature);
    std::exception_ptr error;
    // Shared by the keys tried: the signed text depends on the message and the signature, not on
    // the key, so VerifyWithKey builds it once.
    std::string signedText;
    for (int i = 0; i < keys->Count(); ++i) {
        TzuDkimKey& key = keys->Items(i);
        error = nullptr;
        try {
            // An empty version is accepted; any other must match exactly, including case.
            if (!key.Version().empty() && key.Version() != "DKIM1") RaiseDkimError(kDkimInvalidKey);
            if (!key.ServesEmail())
                throw EzuDkimError(std::string(kDkimOtherServiceText), kDkimInvalidKey);
            // An empty list in the record allows every hash.
            if (key.HashAlgorithms().Count() > 0 && !ListHasName(key.HashAlgorithms(), hashName))
                RaiseDkimError(kDkimInvalidKey);
            // The record's type must be the one the signature was made with.
            if (DkimRecordKeyType(key) != keyType) RaiseDkimError(kDkimInvalidKey);
            // CheckSignature lets an identity at mail.example.com pass for the domain example.com;
            // with this flag the two must be equal, and that key is refused.
            if (key.Flags().Contains(TzuDkimKeyFlag::ddfCheckUserIdentityDomain) &&
                !signature.UserIdentity().empty() &&
                !AsciiEqualsIgnoreCase(IdentityHost(signature.UserIdentity()),
                                       Trim(signature.Domain())))
                throw EzuDkimError(std::string(kDkimNoSubdomainText), kDkimInvalidKey);
            // An empty key means it was withdrawn. This is tested before VerifyWithKey, which
            // would otherwise try to import zero bytes.
            if (key.PublicKey().empty()) {
                fListener.KeyRevoked(signature, key);
                RaiseDkimError(kDkimKeyRevoked);
            }
            VerifyWithKey(signature, key, message, list, fieldIndex, signedText);
        } catch (const std::exception&) {
            // Each failure replaces the one before, so when no key fits, the caller sees the error
            // of the last key tried.
            error = std::current_exception();
            continue;
        }
        // Reports only the key that verified the signature. Being outside the try block, an
        // exception from the listener does not lead to the next key.
        fListener.KeyReceived(signature, key);
        return;
    }
    if (error) std::rethrow_exception(error);
}

// Keeps up to eight imported keys, the most recently used at the back. The returned reference
// holds only until the next call, which may reorder or drop entries.
TzuDkimVerifier::TCachedKey& TzuDkimVerifier::ImportedKey(const std::string& keyType,
                                                          const TzuByteArray& keyBytes) {
    constexpr std::size_t kCachedKeys = 8;
    for (auto it = fKeyCache.begin(); it != fKeyCache.end(); ++it) {
        if (it->KeyType != keyType || it->Bytes != keyBytes) continue;
        // Moves the hit to the back and keeps the order of the rest: A, B, C with a hit on A
        // becomes B, C, A.
        std::rotate(it, it + 1, fKeyCache.end());
        return fKeyCache.back();
    }
    auto key = fAlgorithms.ImportPublicKey(keyType, keyBytes);
    // Tested on import only; a weak key throws before it is stored, so a cache hit needs no second
    // test.
    if (!key->StrongEnough(fPolicy)) RaiseDkimError(kDkimInvalidKey);
    // The front entry is the one unused for longest.
    if (fKeyCache.size() == kCachedKeys) fKeyCache.erase(fKeyCache.begin());
    // The algorithm and verifier start empty; VerifyWithKey fills them in on first use.
    fKeyCache.push_back({keyType, keyBytes, std::move(key), {}, nullptr});
    return fKeyCache.back();
}

void TzuDkimVerifier::VerifyWithKey(TzuDkimSignature& signature, const TzuDkimKey& key,
                                    const TzuStringList& message, TzuDkimHeaderFieldList& list,
                                    int fieldIndex, std::string& signedText) {
    TCachedKey& cached = ImportedKey(DkimRecordKeyType(key), DecodeBase64(key.PublicKey()));
    if (!cached.Verifier || cached.Algorithm != signature.SignatureAlgorithm()) {
        // The old verifier goes first, so if CreateVerifier throws, the entry is left without one
        // and the next use builds it anew.
        cached.Verifier.reset();
        cached.Verifier = cached.Key->CreateVerifier(signature.SignatureAlgorithm());
        cached.Algorithm = signature.SignatureAlgorithm();
    } else {
        // A reused verifier may still hold the data of an earlier signature, which would be
        // checked together with the new text.
        cached.Verifier->Restart();
    }
    TzuSignature& verifier = *cached.Verifier;

    if (signedText.empty()) {
        const auto canonicalizer =
            fAlgorithms.Create<TzuDkimCanonicalizer>(signature.GetHeaderCanonicalization());
        // Built in a local and moved over only when complete. If a step throws, signedText stays
        // empty and the next key starts afresh instead of checking half a text.
        std::string text =
            canonicalizer->CanonicalizeHeaders(message, signature.SignedHeaderFields());
        // The signature field comes after the signed fields, the same order in which
        // TzuDkimSigner::Sign feeds its signer; the two must agree.
        text += TzuDkimAlgorithms::CanonicalSignatureField(*canonicalizer, list, fieldIndex, true);
        signedText = std::move(text);
    }
    verifier.Update(Bytes(signedText));
    // The library names the check that failed ("invalid padding", "bad
    // signature"); a reader needs to know what it means for the message.
    if (!verifier.IsValidSignature(DecodeBase64(signature.Signature())))
        throw EzuCryptError(std::string(kDkimSignatureMismatchText), zuNTE_BAD_SIGNATURE);
}

}  // namespace zu
