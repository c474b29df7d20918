#include "crypto/zuDkimConfig.h"

#include "crypto/zuCryptHash.h"

namespace zu {

TzuDkimConfig::TzuDkimConfig() {
    SetType("sha1", TzuConfigObjectClass::Of<TzuSha1>());
    SetType("sha256", TzuConfigObjectClass::Of<TzuSha256>());
}

}  // namespace zu
