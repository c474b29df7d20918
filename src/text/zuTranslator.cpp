#include "text/zuTranslator.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/zuAscii.h"
#include "text/zuAsciiScan.h"
#include "text/zuUtf8.h"

namespace zu {

namespace detail {

// Read decodes like Decode, except that a byte sequence illegal in the charset is
// read as windows-1252 byte by byte instead of becoming U+FFFD.
enum class TzuDirection { Decode, Read, Encode };

// Labels that mail uses loosely or that the converters do not know, mapped onto
// the charset that text so labelled is written in. Keys are lower case.
struct TzuAlias {
    std::string_view label;
    std::string_view decodeAs;  // empty: the label itself
    std::string_view encodeAs;  // empty: the label itself
};

constexpr std::array kAliases = {
    // Text labelled Latin-1 is in practice windows-1252, which agrees on every
    // printable ISO-8859-1 character; writing stays real ISO-8859-1.
    TzuAlias{"latin1", "windows-1252", "iso-8859-1"},
    TzuAlias{"iso-8859-1", "windows-1252", ""},
    TzuAlias{"us-ascii", "windows-1252", ""},
    TzuAlias{"ascii", "windows-1252", "us-ascii"},
    TzuAlias{"iso-8859-9", "windows-1254", ""},
    TzuAlias{"latin5", "windows-1254", "iso-8859-9"},
    // Supersets that senders use under the older names.
    TzuAlias{"gb2312", "gbk", ""},
    TzuAlias{"x-gbk", "gbk", "gbk"},
    TzuAlias{"ks_c_5601-1987", "windows-949", "windows-949"},
    TzuAlias{"euc-kr", "windows-949", ""},
    TzuAlias{"tis-620", "windows-874", ""},
    TzuAlias{"iso-8859-11", "windows-874", ""},
    // Russian pairings named after the direction of a historical recoding.
    TzuAlias{"koi8-win", "koi8-r", "koi8-r"},
    TzuAlias{"win-koi8", "windows-1251", "windows-1251"},
    TzuAlias{"unicode-1-1-utf-7", "utf-7", "utf-7"},
    TzuAlias{"utf8", "utf-8", "utf-8"},
    // Unmarked UTF-16 is big-endian (RFC 2781); what we write carries a BOM.
    TzuAlias{"utf-16", "", "UTF-16BE,version=1"},
};

enum class TzuKind { Raw, Utf8, Icu };

struct UConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using UConverterPtr = std::unique_ptr<UConverter, UConverterDeleter>;

// The context of the callback when illegal bytes are to be read as windows-1252.
const int kReadAsWindows1252 = 1;

void ToUnicodeReplacement(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits,
                          int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    if (context == &kReadAsWindows1252 && reason != UCNV_UNASSIGNED) {
        // A stray byte costs only itself; the text around it stays as it is.
        std::array<UChar, 32> chars;
        int32_t n = 0;
        for (int32_t i = 0; i < length && n < static_cast<int32_t>(chars.size()); ++i)
            chars[static_cast<std::size_t>(n++)] =
                static_cast<UChar>(Windows1252Char(static_cast<unsigned char>(codeUnits[i])));
        ucnv_cbToUWriteUChars(args, chars.data(), n, 0, err);
        return;
    }
    // ICU writes U+001A for some single-byte charsets; text wants U+FFFD always.
    static const UChar kFffd = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

UConverterPtr OpenIcu(const std::string& name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverterPtr c(ucnv_open(name.c_str(), &err));
    if (U_FAILURE(err)) return nullptr;
    return c;
}

class TzuConverter {
  public:
    TzuConverter(std::string_view charSet, TzuDirection dir) {
        const std::string label = AsciiLowerCase(Trim(charSet));
        if (label.empty()) return;
        std::string name = label;
        for (const auto& a : kAliases)
            if (a.label == label) {
                const std::string_view to = dir != TzuDirection::Encode ? a.decodeAs : a.encodeAs;
                if (!to.empty()) name = to;
                break;
            }
        if (name == "utf-8") {
            fKind = TzuKind::Utf8;
            return;
        }
        UConverterPtr c = OpenIcu(name);
        if (!c) return;
        if (ucnv_getType(c.get()) == UCNV_UTF8) {
            fKind = TzuKind::Utf8;
            return;
        }
        if (dir != TzuDirection::Encode) {
            // Every other name of Latin-1 and ASCII reads as windows-1252 too.
            UErrorCode err = U_ZERO_ERROR;
            const std::string_view icuName = ucnv_getName(c.get(), &err);
            if (icuName == "ISO-8859-1" || icuName == "US-ASCII") c = OpenIcu("windows-1252");
            err = U_ZERO_ERROR;
            ucnv_setToUCallBack(c.get(), ToUnicodeReplacement,
                                dir == TzuDirection::Read ? &kReadAsWindows1252 : nullptr, nullptr,
                                nullptr, &err);
        } else {
            UErrorCode err = U_ZERO_ERROR;
            static const UChar kQuestion[] = {u'?'};
            ucnv_setSubstString(c.get(), kQuestion, 1, &err);
        }
        fIcu = std::move(c);
        fKind = TzuKind::Icu;
        if (dir != TzuDirection::Encode) fAsciiTransparent = IsAsciiTransparent();
    }

    TzuKind Kind() const { return fKind; }

    void Reset() {
        if (fIcu) ucnv_reset(fIcu.get());
        fHighSurrogate = 0;
    }

    // True when ASCII bytes read as themselves whatever came before them: such
    // text needs no conversion.
    bool AsciiCompatible() const {
        switch (fKind) {
            case TzuKind::Raw:
            case TzuKind::Utf8:
                return true;
            case TzuKind::Icu: {
                if (!fAsciiTransparent || fHighSurrogate != 0) return false;
                UErrorCode err = U_ZERO_ERROR;
                return ucnv_toUCountPending(fIcu.get(), &err) == 0 && U_SUCCESS(err);
            }
        }
        return false;
    }

    // Bytes of the charset to UTF-8, appended to `out`.
    void ToUtf8(std::span<const std::uint8_t> bytes, std::string& out, bool flush) {
        if (!fAsciiTransparent || bytes.empty()) return ToUtf8Icu(bytes, out, flush);
        // ASCII stays as it is: only the other bytes need the converter, and
        // mail text is mostly ASCII.
        out.reserve(out.size() + bytes.size());
        while (!bytes.empty()) {
            const std::size_t ascii = AsciiCompatible() ? AsciiPrefixLength(bytes) : 0;
            out.append(reinterpret_cast<const char*>(bytes.data()), ascii);
            bytes = bytes.subspan(ascii);
            if (bytes.empty()) break;
            std::size_t other = 0;
            while (other < bytes.size() && bytes[other] >= 0x80) ++other;
            // An ASCII byte that completes a character the converter holds (a
            // trail byte of a multi-byte charset) is the converter's too.
            if (other == 0) other = 1;
            ToUtf8Icu(bytes.first(other), out, flush && other == bytes.size());
            bytes = bytes.subspan(other);
        }
    }

    void ToUtf8Icu(std::span<const std::uint8_t> bytes, std::string& out, bool flush) {
        const char* src = reinterpret_cast<const char*>(bytes.data());
        const char* const srcLimit = src + bytes.size();
        std::array<UChar, 8192> buf;
        out.reserve(out.size() + bytes.size());
        for (;;) {
            UChar* target = buf.data();
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(fIcu.get(), &target, buf.data() + buf.size(), &src, srcLimit, nullptr,
                           flush, &err);
            AppendUtf16(
                std::u16string_view(buf.data(), static_cast<std::size_t>(target - buf.data())),
                out);
            if (err != U_BUFFER_OVERFLOW_ERROR) break;
        }
        if (flush && fHighSurrogate) {
            AppendUtf8(kReplacementChar, out);
            fHighSurrogate = 0;
        }
    }

    // Well-formed UTF-8 to bytes of the charset, appended to `out`.
    void FromUtf8(std::string_view text, TzuByteArray& out, bool flush) {
        FromUtf8To(text, flush, false,
                   [&out](const char* from, const char* to) { out.insert(out.end(), from, to); });
    }
    // The same for a secret: the UTF-16 form and the buffer are zeroed.
    void FromUtf8(std::string_view text, TzuSecret& out, bool flush) {
        FromUtf8To(text, flush, true, [&out](const char* from, const char* to) {
            out.Append(from, static_cast<std::size_t>(to - from));
        });
    }

    std::u16string ToUtf16(std::span<const std::uint8_t> bytes) {
        std::u16string out;
        const char* src = reinterpret_cast<const char*>(bytes.data());
        const char* const srcLimit = src + bytes.size();
        std::array<UChar, 8192> buf;
        for (;;) {
            UChar* target = buf.data();
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(fIcu.get(), &target, buf.data() + buf.size(), &src, srcLimit, nullptr,
                           true, &err);
            out.append(buf.data(), target);
            if (err != U_BUFFER_OVERFLOW_ERROR) break;
        }
        return out;
    }

  private:
    template <typename Append>
    void FromUtf8To(std::string_view text, bool flush, bool wipe, Append&& append) {
        std::u16string wide = Utf8Decode(text);
        const UChar* src = wide.data();
        const UChar* const srcLimit = src + wide.size();
        std::array<char, 8192> buf;
        for (;;) {
            char* target = buf.data();
            UErrorCode err = U_ZERO_ERROR;
            ucnv_fromUnicode(fIcu.get(), &target, buf.data() + buf.size(), &src, srcLimit, nullptr,
                             flush, &err);
            append(buf.data(), target);
            if (wipe) WipeMemory(buf.data(), static_cast<std::size_t>(target - buf.data()));
            if (err != U_BUFFER_OVERFLOW_ERROR) break;
        }
        if (wipe) WipeMemory(wide.data(), wide.size() * sizeof(char16_t));
    }

    // UTF-16 from the converter to UTF-8; a surrogate pair may be split between
    // two buffers, so a trailing high surrogate waits for its partner.
    // True for a stateless charset in which bytes 0..127 are ASCII on their own:
    // single-byte charsets and the multi-byte ones whose lead bytes are all
    // above 0x7F (the 128 bytes read in one go would otherwise pair up).
    bool IsAsciiTransparent() {
        switch (ucnv_getType(fIcu.get())) {
            case UCNV_SBCS:
            case UCNV_LATIN_1:
            case UCNV_US_ASCII:
            case UCNV_MBCS:
                break;
            default:
                return false;
        }
        char ascii[128];
        for (int b = 0; b < 128; ++b) ascii[b] = static_cast<char>(b);
        UChar wide[128];
        UErrorCode err = U_ZERO_ERROR;
        ucnv_reset(fIcu.get());
        const int32_t n = ucnv_toUChars(fIcu.get(), wide, 128, ascii, 128, &err);
        ucnv_reset(fIcu.get());
        if (U_FAILURE(err) || n != 128) return false;
        for (int b = 0; b < 128; ++b)
            if (wide[b] != b) return false;
        return true;
    }

    void AppendUtf16(std::u16string_view ws, std::string& out) {
        for (char16_t u : ws) {
            if (fHighSurrogate) {
                const char16_t high = fHighSurrogate;
                fHighSurrogate = 0;
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    AppendUtf8(0x10000 + ((char32_t(high) - 0xD800) << 10) + (u - 0xDC00), out);
                    continue;
                }
                AppendUtf8(kReplacementChar, out);
            }
            if (u >= 0xD800 && u <= 0xDBFF)
                fHighSurrogate = u;
            else
                AppendUtf8(u, out);  // a lone low surrogate becomes U+FFFD there
        }
    }

    TzuKind fKind = TzuKind::Raw;
    UConverterPtr fIcu;
    char16_t fHighSurrogate = 0;
    bool fAsciiTransparent = false;
};

namespace {

// One converter per name and direction and thread, for the one-shot operations.
// Bounded, since charset names come from outside.
TzuConverter& CachedConverter(std::string_view charSet, TzuDirection dir) {
    struct Key {
        std::string name;
        TzuDirection dir;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.name) ^ static_cast<std::size_t>(k.dir);
        }
    };
    thread_local std::unordered_map<Key, std::unique_ptr<TzuConverter>, KeyHash> cache;
    Key key{std::string(charSet), dir};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= 64) cache.clear();
        it = cache.emplace(std::move(key), std::make_unique<TzuConverter>(charSet, dir)).first;
    }
    it->second->Reset();
    return *it->second;
}

}  // namespace
}  // namespace detail

