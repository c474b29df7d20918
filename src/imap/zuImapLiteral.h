// One literal of an IMAP reply: the line that announced it and its bytes. The
// bytes are received where they are kept: the storage is set aside from the
// announced length and is not cleared first, so a large message is written
// once, by the receive itself.
#pragma once

#include <cstddef>

#include "base/zuByteBuffer.h"

namespace zu {

// A literal's bytes, received in place (see TzuByteBuffer).
using TzuImapLiteralBytes = TzuByteBuffer;

struct TzuImapLiteral {
    int LineIndex;             // the line that announced it
    TzuImapLiteralBytes Data;  // its bytes, undecoded
    // Where the reply line's text goes on after the literal: the line (-1
    // until the literal is complete) and the position in it, past the text of
    // the literal's own last line when the list keeps that.
    int TextLine;
    std::size_t TextOffset;
};

}  // namespace zu
