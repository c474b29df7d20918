#include "dkim/zuDkimError.h"

namespace zu {

TzuDkimAuthResult DkimAuthResultOf(std::int32_t code) {
    switch (code) {
        case kDkimBodyHashDiffers:
            return TzuDkimAuthResult::darFail;
        case kDkimKeyRequired:
        case kDkimKeyRevoked:
        case kDkimInvalidKey:
            return TzuDkimAuthResult::darPermError;
        default:
            return TzuDkimAuthResult::darNeutral;
    }
}

}  // namespace zu
