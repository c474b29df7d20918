#include "dkim/zuDkimCanonicalizer.h"

#include "base/zuAscii.h"

namespace zu {

namespace {

constexpr bool IsRelaxedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void AppendReduced(std::string& out, std::string_view text) {
    bool pending = false;
    for (char c : text) {
        if (IsRelaxedSpace(c)) {
            pending = true;
            continue;
        }
        if (pending) {
            out += ' ';
            pending = false;
        }
        out += c;
    }
}

// The canonicalizers only read the message; the field list takes a mutable
// list because it can also edit one.
TzuStringList& Unchanged(const TzuStringList& message) {
    return const_cast<TzuStringList&>(message);
}

bool IsContinuation(std::string_view line) {
    return !line.empty() && IsWsp(line[0]);
}

}  // namespace

// --- the common part -----------------------------------------------------------

void TzuDkimCanonicalizer::AppendBodyLine(std::string& out, std::string_view line) const {
    out += CanonicalizeBodyLine(line);
    out += "\r\n";
}

std::string TzuDkimCanonicalizer::CanonicalizeBody(const TzuStringList& message) const {
    TzuDkimHeaderFieldList list;
    const int headerEnd = list.Parse(0, Unchanged(message));
    // The body follows the empty line that ends the header; a header without
    // one has no body.
    const int count = message.Count();
    std::size_t size = 0;
    for (int i = headerEnd + 1; i < count; ++i) size += message[i].size() + 2;
    std::string out;
    out.reserve(size);
    for (int i = headerEnd + 1; i < count; ++i) AppendBodyLine(out, message[i]);
    std::size_t end = out.size();
    while (end >= 2 && out[end - 2] == '\r' && out[end - 1] == '\n') end -= 2;
    // Nothing but line ends: the form's empty body.
    if (end == 0) return std::string(EmptyBody());
    out.resize(end + 2);
    return out;
}

std::string TzuDkimCanonicalizer::CanonicalizeHeaders(const TzuStringList& message,
                                                      const TzuStringList& fieldNames) const {
    TzuDkimHeaderFieldList list;
    list.Parse(0, Unchanged(message));
    list.ResetFieldIndexes();
    std::string out;
    for (const std::string& name : fieldNames) {
        const int index = list.NextFieldIndex(name);
        if (index < 0) continue;
        out += CanonicalizeHeaderName(list.GetFieldName(index));
        out += ':';
        out += CanonicalizeHeaderValue(list, index);
    }
    return out;
}

std::string TzuDkimCanonicalizer::CanonicalizeHeader(const TzuStringList& message,
                                                     std::string_view name) const {
    TzuStringList names;
    names.Add(std::string(name));
    return CanonicalizeHeaders(message, names);
}

// --- simple ------------------------------------------------------------------------

std::string TzuDkimSimpleCanonicalizer::CanonicalizeBodyLine(std::string_view line) const {
    return std::string(line);
}

void TzuDkimSimpleCanonicalizer::AppendBodyLine(std::string& out, std::string_view line) const {
    out += line;
    out += "\r\n";
}

std::string TzuDkimSimpleCanonicalizer::CanonicalizeHeaderValue(
    const TzuDkimHeaderFieldList& fieldList, int fieldIndex) const {
    const int first = fieldList.GetFieldLineIndex(fieldIndex);
    if (first < 0) return {};
    const TzuStringList& source = *fieldList.Source();
    const std::string_view line = source[first];
    const std::size_t colon =
        fieldList.FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    std::string out(line.substr(std::min(colon, line.size())));
    out += "\r\n";
    for (int i = first + 1; i < source.Count() && IsContinuation(source[i]); ++i) {
        out += source[i];
        out += "\r\n";
    }
    return out;
}

std::string TzuDkimSimpleCanonicalizer::CanonicalizeHeaderName(std::string_view name) const {
    return std::string(name);
}

// --- relaxed -----------------------------------------------------------------------

std::string TzuDkimRelaxedCanonicalizer::ReduceWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendReduced(out, text);
    return out;
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeBodyLine(std::string_view line) const {
    return ReduceWhitespace(line);
}

void TzuDkimRelaxedCanonicalizer::AppendBodyLine(std::string& out, std::string_view line) const {
    AppendReduced(out, line);
    out += "\r\n";
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeHeaderValue(
    const TzuDkimHeaderFieldList& fieldList, int fieldIndex) const {
    const int first = fieldList.GetFieldLineIndex(fieldIndex);
    if (first < 0) return {};
    const TzuStringList& source = *fieldList.Source();
    const std::string_view line = source[first];
    const std::size_t colon =
        fieldList.FieldNames()[static_cast<std::size_t>(fieldIndex)].Name.size() + 1;
    std::string unfolded(line.substr(std::min(colon, line.size())));
    for (int i = first + 1; i < source.Count() && IsContinuation(source[i]); ++i)
        unfolded += source[i];
    std::string out;
    out.reserve(unfolded.size() + 2);
    AppendReduced(out, Trim(unfolded));
    out += "\r\n";
    return out;
}

std::string TzuDkimRelaxedCanonicalizer::CanonicalizeHeaderName(std::string_view name) const {
    return AsciiLowerCase(Trim(name));
}

void RegisterDkimCanonicalizers(TzuConfig& config) {
    config.SetType("simple", TzuConfigObjectClass::Of<TzuDkimSimpleCanonicalizer>());
    config.SetType("relaxed", TzuConfigObjectClass::Of<TzuDkimRelaxedCanonicalizer>());
}

}  // namespace zu
