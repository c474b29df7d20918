// The registry of the names DKIM uses: the a= algorithms, the hashes they
// name, the k= key types and the c= canonicalizations. Every name the signer
// and the verifier ask for is registered here and nowhere else, so that a
// component's own registry (TzuDkim::CreateConfig) starts from the whole set.
#pragma once

#include "crypto/zuConfig.h"

namespace zu {

// Registers "sha1", "sha256", "rsa-sha1", "rsa-sha256", "simple", "relaxed",
// "rsa", "ed25519-sha256" and "ed25519".
class TzuDkimConfig : public TzuConfig {
  public:
    TzuDkimConfig();
};

}  // namespace zu
