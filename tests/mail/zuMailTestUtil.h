// What the message tests share: a text as lines, and a message loaded the one
// way or the other.
#pragma once

#include <string_view>

#include "base/zuStringList.h"
#include "mail/zuMailMessage.h"

namespace zu::test {

inline TzuStringList LinesOf(std::string_view text) {
    TzuStringList lines;
    lines.SetText(text);
    return lines;
}

// From its exact bytes, or split into lines first as the IMAP client hands a
// fetched message over.
inline void Load(TzuMailMessage& msg, std::string_view text, bool fromBytes) {
    if (fromBytes)
        msg.LoadMessageBytes(text);
    else
        msg.LoadMessageLines(LinesOf(text));
}

}  // namespace zu::test
