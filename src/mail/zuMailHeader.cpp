#include "mail/zuMailHeader.h"

#include <algorithm>
#include <vector>

#include "base/zuAscii.h"
#include "base/zuScope.h"
#include "base/zuStream.h"
#include "mail/zuPercentEncoder.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes of a charset as text, made valid UTF-8.
std::string ReadText(const TzuByteArray& bytes, std::string_view charSet) {
    if (bytes.empty()) return {};
    return SanitizeUtf8(TzuTranslator::GetString(bytes, charSet));
}

bool IsPlainAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\x1b'; });
}

// What the base64 decoder takes without failing: its alphabet, and the line
// breaks, blanks and padding it skips. Deciding this first keeps a text full of
// broken words from costing an exception per word.
bool IsBase64Text(std::string_view text) {
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=' || c == ' ' || c == '\r' || c == '\n')
            continue;
        return false;
    }
    return true;
}

// RFC 2047 "Q": "_" is a space, "=XX" a byte; a malformed "=" stays as it is.
TzuByteArray DecodeQ(std::string_view text) {
    TzuByteArray out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<std::uint8_t>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return out;
}

// Only the characters that RFC 2047 allows in a phrase are written as they
// are, so the word is also safe inside a quoted string or a comment.
std::string EncodeQ(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            b == '!' || b == '*' || b == '+' || b == '-' || b == '/') {
            out += static_cast<char>(b);
        } else if (b == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 15];
        }
    }
    return out;
}

// The bytes of one word's encoded text. Raises EzuEncoderError for base64 text
// that holds characters outside its alphabet.
TzuByteArray DecodeWordBytes(std::string_view text, TzuEncodeMethod method) {
    if (method == TzuEncodeMethod::cmQuotedPrintable) return DecodeQ(text);
    if (method == TzuEncodeMethod::cmNone || method == TzuEncodeMethod::cm8Bit)
        return TzuByteArray(text.begin(), text.end());
    TzuEncoder encoder;
    encoder.SetEncodeMethod(method);
    encoder.SetErrorProcessing(TzuEncodeErrorProcessing::epStop);
    return encoder.DecodeBytes(text);
}

bool HasLetter(TzuEncodeMethod method) {
    return method == TzuEncodeMethod::cmQuotedPrintable || method == TzuEncodeMethod::cmBase64;
}

// A word must name a charset; our own strings are UTF-8.
std::string_view WordCharSet(std::string_view charSet) {
    return charSet.empty() ? std::string_view("utf-8") : charSet;
}

// The ISO-2022 and HZ charsets return to their initial state at the end of
// every word and section; joined, two escape sequences would meet, which their
// converters take for an error. Their pieces are converted one by one.
bool IsShiftCharSet(std::string_view charSet) {
    const std::string name = AsciiLowerCase(charSet);
    return name.starts_with("iso-2022") || name.starts_with("iso2022") || name.starts_with("hz");
}

// RFC 2231 lets an encoded word's charset carry a language: "us-ascii*en".
std::string_view WithoutLanguage(std::string_view charSet) {
    return charSet.substr(0, charSet.find('*'));
}

std::string QuoteValue(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string UnquoteValue(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    return ReadQuotedPairs(value.substr(1, value.size() - 2));
}

// The number of an RFC 2231 section name's tail ("0", "12"), -1 when it is not
// one. Leading zeros are not section numbers.
int SectionNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Reads a display name's encoded words as it is taken from an address text.
class TzuDecodingAddressItem : public TzuEmailAddressItem {
  public:
    explicit TzuDecodingAddressItem(std::string_view charSet) : fCharSet(charSet) {}

  protected:
    std::string DecodeName(std::string name) const override {
        return TzuMailHeaderFieldList::DecodeEncodedWords(name, fCharSet);
    }

  private:
    std::string fCharSet;
};

}  // namespace

