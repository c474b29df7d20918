#include "mail/zuEmailAddress.h"

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "text/zuIdnTranslator.h"
#include "text/zuTextUtils.h"

namespace zu {

namespace {

const TzuCharSet kEmailChars(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~^.@\"");
const TzuCharSet kNameSpecials("\"()\\");
// What an atom of a phrase cannot hold (RFC 5322 specials, blanks, controls).
const TzuCharSet kPhraseSpecials("()<>[]:;@\\,.\" \t");

// First occurrence of `needle` in `hay`, ASCII case ignored; npos when absent.
// Knuth-Morris-Pratt, so that a hostile text costs linear time.
std::size_t FindIgnoreCase(std::string_view hay, std::string_view needle) {
    if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
    std::vector<std::size_t> fail(needle.size(), 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && AsciiLower(needle[i]) != AsciiLower(needle[k])) k = fail[k - 1];
        if (AsciiLower(needle[i]) == AsciiLower(needle[k])) ++k;
        fail[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
        while (k > 0 && AsciiLower(hay[i]) != AsciiLower(needle[k])) k = fail[k - 1];
        if (AsciiLower(hay[i]) == AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return i + 1 - k;
    }
    return std::string_view::npos;
}

// Where an address text holds its address, and the span that goes with it
// (brackets and a source route included) when the rest is read as the name.
struct TzuAddressSpan {
    std::size_t Pos = 0, Length = 0;
    std::size_t SpanPos = 0, SpanLength = 0;
    bool Found = false;
};

// The end of a domain literal ("[192.0.2.1]") that opens at `open`, or npos.
std::size_t DomainLiteralEnd(std::string_view text, std::size_t open) {
    for (std::size_t j = open + 1; j < text.size(); ++j) {
        const char c = text[j];
        if (c == ']') return j;
        if (c == '[' || c == '\\' || IsTrimmable(c)) break;
    }
    return std::string_view::npos;
}

TzuAddressSpan LocateEmail(std::string_view text) {
    const bool asciiOnly = TzuIdnTranslator::IsBasic(text);
    constexpr std::size_t none = std::string_view::npos;
    const std::size_t n = text.size();
    // An address in angle brackets wins over bare ones; of those, the last wins.
    bool inQuote = false, inComment = false, inAngle = false, atSeen = false, fromAngle = false;
    std::size_t start = none, angle = none;
    TzuAddressSpan result;
    auto isEmail = [&](char c) { return TzuEmailAddressItem::IsEmailChar(c, asciiOnly); };
    auto takeRun = [&](std::size_t from, std::size_t to) {
        result = {from, to - from, from, to - from, true};
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const bool escaped = i > 0 && text[i - 1] == '\\';
        if (!inQuote && !inComment && c == '@' && i > 0 && i + 1 < n && isEmail(text[i - 1])) {
            if (isEmail(text[i + 1])) {
                atSeen = true;
            } else if (text[i + 1] == '[') {
                // A domain literal is part of the address.
                const std::size_t close = DomainLiteralEnd(text, i + 1);
                if (close != none) {
                    atSeen = true;
                    if (start == none) start = i;
                    i = close;
                    continue;
                }
            }
        }
        if (!escaped && c == '"') inQuote = !inQuote;
        if (!escaped && c == '<') {
            start = none;
            angle = i;
            inAngle = true;
            continue;
        }
        if (inAngle && !escaped && c == '>') {
            // "<>" is the empty address.
            const std::size_t from = start == none ? i : start;
            result = {from, i - from, angle, i + 1 - angle, true};
            // An obsolete source route ("<@relay.example:user@host>") is dropped.
            const std::string_view inner = text.substr(from, i - from);
            const std::size_t colon = inner.find(':');
            if (inner.starts_with('@') && colon != std::string_view::npos) {
                result.Pos += colon + 1;
                result.Length -= colon + 1;
            }
            fromAngle = true;
            start = none;
            inAngle = false;
        }
        if (!escaped && c == '(' && !inQuote)
            inComment = true;
        else if (!escaped && c == ')' && inComment)
            inComment = false;
        if (inQuote || inAngle || isEmail(c)) {
            if (start == none) start = i;
        } else {
            if (atSeen && start != none && !fromAngle) takeRun(start, i);
            start = none;
            atSeen = false;
        }
    }
    // A run that reaches the end counts as one that text follows; so does an
    // address whose closing bracket is missing.
    if ((atSeen || inAngle) && start != none && !fromAngle) {
        takeRun(start, n);
        if (inAngle && angle != none) {
            result.SpanPos = angle;
            result.SpanLength = n - angle;
        }
    }
    return result;
}

// The name that a comment gives: the text of the last comment, when the name
// text is made of nothing but comments ("jd@host (John Doe)"). False otherwise.
bool CommentName(std::string_view text, std::string& name) {
    bool any = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (IsTrimmable(text[i])) {
            ++i;
            continue;
        }
        if (text[i] != '(') return false;
        std::string inner;
        int depth = 1;
        for (++i; i < n && depth > 0; ++i) {
            const char c = text[i];
            if (c == '\\' && i + 1 < n) {
                inner += text[++i];
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) break;
            inner += c;
        }
        if (depth > 0) return false;  // unclosed
        ++i;
        const std::string_view trimmed = Trim(inner);
        if (!trimmed.empty() || !any) name = std::string(trimmed);
        any = true;
    }
    return any;
}

std::string CleanName(std::string_view rest) {
    std::string name;
    if (CommentName(rest, name)) return name;
    name = TzuEmailAddressItem::UnescapeName(rest);
    name = ExtractQuotedString(Trim(name), '\'', '\'');
    return ExtractQuotedString(name, '(', ')');
}

std::string WithoutSpan(std::string_view text, const TzuAddressSpan& span) {
    std::string rest(text.substr(0, span.SpanPos));
    rest += text.substr(span.SpanPos + span.SpanLength);
    return rest;
}

}  // namespace

// --- item ---------------------------------------------------------------------

TzuEmailAddressItem::TzuEmailAddressItem() {
    InitDefaults();
}

TzuEmailAddressItem::TzuEmailAddressItem(TzuEmailAddressList* collection)
    : fCollection(collection) {
    InitDefaults();
}

void TzuEmailAddressItem::InitDefaults() {
    fNameSeparator = " ";
}

void TzuEmailAddressItem::SetName(std::string value) {
    if (value == fName) return;
    fName = std::move(value);
    DoChanged();
}

void TzuEmailAddressItem::SetEmail(std::string value) {
    if (value == fEmail) return;
    fEmail = std::move(value);
    DoChanged();
}

void TzuEmailAddressItem::SetNameSeparator(std::string value) {
    if (value == fNameSeparator) return;
    fNameSeparator = std::move(value);
    DoChanged();
}

void TzuEmailAddressItem::Clear() {
    if (fName.empty() && fEmail.empty()) return;
    fName.clear();
    fEmail.clear();
    DoChanged();
}

void TzuEmailAddressItem::Assign(const TzuEmailAddressItem& source) {
    if (&source == this || (source.fName == fName && source.fEmail == fEmail)) return;
    fName = source.fName;
    fEmail = source.fEmail;
    DoChanged();
}

std::string TzuEmailAddressItem::GetDisplayName() const {
    return fName.empty() ? fEmail : fName;
}

std::string TzuEmailAddressItem::GetFullAddress() const {
    if (fName.empty() || fName == fEmail) return fEmail;
    return QuoteName(fName) + fNameSeparator + "<" + fEmail + ">";
}

void TzuEmailAddressItem::SetFullAddress(std::string_view text) {
    const TzuAddressSpan span = LocateEmail(text);
    std::string email(text.substr(span.Pos, span.Length));
    std::string name = DecodeName(CleanName(span.Found ? WithoutSpan(text, span) : text));
    if (email == fEmail && name == fName) return;
    fEmail = std::move(email);
    fName = std::move(name);
    DoChanged();
}

void TzuEmailAddressItem::DoChanged() {
    if (OnChanged) OnChanged(this);
    if (fCollection) fCollection->DoChanged();
}

bool TzuEmailAddressItem::IsEmailChar(char c, bool asciiOnly) {
    if (kEmailChars.Contains(c)) return true;
    return !asciiOnly && static_cast<unsigned char>(c) >= 0x80;
}

std::string TzuEmailAddressItem::ExtractEmail(std::string_view text) {
    const TzuAddressSpan span = LocateEmail(text);
    return std::string(text.substr(span.Pos, span.Length));
}

std::string TzuEmailAddressItem::ExtractName(std::string_view text, std::string_view email) {
    const TzuAddressSpan span = LocateEmail(text);
    if (span.Found && text.substr(span.Pos, span.Length) == email)
        return CleanName(WithoutSpan(text, span));
    std::string rest(text);
    // The address goes with its brackets, also with an opening one whose closing
    // bracket is missing ("John Doe <jd@host").
    const std::string bracketed = "<" + std::string(email) + ">";
    for (std::string_view remove :
         {std::string_view(bracketed), std::string_view(bracketed).substr(0, bracketed.size() - 1),
          email}) {
        if (remove.size() == 1) continue;  // a lone "<" of a text without address
        const std::size_t p = FindIgnoreCase(rest, remove);
        if (p == std::string::npos) continue;
        rest.erase(p, remove.size());
        break;
    }
    return CleanName(rest);
}

std::string TzuEmailAddressItem::UnescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            out += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else {
            out += c == '"' ? ' ' : c;
        }
    }
    return out;
}

