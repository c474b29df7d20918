// The registry of the algorithm names DKIM uses.
#pragma once

#include "crypto/zuConfig.h"

namespace zu {

// Registers "sha1", "sha256", "rsa-sha1", "rsa-sha256" and "rsa"; the
// canonicalization names join as their classes arrive.
class TzuDkimConfig : public TzuConfig {
  public:
    TzuDkimConfig();
};

}  // namespace zu
