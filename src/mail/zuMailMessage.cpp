#include "mail/zuMailMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailHeader.h"
#include "text/zuStringsUtils.h"
#include "text/zuTextUtils.h"
#include "text/zuTranslator.h"
#include "text/zuUtf8.h"

namespace zu {

// ---------------------------------------------------------------------------
// The loaded message as numbered lines, and each part's data as a read-only
// stream over those lines, so a part is decoded straight from where it was
// received and no copy of the message is made.
namespace detail {

class TzuMessageSource {
  public:
    virtual ~TzuMessageSource() = default;
    virtual int Count() const = 0;
    virtual std::string_view Line(int index) const = 0;
    // Lines first..last-1 with the line ends between them, not after the last.
    virtual std::unique_ptr<TzuStream> Data(int first, int last) const = 0;
};

namespace {

[[noreturn]] void RaiseReadOnly() {
    throw EzuStreamError("Stream is read-only");
}

// The bytes of a view; shrinking is allowed, growing and writing are not.
class TzuViewStream final : public TzuStream {
  public:
    explicit TzuViewStream(std::string_view data) : fData(data) {}
    std::string_view View() const { return fData; }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const auto n = std::min<std::int64_t>(count, Size() - fPos);
        if (n <= 0) return 0;
        std::memcpy(buffer, fData.data() + fPos, static_cast<std::size_t>(n));
        fPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { RaiseReadOnly(); }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        const std::int64_t base = origin == TzuSeekOrigin::soBeginning ? 0
                                  : origin == TzuSeekOrigin::soCurrent ? fPos
                                                                       : Size();
        if (base + offset < 0) throw EzuStreamError("Invalid stream position");
        fPos = base + offset;
        return fPos;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(fData.size()); }
    void SetSize(std::int64_t newSize) override {
        if (newSize < 0 || newSize > Size()) RaiseReadOnly();
        fData = fData.substr(0, static_cast<std::size_t>(newSize));
    }

  private:
    std::string_view fData;
    std::int64_t fPos = 0;
};

// Lines of a string list joined by CR LF, read in place.
class TzuLinesStream final : public TzuStream {
  public:
    TzuLinesStream(const std::vector<std::string>& lines, int first, int last)
        : fLines(lines), fFirst(first), fLast(last), fLine(first) {
        for (int i = first; i < last; ++i) fSize += static_cast<std::int64_t>(lines[i].size());
        if (last > first) fSize += 2 * static_cast<std::int64_t>(last - first - 1);
    }
    std::int64_t Read(void* buffer, std::int64_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::int64_t done = 0;
        count = std::min(count, fSize - fPos);
        while (done < count && fLine < fLast) {
            const std::string& line = fLines[static_cast<std::size_t>(fLine)];
            const std::size_t segment = line.size() + (fLine + 1 < fLast ? 2 : 0);
            if (fOffset >= segment) {
                ++fLine;
                fOffset = 0;
                continue;
            }
            const auto n =
                std::min<std::size_t>(segment - fOffset, static_cast<std::size_t>(count - done));
            for (std::size_t k = 0; k < n;) {
                const std::size_t at = fOffset + k;
                if (at < line.size()) {
                    const std::size_t m = std::min(n - k, line.size() - at);
                    std::memcpy(out + done + k, line.data() + at, m);
                    k += m;
                } else {
                    out[done + k] = at == line.size() ? '\r' : '\n';
                    ++k;
                }
            }
            fOffset += n;
            done += static_cast<std::int64_t>(n);
        }
        fPos += done;
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { RaiseReadOnly(); }
    std::int64_t Seek(std::int64_t offset, TzuSeekOrigin origin) override {
        const std::int64_t base = origin == TzuSeekOrigin::soBeginning ? 0
                                  : origin == TzuSeekOrigin::soCurrent ? fPos
                                                                       : fSize;
        const std::int64_t target = base + offset;
        if (target < 0) throw EzuStreamError("Invalid stream position");
        if (target == fPos) return fPos;
        // Rewinding and skipping is rare (a retry after a failed decode).
        fLine = fFirst;
        fOffset = 0;
        fPos = 0;
        std::int64_t skip = std::min(target, fSize);
        while (skip > 0 && fLine < fLast) {
            const std::size_t segment =
                fLines[static_cast<std::size_t>(fLine)].size() + (fLine + 1 < fLast ? 2 : 0);
            const auto n = std::min<std::int64_t>(skip, static_cast<std::int64_t>(segment));
            if (n == static_cast<std::int64_t>(segment)) {
                ++fLine;
            } else {
                fOffset = static_cast<std::size_t>(n);
            }
            skip -= n;
            fPos += n;
        }
        fPos = target;
        return fPos;
    }
    std::int64_t Size() override { return fSize; }
    void SetSize(std::int64_t newSize) override {
        if (newSize < 0 || newSize > fSize) RaiseReadOnly();
        fSize = newSize;
    }

  private:
    const std::vector<std::string>& fLines;
    int fFirst, fLast;
    int fLine;
    std::size_t fOffset = 0;
    std::int64_t fPos = 0;
    std::int64_t fSize = 0;
};

class TzuLinesSource final : public TzuMessageSource {
  public:
    explicit TzuLinesSource(const TzuStringList& lines) : fLines(lines.Lines()) {}
    int Count() const override { return static_cast<int>(fLines.size()); }
    std::string_view Line(int index) const override {
        return fLines[static_cast<std::size_t>(index)];
    }
    std::unique_ptr<TzuStream> Data(int first, int last) const override {
        return std::make_unique<TzuLinesStream>(fLines, first, last);
    }

  private:
    const std::vector<std::string>& fLines;
};

// Exact bytes with an index of their lines (CR LF, LF or CR end one). The index
// holds where each line starts and nothing more, so even a text of empty lines
// costs only a few bytes per byte.
class TzuBytesSource final : public TzuMessageSource {
  public:
    explicit TzuBytesSource(std::string_view bytes) : fBytes(bytes) {
        if (bytes.size() >= UINT32_MAX) throw EzuRangeError("Message too large");
        std::size_t count = 0;
        ForEachLineStart([&count](std::size_t) { ++count; });
        fStarts.reserve(count + 1);
        ForEachLineStart(
            [this](std::size_t start) { fStarts.push_back(static_cast<std::uint32_t>(start)); });
        fStarts.push_back(static_cast<std::uint32_t>(bytes.size()));
    }
    int Count() const override { return static_cast<int>(fStarts.size() - 1); }
    std::string_view Line(int index) const override {
        const std::size_t start = fStarts[static_cast<std::size_t>(index)];
        return fBytes.substr(start, LineEnd(index) - start);
    }
    std::unique_ptr<TzuStream> Data(int first, int last) const override {
        if (last <= first) return std::make_unique<TzuViewStream>(std::string_view());
        const std::size_t start = fStarts[static_cast<std::size_t>(first)];
        return std::make_unique<TzuViewStream>(fBytes.substr(start, LineEnd(last - 1) - start));
    }

  private:
    // Calls `f` with the offset of every line's first byte.
    template <class F>
    void ForEachLineStart(F f) const {
        const char* const begin = fBytes.data();
        const char* const end = begin + fBytes.size();
        // The next CR and the next LF are remembered until passed, so text with
        // one kind of line end and none of the other is still scanned once.
        auto find = [end](const char* from, char c) {
            const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
            return hit ? static_cast<const char*>(hit) : end;
        };
        const char* nextCr = find(begin, '\r');
        const char* nextLf = find(begin, '\n');
        const char* p = begin;
        while (p < end) {
            if (nextCr < p) nextCr = find(p, '\r');
            if (nextLf < p) nextLf = find(p, '\n');
            const char* next = std::min(nextCr, nextLf);
            f(static_cast<std::size_t>(p - begin));
            if (next < end && *next == '\r') ++next;
            if (next < end && *next == '\n' && (next == nextLf)) ++next;
            p = next;
        }
    }
    // Where line `index` ends: before the line end that the next line's start
    // (or the end of the bytes) follows.
    std::size_t LineEnd(int index) const {
        const std::size_t start = fStarts[static_cast<std::size_t>(index)];
        std::size_t end = fStarts[static_cast<std::size_t>(index) + 1];
        if (end > start && fBytes[end - 1] == '\n') {
            --end;
            if (end > start && fBytes[end - 1] == '\r') --end;
        } else if (end > start && fBytes[end - 1] == '\r') {
            --end;
        }
        return end;
    }

