/*
 * Reduces a signature's a= and a key record's k= to the key type name each stands for.
 */
#include "dkim/zuDkimKeyType.h"

#include "base/zuAscii.h"
#include "dkim/zuDkimKey.h"
#include "dkim/zuDkimSignature.h"

namespace zu {

std::string DkimSignatureKeyType(std::string_view signatureAlgorithm) {
    // Without a "-", find returns npos and substr takes the whole text; "RSA-SHA256" gives "rsa".
    return AsciiLowerCase(Trim(signatureAlgorithm.substr(0, signatureAlgorithm.find('-'))));
}

std::string DkimSignatureKeyType(const TzuDkimSignature& signature) {
    return DkimSignatureKeyType(signature.SignatureAlgorithm());
}

std::string DkimRecordKeyType(const TzuDkimKey& key) {
    return key.KeyType().empty() ? std::string(kDkimDefaultKeyType) : key.KeyType();
}

}  // namespace zu
