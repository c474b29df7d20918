// The registry of the algorithm names DKIM uses.
#pragma once

#include "crypto/zuConfig.h"

namespace zu {

// Registers "sha1" and "sha256"; the signature, key and canonicalization
// names join as their classes arrive.
class TzuDkimConfig : public TzuConfig {
  public:
    TzuDkimConfig();
};

}  // namespace zu
