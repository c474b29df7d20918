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

// Sends key look-ups to the DNS server at "HOST[:PORT]"; an empty server
// means the system's.
void UseDnsServer(TzuDkim& dkim, const std::string& server);

// "domain selector verdict code text" for one signature; empty parts as "-".
std::string DkimReportLine(const TzuDkimSignature& signature);
const char* DkimVerdict(TzuDkimVerifyResult result);

}  // namespace zu
