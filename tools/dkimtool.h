// What the DKIM developer tools share: keys read from files, the component
// set up to verify with them, and one report line per signature.
#pragma once

#include <string>
#include <string_view>

#include "base/zuSecret.h"
#include "base/zuTypes.h"
#include "dkim/zuDkim.h"

namespace zu {

// The DER of a PEM file ("-----BEGIN ...") or the file as it is otherwise;
// held as a secret, since the file may hold a private key.
TzuSecret ReadKeyFile(const std::string& path, std::string* pemLabel = nullptr);

// Points `dkim` at the key in `path` for every signature: a PEM public key
// (SubjectPublicKeyInfo), a PEM private key (its public half), RSA or
// Ed25519, or a key record text ("v=DKIM1; k=rsa; p=..."). Raises
// EzuException on a file that holds none of these.
void UseVerifyKeyFile(TzuDkim& dkim, const std::string& path);

// Signs with the private key in `path` (PEM or DER): an Ed25519 key signs
// ed25519-sha256, any other goes to the RSA signing key as it is.
void UseSigningKeyFile(TzuDkim& dkim, const std::string& path);

// `bytes` signed by `dkim` as zu-dkim sign writes it: the new field's lines
// in the message's own line ends, then the message byte for byte.
std::string SignMessageBytes(TzuDkim& dkim, std::string_view bytes);

// Sends key look-ups to the DNS server at "HOST[:PORT]"; an empty server
// means the system's.
void UseDnsServer(TzuDkim& dkim, const std::string& server);

// The Authentication-Results field (RFC 8601) a mail server at `authservId`
// would add for these signatures, folded, without a final line end: one
// "dkim=" result each (header.d, header.i, header.s, header.a and enough of
// header.b to tell them apart, RFC 6008), "dkim=none" for none. Whatever
// the message wrote is shown in ASCII, quoted where the syntax asks for it.
std::string DkimAuthenticationResults(std::string_view authservId,
                                      const TzuDkimSignatureList& signatures);
const char* DkimAuthResultWord(TzuDkimAuthResult result);

// "domain selector verdict code text" for one signature; empty parts as "-".
std::string DkimReportLine(const TzuDkimSignature& signature);
const char* DkimVerdict(TzuDkimVerifyResult result);

}  // namespace zu