    std::string_view fBytes;
    std::vector<std::uint32_t> fStarts;  // one more than there are lines: the end
};

}  // namespace
}  // namespace detail

namespace {

using detail::TzuMessageSource;

TDateTime NowLocal() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return GlobalTimeToLocalTime(UnixToDateTime(
        static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0));
}

TDateTime LocalBias() {
    return ParseTimeZoneBias(TimeZoneBiasString());
}

bool HasEightBitOrEsc(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1b') return true;
    return false;
}

bool IsUtf8CharSet(std::string_view cs) {
    return AsciiEqualsIgnoreCase(cs, "utf-8") || AsciiEqualsIgnoreCase(cs, "utf8");
}

// Text in `charSet`; a byte sequence that is not valid there (or, in an unknown
// charset, not valid UTF-8) is read as windows-1252 on its own, so one stray
// byte never turns the rest of the text into mojibake.
std::string DecodeWithFallback(std::string_view bytes, std::string_view charSet) {
    if (bytes.empty()) return {};
    return TzuTranslator::GetReadableString(bytes, charSet);
}

std::string EncodingName(TzuEncodeMethod m) {
    switch (m) {
        case TzuEncodeMethod::cmNone:
            return "7bit";
        case TzuEncodeMethod::cmQuotedPrintable:
            return "quoted-printable";
        case TzuEncodeMethod::cmBase64:
            return "base64";
        case TzuEncodeMethod::cm8Bit:
            return "8bit";
        default:
            return {};
    }
}

TzuEncodeMethod TransferEncoding(std::string_view value, TzuEncodeMethod otherwise) {
    const std::string_view v = Trim(value);
    if (AsciiEqualsIgnoreCase(v, "quoted-printable")) return TzuEncodeMethod::cmQuotedPrintable;
    if (AsciiEqualsIgnoreCase(v, "base64")) return TzuEncodeMethod::cmBase64;
    for (std::string_view uu : {"x-uuencode", "x-uue", "uuencode", "uue"})
        if (AsciiEqualsIgnoreCase(v, uu)) return TzuEncodeMethod::cmUUEncode;
    return otherwise;
}

std::string WithoutAngles(std::string value) {
    if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
        return value.substr(1, value.size() - 2);
    return value;
}

std::string BaseName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

int PseudoRandom(int below) {
    static thread_local std::minstd_rand engine{std::random_device{}()};
    return static_cast<int>(engine() % static_cast<unsigned>(below));
}

// The index of the first empty line from `first` (header end), or `last`.
int HeaderEndLine(const TzuMessageSource& source, int first, int last) {
    for (int i = first; i < last; ++i)
        if (source.Line(i).empty()) return i;
    return last;
}

void CopyLines(const TzuMessageSource& source, int first, int last, TzuStringList& target) {
    target.Clear();
    target.Reserve(static_cast<std::size_t>(std::max(last - first, 0)));
    for (int i = first; i < last; ++i) target.Add(std::string(source.Line(i)));
}

// Header lines as UTF-8 for a field list read in UTF-8. A field whose raw 8-bit
// text is valid UTF-8 is UTF-8 (RFC 6532); any other is taken in the message
// charset, or as windows-1252 where it is not valid there. A field list reads no
// more than kMaxFieldValueSize bytes of a field, so no more than that is
// converted; the lines beyond keep only the blank that makes them continuations.
// Returns false (and leaves `target` alone) when no line needs it.
bool ConvertHeaderLines(const TzuStringList& raw, std::string_view charSet, TzuStringList& target) {
    bool any = false;
    for (const auto& line : raw)
        if (HasEightBitOrEsc(line)) {
            any = true;
            break;
        }
    if (!any) return false;
    target.Clear();
    target.Reserve(static_cast<std::size_t>(raw.Count()));
    const int count = raw.Count();
    for (int first = 0; first < count;) {
        int end = first + 1;
        while (end < count && !raw[end].empty() && IsWsp(raw[end][0])) ++end;
        // The field's lines as far as they are read, cut between characters.
        std::vector<std::string_view> pieces;
        std::size_t budget = kMaxFieldValueSize + 8;
        bool eightBit = false, escape = false, valid = true;
        for (int i = first; i < end; ++i) {
            std::string_view piece = raw[i];
            if (piece.size() > budget) {
                std::size_t cut = std::max<std::size_t>(budget, 1);
                while (cut > 1 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
                piece = piece.substr(0, cut);
            }
            budget -= std::min(budget, piece.size());
            pieces.push_back(piece);
            for (const char c : piece) {
                eightBit |= static_cast<unsigned char>(c) >= 0x80;
                escape |= c == '\x1b';
            }
            valid = valid && IsValidUtf8(piece);
        }
        const bool asUtf8 = eightBit && !escape && valid;
        for (const std::string_view piece : pieces) {
            if (!HasEightBitOrEsc(piece) || asUtf8)
                target.Add(std::string(piece));
            else
                target.Add(DecodeWithFallback(piece, charSet));
        }
        first = end;
    }
    return true;
}

// One header block read through a field list, with its raw 8-bit text decoded
// first when there is any.
class TzuHeaderReader {
  public:
    TzuHeaderReader(TzuStringList& raw, const std::string& charSet, int charsPerLine,
                    TzuEncodeMethod encoding)
        : fList(charSet, charsPerLine, encoding) {
        if (ConvertHeaderLines(raw, charSet, fConverted)) {
            fList.SetCharSet("utf-8");
            fList.Parse(0, fConverted);
        } else {
            fList.Parse(0, raw);
        }
    }
    TzuMailHeaderFieldList& List() { return fList; }

  private:
    TzuStringList fConverted;
    TzuMailHeaderFieldList fList;
};

// A last guard: header values from unknown charsets may hold stray bytes.
std::string Utf8(std::string s) {
    return IsValidUtf8(s) ? s : SanitizeUtf8(s);
}

// Every field not in `knownFields`, as "Name: value", in header order.
void CollectFields(TzuMailHeaderFieldList& L, const TzuStringList& knownFields,
                   TzuStringList& target) {
    target.BeginUpdate();
    target.Clear();
    for (int i = 0; i < L.FieldCount(); ++i) {
        // "Subject : x" is a Subject field (an obsolete form, blanks before the colon).
        const std::string name(TzuHeaderFieldList::LookupName(L.GetFieldName(i)));
        if (knownFields.IndexOf(name) >= 0) continue;
        target.Add(name + ": " + Utf8(L.GetFieldValue(i)));
    }
    target.EndUpdate();
}

}  // namespace

// ---------------------------------------------------------------------------
// File names

std::string ReplaceInvalidChars(std::string_view name, std::string_view replacement) {
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        switch (c) {
            case '\0':
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                result.append(replacement);
                break;
            default:
                result.push_back(c);
        }
    }
    if (!result.empty() && (result.back() == ' ' || result.back() == '.')) result.pop_back();
    if (result.empty()) result = std::string(replacement);
    return result;
}

namespace {

// Characters no file system takes, controls (C0 and C1), and the invisible
// direction and line controls that make a name show other than it is
// ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsFileNameHazard(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp < 0x80) return std::strchr("\"*:<>?|", static_cast<char>(cp)) != nullptr;
    return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

}  // namespace

std::string SanitizeFileName(std::string_view name) {
    if (name.empty()) return {};
    std::string text = SanitizeUtf8(name);
    const auto slash = text.find_last_of("/\\");
    if (slash != std::string::npos) text.erase(0, slash + 1);
    std::string result;
    result.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = DecodeUtf8Char(text, pos);
        if (IsFileNameHazard(cp))
            result.push_back('_');
        else
            result.append(text, start, pos - start);
    }
    while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
    while (!result.empty() && result.front() == ' ') result.erase(0, 1);
    if (result.empty() || result == "." || result == "..") return "_";
    if (result.size() > kMaxFileNameBytes) {
        // Keep a short extension; cut the stem on a character boundary.
        std::string ext;
        const auto dot = result.rfind('.');
        if (dot != std::string::npos && result.size() - dot <= 16) ext = result.substr(dot);
        std::size_t keep = kMaxFileNameBytes - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(result[keep]) & 0xC0) == 0x80) --keep;
        result = result.substr(0, keep) + ext;
    }
    return result;
}

// ---------------------------------------------------------------------------
// TzuMessageBodies

TzuMessageBodies::~TzuMessageBodies() = default;

TzuMessageBody& TzuMessageBodies::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    return *fItems[static_cast<std::size_t>(index)];
}

void TzuMessageBodies::Add(std::unique_ptr<TzuMessageBody> body) {
    body->Init();
    fItems.push_back(std::move(body));
    Changed();
}

TzuAttachmentBody& TzuMessageBodies::AddAttachment(std::string fileName) {
    auto& body = AddBody<TzuAttachmentBody>();
    body.SetFileName(std::move(fileName));
    return body;
}

void TzuMessageBodies::Delete(int index) {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    fItems.erase(fItems.begin() + index);
    Changed();
}

void TzuMessageBodies::Clear() {
    if (fItems.empty()) return;
    fItems.clear();
    Changed();
}

void TzuMessageBodies::Assign(const TzuMessageBodies& source) {
    if (&source == this) return;
    if (fOwnerMessage) fOwnerMessage->BeginUpdate();
    try {
        Clear();
        for (const auto& item : source.fItems) {
            TzuMessageBody* body = nullptr;
            if (dynamic_cast<const TzuMultipartBody*>(item.get()))
                body = &AddBody<TzuMultipartBody>();
            else if (dynamic_cast<const TzuImageBody*>(item.get()))
                body = &AddBody<TzuImageBody>();
            else if (dynamic_cast<const TzuAttachmentBody*>(item.get()))
                body = &AddBody<TzuAttachmentBody>();
            else
                body = &AddBody<TzuTextBody>();
            body->Assign(*item);
        }
    } catch (...) {
        if (fOwnerMessage) fOwnerMessage->EndUpdate();
        throw;
    }
    if (fOwnerMessage) fOwnerMessage->EndUpdate();
}

void TzuMessageBodies::Changed() {
    if (fOwnerMessage) fOwnerMessage->Changed();
}

// ---------------------------------------------------------------------------
// TzuMessageBody