std::string TzuEmailAddressItem::QuoteName(std::string_view name) {
    bool quote = false;
    for (char c : name)
        if (kPhraseSpecials.Contains(c) || static_cast<unsigned char>(c) < 0x20) quote = true;
    if (!quote) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        if (kNameSpecials.Contains(c)) out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// --- list ---------------------------------------------------------------------

TzuEmailAddressList::~TzuEmailAddressList() = default;

TzuEmailAddressItem& TzuEmailAddressList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw EzuRangeError("List index out of bounds (" + std::to_string(index) + ")");
    return *fItems[static_cast<std::size_t>(index)];
}

std::unique_ptr<TzuEmailAddressItem> TzuEmailAddressList::CreateItem() {
    return std::make_unique<TzuEmailAddressItem>(this);
}

TzuEmailAddressItem& TzuEmailAddressList::Add() {
    fItems.push_back(CreateItem());
    DoChanged();
    return *fItems.back();
}

TzuEmailAddressItem& TzuEmailAddressList::Add(std::string_view fullAddress) {
    TzuEmailAddressItem& item = Add();
    item.SetFullAddress(fullAddress);
    return item;
}

void TzuEmailAddressList::AddAddresses(std::string_view text) {
    for (const auto& address : SplitAddressList(text)) Add(address);
}

