// IMAP replies from a hostile server: the literal-aware reader, fed in pieces,
// gives the same lines as when fed at once, and every line classifies; errors
// are the client's own. What the reader counts as stored covers what its lines
// and literals hold, and its line search looks at each byte a few times at
// most, whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/zuStringList.h"
#include "imap/zuImapError.h"
#include "imap/zuImapResponse.h"
#include "imap/zuImapResponseReader.h"

using namespace zu;

namespace {

bool ReadAll(std::string_view data, std::size_t piece, TzuImapResponseReader& reader) {
    try {
        for (std::size_t i = 0; i < data.size(); i += piece) reader.Feed(data.substr(i, piece));
        return true;
    } catch (const EzuImap4Error&) {
        return false;
    }
}

// What `list` and the reader's literals hold at least.
std::int64_t HeldBytes(const TzuStringList& list, const TzuImapResponseReader& reader) {
    const std::size_t local = std::string().capacity();
    auto held = static_cast<std::int64_t>(list.Lines().capacity() * sizeof(std::string));
    for (const std::string& line : list)
        if (line.capacity() > local) held += static_cast<std::int64_t>(line.capacity() + 1);
    held += static_cast<std::int64_t>(reader.Literals().capacity() * sizeof(TzuImapLiteral));
    for (const auto& l : reader.Literals()) held += static_cast<std::int64_t>(l.Data.Capacity());
    return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    TzuStringList whole, pieces;
    TzuImapResponseReader r1(whole), r2(pieces);
    r1.SetMaxLiteralSize(1 << 16);
    r2.SetMaxLiteralSize(1 << 16);
    const bool ok1 = ReadAll(text, text.size() + 1, r1);
    const bool ok2 = ReadAll(text, piece, r2);
    if (ok1 != ok2) std::abort();
    if (ok1 && (whole.Lines() != pieces.Lines() || r1.IsComplete() != r2.IsComplete()))
        std::abort();
    if (ok1 &&
        (r1.StoredBytes() < HeldBytes(whole, r1) || r2.StoredBytes() < HeldBytes(pieces, r2) ||
         r1.StoredBytes() > r1.MaxResponseSize()))
        std::abort();
    for (const TzuImapResponseReader* r : {&r1, &r2})
        if (r->BytesExamined() > 3 * text.size()) std::abort();
    for (int i = 0; i < whole.Count(); ++i) {
        const int code = ParseImapStatus(whole[i], "a0001", data[0] & 1, data[0] & 2);
        if (code % 10 != 0 || code < 0 || code > 60) std::abort();
        (void)r1.CanCarryStatus(i);
    }
    try {
        (void)ImapQuotedString(text);
    } catch (const EzuImap4Error&) {
    }
    (void)ImapLiteralAnnounced(text);
    return 0;
}