TzuMessageBody::TzuMessageBody(TzuMessageBodies& bodies) : fBodies(&bodies) {
    fEncoder.OnProgress = [this](TzuObject*, std::int64_t done, std::int64_t total) {
        if (auto* m = GetMessage()) m->DoEncodingProgress(this, done, total);
    };
    fExtraFields.OnChange = [this](TzuObject*) { Changed(); };
}

TzuMessageBody::~TzuMessageBody() = default;

void TzuMessageBody::Init() {
    FillKnownFields();
    Clear();
}

void TzuMessageBody::Changed() {
    if (auto* m = GetMessage()) m->Changed();
}

void TzuMessageBody::SetContentType(std::string value) {
    if (fContentType == value) return;
    fContentType = std::move(value);
    Changed();
}

void TzuMessageBody::SetEncoding(TzuEncodeMethod value) {
    if (fEncoding == value) return;
    fEncoding = value;
    Changed();
}

void TzuMessageBody::SetContentDisposition(std::string value) {
    if (fContentDisposition == value) return;
    fContentDisposition = std::move(value);
    Changed();
}

TzuEncodeMethod TzuMessageBody::GetEncoding() const {
    const TzuMailMessage* m = GetMessage();
    if (m && !m->IsMultipart() && m->Encoding() != TzuEncodeMethod::cmNone) return m->Encoding();
    return fEncoding;
}

void TzuMessageBody::AddKnownField(std::string_view name) {
    if (fKnownFields.IndexOf(name) < 0) fKnownFields.Add(std::string(name));
}

void TzuMessageBody::FillKnownFields() {
    AddKnownField("Content-Type");
    AddKnownField("Content-Transfer-Encoding");
    AddKnownField("Content-Disposition");
}

void TzuMessageBody::Clear() {
    fExtraFields.Clear();
    fContentType.clear();
    fEncoding = GetMessage() ? GetMessage()->Encoding() : TzuEncodeMethod::cmNone;
    fContentDisposition.clear();
    fRawHeader.Clear();
    fEncodedSize = fEncodedLines = fBodyStart = fHeaderStart = 0;
    fDecodedSize = 0;
}

void TzuMessageBody::Assign(const TzuMessageBody& source) {
    TzuMailMessage* m = GetMessage();
    if (m) m->BeginUpdate();
    fExtraFields.Assign(source.fExtraFields);
    fContentType = source.fContentType;
    fEncoding = source.GetEncoding();
    fContentDisposition = source.fContentDisposition;
    fRawHeader.Assign(source.fRawHeader);
    fEncodedSize = source.fEncodedSize;
    fEncodedLines = source.fEncodedLines;
    fDecodedSize = source.fDecodedSize;
    fBodyStart = source.fBodyStart;
    fHeaderStart = source.fHeaderStart;
    Changed();
    if (m) m->EndUpdate();
}

void TzuMessageBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    const TzuMailMessage* m = GetMessage();
    SetContentType(AsciiLowerCase(fieldList.GetFieldItem(fieldList.GetFieldValue("Content-Type"), "")));
    fEncoding = TransferEncoding(fieldList.GetFieldValue("Content-Transfer-Encoding"),
                                 m ? m->Encoding() : TzuEncodeMethod::cmNone);
    fieldList.SetEncoding(GetEncoding());
    fContentDisposition =
        AsciiLowerCase(fieldList.GetFieldItem(fieldList.GetFieldValue("Content-Disposition"), ""));
}

void TzuMessageBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddFields(fExtraFields);
}

void TzuMessageBody::RemoveTrailingCrlf(TzuStream& stream) {
    const std::int64_t size = stream.Size();
    if (size < 2) return;
    char tail[2];
    stream.SetPosition(size - 2);
    stream.ReadBuffer(tail, 2);
    if (tail[0] == '\r' && tail[1] == '\n') stream.SetSize(size - 2);
}

void TzuMessageBody::ParseData(TzuStream& stream, std::int32_t lineCount) {
    // The size as received counts the line end of the last line, which is not
    // part of the data.
    const std::int64_t received = stream.Size();
    RemoveTrailingCrlf(stream);
    ParseReceivedData(stream, lineCount, received);
}

void TzuMessageBody::ParseReceivedData(TzuStream& stream, std::int32_t lineCount,
                                       std::int64_t receivedSize) {
    std::unique_ptr<TzuStream> destination = GetDestinationStream();
    const std::int64_t size = stream.Size();
    if (CountsEncodedData() && receivedSize > 0 && lineCount > 0) {
        fEncodedSize = static_cast<std::int32_t>(std::min<std::int64_t>(receivedSize, INT32_MAX));
        fEncodedLines = lineCount;
    }
    stream.SetPosition(0);
    if (!destination) return;
    const TzuEncodeMethod encoding = GetEncoding();
    if (DecodesInPlace() &&
        (encoding == TzuEncodeMethod::cmNone || encoding == TzuEncodeMethod::cm8Bit)) {
        // Nothing to undo: the text is read from the received bytes themselves
        // instead of from a copy of them.
        fDecodedSize = size;
        AfterDecode(stream);
        return;
    }
    DecodeData(stream, *destination);
    fDecodedSize = destination->Size();
    AfterDecode(*destination);
}

void TzuMessageBody::DecodeData(TzuStream& source, TzuStream& destination) {
    const TzuMailMessage* m = GetMessage();
    const auto processing = m ? m->ErrorProcessing() : TzuMessageErrorProcessing::meStop;
    fEncoder.SetErrorProcessing(processing == TzuMessageErrorProcessing::meExtractMaximumData
                                    ? TzuEncodeErrorProcessing::epContinue
                                    : TzuEncodeErrorProcessing::epStop);
    fEncoder.SetEncodeMethod(GetEncoding());
    try {
        fEncoder.Decode(source, destination);
    } catch (const EzuException&) {
        if (processing == TzuMessageErrorProcessing::meStop) throw;
        if (processing == TzuMessageErrorProcessing::meIgnore) {
            destination.SetSize(0);
            destination.SetPosition(0);
            source.SetPosition(0);
            fEncoder.SetEncodeMethod(TzuEncodeMethod::cmNone);
            fEncoder.Decode(source, destination);
        }
    }
}

void TzuMessageBody::EncodeData(TzuStream& source, TzuStream& destination) {
    if (const TzuMailMessage* m = GetMessage()) {
        fEncoder.SetAllowESC(m->AllowESC());
        fEncoder.SetCharsPerLine(m->CharsPerLine());
    }
    fEncoder.SetEncodeMethod(GetEncoding());
    fEncoder.Encode(source, destination);
}

std::unique_ptr<TzuMemoryStream> TzuMessageBody::GetEncodedData() {
    std::unique_ptr<TzuStream> source = GetSourceStream();
    if (!source) return nullptr;
    auto result = std::make_unique<TzuMemoryStream>();
    EncodeData(*source, *result);
    result->SetPosition(0);
    return result;
}

void TzuMessageBody::AfterDecode(TzuStream& stream) {
    stream.SetPosition(0);
    if (auto* m = GetMessage()) m->DoDataAdded(this, stream);
}

void TzuMessageBody::UpdateEncoding() {
    const TzuMailMessage* m = GetMessage();
    if (GetEncoding() != TzuEncodeMethod::cmNone || !m || m->IsParsing()) return;
    std::unique_ptr<TzuStream> source = GetSourceStream();
    if (!source) return;
    fEncoder.SetAllowESC(m->AllowESC());
    fEncoder.SetCharsPerLine(m->CharsPerLine());
    fEncoding = fEncoder.GetPreferredEncoding(*source);
}

// ---------------------------------------------------------------------------
// TzuTextBody

TzuTextBody::TzuTextBody(TzuMessageBodies& bodies) : TzuMessageBody(bodies) {
    fStrings.OnChange = [this](TzuObject*) {
        UpdateEncoding();
        Changed();
    };
}

void TzuTextBody::SetCharSet(std::string value) {
    if (fCharSet == value) return;
    fCharSet = std::move(value);
    Changed();
}

std::string TzuTextBody::GetCharSet() const {
    const TzuMailMessage* m = GetMessage();
    if (!m || m->IsMultipart()) return fCharSet;
    return m->CharSet();
}

void TzuTextBody::Clear() {
    TzuMessageBody::Clear();
    fStrings.Clear();
    fContentType = "text/plain";
    fCharSet = GetMessage() ? GetMessage()->CharSet() : std::string();
}

void TzuTextBody::Assign(const TzuMessageBody& source) {
    if (const auto* text = dynamic_cast<const TzuTextBody*>(&source)) {
        fStrings.Assign(text->fStrings);
        fCharSet = text->GetCharSet();
    }
    TzuMessageBody::Assign(source);
}

void TzuTextBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    if (ContentType().empty()) SetContentType("text/plain");
    fCharSet = fieldList.GetFieldItem(fieldList.GetFieldValue("Content-Type"), "charset");
    // A list over lines already read into UTF-8 stays in UTF-8.
    if (!IsUtf8CharSet(fieldList.CharSet()) && !GetCharSet().empty())
        fieldList.SetCharSet(GetCharSet());
}

void TzuTextBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddField("Content-Type", ContentType());
    const std::string cs = GetCharSet();
    if (!ContentType().empty() && !cs.empty())
        fieldList.AddQuotedFieldItem("Content-Type", "charset", cs);
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    TzuMessageBody::AssignHeader(fieldList);
}