void TzuEmailAddressList::Delete(int index) {
    (void)(*this)[index];
    fItems.erase(fItems.begin() + index);
    DoChanged();
}

void TzuEmailAddressList::Clear() {
    if (fItems.empty()) return;
    fItems.clear();
    DoChanged();
}

void TzuEmailAddressList::Assign(const TzuEmailAddressList& source) {
    if (&source == this) return;
    std::vector<std::unique_ptr<TzuEmailAddressItem>> items;
    items.reserve(source.fItems.size());
    for (const auto& from : source.fItems) {
        items.push_back(CreateItem());
        items.back()->fName = from->fName;
        items.back()->fEmail = from->fEmail;
    }
    fItems = std::move(items);
    DoChanged();
}

void TzuEmailAddressList::DoChanged() {
    if (OnChanged) OnChanged(this);
}

// --- free functions -----------------------------------------------------------

std::string BuildFullAddress(std::string_view name, std::string_view email) {
    TzuEmailAddressItem item;
    item.SetName(std::string(name));
    item.SetEmail(std::string(email));
    return item.FullAddress();
}

bool ParseFullAddress(std::string_view text, std::string& name, std::string& email) {
    TzuEmailAddressItem item;
    item.SetFullAddress(text);
    email = item.Email();
    name = item.Name().empty() ? item.Email() : item.Name();
    return !item.Name().empty();
}

namespace {

// Calls `visit` with each address text of an address-list field value, in
// order, until it returns false. An item is the text between two delimiters
// (a group's name taken off), so it is cut out of the value, not built.
template <class Visit>
void VisitAddressList(std::string_view text, Visit visit) {
    bool inQuote = false, inAngle = false, inGroup = false, escaped = false;
    // Whether the item holds an "@" or a "<", kept as it grows: a ":" after one
    // is no group's, and asking the item again at every ":" would cost its length.
    bool addressSeen = false;
    int commentDepth = 0;
    std::size_t itemStart = 0;
    auto flush = [&](std::size_t end) {
        const std::string_view item = Trim(text.substr(itemStart, end - itemStart));
        itemStart = end + 1;
        addressSeen = false;
        return item.empty() || visit(item);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escaped) {
            escaped = false;
        } else if ((inQuote || commentDepth > 0) && c == '\\') {
            escaped = true;
        } else if (inQuote) {
            inQuote = c != '"';
        } else if (commentDepth > 0) {
            if (c == '(') ++commentDepth;
            if (c == ')') --commentDepth;
        } else if (c == '"') {
            inQuote = true;
        } else if (c == '(') {
            commentDepth = 1;
        } else if (c == '<') {
            inAngle = true;
        } else if (c == '>') {
            inAngle = false;
        } else if (!inAngle && c == ',') {
            if (!flush(i)) return;
            continue;
        } else if (!inAngle && !inGroup && c == ':' && !addressSeen) {
            // "name:" opens a group; its name is no one's display name.
            itemStart = i + 1;
            inGroup = true;
            continue;
        } else if (!inAngle && c == ';') {
            // It closes a group; outside one it separates addresses, as many
            // senders write them ("a@x; b@y").
            if (!flush(i)) return;
            inGroup = false;
            continue;
        }
        if (c == '@' || c == '<') addressSeen = true;
    }
    flush(text.size());
}

}  // namespace

std::vector<std::string> SplitAddressList(std::string_view text) {
    std::vector<std::string> items;
    VisitAddressList(text, [&](std::string_view item) {
        items.emplace_back(item);
        return true;
    });
    return items;
}

std::string FirstMailbox(std::string_view text) {
    std::string first;
    bool found = false;
    VisitAddressList(text, [&](std::string_view item) {
        if (!first.empty()) first += ", ";
        first += item;
        found = !TzuEmailAddressItem::ExtractEmail(item).empty();
        return !found;
    });
    return found ? first : std::string(text);
}

}  // namespace zu