using detail::CachedConverter;
using detail::TzuDirection;
using detail::TzuKind;

int TzuTranslator::GetByteCount(std::string_view s, std::string_view charSet) {
    return static_cast<int>(GetBytes(s, charSet).size());
}

TzuByteArray TzuTranslator::GetBytes(std::string_view s, std::string_view charSet) {
    auto& c = CachedConverter(charSet, TzuDirection::Encode);
    switch (c.Kind()) {
        case TzuKind::Raw:
            return TzuByteArray(s.begin(), s.end());
        case TzuKind::Utf8: {
            if (IsValidUtf8(s)) return TzuByteArray(s.begin(), s.end());
            const std::string fixed = SanitizeUtf8(s);
            return TzuByteArray(fixed.begin(), fixed.end());
        }
        case TzuKind::Icu:
            break;
    }
    TzuByteArray out;
    out.reserve(s.size());
    c.FromUtf8(IsValidUtf8(s) ? std::string(s) : SanitizeUtf8(s), out, true);
    return out;
}

TzuSecret TzuTranslator::GetSecretBytes(std::string_view s, std::string_view charSet) {
    auto& c = CachedConverter(charSet, TzuDirection::Encode);
    if (c.Kind() == TzuKind::Raw || IsValidUtf8(s)) {
        if (c.Kind() != TzuKind::Icu) return TzuSecret(s);
        TzuSecret out;
        out.Reserve(s.size());
        c.FromUtf8(s, out, true);
        return out;
    }
    // Room for every byte to become U+FFFD, so the text never moves.
    std::string fixed;
    fixed.reserve(s.size() * 3);
    AppendSanitizedUtf8(s, fixed);
    TzuSecret out;
    if (c.Kind() == TzuKind::Utf8)
        out.Append(fixed);
    else
        c.FromUtf8(fixed, out, true);
    WipeString(fixed);
    return out;
}