std::unique_ptr<TzuStream> TzuTextBody::GetSourceStream() {
    std::string text = fStrings.Text();
    if (text.size() > 2) text.resize(text.size() - 2);
    std::string cs = GetCharSet();
    if (cs.empty() && GetMessage()) cs = GetMessage()->CharSet();
    const TzuByteArray bytes = TzuTranslator::GetBytes(text, cs);
    return std::make_unique<TzuMemoryStream>(std::span<const std::uint8_t>(bytes));
}

std::unique_ptr<TzuStream> TzuTextBody::GetDestinationStream() {
    return std::make_unique<TzuMemoryStream>();
}

void TzuTextBody::AfterDecode(TzuStream& stream) {
    if (stream.Size() > 0) {
        std::string cs = GetCharSet();
        if (cs.empty() && GetMessage()) cs = GetMessage()->CharSet();
        // A memory stream's bytes are read where they are; a large text is then
        // held once as bytes and once as lines, not four times.
        std::string copy;
        std::string_view bytes;
        if (auto* memory = dynamic_cast<TzuMemoryStream*>(&stream)) {
            bytes = memory->View();
        } else if (auto* view = dynamic_cast<detail::TzuViewStream*>(&stream)) {
            bytes = view->View();
        } else {
            copy.resize(static_cast<std::size_t>(stream.Size()));
            stream.SetPosition(0);
            stream.ReadBuffer(copy.data(), static_cast<std::int64_t>(copy.size()));
            bytes = copy;
        }
        if ((IsUtf8CharSet(cs) || !TzuTranslator::IsKnownCharSet(cs)) && IsValidUtf8(bytes))
            AddTextToStrings(fStrings, bytes, false);
        else
            AddTextToStrings(fStrings, DecodeWithFallback(bytes, cs), false);
    }
    TzuMessageBody::AfterDecode(stream);
}

// ---------------------------------------------------------------------------
// TzuAttachmentBody

TzuAttachmentBody::TzuAttachmentBody(TzuMessageBodies& bodies) : TzuMessageBody(bodies) {}

void TzuAttachmentBody::FillKnownFields() {
    TzuMessageBody::FillKnownFields();
    AddKnownField("Content-Description");
    AddKnownField("Content-ID");
}

void TzuAttachmentBody::Clear() {
    TzuMessageBody::Clear();
    fFileName.clear();
    fFromMessage = false;
    fContentType = "application/octet-stream";
    fContentID.clear();
    fContentName.clear();
}

TzuEncodeMethod TzuAttachmentBody::GetEncoding() const {
    const TzuMailMessage* m = GetMessage();
    if (m && m->MessageFormat() == TzuMessageFormat::mfUUencode) return TzuEncodeMethod::cmUUEncode;
    return TzuMessageBody::GetEncoding();
}

void TzuAttachmentBody::SetFileName(std::string value) {
    fFromMessage = false;
    if (fFileName == value) return;
    fFileName = std::move(value);
    UpdateEncoding();
    Changed();
}

void TzuAttachmentBody::SetParsedFileName(std::string value) {
    SetFileName(std::move(value));
    fFromMessage = true;
}

void TzuAttachmentBody::SetContentID(std::string value) {
    if (fContentID == value) return;
    fContentID = std::move(value);
    Changed();
}

void TzuAttachmentBody::SetContentName(std::string value) {
    if (fContentName == value) return;
    fContentName = std::move(value);
    Changed();
}

std::string TzuAttachmentBody::GenerateContentID(std::string_view name) const {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.10f", NowLocal());
    return std::string(name) + "@" + stamp + "." + std::to_string(PseudoRandom(1000));
}

void TzuAttachmentBody::Assign(const TzuMessageBody& source) {
    if (const auto* a = dynamic_cast<const TzuAttachmentBody*>(&source)) {
        fFileName = a->fFileName;
        fFromMessage = a->fFromMessage;
        fContentID = a->fContentID;
    }
    TzuMessageBody::Assign(source);
}

void TzuAttachmentBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    const std::string cd = fieldList.GetFieldValue("Content-Disposition");
    std::string name = fieldList.GetDecodedFieldItem(cd, "filename*");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(cd, "filename");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "filename");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "name*");
    if (name.empty()) name = fieldList.GetDecodedFieldItem(ct, "name");
    if (name.empty()) {
        // A description names the file only when nothing else does.
        std::string d = Utf8(fieldList.GetDecodedFieldValue("Content-Description"));
        std::string_view t = Trim(d);
        if (!t.empty()) {
            name = std::string(t);
            if (name.size() > 3 && name[name.size() - 4] != '.')
                name = ReplaceInvalidChars(name + ".dat", "_");
        }
    }
    SetParsedFileName(SanitizeFileName(Utf8(std::move(name))));
    fContentID = WithoutAngles(fieldList.GetFieldValue("Content-ID"));
}

void TzuAttachmentBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    const TzuMailMessage* m = GetMessage();
    const bool extensions = m && m->UseHeaderEncodingExtensions();
    fieldList.AddField("Content-Type", ContentType());
    const std::string name = !fContentName.empty() ? fContentName : BaseName(fFileName);
    if (!ContentType().empty() && !name.empty()) {
        fieldList.AddEncodedFieldItem("Content-Type", "name", name);
        if (extensions) fieldList.AddEncodedFieldItem("Content-Type", "name*", name);
    }
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    fieldList.AddField("Content-Disposition",
                       ContentDisposition().empty() ? "attachment" : ContentDisposition());
    if (!name.empty()) {
        fieldList.AddEncodedFieldItem("Content-Disposition", "filename", name);
        if (extensions) fieldList.AddEncodedFieldItem("Content-Disposition", "filename*", name);
    }
    if (!fContentID.empty()) fieldList.AddField("Content-ID", "<" + fContentID + ">");
    TzuMessageBody::AssignHeader(fieldList);
}

std::unique_ptr<TzuStream> TzuAttachmentBody::GetSourceStream() {
    std::string fileName = fFileName;
    std::unique_ptr<TzuStream> data;
    bool handled = false;
    if (auto* m = GetMessage()) m->DoLoadAttachment(this, fileName, data, handled);
    if (fileName != fFileName) {
        const bool fromMessage = fFromMessage;
        SetFileName(std::move(fileName));
        fFromMessage = fromMessage;
    }
    if (handled) return data;
    data.reset();
    // A name read from a message says nothing about the local disk.
    if (fFromMessage || fFileName.empty()) return nullptr;
    if (fDetectingEncoding) {
        if (std::FILE* f = std::fopen(fFileName.c_str(), "rb")) {
            std::fclose(f);
        } else {
            return nullptr;
        }
    }
    return std::make_unique<TzuFileStream>(fFileName, TzuFileMode::fmOpenRead);
}

std::unique_ptr<TzuStream> TzuAttachmentBody::GetDestinationStream() {
    std::string fileName = fFileName;
    std::unique_ptr<TzuStream> data;
    bool handled = false;
    if (auto* m = GetMessage()) m->DoSaveAttachment(this, fileName, data, handled);
    if (fileName != fFileName) {
        const bool fromMessage = fFromMessage;
        SetFileName(std::move(fileName));
        fFromMessage = fromMessage;
    }
    return data;
}

void TzuAttachmentBody::AfterDecode(TzuStream& stream) {
    TzuMessageBody::AfterDecode(stream);
    stream.SetPosition(0);
    if (auto* m = GetMessage()) m->DoAttachmentSaved(this, fFileName, stream);
}

void TzuAttachmentBody::UpdateEncoding() {
    fDetectingEncoding = true;
    try {
        TzuMessageBody::UpdateEncoding();
    } catch (...) {
        fDetectingEncoding = false;
        throw;
    }
    fDetectingEncoding = false;
}

// ---------------------------------------------------------------------------
// TzuImageBody

TzuImageBody::TzuImageBody(TzuMessageBodies& bodies) : TzuAttachmentBody(bodies) {}

void TzuImageBody::Clear() {
    TzuAttachmentBody::Clear();
    fContentType.clear();
    fEncoding = TzuEncodeMethod::cmBase64;
}

void TzuImageBody::SetFileName(std::string value) {
    TzuAttachmentBody::SetFileName(std::move(value));
    if (FileName().empty()) return;
    if (ContentID().empty()) SetContentID(GenerateContentID(BaseName(FileName())));
    if (ContentType().empty()) SetContentType("image/" + GetFileExtension());
}

std::string TzuImageBody::GetFileExtension() const {
    const std::string_view name = FileName();
    const auto pos = name.find_last_of(".\\:");
    if (pos == std::string_view::npos || name[pos] != '.') return {};
    return std::string(name.substr(pos + 1, 1000));
}

void TzuImageBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuAttachmentBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    std::string name = SanitizeFileName(Utf8(fieldList.GetDecodedFieldItem(ct, "name")));
    // The Content-Type name is the image's own; without one, the name found in
    // the disposition stays.
    if (!name.empty()) SetParsedFileName(std::move(name));
    SetContentType(AsciiLowerCase(fieldList.GetFieldItem(ct, "")));
    SetContentID(WithoutAngles(fieldList.GetFieldValue("Content-ID")));
}

void TzuImageBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fieldList.AddField("Content-Type", ContentType());
    const std::string name = BaseName(FileName());
    if (!ContentType().empty() && !name.empty())
        fieldList.AddEncodedFieldItem("Content-Type", "name", name);
    fieldList.AddField("Content-Transfer-Encoding", EncodingName(GetEncoding()));
    fieldList.AddField("Content-Disposition", ContentDisposition());
    if (!ContentDisposition().empty() && !name.empty())
        fieldList.AddEncodedFieldItem("Content-Disposition", "filename", name);
    if (!ContentID().empty()) fieldList.AddField("Content-ID", "<" + ContentID() + ">");
    TzuMessageBody::AssignHeader(fieldList);
}

// ---------------------------------------------------------------------------
// TzuMultipartBody

TzuMultipartBody::TzuMultipartBody(TzuMessageBodies& bodies)
    : TzuMessageBody(bodies), fMessage(std::make_unique<TzuMailMessage>()) {
    TzuMailMessage* outer = bodies.OwnerMessage();
    fMessage->fOuter = outer;
    fMessage->fBodies.SetOwnerMessage(outer);
}

TzuMultipartBody::~TzuMultipartBody() = default;

TzuMessageBodies& TzuMultipartBody::GetBodies() const {
    return fMessage->fBodies;
}

std::string TzuMultipartBody::GetBoundary() const {
    return fMessage->Boundary();
}

void TzuMultipartBody::SetBoundary(std::string value) {
    if (fMessage->Boundary() == value) return;
    fMessage->SetBoundary(std::move(value));
    Changed();
}

void TzuMultipartBody::SetContentSubType(std::string value) {
    if (fContentSubType == value) return;
    fContentSubType = std::move(value);
    Changed();
}

void TzuMultipartBody::SetContentType(std::string value) {
    fMessage->fContentType = value;
    TzuMessageBody::SetContentType(std::move(value));
}

void TzuMultipartBody::Clear() {
    TzuMessageBody::Clear();
    fMessage->fBodies.Clear();
    SetContentType("multipart/mixed");
    fContentSubType.clear();
    fEncoding = TzuEncodeMethod::cmNone;
    fMessage->SetBoundary({});
}

void TzuMultipartBody::Assign(const TzuMessageBody& source) {
    if (const auto* mp = dynamic_cast<const TzuMultipartBody*>(&source)) {
        fMessage->fBodies.Assign(mp->GetBodies());
        fMessage->SetBoundary(mp->GetBoundary());
        fContentSubType = mp->fContentSubType;
    }
    TzuMessageBody::Assign(source);
    fMessage->fContentType = ContentType();
}

void TzuMultipartBody::ParseHeader(TzuMailHeaderFieldList& fieldList) {
    TzuMessageBody::ParseHeader(fieldList);
    const std::string ct = fieldList.GetFieldValue("Content-Type");
    fMessage->SetBoundary(fieldList.GetFieldItem(ct, "boundary"));
    fContentSubType = fieldList.GetFieldItem(ct, "type");
    fEncoding = TzuEncodeMethod::cmNone;
}

void TzuMultipartBody::AssignHeader(TzuMailHeaderFieldList& fieldList) {
    fMessage->GenerateBoundary();
    fieldList.AddField("Content-Type", ContentType());
    if (!ContentType().empty() && !fContentSubType.empty())
        fieldList.AddQuotedFieldItem("Content-Type", "type", fContentSubType);
    fieldList.AddQuotedFieldItem("Content-Type", "boundary", fMessage->Boundary());
    TzuMessageBody::AssignHeader(fieldList);
    fieldList.AddEndOfHeader();
}

std::unique_ptr<TzuStream> TzuMultipartBody::GetSourceStream() {
    TzuStringList lines;
    fMessage->BuildBodies(lines);
    return std::make_unique<TzuMemoryStream>(lines.Text());
}

std::unique_ptr<TzuStream> TzuMultipartBody::GetDestinationStream() {
    return std::make_unique<TzuMemoryStream>();
}

void TzuMultipartBody::AfterDecode(TzuStream& stream) {
    TzuStringList lines;
    stream.SetPosition(0);
    LoadStringsFromStream(lines, stream);
    detail::TzuLinesSource source(lines);
    fMessage->ParseBodies(source, 0, lines.Count());
    AdjustLineNumbers(fMessage->fBodies);
    fEncodedLines = lines.Count();
}

