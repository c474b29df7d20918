// What a loaded message holds, as the JSON the developer tools print: subject,
// sender, recipients with their names, date in UTC and, per leaf part, its type,
// the charset its header names, disposition, file name, the size and SHA-256 of
// the bytes its transfer encoding decoded to and, for text, the decoded text.
#pragma once

#include <string>
#include <string_view>

#include "mail/zuMailMessage.h"

namespace zu {

// Loads `bytes` (as exact bytes, or split into lines first with `asLines`) into
// `msg`, keeping every part's decoded data, and returns the JSON.
std::string DumpMessage(TzuMailMessage& msg, std::string_view bytes, bool asLines);

std::string JsonString(std::string_view text);

}  // namespace zu
