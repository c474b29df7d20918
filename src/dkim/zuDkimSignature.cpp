#include "dkim/zuDkimSignature.h"

#include <charconv>

#include "base/zuAscii.h"
#include "base/zuDateTime.h"
#include "base/zuException.h"
#include "dkim/zuDkimUtils.h"
#include "text/zuIdnTranslator.h"
#include "mail/zuMailDate.h"
#include "mail/zuMailUtils.h"
#include "text/zuStringsUtils.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

constexpr std::string_view kFieldName = "DKIM-Signature";

// A decimal number that fits `T`; false for anything else (signs, blanks
// inside, overflow).
template <class T>
bool ParseDecimal(std::string_view s, T& result) {
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, result);
    return ec == std::errc() && ptr == end;
}

// t= and x=: the first 12 characters as seconds since 1970 (0 when not a
// number), as local time; 0 stays 0.
TDateTime ParseTime(std::string_view value, std::int64_t& seconds) {
    seconds = 0;
    const std::string_view digits = Trim(value).substr(0, 12);
    if (!ParseDecimal(digits, seconds) || seconds <= 0) {
        seconds = 0;
        return 0;
    }
    return GlobalTimeToLocalTime(UnixToDateTime(static_cast<double>(seconds)));
}

std::string FormatTime(TDateTime local) {
    const double seconds = DateTimeToUnix(LocalTimeToGlobalTime(local));
    return std::to_string(static_cast<std::int64_t>(seconds));
}

std::string JoinLines(const TzuStringList& lines, std::string_view separator) {
    std::string out;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

}  // namespace

void TzuDkimSignature::Clear() {
    fVersion = 0;
    fSignatureAlgorithm.clear();
    fCanonicalization.clear();
    fDomain.clear();
    fSelector.clear();
    fSignedHeaderFields.Clear();
    fBodyLength = 0;
    fUserIdentity.clear();
    fPublicKeyLocation.clear();
    fSignatureTimestamp = 0;
    fSignatureExpiration = 0;
    fExpirationSeconds = 0;
    fCopiedHeaderFields.Clear();
    fSignature.clear();
    fBodyHash.clear();
    fVerifyStatus.Clear();
}

void TzuDkimSignature::Parse(std::string_view value) {
    const TzuDkimTagList tags(value);
    auto required = [&](std::string_view name) {
        const std::string_view v = tags.Value(name);
        if (v.empty()) RaiseDkimError(kDkimInvalidFormat);
        return std::string(v);
    };

    int version = 0;
    if (!ParseDecimal(tags.Value("v"), version) || version == 0) RaiseDkimError(kDkimInvalidFormat);
    fVersion = version;
    fSignatureAlgorithm = required("a");
    fCanonicalization = std::string(tags.Value("c"));
    fDomain = required("d");
    fSelector = required("s");
    SplitText(required("h"), fSignedHeaderFields, ':');

    const std::string_view length = tags.Value("l");
    fBodyLength = 0;
    if (!length.empty() && (!ParseDecimal(length, fBodyLength) || fBodyLength < 0))
        RaiseDkimError(kDkimInvalidFormat);

    fUserIdentity = TzuDkimQuotedPrintableEncoder::Decode(tags.Value("i"));
    // q= names at least one method when it stands at all (RFC 6376 3.5).
    if (tags.Has("q") && tags.Value("q").empty()) RaiseDkimError(kDkimInvalidFormat);
    fPublicKeyLocation = std::string(tags.Value("q"));
    std::int64_t ignored = 0;
    fSignatureTimestamp = ParseTime(tags.Value("t"), ignored);
    fSignatureExpiration = ParseTime(tags.Value("x"), fExpirationSeconds);

    fCopiedHeaderFields.Clear();
    const std::string_view copied = tags.Value("z");
    if (!copied.empty()) {
        TzuStringList pieces;
        SplitText(copied, pieces, '|');
        for (const std::string& piece : pieces)
            AddTextToStrings(fCopiedHeaderFields, TzuDkimQuotedPrintableEncoder::Decode(piece),
                             false);
    }
    fSignature = std::string(tags.Value("b"));
    fBodyHash = std::string(tags.Value("bh"));
}