std::string ReadHeaderText(std::string_view bytes, std::string_view charSet) {
    if (IsPlainAscii(bytes)) return std::string(bytes);
    // Escape sequences are a 7-bit charset's, which has the text to itself.
    if (bytes.find('\x1b') != std::string_view::npos)
        return TzuTranslator::GetReadableString(bytes, charSet);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    // Each run of 8-bit bytes is one word's or a few words' letters: a run that
    // is valid UTF-8 is UTF-8 (a Latin-1 run hardly ever is), and the text
    // between such runs is read in the charset together, so that a multi-byte
    // charset keeps the ASCII trail bytes of its characters.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t other = 0;  // where the text not yet read in the charset starts
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
        const std::string_view run = bytes.substr(i, end - i);
        if (IsValidUtf8(run)) {
            out += TzuTranslator::GetReadableString(bytes.substr(other, i - other), charSet);
            out += run;
            other = end;
        }
        i = end;
    }
    out += TzuTranslator::GetReadableString(bytes.substr(other), charSet);
    return out;
}

std::string_view HeaderTextCharSet(std::string_view bytes, std::string_view charSet) {
    const bool eightBit = std::any_of(bytes.begin(), bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return eightBit && IsValidUtf8(bytes) ? std::string_view("utf-8") : charSet;
}

TzuMailHeaderFieldList::TzuMailHeaderFieldList(std::string charSet, int charsPerLine,
                                               TzuEncodeMethod encoding)
    : fCharSet(std::move(charSet)), fEncoding(encoding) {
    SetCharsPerLine(charsPerLine);
}

TzuCharSet TzuMailHeaderFieldList::GetQuoteChars() const {
    // MIME quotes with double quotes only. A single quote is an ordinary
    // character: in an RFC 2231 value, and in a name such as John's.pdf, where
    // taking it for a quote would swallow the parameters after it.
    return TzuCharSet("\"");
}

std::string TzuMailHeaderFieldList::GetFieldValue(int fieldIndex) const {
    if (ValidField(fieldIndex) &&
        LookupName(FieldNames()[static_cast<std::size_t>(fieldIndex)].Name) == "subject")
        return GetUnfoldedValue(fieldIndex);
    return TzuHeaderFieldList::GetFieldValue(fieldIndex);
}

std::string TzuMailHeaderFieldList::GetAddressFieldValue(int fieldIndex) const {
    if (!ValidField(fieldIndex)) return {};
    const TzuStringList& source = *Source();
    const int first = GetFieldLineIndex(fieldIndex);
    const int last = GetFieldEndLine(fieldIndex);
    const std::string& line = source[first];
    std::size_t start = FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    if (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    std::string value =
        start < line.size() ? line.substr(start, kMaxFieldValueSize + 1) : std::string();
    // The last character that is not blank, kept as lines are added, so that a
    // field of many blank lines is not scanned again for each of them.
    const auto lastNonBlank = [](std::string_view s, char otherwise) {
        const std::string_view trimmed = Trim(s);
        return trimmed.empty() ? otherwise : trimmed.back();
    };
    char tail = lastNonBlank(value, '\0');
    for (int i = first + 1; i <= last && value.size() <= kMaxFieldValueSize; ++i) {
        if (tail == '>') {
            value += ',';
            tail = ',';
        }
        const std::size_t from = value.size();
        value.append(source[i], 0, kMaxFieldValueSize + 1 - value.size());
        tail = lastNonBlank(std::string_view(value).substr(from), tail);
    }
    CutToFieldLimit(value);
    return std::string(Trim(value));
}

std::string TzuMailHeaderFieldList::GetDecodedFieldValue(int fieldIndex) const {
    return DecodeEncodedWords(GetFieldValue(fieldIndex), fCharSet);
}

std::string TzuMailHeaderFieldList::GetDecodedFieldValue(std::string_view name) const {
    return GetDecodedFieldValue(IndexOfField(name));
}

std::string TzuMailHeaderFieldList::GetDecodedEmail(int fieldIndex) const {
    return DecodeEmailAddress(FirstMailbox(GetAddressFieldValue(fieldIndex)), fCharSet);
}

std::string TzuMailHeaderFieldList::GetDecodedEmail(std::string_view name) const {
    return GetDecodedEmail(IndexOfField(name));
}

void TzuMailHeaderFieldList::GetEmailList(int fieldIndex, TzuEmailAddressList& list) const {
    list.Clear();
    if (!ValidField(fieldIndex)) return;
    for (const auto& address : SplitAddressList(GetAddressFieldValue(fieldIndex)))
        list.Add(DecodeEmailAddress(address, fCharSet));
}

void TzuMailHeaderFieldList::GetEmailList(std::string_view name, TzuEmailAddressList& list) const {
    GetEmailList(IndexOfField(name), list);
}

// --- items ----------------------------------------------------------------------

std::string TzuMailHeaderFieldList::GetDecodedFieldItem(std::string_view fieldValue,
                                                        std::string_view itemName) const {
    const TzuRestore mode(fExtendedValueMode, IsExtendedItemName(itemName));
    if (!fExtendedValueMode)
        return DecodeEncodedWords(GetFieldItem(fieldValue, itemName), fCharSet);
    return DecodeExtendedItem(fieldValue, itemName);
}

std::string TzuMailHeaderFieldList::GetParameter(std::string_view fieldValue,
                                                 std::string_view name) const {
    std::string value = GetFieldItem(fieldValue, name);
    if (!value.empty()) return value;
    return GetDecodedFieldItem(fieldValue, std::string(name) + "*");
}

std::string TzuMailHeaderFieldList::DecodeExtendedItem(std::string_view fieldValue,
                                                       std::string_view itemName) const {
    // One pass over the items gathers the whole value and its numbered sections;
    // a section number beyond the item count cannot be reached in order.
    const std::vector<TzuHeaderItem> items = GetFieldItems(fieldValue);
    struct Section {
        std::string Plain, Extended;
    };
    std::vector<Section> sections(items.size());
    std::string whole;
    bool wholeSeen = false;
    for (const auto& item : items) {
        if (!item.HasEquals) continue;
        const std::string_view name = item.Name;
        if (AsciiEqualsIgnoreCase(name, itemName)) {
            if (!wholeSeen) whole = UnquoteValue(item.Value);
            wholeSeen = true;
            continue;
        }
        if (name.size() <= itemName.size() ||
            !AsciiEqualsIgnoreCase(name.substr(0, itemName.size()), itemName))
            continue;
        std::string_view tail = name.substr(itemName.size());
        const bool extended = tail.back() == '*';
        if (extended) tail.remove_suffix(1);
        const int n = SectionNumber(tail);
        if (n < 0 || static_cast<std::size_t>(n) >= sections.size()) continue;
        std::string& slot = extended ? sections[static_cast<std::size_t>(n)].Extended
                                     : sections[static_cast<std::size_t>(n)].Plain;
        if (slot.empty()) slot = UnquoteValue(item.Value);
    }

    TzuRfc2231HeaderEncoder encoder;
    if (!whole.empty()) {
        std::string charSet, value, language;
        if (!encoder.ParseExtendedValue(whole, charSet, value, language))
            return ReadHeaderText(whole, fCharSet);
        return encoder.DecodeExtendedValue(whole);
    }

    // Escaped sections of one charset are joined as bytes, so that a character
    // cut between two sections reads whole.
    std::string result;
    TzuByteArray pending;
    std::string charSet, value, language;
    bool charSetParsed = false;
    auto flush = [&] {
        result += ReadText(pending, charSet);
        pending.clear();
    };
    for (const Section& section : sections) {
        if (!section.Plain.empty()) {
            flush();
            result += DecodeEncodedWords(section.Plain, fCharSet);
        } else if (!section.Extended.empty()) {
            if (charSetParsed) {
                if (IsShiftCharSet(charSet)) flush();
                const TzuByteArray bytes = encoder.DecodeToBytes(section.Extended);
                pending.insert(pending.end(), bytes.begin(), bytes.end());
            } else if (encoder.ParseExtendedValue(section.Extended, charSet, value, language)) {
                flush();
                charSetParsed = true;
                pending = encoder.DecodeToBytes(value);
            } else {
                flush();
                result += ReadHeaderText(section.Extended, fCharSet);
            }
        } else {
            break;
        }
    }
    flush();
    return result;
}

void TzuMailHeaderFieldList::AddEncodedFieldItem(std::string_view fieldName,
                                                 std::string_view itemName,
                                                 std::string_view value) {
    const int fieldIndex = IndexOfField(fieldName);
    if (!ValidField(fieldIndex) || Trim(value).empty()) return;
    const int nameLength = static_cast<int>(itemName.size());
    std::string text;
    if (IsExtendedItemName(itemName)) {
        text = EncodeExtendedItem(itemName, value, CharsPerLine() - nameLength - 8, fCharSet);
    } else {
        const std::string encoded =
            EncodeHeaderValue(value, fCharSet, CharsPerLine() - nameLength - 4, fEncoding);
        text = BuildItem(itemName, QuoteValue(encoded));
    }

    TzuStringList& source = *Source();
    const int last = GetFieldEndLine(fieldIndex);
    const std::string_view trimmed = Trim(source[last]);
    if (!trimmed.empty() && trimmed.back() != ':' && trimmed.back() != ItemDelimiter())
        source[last] += ItemDelimiter();

    TzuStringList lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        lines.Add(text.substr(pos, end - pos));
        pos = end + 2;
    }
    InsertPrefixedLines(last + 1, lines, "\t", "\t");
    Parse(HeaderStart(), source);
}

// --- class-level services -------------------------------------------------------

TzuEncodeMethod TzuMailHeaderFieldList::GetEncodingByLetter(std::string_view letter) {
    if (letter.empty()) return TzuEncodeMethod::cmNone;
    switch (AsciiUpper(letter[0])) {
        case 'B':
            return TzuEncodeMethod::cmBase64;
        case 'Q':
            return TzuEncodeMethod::cmQuotedPrintable;
        default:
            return TzuEncodeMethod::cmNone;
    }
}

bool TzuMailHeaderFieldList::IsExtendedItemName(std::string_view name) {
    return !name.empty() && name.back() == '*';
}

std::string TzuMailHeaderFieldList::DecodeText(std::string_view text, std::string_view charSet,
                                               TzuEncodeMethod encoding) {
    return ReadText(DecodeWordBytes(text, encoding), charSet);
}

std::string TzuMailHeaderFieldList::DecodeEncodedWords(std::string_view text,
                                                       std::string_view charSet) {
    // Encoded words are ASCII: the raw text around them is read on its own.
    std::string result;
    std::string plain;     // raw text since the last word, read in charSet
    TzuByteArray pending;  // the bytes of adjacent words of one charset
    std::string pendingCharSet;
    std::size_t afterWord = std::string_view::npos;  // where the last word ended
    std::size_t cachedEnd = std::string_view::npos;  // the last "?=" found
    auto flushWords = [&] {
        if (pendingCharSet.empty() && pending.empty()) return;
        result += ReadText(pending, pendingCharSet);
        pending.clear();
        pendingCharSet.clear();
    };
    auto flushPlain = [&] {
        if (plain.empty()) return;
        flushWords();
        result += ReadHeaderText(plain, charSet);
        plain.clear();
    };

    const std::size_t n = text.size();
    std::size_t pos = 0;
    bool havePending = false;
    while (pos < n) {
        const std::size_t start = text.find("=?", pos);
        if (start == std::string_view::npos) break;
        // A later "=?" cannot find a "?" or a "?=" where this one found none, so
        // the search ends there.
        const std::size_t q1 = text.find('?', start + 2);
        if (q1 == std::string_view::npos) break;
        if (q1 + 2 >= n || text[q1 + 1] == '?' || text[q1 + 2] != '?') {
            plain.append(text.substr(pos, start + 2 - pos));
            pos = start + 2;
            continue;
        }
        const std::size_t q2 = q1 + 2;
        // Candidates come in order, so a "?=" found for an earlier one is the
        // first for this one too when it lies ahead; this keeps the scan linear.
        std::size_t e = cachedEnd;
        if (e == std::string_view::npos || e < q2 + 1) e = text.find("?=", q2 + 1);
        if (e == std::string_view::npos) break;
        cachedEnd = e;

        const std::string_view wordCharSet =
            WithoutLanguage(text.substr(start + 2, q1 - start - 2));
        const std::string_view encoded = text.substr(q2 + 1, e - q2 - 1);
        const TzuEncodeMethod method = GetEncodingByLetter(text.substr(q1 + 1, 1));
        TzuByteArray bytes;
        bool decoded = method != TzuEncodeMethod::cmBase64 || IsBase64Text(encoded);
        if (decoded) {
            try {
                bytes = DecodeWordBytes(encoded, method);
            } catch (const EzuEncoderError&) {
                decoded = false;  // a decoder stricter than the check above
            }
        }
        if (!decoded) {
            plain.append(text.substr(pos, start + 2 - pos));
            pos = start + 2;
            continue;
        }
        // White space between two adjacent words is not part of the text.
        const std::string_view between = text.substr(pos, start - pos);
        const bool adjacent =
            havePending && afterWord == pos && plain.empty() &&
            std::all_of(between.begin(), between.end(), [](char c) { return IsWspOrLineBreak(c); });
        if (!adjacent) {
            plain.append(between);
            flushPlain();
        }
        if (!havePending || !AsciiEqualsIgnoreCase(pendingCharSet, wordCharSet) ||
            IsShiftCharSet(wordCharSet))
            flushWords();
        if (pending.empty()) pendingCharSet.assign(wordCharSet);
        pending.insert(pending.end(), bytes.begin(), bytes.end());
        havePending = true;
        pos = e + 2;
        afterWord = pos;
    }
    if (pos < n) plain.append(text.substr(pos));
    flushPlain();
    flushWords();
    return result;
}

std::string TzuMailHeaderFieldList::EncodeWord(std::string_view text, std::string_view charSet,
                                               TzuEncodeMethod& encoding) {
    const TzuByteArray bytes = TzuTranslator::GetBytes(text, charSet);
    if (encoding == TzuEncodeMethod::cmNone) {
        TzuMemoryStream stream(bytes);
        TzuEncoder encoder;
        encoding = encoder.GetPreferredEncoding(stream);
        // Plain text that holds "=?" would be read back as an encoded word.
        if (encoding == TzuEncodeMethod::cmNone && text.find("=?") != std::string_view::npos)
            encoding = TzuEncodeMethod::cmQuotedPrintable;
    }
    std::string encoded;
    switch (encoding) {
        case TzuEncodeMethod::cmQuotedPrintable:
            encoded = EncodeQ(bytes);
            break;
        case TzuEncodeMethod::cmBase64:
            encoded = TzuEncoder::QuickEncodeBytes(bytes, TzuEncodeMethod::cmBase64);
            break;
        default:
            return std::string(bytes.begin(), bytes.end());
    }
    std::string word = "=?";
    word += WordCharSet(charSet);
    word += '?';
    word += encoding == TzuEncodeMethod::cmBase64 ? 'B' : 'Q';
    word += '?';
    word += encoded;
    word += "?=";
    return word;
}

void TzuMailHeaderFieldList::SplitToPieces(std::string_view text, int encodedLength,
                                           TzuStringList& pieces, int maxLength) {
    pieces.BeginUpdate();
    pieces.Clear();
    if (maxLength < 1 || text.empty()) {
        if (!text.empty()) pieces.Add(std::string(text));
        pieces.EndUpdate();
        return;
    }
    // Cuts fall only where a character begins.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < text.size();) {
        starts.push_back(pos);
        DecodeUtf8Char(text, pos);
    }
    const std::size_t characters = starts.size();
    std::size_t count = static_cast<std::size_t>(std::max(encodedLength, 0) / maxLength);
    if (encodedLength % maxLength != 0 || count == 0) ++count;
    const std::size_t size = std::max<std::size_t>(characters / count, 1);
    for (std::size_t i = 0; i < characters; i += size) {
        const std::size_t from = starts[i];
        const std::size_t to = i + size < characters ? starts[i + size] : text.size();
        pieces.Add(std::string(text.substr(from, to - from)));
    }
    pieces.EndUpdate();
}

