#include "mail/zuAttachmentList.h"

#include <string>

#include "base/zuAscii.h"
#include "mail/zuMessageBody.h"
#include "mail/zuMimeSupport.h"
#include "mail/zuPercentEncoder.h"

namespace zu {

TzuImageBody* TzuImageList::FindContentID(std::string_view reference) const {
    reference = Trim(reference);
    std::string id;
    if (StartsWithIgnoreCase(reference, "cid:")) {
        const TzuByteArray bytes = TzuPercentEncoder().DecodeToBytes(reference.substr(4));
        id.assign(bytes.begin(), bytes.end());
    } else {
        id = detail::WithoutAngles(std::string(reference));
    }
    if (id.empty()) return nullptr;
    for (TzuImageBody* image : *this)
        if (image->ContentID() == id) return image;
    return nullptr;
}

}  // namespace zu