void TzuMultipartBody::AdjustLineNumbers(TzuMessageBodies& bodies) {
    for (const auto& body : bodies) {
        body->SetBodyStart(body->BodyStart() + fBodyStart);
        body->SetHeaderStart(body->HeaderStart() + fBodyStart);
        if (auto* mp = dynamic_cast<TzuMultipartBody*>(body.get())) {
            // The same shift all the way down.
            std::vector<TzuMessageBodies*> stack{&mp->GetBodies()};
            while (!stack.empty()) {
                TzuMessageBodies* list = stack.back();
                stack.pop_back();
                for (const auto& inner : *list) {
                    inner->SetBodyStart(inner->BodyStart() + fBodyStart);
                    inner->SetHeaderStart(inner->HeaderStart() + fBodyStart);
                    if (auto* imp = dynamic_cast<TzuMultipartBody*>(inner.get()))
                        stack.push_back(&imp->GetBodies());
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// TzuMailMessage

TzuMailMessage::TzuMailMessage(TzuComponent* aOwner)
    : TzuComponent(aOwner), fBodies(this), fToList(this), fCCList(this), fBCCList(this) {
    auto changed = [this](TzuObject*) { Changed(); };
    fReferences.OnChange = changed;
    fNewsGroups.OnChange = changed;
    fExtraFields.OnChange = changed;
    fFrom.OnChanged = changed;
    fToList.OnChanged = changed;
    fCCList.OnChanged = changed;
    fBCCList.OnChanged = changed;
    FillKnownFields();
    ResetToDefaults();
}

TzuMailMessage::~TzuMailMessage() {
    // Members going away must not report back into a message half destroyed.
    fBodies.SetOwnerMessage(nullptr);
    fFrom.OnChanged = nullptr;
    fToList.OnChanged = fCCList.OnChanged = fBCCList.OnChanged = nullptr;
    fReferences.OnChange = fNewsGroups.OnChange = fExtraFields.OnChange = nullptr;
}

TzuMailMessage& TzuMailMessage::Outermost() {
    return fOuter ? fOuter->Outermost() : *this;
}

void TzuMailMessage::FillKnownFields() {
    for (std::string_view name : {"Content-Type",
                                  "Content-Disposition",
                                  "Content-Transfer-Encoding",
                                  "From",
                                  "To",
                                  "Cc",
                                  "Bcc",
                                  "Subject",
                                  "Date",
                                  "Importance",
                                  "X-Priority",
                                  "X-MSMail-Priority",
                                  "X-MimeOLE",
                                  "X-Mailer",
                                  "Reply-To",
                                  "In-Reply-To",
                                  "Disposition-Notification-To",
                                  "Message-ID",
                                  "MIME-Version",
                                  "Newsgroups",
                                  "References"})
        if (fKnownFields.IndexOf(name) < 0) fKnownFields.Add(std::string(name));
}

void TzuMailMessage::ResetToDefaults() {
    BeginUpdate();
    fBoundary.clear();
    fSubject.clear();
    fFrom.Clear();
    fToList.Clear();
    fCCList.Clear();
    fBCCList.Clear();
    fPriority = TzuMessagePriority::mpNormal;
    fDate = NowLocal();
    fTimeZoneBias = LocalBias();
    fBodies.Clear();
    fMessageFormat = TzuMessageFormat::mfNone;
    fContentType = "text/plain";
    fContentSubType.clear();
    fMimeOLE.clear();
    fMailer.clear();
    fMessageID.clear();
    fInReplyTo.clear();
    fReplyTo.clear();
    fReferences.Clear();
    fNewsGroups.Clear();
    fExtraFields.Clear();
    fReadReceiptTo.clear();
    fListUnsubscribe.clear();
    fContentDisposition.clear();
    fRawHeader.Clear();
    fBodyStart = 0;
    fPartCount = 0;
    fCharSet = "iso-8859-1";
    fEncoding = fHeaderEncoding = TzuEncodeMethod::cmNone;
    EndUpdate();
}

void TzuMailMessage::Clear() {
    BeginUpdate();
    const std::string charSet = fConfiguredCharSet;
    const TzuEncodeMethod encoding = fEncoding, headerEncoding = fHeaderEncoding;
    ResetToDefaults();
    fCharSet = charSet;
    fEncoding = encoding;
    fHeaderEncoding = headerEncoding;
    EndUpdate();
}

void TzuMailMessage::EndUpdate() {
    if (fUpdateCount > 0) --fUpdateCount;
    Changed();
}

void TzuMailMessage::Changed() {
    if (IsDestroying() || IsLoading() || fUpdateCount > 0) return;
    fBodyText.Clear();
    DoChanged();
}

void TzuMailMessage::DoChanged() {
    if (OnChanged) OnChanged(this);
}

void TzuMailMessage::Loaded() {
    TzuComponent::Loaded();
    Changed();
}

bool TzuMailMessage::IsMultipart() const {
    return fBodies.Count() > 1 || StartsWithIgnoreCase(fContentType, "multipart/");
}

TzuEncodeMethod TzuMailMessage::GetEffectiveHeaderEncoding() const {
    return fHeaderEncoding == TzuEncodeMethod::cmNone ? fEncoding : fHeaderEncoding;
}

std::unique_ptr<TzuMailHeaderFieldList> TzuMailMessage::CreateFieldList() const {
    return std::make_unique<TzuMailHeaderFieldList>(fCharSet, fCharsPerLine,
                                                    GetEffectiveHeaderEncoding());
}

void TzuMailMessage::GenerateBoundary() {
    const std::uint64_t tick = TickCount();
    fBoundary = "Mark=_" + std::to_string(tick) + std::to_string(tick / 2) +
                std::to_string(PseudoRandom(1000));
}

// --- setters -------------------------------------------------------------------

void TzuMailMessage::StoreCharSet(std::string value) {
    if (AsciiEqualsIgnoreCase(value, "iso-2022-jp")) {
        fCharSet = "iso-2022-jp";
        fEncoding = TzuEncodeMethod::cm8Bit;
        fAllowESC = true;
        Changed();
        return;
    }
    SetValue(fCharSet, std::move(value));
}

void TzuMailMessage::SetCharSet(std::string value) {
    fConfiguredCharSet = AsciiEqualsIgnoreCase(value, "iso-2022-jp") ? "iso-2022-jp" : value;
    StoreCharSet(std::move(value));
}

void TzuMailMessage::SetSubject(std::string value) {
    SetValue(fSubject, std::move(value));
}
void TzuMailMessage::SetPriority(TzuMessagePriority value) {
    SetValue(fPriority, value);
}
void TzuMailMessage::SetDate(TDateTime value) {
    fTimeZoneBias = LocalBias();
    SetValue(fDate, value);
}
void TzuMailMessage::SetContentType(std::string value) {
    SetValue(fContentType, std::move(value));
}
void TzuMailMessage::SetContentSubType(std::string value) {
    SetValue(fContentSubType, std::move(value));
}
void TzuMailMessage::SetContentDisposition(std::string value) {
    SetValue(fContentDisposition, std::move(value));
}
void TzuMailMessage::SetMessageFormat(TzuMessageFormat value) {
    SetValue(fMessageFormat, value);
}
void TzuMailMessage::SetEncoding(TzuEncodeMethod value) {
    SetValue(fEncoding, value);
}
void TzuMailMessage::SetHeaderEncoding(TzuEncodeMethod value) {
    SetValue(fHeaderEncoding, value);
}
void TzuMailMessage::SetMimeOLE(std::string value) {
    SetValue(fMimeOLE, std::move(value));
}
void TzuMailMessage::SetMailer(std::string value) {
    SetValue(fMailer, std::move(value));
}
void TzuMailMessage::SetReplyTo(std::string value) {
    SetValue(fReplyTo, std::move(value));
}
void TzuMailMessage::SetReadReceiptTo(std::string value) {
    SetValue(fReadReceiptTo, std::move(value));
}
void TzuMailMessage::SetMessageID(std::string value) {
    SetValue(fMessageID, std::move(value));
}
void TzuMailMessage::SetInReplyTo(std::string value) {
    SetValue(fInReplyTo, std::move(value));
}
void TzuMailMessage::SetListUnsubscribe(std::string value) {
    SetValue(fListUnsubscribe, std::move(value));
}
void TzuMailMessage::SetCharsPerLine(int value) {
    SetValue(fCharsPerLine, value);
}
void TzuMailMessage::SetAllowESC(bool value) {
    SetValue(fAllowESC, value);
}
void TzuMailMessage::SetUseHeaderEncodingExtensions(bool value) {
    SetValue(fUseHeaderEncodingExtensions, value);
}
void TzuMailMessage::SetErrorProcessing(TzuMessageErrorProcessing value) {
    SetValue(fErrorProcessing, value);
}
void TzuMailMessage::SetMaxNestingDepth(int value) {
    SetValue(fMaxNestingDepth, std::clamp(value, 1, kMaxNestingDepthLimit));
}
void TzuMailMessage::SetMaxPartCount(int value) {
    SetValue(fMaxPartCount, std::max(value, 1));
}

// --- events ----------------------------------------------------------------------

void TzuMailMessage::DoSaveAttachment(TzuAttachmentBody* body, std::string& fileName,
                                      std::unique_ptr<TzuStream>& data, bool& handled) {
    if (OnSaveAttachment) OnSaveAttachment(this, body, fileName, data, handled);
}
void TzuMailMessage::DoLoadAttachment(TzuAttachmentBody* body, std::string& fileName,
                                      std::unique_ptr<TzuStream>& data, bool& handled) {
    if (OnLoadAttachment) OnLoadAttachment(this, body, fileName, data, handled);
}
void TzuMailMessage::DoAttachmentSaved(TzuAttachmentBody* body, const std::string& fileName,
                                       TzuStream& data) {
    if (OnAttachmentSaved) OnAttachmentSaved(this, body, fileName, data);
}
void TzuMailMessage::DoDataAdded(TzuMessageBody* body, TzuStream& data) {
    if (OnDataAdded) OnDataAdded(this, body, data);
}
void TzuMailMessage::DoEncodingProgress(TzuMessageBody* body, std::int64_t bytesProceed,
                                        std::int64_t totalBytes) {
    if (OnEncodingProgress) OnEncodingProgress(this, body, bytesProceed, totalBytes);
}

// --- loading ---------------------------------------------------------------------

void TzuMailMessage::LoadHeaderLines(const TzuStringList& lines) {
    const detail::TzuLinesSource source(lines);
    BeginUpdate();
    try {
        Clear();
        LoadHeader(source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TzuMailMessage::LoadMessageLines(const TzuStringList& lines) {
    LoadWhole(detail::TzuLinesSource(lines));
}

void TzuMailMessage::LoadMessageBytes(std::string_view bytes) {
    LoadWhole(detail::TzuBytesSource(bytes));
}

void TzuMailMessage::LoadMessageStream(TzuStream& stream) {
    const std::int64_t size = stream.Size() - stream.Position();
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        stream.ReadBuffer(bytes.data(), size);
    }
    LoadMessageBytes(bytes);
}

void TzuMailMessage::LoadWhole(const TzuMessageSource& source) {
    BeginUpdate();
    try {
        Clear();
        LoadHeader(source);
        ParseBodies(source, fBodyStart, source.Count());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TzuMailMessage::LoadHeader(const TzuMessageSource& source) {
    BeginParse();
    try {
        const int count = source.Count();
        const int end = HeaderEndLine(source, 0, count);
        CopyLines(source, 0, end, fRawHeader);
        fBodyStart = end < count ? end + 1 : count;

        auto reader = std::make_unique<TzuHeaderReader>(fRawHeader, fCharSet, fCharsPerLine,
                                                        GetEffectiveHeaderEncoding());
        const std::string charSetBefore = fCharSet;
        ParseMimeFields(reader->List());
        if (fCharSet != charSetBefore) {
            // Raw 8-bit text is read in the charset the header itself names.
            reader = std::make_unique<TzuHeaderReader>(fRawHeader, fCharSet, fCharsPerLine,
                                                       GetEffectiveHeaderEncoding());
        }
        TzuMailHeaderFieldList& L = reader->List();

        fFrom.SetFullAddress(Utf8(L.GetDecodedEmail("From")));
        L.GetEmailList("To", fToList);
        L.GetEmailList("Cc", fCCList);
        L.GetEmailList("Bcc", fBCCList);
        fSubject = Utf8(L.GetDecodedFieldValue("Subject"));
        try {
            ParseDate(L);
        } catch (const EzuException&) {
        }
        struct PriorityField {
            std::string_view Name, Low, High;
        };
        for (const PriorityField& p :
             {PriorityField{"Importance", "Low", "High"}, PriorityField{"X-Priority", "5", "1"},
              PriorityField{"X-MSMail-Priority", "Low", "High"}}) {
            if (fPriority != TzuMessagePriority::mpNormal) break;
            const std::string v = L.GetFieldValue(p.Name);
            if (v.empty()) continue;
            if (AsciiEqualsIgnoreCase(v, p.Low)) fPriority = TzuMessagePriority::mpLow;
            if (AsciiEqualsIgnoreCase(v, p.High)) fPriority = TzuMessagePriority::mpHigh;
        }
        fReplyTo = Utf8(L.GetDecodedEmail("Reply-To"));
        fReadReceiptTo = Utf8(L.GetDecodedEmail("Disposition-Notification-To"));
        fListUnsubscribe = Utf8(L.GetDecodedEmail("List-Unsubscribe"));
        fMessageID = Utf8(L.GetFieldValue("Message-ID"));
        fInReplyTo = Utf8(L.GetFieldValue("In-Reply-To"));
        SplitText(Utf8(L.GetFieldValue("Newsgroups")), fNewsGroups, ',');
        SplitText(Utf8(L.GetFieldValue("References")), fReferences, ' ');
        if (L.IndexOfField("Newsgroups") < 0) fNewsGroups.Clear();
        if (L.IndexOfField("References") < 0) fReferences.Clear();
        fMimeOLE = Utf8(L.GetFieldValue("X-MimeOLE"));
        fMailer = Utf8(L.GetFieldValue("X-Mailer"));
        CollectFields(L, fKnownFields, fExtraFields);
    } catch (...) {
        EndParse();
        throw;
    }
    EndParse();
}

void TzuMailMessage::ParseMimeFields(TzuMailHeaderFieldList& L) {
    BeginParse();
    ParseContentType(L);
    fContentDisposition = AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Disposition"), ""));
    fEncoding =
        TransferEncoding(L.GetFieldValue("Content-Transfer-Encoding"), TzuEncodeMethod::cmNone);
    L.SetEncoding(GetEffectiveHeaderEncoding());
    EndParse();
}

void TzuMailMessage::ParseContentType(TzuMailHeaderFieldList& L) {
    const std::string ct = L.GetFieldValue("Content-Type");
    fMessageFormat = (!ct.empty() || !L.GetFieldValue("MIME-Version").empty())
                         ? TzuMessageFormat::mfMIME
                         : TzuMessageFormat::mfUUencode;
    fContentType = AsciiLowerCase(L.GetFieldItem(ct, ""));
    fContentSubType = L.GetFieldItem(ct, "type");
    fBoundary = L.GetFieldItem(ct, "boundary");
    const std::string charSet = L.GetFieldItem(ct, "charset");
    if (!charSet.empty()) {
        StoreCharSet(charSet);
        // A list over lines already read into UTF-8 stays in UTF-8: its 8-bit
        // text would otherwise be decoded a second time.
        if (!IsUtf8CharSet(L.CharSet())) L.SetCharSet(fCharSet);
    }
}

void TzuMailMessage::ParseDate(TzuMailHeaderFieldList& L) {
    fDate = NowLocal();
    fTimeZoneBias = LocalBias();
    const std::string v = L.GetDecodedFieldValue("Date");
    if (!v.empty()) {
        ParseMailDate(v, fDate, fTimeZoneBias);
        return;
    }
    const int received = L.IndexOfField("Received");
    if (received < 0) return;
    const std::string r = L.GetFieldValue(received);
    const auto semi = r.rfind(';');
    if (semi == std::string::npos) return;
    ParseMailDate(Trim(std::string_view(r).substr(semi + 1)), fDate, fTimeZoneBias);
}

void TzuMailMessage::CollectExtraFields(TzuStringList& headerLines,
                                        const TzuStringList& knownFields,
                                        TzuStringList& target) const {
    TzuHeaderReader reader(headerLines, fCharSet, fCharsPerLine, GetEffectiveHeaderEncoding());
    CollectFields(reader.List(), knownFields, target);
}

void TzuMailMessage::ParseBodies(const TzuMessageSource& source, int first, int last) {
    BeginParse();
    try {
        if (!(IsMultipart() && ParseMultipartBodies(source, first, last))) {
            ParseSingleBody(source, first, last);
            RemoveEmptyTextBodies();
        }
    } catch (...) {
        EndParse();
        throw;
    }
    EndParse();
}

namespace {

enum class TzuBoundaryKind { bkNone, bkOpen, bkClose };

// "--boundary" or "--boundary--", then only blanks (transport padding).
TzuBoundaryKind ClassifyBoundary(std::string_view line, std::string_view open) {
    if (line.size() < open.size() || line[0] != '-' || line.compare(0, open.size(), open) != 0)
        return TzuBoundaryKind::bkNone;
    std::string_view rest = line.substr(open.size());
    TzuBoundaryKind kind = TzuBoundaryKind::bkOpen;
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') {
        kind = TzuBoundaryKind::bkClose;
        rest.remove_prefix(2);
    }
    for (char c : rest)
        if (!IsWsp(c)) return TzuBoundaryKind::bkNone;
    return kind;
}

}  // namespace

bool TzuMailMessage::ParseMultipartBodies(const TzuMessageSource& source, int first, int last) {
    if (fBoundary.empty()) return false;
    const std::string open = "--" + fBoundary;
    const int before = fBodies.Count();
    int partStart = -1;
    for (int i = first; i < last; ++i) {
        const std::string_view line = source.Line(i);
        if (line.size() < open.size() || line[0] != '-') continue;
        const TzuBoundaryKind kind = ClassifyBoundary(line, open);
        if (kind == TzuBoundaryKind::bkNone) continue;
        if (partStart >= 0) ParsePart(source, partStart, i);
        partStart = -1;
        // What follows the closing boundary is the epilogue.
        if (kind == TzuBoundaryKind::bkClose) break;
        partStart = i + 1;
        if (Outermost().fPartCount + 1 >= Outermost().fMaxPartCount) {
            // Enough parts: the rest of this multipart stays together, unread.
            int end = last;
            for (int j = partStart; j < last; ++j) {
                const std::string_view rest = source.Line(j);
                if (rest.size() >= open.size() && rest[0] == '-' &&
                    ClassifyBoundary(rest, open) == TzuBoundaryKind::bkClose) {
                    end = j;
                    break;
                }
            }
            KeepRestOfMultipart(source, partStart, end);
            return true;
        }
    }
    // A part that no boundary ends runs to the end of the data.
    if (partStart >= 0) ParsePart(source, partStart, last);
    return fBodies.Count() > before;
}

void TzuMailMessage::KeepRestOfMultipart(const TzuMessageSource& source, int first, int last) {
    ++Outermost().fPartCount;
    auto& body = fBodies.AddBody<TzuAttachmentBody>();
    body.fEncoding = TzuEncodeMethod::cmNone;
    body.fHeaderStart = first;
    body.fBodyStart = first;
    FinishBody(&body, source, first, last);
}

void TzuMailMessage::ParsePart(const TzuMessageSource& source, int headerFirst, int last) {
    TzuMailMessage& outer = Outermost();
    ++outer.fPartCount;
    const int headerEnd = HeaderEndLine(source, headerFirst, last);
    const int dataFirst = headerEnd < last ? headerEnd + 1 : last;

    TzuStringList rawHeader;
    CopyLines(source, headerFirst, headerEnd, rawHeader);
    TzuHeaderReader reader(rawHeader, outer.fCharSet, outer.fCharsPerLine,
                           outer.GetEffectiveHeaderEncoding());
    TzuMailHeaderFieldList& L = reader.List();
    const std::string type = AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Type"), ""));
    const std::string disposition =
        AsciiLowerCase(L.GetFieldItem(L.GetFieldValue("Content-Disposition"), ""));

    TzuMessageBody* body;
    const bool multipart = type.starts_with("multipart/");
    if (multipart && fDepth + 1 >= outer.fMaxNestingDepth) {
        // Too deep to read as structure: kept whole, as opaque data.
        body = &fBodies.AddBody<TzuAttachmentBody>();
    } else {
        body = &CreateBody(fBodies, type, disposition);
    }
    body->ParseHeader(L);
    CollectFields(L, body->fKnownFields, body->fExtraFields);
    body->fRawHeader.Assign(rawHeader);
    body->fHeaderStart = headerFirst;
    body->fBodyStart = dataFirst;

    NameAttachedMessage(body, source, dataFirst, last);

    if (auto* mp = dynamic_cast<TzuMultipartBody*>(body)) {
        // The parts are read where they are; nothing to decode at this level.
        mp->fMessage->fDepth = fDepth + 1;
        mp->fMessage->ParseBodies(source, dataFirst, last);
        mp->fEncodedLines = last - dataFirst;
        return;
    }
    if (body->GetEncoding() == TzuEncodeMethod::cmUUEncode) {
        FinishUuBody(body, source, dataFirst, last);
        return;
    }
    FinishBody(body, source, dataFirst, last);
}

void TzuMailMessage::NameAttachedMessage(TzuMessageBody* body, const TzuMessageSource& source,
                                         int first, int last) {
    auto* attachment = dynamic_cast<TzuAttachmentBody*>(body);
    if (!attachment || !attachment->FileName().empty() ||
        !AsciiEqualsIgnoreCase(attachment->ContentType(), "message/rfc822"))
        return;
    // An attached message is named after its subject.
    TzuMailMessage& outer = Outermost();
    const int innerEnd = HeaderEndLine(source, first, last);
    TzuStringList innerHeader;
    CopyLines(source, first, innerEnd, innerHeader);
    TzuHeaderReader inner(innerHeader, outer.fCharSet, outer.fCharsPerLine,
                          outer.GetEffectiveHeaderEncoding());
    std::string subject = Utf8(inner.List().GetDecodedFieldValue("Subject"));
    attachment->SetParsedFileName(
        SanitizeFileName(ReplaceInvalidChars(std::string(Trim(subject)) + ".eml", "_")));
}

void TzuMailMessage::FinishBody(TzuMessageBody* body, const TzuMessageSource& source, int first,
                                int last) {
    if (!body || last <= first) return;
    std::unique_ptr<TzuStream> data = source.Data(first, last);
    if (data->Size() == 0) return;
    // Every line was received with its CR LF, the last one's included.
    body->ParseReceivedData(*data, last - first, data->Size() + 2);
}

TzuMessageBody& TzuMailMessage::CreateBody(TzuMessageBodies& bodies, std::string_view contentType,
                                           std::string_view disposition) {
    const std::string type = AsciiLowerCase(contentType);
    const std::string disp = AsciiLowerCase(disposition);
    if (type.starts_with("multipart/")) return bodies.AddBody<TzuMultipartBody>();
    if (type.starts_with("image/") && disp != "attachment") return bodies.AddBody<TzuImageBody>();
    if (disp == "attachment") return bodies.AddBody<TzuAttachmentBody>();
    // A part without a type is text (RFC 2045's default).
    if (type.empty() || type.starts_with("text/")) return bodies.AddBody<TzuTextBody>();
    return bodies.AddBody<TzuAttachmentBody>();
}

TzuMessageBody& TzuMailMessage::CreateSingleBody(TzuMessageBodies& bodies) {
    TzuMailMessage& outer = Outermost();
    const std::string disp = AsciiLowerCase(fContentDisposition);
    const std::string type = AsciiLowerCase(fContentType);
    const bool binary = disp == "attachment" || type.starts_with("application/") ||
                        type.starts_with("message/") || type.starts_with("audio/") ||
                        type.starts_with("video/") || type.starts_with("image/");
    TzuMessageBody& body = binary
                               ? static_cast<TzuMessageBody&>(bodies.AddBody<TzuAttachmentBody>())
                               : bodies.AddBody<TzuTextBody>();
    TzuStringList& header = body.fRawHeader;
    header.Assign(fRawHeader);
    TzuHeaderReader reader(header, outer.fCharSet, outer.fCharsPerLine,
                           outer.GetEffectiveHeaderEncoding());
    body.ParseHeader(reader.List());
    CollectFields(reader.List(), body.fKnownFields, body.fExtraFields);
    return body;
}

TzuAttachmentBody& TzuMailMessage::CreateUuAttachment(TzuMessageBodies& bodies,
                                                      std::string fileName) {
    auto& body = bodies.AddBody<TzuAttachmentBody>();
    body.SetParsedFileName(SanitizeFileName(fileName));
    body.fEncoding = TzuEncodeMethod::cmUUEncode;
    return body;
}

namespace {

// «begin 644 name»: a mode in decimal digits, then the file name.
bool IsUuBegin(std::string_view line, std::string& fileName) {
    if (line.size() < 6 || AsciiLower(line[0]) != 'b' || !StartsWithIgnoreCase(line, "begin"))
        return false;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view rest = line.substr(space + 1, 1000);
    while (!rest.empty() && IsWsp(rest.front())) rest.remove_prefix(1);
    const auto second = rest.find(' ');
    if (second == std::string_view::npos) return false;
    const std::string_view mode = Trim(rest.substr(0, second));
    if (mode.empty()) return false;
    for (char c : mode)
        if (c < '0' || c > '9') return false;
    fileName = std::string(Trim(rest.substr(second + 1, 1000)));
    return true;
}

bool IsUuEnd(std::string_view line) {
    return AsciiEqualsIgnoreCase(Trim(line), "end");
}

}  // namespace

void TzuMailMessage::FinishUuBody(TzuMessageBody* body, const TzuMessageSource& source, int first,
                                  int last) {
    // Data whose transfer encoding is uuencode: one block, with its "begin" line
    // naming the file and its "end" line closing the data.
    int dataFirst = first;
    while (dataFirst < last && Trim(source.Line(dataFirst)).empty()) ++dataFirst;
    std::string fileName;
    if (dataFirst < last && IsUuBegin(source.Line(dataFirst), fileName)) {
        ++dataFirst;
        auto* attachment = dynamic_cast<TzuAttachmentBody*>(body);
        if (attachment && attachment->FileName().empty())
            attachment->SetParsedFileName(SanitizeFileName(fileName));
    }
    int dataLast = dataFirst;
    while (dataLast < last && !IsUuEnd(source.Line(dataLast))) ++dataLast;
    FinishBody(body, source, dataFirst, dataLast);
}

void TzuMailMessage::ParseSingleBody(const TzuMessageSource& source, int first, int last) {
    // A message that is all header (no empty line ends it) has no body.
    if (fDepth == 0 && fOuter == nullptr && first == fBodyStart &&
        (first == 0 || first > source.Count() || !source.Line(first - 1).empty()))
        return;
    TzuMessageBody* body = &CreateSingleBody(fBodies);
    ++Outermost().fPartCount;
    body->fHeaderStart = 0;
    body->fBodyStart = first;
    NameAttachedMessage(body, source, first, last);
    if (body->GetEncoding() == TzuEncodeMethod::cmUUEncode) {
        // The message's own data is the block: it makes no second attachment.
        FinishUuBody(body, source, first, last);
        return;
    }
    TzuAttachmentBody* uuBody = nullptr;
    int segment = first;  // first line of the main body's current run
    int uuFirst = 0;
    std::string fileName;
    for (int i = first; i < last; ++i) {
        const std::string_view line = source.Line(i);
        if (!line.empty() && (line[0] == 'b' || line[0] == 'B') && IsUuBegin(line, fileName) &&
            Outermost().fPartCount < Outermost().fMaxPartCount) {
            // Blocks beyond the part cap stay in the data they are found in.
            ++Outermost().fPartCount;
            fMessageFormat = TzuMessageFormat::mfUUencode;
            if (uuBody) {
                FinishBody(uuBody, source, uuFirst, i);
            } else {
                FinishBody(body, source, segment, i);
            }
            uuBody = &CreateUuAttachment(fBodies, fileName);
            uuBody->fBodyStart = i + 1;
            uuBody->fHeaderStart = i;
            uuFirst = i + 1;
            continue;
        }
        // "end" closes an open block only; elsewhere it is text.
        if (uuBody && IsUuEnd(line)) {
            FinishBody(uuBody, source, uuFirst, i);
            uuBody = nullptr;
            segment = i + 1;
        }
    }
    if (uuBody) {
        // A block without its "end" holds the rest.
        FinishBody(uuBody, source, uuFirst, last);
    } else {
        FinishBody(body, source, segment, last);
    }
}

void TzuMailMessage::RemoveEmptyTextBodies() {
    for (int i = fBodies.Count() - 1; i >= 0; --i) {
        auto* text = dynamic_cast<TzuTextBody*>(&fBodies[i]);
        if (!text) continue;
        bool empty = true;
        for (const auto& line : text->Strings())
            if (!Trim(line).empty()) {
                empty = false;
                break;
            }
        if (empty) fBodies.Delete(i);
    }
}

// --- reading the text -----------------------------------------------------------

namespace {

const TzuTextBody* FindTextBody(const TzuMessageBodies& bodies, std::string_view type) {
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get())) {
            if (const TzuTextBody* found = FindTextBody(mp->GetBodies(), type)) return found;
        } else if (auto* text = dynamic_cast<const TzuTextBody*>(body.get())) {
            if (type.empty() || AsciiEqualsIgnoreCase(text->ContentType(), type)) return text;
        }
    }
    return nullptr;
}

bool CollectTextBodies(const TzuMessageBodies& bodies, std::string_view type,
                       TzuStringList& target) {
    bool found = false;
    for (const auto& body : bodies) {
        if (auto* mp = dynamic_cast<const TzuMultipartBody*>(body.get())) {
            found = CollectTextBodies(mp->GetBodies(), type, target) || found;
        } else if (auto* text = dynamic_cast<const TzuTextBody*>(body.get())) {
            if (type.empty() || AsciiEqualsIgnoreCase(text->ContentType(), type)) {
                for (const auto& line : text->Strings()) target.Add(line);
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

const TzuStringList& TzuMailMessage::GetBodyText() {
    fBodyText.Clear();
    if (const TzuTextBody* html = FindTextBody(fBodies, "text/html")) {
        fBodyText.Assign(html->Strings());
        return fBodyText;
    }
    const bool found = CollectTextBodies(fBodies, "text/plain", fBodyText);
    const bool blank = std::all_of(fBodyText.begin(), fBodyText.end(),
                                   [](const std::string& line) { return Trim(line).empty(); });
    if (!found || blank) CollectTextBodies(fBodies, "", fBodyText);
    return fBodyText;
}

// --- writing the bodies -----------------------------------------------------------

void TzuMailMessage::AssignContentType(TzuMailHeaderFieldList& L) {
    if (fMessageFormat == TzuMessageFormat::mfUUencode) return;
    const std::string type(Trim(fContentType));
    if (IsMultipart()) {
        L.AddField("Content-Type", type.empty() ? "multipart/mixed" : type);
        if (!fContentSubType.empty()) L.AddQuotedFieldItem("Content-Type", "type", fContentSubType);
        L.AddQuotedFieldItem("Content-Type", "boundary", fBoundary);
    } else {
        L.AddField("Content-Type", type.empty() ? "text/plain" : type);
        if (!fCharSet.empty()) L.AddQuotedFieldItem("Content-Type", "charset", fCharSet);
    }
}

void TzuMailMessage::BuildBodies(TzuStringList& lines) {
    if (fBoundary.empty()) GenerateBoundary();
    const bool uu = fMessageFormat == TzuMessageFormat::mfUUencode;
    const bool multipart = IsMultipart();
    for (const auto& item : fBodies) {
        TzuMessageBody& body = *item;
        if (!uu && multipart) {
            lines.Add("--" + fBoundary);
            TzuMailHeaderFieldList L(fCharSet, fCharsPerLine, GetEffectiveHeaderEncoding());
            L.Parse(lines.Count(), lines);
            body.AssignHeader(L);
            lines.Add("");
        }
        auto* attachment = dynamic_cast<TzuAttachmentBody*>(&body);
        if (uu && attachment) lines.Add("begin 644 " + BaseName(attachment->FileName()));
        if (std::unique_ptr<TzuMemoryStream> data = body.GetEncodedData()) {
            TzuStringsUtils loader(lines);
            loader.OnProgress = [this, &body](TzuObject*, std::int64_t done, std::int64_t total) {
                DoEncodingProgress(&body, done, total);
            };
            loader.LoadStrings(*data);
        }
        if (uu && attachment) lines.Add("end");
        if (multipart) lines.Add("");
    }
    if (!uu && multipart) lines.Add("--" + fBoundary + "--");
}

}  // namespace zu