std::string TzuTranslator::GetString(std::span<const std::uint8_t> bytes,
                                     std::string_view charSet) {
    auto& c = CachedConverter(charSet, TzuDirection::Decode);
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (c.Kind()) {
        case TzuKind::Raw:
            return std::string(raw);
        case TzuKind::Utf8: {
            std::string out;
            AppendSanitizedUtf8(raw, out);
            return out;
        }
        case TzuKind::Icu:
            break;
    }
    if (c.AsciiCompatible() && IsAscii(bytes)) return std::string(raw);
    std::string out;
    c.ToUtf8(bytes, out, true);
    return out;
}

std::string TzuTranslator::GetString(std::span<const std::uint8_t> bytes, int index, int count,
                                     std::string_view charSet) {
    if (count <= 0 || index < 0 || static_cast<std::size_t>(index) >= bytes.size()) return {};
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count),
                                                bytes.size() - static_cast<std::size_t>(index));
    return GetString(bytes.subspan(static_cast<std::size_t>(index), n), charSet);
}

std::u16string TzuTranslator::StringToWide(std::string_view s, std::string_view codePage) {
    if (codePage.empty()) return Utf8Decode(s);
    auto& c = CachedConverter(codePage, TzuDirection::Decode);
    switch (c.Kind()) {
        case TzuKind::Raw:
            return std::u16string(s.begin(), s.end());
        case TzuKind::Utf8:
            return Utf8Decode(s);
        case TzuKind::Icu:
            break;
    }
    return c.ToUtf16(AsBytes(s));
}

