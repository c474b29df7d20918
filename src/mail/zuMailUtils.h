// Mail helpers that combine the address and IDN services.
#pragma once

#include <string>
#include <string_view>

namespace zu {

// The address with its domain in ASCII form (TzuIdnTranslator::EncodeDomain).
// The local part is kept as written: it names a mailbox on the receiving host,
// and an "xn--" form of it would name another. Text without "@" is returned
// unchanged.
std::string EncodeIdnEmail(std::string_view address);

}  // namespace zu
