// One literal of an IMAP reply: the line that announced it and its bytes. The
// bytes are received where they are kept: the storage is set aside from the
// announced length and is not cleared first, so a large message is written
// once, by the receive itself.
#pragma once

#include "base/zuByteBuffer.h"

namespace zu {

// A literal's bytes, received in place (see TzuByteBuffer).
using TzuImapLiteralBytes = TzuByteBuffer;

struct TzuImapLiteral {
    int LineIndex;             // the line that announced it
    TzuImapLiteralBytes Data;  // its bytes, undecoded
};

}  // namespace zu
