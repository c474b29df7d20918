#include "mail/zuMessageSource.h"

#include "text/zuLineIndex.h"

namespace zu::detail {

void AppendLineStarts(std::string_view text, std::vector<std::uint32_t>& starts) {
    if (text.empty()) return;
    starts.push_back(0);
    zu::AppendLineStarts(text, starts);
}

TzuMessageBytes::TzuMessageBytes(std::string bytes) : fOwnString(std::move(bytes)) {
    fBytes = fOwnString;
    Index();
}

TzuMessageBytes::TzuMessageBytes(TzuByteBuffer bytes) : fOwnBuffer(std::move(bytes)) {
    fBytes = fOwnBuffer.View();
    Index();
}

void TzuMessageBytes::Index() {
    if (fBytes.size() >= UINT32_MAX) throw EzuRangeError("Message too large");
    // Room for lines of a typical length up front; a message of shorter lines
    // grows the index as it goes.
    fStarts.reserve(fBytes.size() / 64 + 16);
    AppendLineStarts(fBytes, fStarts);
    fStarts.push_back(static_cast<std::uint32_t>(fBytes.size()));
    if (fStarts.capacity() > fStarts.size() + fStarts.size() / 2 + 1024) fStarts.shrink_to_fit();
}

}  // namespace zu::detail
