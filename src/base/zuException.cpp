#include "base/zuException.h"

#include <cstring>

namespace zu {

void RaiseStreamError(const std::string& context, int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    throw EzuStreamError(context + ": " + text, err);
}

}  // namespace zu