std::string TzuTranslator::WideToString(std::u16string_view ws, std::string_view codePage) {
    const std::string utf8 = Utf8Encode(ws);
    if (codePage.empty()) return utf8;
    const TzuByteArray bytes = GetBytes(utf8, codePage);
    return std::string(bytes.begin(), bytes.end());
}

std::string TzuTranslator::Utf8Encode(std::u16string_view ws) {
    return zu::Utf8Encode(ws);
}
std::u16string TzuTranslator::Utf8Decode(std::string_view s) {
    return zu::Utf8Decode(s);
}

std::string TzuTranslator::GetReadableString(std::string_view bytes, std::string_view charSet) {
    auto& c = CachedConverter(charSet, TzuDirection::Read);
    if (c.AsciiCompatible() && IsAscii(bytes)) return std::string(bytes);
    std::string out;
    if (c.Kind() == TzuKind::Icu) {
        c.ToUtf8(AsBytes(bytes), out, true);
        return out;
    }
    AppendUtf8OrWindows1252(bytes, out);
    return out;
}

bool TzuTranslator::IsKnownCharSet(std::string_view charSet) {
    return CachedConverter(charSet, TzuDirection::Decode).Kind() != TzuKind::Raw;
}

namespace {

// Runs `step(chunk, flush)` over the whole of `source` from its start, writing at
// the start of `destination`, and puts both positions back afterwards.
template <typename Step>
void TranslateStream(TzuStream& source, TzuStream& destination, Step step) {
    const std::int64_t srcPos = source.Position();
    const std::int64_t dstPos = destination.Position();
    source.SetPosition(0);
    destination.SetPosition(0);
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        const std::int64_t n = source.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
        step(std::span<const std::uint8_t>(buf.data(),
                                           static_cast<std::size_t>(std::max<std::int64_t>(n, 0))),
             n <= 0);
        if (n <= 0) break;
    }
    source.SetPosition(srcPos);
    destination.SetPosition(dstPos);
}

}  // namespace