std::string TzuMailHeaderFieldList::EncodeHeaderValue(std::string_view text,
                                                      std::string_view charSet, int maxLength,
                                                      TzuEncodeMethod encoding) {
    if (text.empty() || encoding == TzuEncodeMethod::cmUUEncode) return std::string(text);
    TzuEncodeMethod method = encoding;
    TzuStringList pieces;
    std::string whole = EncodeWord(text, charSet, method);
    SplitToPieces(text, static_cast<int>(whole.size()), pieces, maxLength);
    if (pieces.Count() > 1 && method == TzuEncodeMethod::cmNone) {
        // A long plain value goes as several Q words, which fold without
        // changing it.
        method = TzuEncodeMethod::cmQuotedPrintable;
        whole = EncodeWord(text, charSet, method);
        SplitToPieces(text, static_cast<int>(whole.size()), pieces, maxLength);
    }
    // Raw text cannot be cut: the fold would add white space to the value.
    if (!HasLetter(method)) return std::string(Trim(whole)).empty() ? std::string(text) : whole;
    std::string joined;
    for (const auto& piece : pieces) {
        TzuEncodeMethod pieceMethod = method;
        joined += EncodeWord(piece, charSet, pieceMethod);
        joined += "\r\n";
    }
    const std::string_view trimmed = Trim(joined);
    return trimmed.empty() ? std::string(text) : std::string(trimmed);
}

