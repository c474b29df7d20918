// The registry of the algorithm names DKIM uses.
#pragma once

#include "crypto/zuConfig.h"

namespace zu {

// Registers "sha1", "sha256", "rsa-sha1", "rsa-sha256", "rsa",
// "ed25519-sha256" and "ed25519"; the canonicalization names join as their
// classes arrive.
class TzuDkimConfig : public TzuConfig {
  public:
    TzuDkimConfig();
};

}  // namespace zu
