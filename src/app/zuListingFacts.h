// What the window reads from replies the client has already received, beyond
// the values the client hands back: the attributes of a LIST line (whether the
// listed name can be opened) and the flags of a FETCH line; and how a size is
// shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imap/zuImapUtils.h"

namespace zu {

// Whether a "* LIST (attributes) separator name" line says the name cannot be
// opened: \Noselect or \NonExistent among its attributes. False for a line
// that is no LIST line or has no attribute list.
bool ListLineIsNoSelect(std::string_view line);

// The flags of a "* n FETCH (... FLAGS (...) ...)" line; none when the line
// carries no FLAGS item.
std::optional<TzuImapMessageFlags> FetchLineFlags(std::string_view line);

// A size for people: bytes below 1 KiB, then KiB, MiB or GiB with one decimal
// below ten ("812 B", "1.5 KiB", "23 MiB").
std::string FormatByteSize(std::int64_t bytes);

}  // namespace zu
