#include "dkim/zuDkim.h"

#include "crypto/zuCryptSignature.h"
#include "crypto/zuEd25519Key.h"
#include "dkim/zuDkimConfig.h"
#include "dns/zuDnsQuery.h"

namespace zu {

TzuDkim::TzuDkim(TzuComponent* aOwner)
    : TzuMessageVerifier(aOwner),
      fKeySource(std::make_unique<TzuDkimKeySource>()),
      fVerifier(std::make_unique<TzuDkimVerifier>(fAlgorithms, fPolicy, *fKeySource,
                                                  static_cast<TzuDkimVerifyListener&>(*this))) {
    fKeySource->SetKeySupplier(
        [this](TzuDkimSignature& signature, TzuByteArray& key) { DoGetPublicKey(signature, key); });
    InitSignedHeaderFields();
}

TzuDkim::~TzuDkim() {
    fSigningKey.reset();
    fEd25519SigningKey.reset();
    fSignatures.Clear();
}

void TzuDkim::InitSignedHeaderFields() {
    fSignedHeaderFields.Clear();
    for (const char* name : {"Date", "From", "To", "Subject", "MIME-Version", "Content-Type"})
        fSignedHeaderFields.Add(name);
}

std::unique_ptr<TzuConfig> TzuDkim::CreateConfig() {
    return std::make_unique<TzuDkimConfig>();
}

TzuConfig& TzuDkim::Config() {
    if (!fConfig) {
        fVerifier->ForgetKeys();
        fConfig = CreateConfig();
    }
    return *fConfig;
}

TzuRsaKey& TzuDkim::SigningKey() {
    if (!fSigningKey) {
        auto key = fAlgorithms.Create<TzuRsaKey>("rsa");
        key->Init();
        fSigningKey = std::move(key);
    }
    return *fSigningKey;
}

TzuEd25519Key& TzuDkim::Ed25519SigningKey() {
    if (!fEd25519SigningKey) {
        auto key = fAlgorithms.Create<TzuEd25519Key>("ed25519");
        key->Init();
        fEd25519SigningKey = std::move(key);
    }
    return *fEd25519SigningKey;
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

// --- signing and verifying -----------------------------------------------------------

void TzuDkim::Sign(TzuStringList& message) {
    // Everything that can refuse comes before the message or Signatures
    // change.
    fSigner.CheckMessage(message, fSignedHeaderFields, fUserIdentity, fDomain);
    const std::unique_ptr<TzuSignature> signer =
        fAlgorithms.CreateSigner(fSignatureAlgorithm, static_cast<TzuDkimSigningKeys&>(*this));
    fSignatures.Clear();
    TzuDkimSignature& signature = CreateSignature();
    fSigner.Sign(message, signature, *signer, fCopiedHeaderFields, fCharsPerLine);
    DoSign(signature, message);
}

void TzuDkim::Verify(const TzuStringList& message) {
    fVerifier->Verify(message, fVerifyMode, fSignatures);
}

}  // namespace zu
