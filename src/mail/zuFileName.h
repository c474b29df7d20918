// File names read from a message: what may reach the local disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zu {

// Every NUL, double quote, "*", "/", ":", "<", ">", "?", "\" and "|" becomes
// `replacement`; one trailing blank or "." is dropped; an empty result becomes
// `replacement`.
std::string ReplaceInvalidChars(std::string_view name, std::string_view replacement);

// The one gate for file names read from a message: the base name only (after the
// last "/" or "\"), invalid characters, C0 and C1 controls and the invisible
// marks that change how a name reads (the Bidi_Control set: bidirectional marks,
// embeddings, overrides and isolates; line and paragraph separators, the byte
// order mark) replaced by
// "_", trailing dots and blanks removed, "." and ".." replaced, at most kMaxFileNameBytes bytes
// (cut on a character boundary, the extension kept), valid UTF-8. An empty name
// stays empty.
std::string SanitizeFileName(std::string_view name);
constexpr std::size_t kMaxFileNameBytes = 200;

}  // namespace zu
