// What a loaded message holds, as the JSON the developer tools print: subject,
// sender, recipients, date in UTC and, per leaf part, its type, charset, file
// name, decoded size and, for text, the decoded text.
#pragma once

#include <string>
#include <string_view>

#include "mail/zuMailMessage.h"

namespace zu {

// Loads `bytes` (as exact bytes, or split into lines first with `asLines`) into
// `msg`, keeping every attachment's decoded size, and returns the JSON.
std::string DumpMessage(TzuMailMessage& msg, std::string_view bytes, bool asLines);

std::string JsonString(std::string_view text);

}  // namespace zu
