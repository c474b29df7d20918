// The line loader: text, or a stream read chunk by chunk and decoded from a
// charset, split into the lines of a string list. CR, LF and CR LF each end a
// line; a line cut by a chunk's end continues with the next chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "base/zuTypes.h"

namespace zu {

class TzuStringsUtils : public TzuObject {
  public:
    explicit TzuStringsUtils(TzuStringList& strings, std::string charSet = {})
        : fStrings(strings), fCharSet(std::move(charSet)) {}

    TzuStringList& Strings() const { return fStrings; }
    // Bytes read per chunk; 0 reads the rest of the stream at once.
    std::int32_t BatchSize() const { return fBatchSize; }
    void SetBatchSize(std::int32_t value) { fBatchSize = value; }
    const std::string& CharSet() const { return fCharSet; }
    void SetCharSet(std::string value) { fCharSet = std::move(value); }

    // Adds the lines of `text`; with `appendToLast` the first piece continues the
    // list's last line. True when the text does not end with a complete line
    // (a final CR counts as incomplete, since its LF may follow in the next text).
    bool AddTextStr(std::string_view text, bool appendToLast);

    // Reads `stream` from its position to its end; NUL characters become spaces.
    // The result is that of the last chunk, as for AddTextStr.
    bool LoadStrings(TzuStream& stream, bool appendToLast = false);

    // The size of the text with CR LF line ends.
    std::int64_t GetStringsSize() const;
    // First line equal to `s` (exact) or containing it, ASCII case ignored; -1.
    int IndexOfText(std::string_view s, bool exact) const;

    TzuProgressEvent OnProgress;

  protected:
    virtual void DoProgress(std::int64_t aBytesProceed, std::int64_t aTotalBytes);

  private:
    TzuStringList& fStrings;
    std::string fCharSet;
    std::int32_t fBatchSize = 0;
};

bool AddTextToStrings(TzuStringList& strings, std::string_view text, bool appendToLast);
bool LoadStringsFromStream(TzuStringList& strings, TzuStream& stream);
std::int64_t GetStringsSize(const TzuStringList& strings);
int IndexOfStrings(const TzuStringList& strings, std::string_view s, bool exact);

}  // namespace zu
