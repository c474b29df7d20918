// Types shared by every component: the root object, byte arrays, date-times and
// the progress notification.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zu {

// Root of every class that can be the sender of a notification.
class TzuObject {
  public:
    TzuObject() = default;
    TzuObject(const TzuObject&) = default;
    TzuObject& operator=(const TzuObject&) = default;
    virtual ~TzuObject() = default;
};

using TzuByteArray = std::vector<std::uint8_t>;

// Days since 1899-12-30 with the time of day as the fraction; local time unless
// a function says otherwise.
using TDateTime = double;

using TzuNotifyEvent = std::function<void(TzuObject* sender)>;
using TzuProgressEvent =
    std::function<void(TzuObject* sender, std::int64_t aBytesProceed, std::int64_t aTotalBytes)>;

}  // namespace zu
