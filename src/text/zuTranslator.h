// Conversion between the program's strings (UTF-8) and the bytes of a named
// charset. An empty charset name, or one that no converter knows, means bytes
// one to one: nothing is converted and every byte, NUL included, survives.
// Decoding never fails: a byte sequence that is not valid in its charset becomes
// U+FFFD, so text from a known charset is always valid UTF-8. Encoding replaces a
// character the charset lacks by "?".
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/zuSecret.h"
#include "base/zuStream.h"
#include "base/zuTypes.h"

namespace zu {

namespace detail {
class TzuConverter;
}

class TzuTranslator {
  public:
    static int GetByteCount(std::string_view s, std::string_view charSet);
    static TzuByteArray GetBytes(std::string_view s, std::string_view charSet = {});
    // The same for text that is or carries a secret: every buffer the
    // conversion passes through is zeroed.
    static TzuSecret GetSecretBytes(std::string_view s, std::string_view charSet = {});
    static std::string GetString(std::span<const std::uint8_t> bytes, std::string_view charSet);
    // `count` bytes from `index`; the range is cut to the bytes there are, and a
    // count of 0 or less gives an empty string.
    static std::string GetString(std::span<const std::uint8_t> bytes, int index, int count,
                                 std::string_view charSet);
    static std::string GetString(std::string_view bytes, std::string_view charSet) {
        return GetString(AsBytes(bytes), charSet);
    }

    // UTF-16 text from the bytes of `codePage` and back; an empty code page is the
    // local one, UTF-8.
    static std::u16string StringToWide(std::string_view s, std::string_view codePage = {});
    static std::string WideToString(std::u16string_view ws, std::string_view codePage = {});

    static std::string Utf8Encode(std::u16string_view ws);
    static std::u16string Utf8Decode(std::string_view s);

    // Converts the whole of `source` (local text) into `destination` in `charSet`,
    // or back. Both streams are rewound for the work and their positions restored.
    static void TranslateFromLocal(std::string_view charSet, TzuStream& source,
                                   TzuStream& destination);
    static void TranslateToLocal(std::string_view charSet, TzuStream& source,
                                 TzuStream& destination);

    // Text for reading: the bytes in `charSet`, where a byte sequence that is not
    // valid there keeps its valid neighbours and only its own bytes are read as
    // windows-1252 (so Latin-1 mislabelled as UTF-8 stays readable). An empty or
    // unknown name reads valid UTF-8 as such, with the same per-byte fallback.
    // The result is always valid UTF-8.
    static std::string GetReadableString(std::string_view bytes, std::string_view charSet);

    // True when `charSet` names a charset that is converted (not taken one to one).
    static bool IsKnownCharSet(std::string_view charSet);

    static std::span<const std::uint8_t> AsBytes(std::string_view s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
};

// Decodes text that arrives in pieces: a character cut by a piece's end is carried
// into the next piece, and stateful charsets keep their state between pieces.
class TzuCharsetDecoder {
  public:
    explicit TzuCharsetDecoder(std::string_view charSet);
    ~TzuCharsetDecoder();
    TzuCharsetDecoder(const TzuCharsetDecoder&) = delete;
    TzuCharsetDecoder& operator=(const TzuCharsetDecoder&) = delete;

    // Appends the text of `bytes` to `out`. `flush` marks the last piece: what is
    // still pending then becomes U+FFFD.
    void Decode(std::span<const std::uint8_t> bytes, std::string& out, bool flush);
    // The text of `bytes`: the bytes themselves when they need no conversion (taken
    // one to one, or ASCII in an ASCII-compatible charset with nothing pending),
    // else their text decoded into `scratch`.
    std::string_view DecodeView(std::span<const std::uint8_t> bytes, std::string& scratch,
                                bool flush);
    // True when bytes are taken one to one.
    bool IsPassThrough() const;

  private:
    std::unique_ptr<detail::TzuConverter> fConverter;
    std::string fPending;
};

// Encodes UTF-8 text that arrives in pieces into the bytes of a charset.
class TzuCharsetEncoder {
  public:
    explicit TzuCharsetEncoder(std::string_view charSet);
    ~TzuCharsetEncoder();
    TzuCharsetEncoder(const TzuCharsetEncoder&) = delete;
    TzuCharsetEncoder& operator=(const TzuCharsetEncoder&) = delete;

    void Encode(std::string_view text, TzuByteArray& out, bool flush);
    bool IsPassThrough() const;

  private:
    std::unique_ptr<detail::TzuConverter> fConverter;
    std::string fPending;
};

}  // namespace zu
