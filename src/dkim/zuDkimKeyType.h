// The key type of a DKIM signature: what a key record's k= names and the part
// of a= before the hash ("rsa" of "rsa-sha256", RFC 6376; "ed25519" of
// "ed25519-sha256", RFC 8463). A record serves a signature only when the two
// agree; the registry makes the key object by that name.
#pragma once

#include <string>
#include <string_view>

namespace zu {

class TzuDkimKey;
class TzuDkimSignature;

// What a key record without k= holds (RFC 6376 section 3.6.1).
inline constexpr std::string_view kDkimDefaultKeyType = "rsa";

// a= up to its first "-", trimmed and in lower case (algorithm names are
// read without regard to case); all of a= when it has no "-".
std::string DkimSignatureKeyType(std::string_view signatureAlgorithm);
std::string DkimSignatureKeyType(const TzuDkimSignature& signature);
// k= as written, or the default when the record leaves it out.
std::string DkimRecordKeyType(const TzuDkimKey& key);

}  // namespace zu