void TzuDkimSignature::BuildHeader(TzuStringList& message, int charsPerLine) {
    TzuDkimHeaderFieldList list;
    list.SetCharsPerLine(charsPerLine);
    list.Parse(0, message);
    list.InsertEmptyField(0, kFieldName);

    auto add = [&](std::string_view name, std::string_view value, bool required) {
        if (Trim(value).empty()) {
            if (required) RaiseDkimError(kDkimInvalidParams);
            return;
        }
        list.InsertFieldItem(0, name, false, value);
    };

    if (fVersion < 0) RaiseDkimError(kDkimInvalidParams);
    add("v", std::to_string(fVersion), true);
    add("a", fSignatureAlgorithm, true);
    std::string domain(Trim(fDomain));
    if (!domain.empty()) domain = TzuIdnTranslator::EncodeDomain(domain);
    add("d", domain, true);
    add("s", fSelector, true);
    add("c", fCanonicalization, false);
    if (fBodyLength > 0) add("l", std::to_string(fBodyLength), false);
    add("q", fPublicKeyLocation, false);
    if (!Trim(fUserIdentity).empty())
        add("i", TzuDkimQuotedPrintableEncoder::Encode(EncodeIdnEmail(fUserIdentity)), false);
    if (fSignatureTimestamp > 0 && fSignatureExpiration > 0 &&
        fSignatureTimestamp >= fSignatureExpiration)
        RaiseDkimError(kDkimInvalidParams);
    if (fSignatureTimestamp > 0) add("t", FormatTime(fSignatureTimestamp), false);
    if (fSignatureExpiration > 0) add("x", FormatTime(fSignatureExpiration), false);
    add("h", JoinLines(fSignedHeaderFields, ":"), true);

    std::string copied;
    for (const std::string& line : fCopiedHeaderFields) {
        copied += (!line.empty() && IsWsp(line[0])) ? "\r\n" : "|";
        copied += line;
    }
    if (!copied.empty()) copied.erase(0, 1);
    if (!Trim(copied).empty()) add("z", TzuDkimQuotedPrintableEncoder::Encode(copied), false);

    add("bh", fBodyHash, true);
    list.InsertFieldItem(0, "b", true, "");
}

void TzuDkimSignature::UpdateSignature(TzuStringList& message, int charsPerLine) {
    if (Trim(fSignature).empty()) RaiseDkimError(kDkimInvalidParams);
    TzuDkimHeaderFieldList list;
    list.SetCharsPerLine(charsPerLine);
    list.Parse(0, message);
    const int index = list.IndexOfField(kFieldName);
    if (index < 0) RaiseDkimError(kDkimInvalidParams);
    list.RemoveFieldItem(index, "b");
    list.InsertFieldItem(list.IndexOfField(kFieldName), "b", true, fSignature);
}

std::string TzuDkimSignature::GetHashAlgorithm() const {
    const TzuCharSet dash("-");
    if (WordCount(fSignatureAlgorithm, dash) != 2) RaiseDkimError(kDkimInvalidAlgorithm);
    return std::string(Trim(ExtractWord(2, fSignatureAlgorithm, dash)));
}

std::string TzuDkimSignature::GetKeyType() const {
    const TzuCharSet dash("-");
    if (WordCount(fSignatureAlgorithm, dash) != 2) RaiseDkimError(kDkimInvalidAlgorithm);
    return std::string(Trim(ExtractWord(1, fSignatureAlgorithm, dash)));
}

std::string TzuDkimSignature::GetHeaderCanonicalization() const {
    const std::string_view c = Trim(fCanonicalization);
    if (c.empty()) return "simple";
    const std::size_t slash = c.find('/');
    return std::string(Trim(c.substr(0, slash)));
}

std::string TzuDkimSignature::GetBodyCanonicalization() const {
    const std::string_view c = Trim(fCanonicalization);
    if (c.empty()) return "simple";
    const std::size_t slash = c.find('/');
    // One word names the header's form only (RFC 6376 section 3.5): reading
    // it for the body too made signatures no other verifier accepts.
    if (slash == std::string_view::npos) return "simple";
    return std::string(Trim(c.substr(slash + 1)));
}

TzuDkimSignature& TzuDkimSignatureList::Add(std::unique_ptr<TzuDkimSignature> signature) {
    fItems.push_back(std::move(signature));
    return *fItems.back();
}

TzuDkimSignature& TzuDkimSignatureList::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EzuRangeError("List index out of bounds");
    return *fItems[static_cast<std::size_t>(index)];
}

}  // namespace zu