void TzuTranslator::TranslateFromLocal(std::string_view charSet, TzuStream& source,
                                       TzuStream& destination) {
    TzuCharsetEncoder encoder(charSet);
    TzuByteArray out;
    TranslateStream(source, destination, [&](std::span<const std::uint8_t> chunk, bool flush) {
        out.clear();
        encoder.Encode({reinterpret_cast<const char*>(chunk.data()), chunk.size()}, out, flush);
        destination.WriteBytes(out);
    });
}

void TzuTranslator::TranslateToLocal(std::string_view charSet, TzuStream& source,
                                     TzuStream& destination) {
    TzuCharsetDecoder decoder(charSet);
    std::string out;
    TranslateStream(source, destination, [&](std::span<const std::uint8_t> chunk, bool flush) {
        out.clear();
        decoder.Decode(chunk, out, flush);
        destination.WriteText(out);
    });
}

TzuCharsetDecoder::TzuCharsetDecoder(std::string_view charSet)
    : fConverter(std::make_unique<detail::TzuConverter>(charSet, TzuDirection::Decode)) {}
TzuCharsetDecoder::~TzuCharsetDecoder() = default;

bool TzuCharsetDecoder::IsPassThrough() const {
    return fConverter->Kind() == TzuKind::Raw;
}

std::string_view TzuCharsetDecoder::DecodeView(std::span<const std::uint8_t> bytes,
                                               std::string& scratch, bool flush) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (fConverter->Kind() == TzuKind::Raw ||
        (fPending.empty() && fConverter->AsciiCompatible() && IsAscii(bytes)))
        return raw;
    scratch.clear();
    Decode(bytes, scratch, flush);
    return scratch;
}

void TzuCharsetDecoder::Decode(std::span<const std::uint8_t> bytes, std::string& out, bool flush) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (fConverter->Kind()) {
        case TzuKind::Raw:
            out.append(raw);
            return;
        case TzuKind::Icu:
            fConverter->ToUtf8(bytes, out, flush);
            return;
        case TzuKind::Utf8:
            break;
    }
    std::string_view rest = raw;
    if (!fPending.empty()) {
        // Complete the character cut at the last piece's end with the bytes it
        // still needs; what is left over of them (after a bad byte) is read again
        // as the start of this piece.
        const std::size_t need =
            Utf8SequenceLength(static_cast<unsigned char>(fPending[0])) - fPending.size();
        const std::size_t take = std::min(need, rest.size());
        std::string head = std::move(fPending);
        fPending.clear();
        head.append(rest.substr(0, take));
        const bool headIsAll = take == rest.size();
        const std::size_t carry = AppendSanitizedUtf8(head, out, flush && headIsAll);
        if (headIsAll) {
            fPending.assign(head, head.size() - carry, carry);
            return;
        }
        rest.remove_prefix(take - carry);
    }
    const std::size_t carry = AppendSanitizedUtf8(rest, out, flush);
    fPending.assign(rest.substr(rest.size() - carry));
}

TzuCharsetEncoder::TzuCharsetEncoder(std::string_view charSet)
    : fConverter(std::make_unique<detail::TzuConverter>(charSet, TzuDirection::Encode)) {}
TzuCharsetEncoder::~TzuCharsetEncoder() = default;

bool TzuCharsetEncoder::IsPassThrough() const {
    return fConverter->Kind() == TzuKind::Raw;
}

void TzuCharsetEncoder::Encode(std::string_view text, TzuByteArray& out, bool flush) {
    if (fConverter->Kind() == TzuKind::Raw) {
        out.insert(out.end(), text.begin(), text.end());
        return;
    }
    std::string joined = std::move(fPending);
    fPending.clear();
    joined.append(text);
    std::string clean;
    const std::size_t carry = AppendSanitizedUtf8(joined, clean, flush);
    fPending.assign(joined, joined.size() - carry, carry);
    if (fConverter->Kind() == TzuKind::Utf8)
        out.insert(out.end(), clean.begin(), clean.end());
    else
        fConverter->FromUtf8(clean, out, flush);
}

}  // namespace zu