std::string TzuMailHeaderFieldList::DecodeEmailAddress(std::string_view text,
                                                       std::string_view charSet) {
    TzuDecodingAddressItem item(charSet);
    item.SetFullAddress(text);
    if (item.Email().empty()) return ReadHeaderText(text, charSet);
    return BuildFullAddress(item.Name(), ReadHeaderText(item.Email(), charSet));
}

std::string TzuMailHeaderFieldList::EncodeExtendedItem(std::string_view itemName,
                                                       std::string_view value, int maxLength,
                                                       std::string_view charSet) {
    // An extended value always names its charset: without one it would not
    // read back as one.
    const std::string_view set = WordCharSet(charSet);
    TzuRfc2231HeaderEncoder encoder;
    const std::string whole = encoder.EncodeExtendedValue(value, set, "");
    TzuStringList pieces;
    SplitToPieces(value, static_cast<int>(whole.size()), pieces, maxLength);
    if (pieces.Count() <= 1) return BuildItem(itemName, whole);
    std::string text;
    for (int i = 0; i < pieces.Count(); ++i) {
        if (i > 0) text += ";\r\n";
        const std::string number = std::to_string(i);
        if (i == 0)
            text += BuildItem(std::string(itemName) + "0*",
                              encoder.EncodeExtendedValue(pieces[i], set, ""));
        else
            text += BuildItem(std::string(itemName) + number + "*", encoder.Encode(pieces[i], set));
    }
    return std::string(Trim(text));
}

}  // namespace zu
