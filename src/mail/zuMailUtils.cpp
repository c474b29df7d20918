#include "mail/zuMailUtils.h"

#include "text/zuIdnTranslator.h"

namespace zu {

std::string EncodeIdnEmail(std::string_view address) {
    // A quoted local part may hold "@"; the domain never does.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    std::string out(address.substr(0, at + 1));
    out += TzuIdnTranslator::EncodeDomain(address.substr(at + 1));
    return out;
}

}  // namespace zu
