#include "dkim/zuDkimSigner.h"

#include <algorithm>

#include "base/zuAscii.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "dkim/zuDkimUtils.h"
#include "mail/zuEncoder.h"
#include "mail/zuMailUtils.h"
#include "text/zuIdnTranslator.h"

namespace zu {

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string EncodeBase64(const TzuByteArray& bytes) {
    return TzuEncoder::QuickEncodeBytes(bytes, TzuEncodeMethod::cmBase64);
}

int CountName(const TzuStringList& names, std::string_view name) {
    return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
        return AsciiEqualsIgnoreCase(Trim(n), name);
    }));
}

}  // namespace

TzuDkimSigner::TzuDkimSigner(const TzuDkimAlgorithms& algorithms, const TzuDkimPolicy& policy)
    : fAlgorithms(algorithms), fPolicy(policy) {}

void TzuDkimSigner::CheckMessage(const TzuStringList& message, const TzuStringList& signedFields,
                                 std::string_view userIdentity, std::string_view domain) const {
    // RFC 6376 section 5.4: From must be signed.
    if (CountName(signedFields, "From") == 0) RaiseDkimError(kDkimInvalidParams);
    // An identity outside the signing domain makes a signature that every
    // verifier refuses (RFC 6376 section 3.5).
    if (!Trim(userIdentity).empty() && !Trim(domain).empty() &&
        !DkimIdentityWithinDomain(EncodeIdnEmail(userIdentity),
                                  TzuIdnTranslator::EncodeDomain(Trim(domain))))
        RaiseDkimError(kDkimInvalidParams);
    // The new field goes on top, where such a line would continue it: the
    // signature would cover another field than the one written.
    if (message.Count() > 0 && !message[0].empty() && IsWsp(message[0][0]))
        throw EzuDkimError("The message's first line continues no header field",
                           kDkimInvalidParams);
    TzuDkimHeaderFieldList list;
    list.Parse(0, const_cast<TzuStringList&>(message));
    for (const std::string& name : signedFields) {
        std::string_view canonical;
        if (TzuDkimPolicy::IsSingleInstanceField(name, &canonical) &&
            list.InstanceCount(canonical) > 1)
            throw EzuDkimError("The message has more than one " + std::string(canonical) + " field",
                               kDkimInvalidParams);
    }
}

void TzuDkimSigner::Oversign(const TzuStringList& message, TzuStringList& signedFields) const {
    if (fPolicy.OversignedFields().Count() == 0) return;
    TzuDkimHeaderFieldList list;
    list.Parse(0, const_cast<TzuStringList&>(message));
    for (const std::string& field : fPolicy.OversignedFields()) {
        const std::string name(Trim(field));
        if (name.empty()) continue;
        // Each instance signed, and one more that stands for none: a field
        // added later takes its place and breaks the signature.
        for (int n = CountName(signedFields, name); n <= list.InstanceCount(name); ++n)
            signedFields.Add(name);
    }
}

void TzuDkimSigner::Sign(TzuStringList& message, TzuDkimSignature& signature, TzuSignature& signer,
                         const TzuStringList& copiedFields, int charsPerLine) const {
    Oversign(message, signature.SignedHeaderFields());
    if (copiedFields.Count() > 0) {
        TzuDkimHeaderFieldList list;
        list.Parse(0, message);
        for (const std::string& name : copiedFields) {
            const int index = list.IndexOfField(Trim(name));
            if (index < 0) continue;
            TzuStringList lines;
            list.GetFieldLines(index, lines);
            for (const std::string& line : lines) signature.CopiedHeaderFields().Add(line);
        }
    }

    signature.SetBodyHash(EncodeBase64(fAlgorithms.ComputeBodyHash(message, signature, true)));
    signature.BuildHeader(message, charsPerLine);

    const auto canonicalizer =
        fAlgorithms.Create<TzuDkimCanonicalizer>(signature.GetHeaderCanonicalization());
    signer.Update(
        Bytes(canonicalizer->CanonicalizeHeaders(message, signature.SignedHeaderFields())));
    TzuDkimHeaderFieldList list;
    list.Parse(0, message);
    // The field just inserted heads the message; an older one lower down is
    // not the one being signed.
    signer.Update(
        Bytes(TzuDkimAlgorithms::CanonicalSignatureField(*canonicalizer, list, 0, false)));

    signature.SetSignature(EncodeBase64(signer.Sign()));
    signature.UpdateSignature(message, charsPerLine);
}

}  // namespace zu
