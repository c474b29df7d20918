/*
 * Fills the registry that TzuDkimAlgorithms::Create asks by name. The name and the class are tied
 * together only here: Create casts the object to the type its caller wants, so a name set to a
 * class of another kind compiles and fails at run time with -12.
 */
#include "dkim/zuDkimConfig.h"

#include "crypto/zuCryptHash.h"
#include "crypto/zuCryptSignature.h"
#include "crypto/zuEd25519Key.h"
#include "crypto/zuEd25519Signature.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkimCanonicalizer.h"

namespace zu {

TzuDkimConfig::TzuDkimConfig() {
    SetType("sha1", TzuConfigObjectClass::Of<TzuSha1>());
    SetType("sha256", TzuConfigObjectClass::Of<TzuSha256>());
    SetType("rsa-sha1", TzuConfigObjectClass::Of<TzuSignatureRsaSha1>());
    SetType("rsa-sha256", TzuConfigObjectClass::Of<TzuSignatureRsaSha256>());
    SetType("simple", TzuConfigObjectClass::Of<TzuDkimSimpleCanonicalizer>());
    SetType("relaxed", TzuConfigObjectClass::Of<TzuDkimRelaxedCanonicalizer>());
    SetType("rsa", TzuConfigObjectClass::Of<TzuCryptApiRsaKey>());
    // RFC 8463.
    SetType("ed25519-sha256", TzuConfigObjectClass::Of<TzuSignatureEd25519Sha256>());
    SetType("ed25519", TzuConfigObjectClass::Of<TzuCryptApiEd25519Key>());
}

}  // namespace zu
