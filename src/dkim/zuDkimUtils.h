// The text tools that DKIM-Signature fields and key records share: a header
// field list for tag lists and DKIM's bottom-up choice of repeated fields, the
// tag-list reader, and DKIM's quoted-printable form (i=, z=, n=).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/zuStringList.h"
#include "mail/zuHeaderFieldList.h"

namespace zu {

class TzuDkimHeaderFieldList : public TzuHeaderFieldList {
  public:
    using TzuHeaderFieldList::GetFieldValue;

    int Parse(int startIndex, TzuStringList& source) override;

    // The first line's value and every continuation line, each trimmed and
    // joined without a separator: folding white space is gone entirely, as
    // base64 tag values need.
    std::string GetUnfoldedValue(int fieldIndex) const override;

    // The next instance of the field `name` (trimmed, ASCII case ignored) from
    // the bottom of the header upwards: its last instance first, then the one
    // before, and -1 once they are used up.
    int NextFieldIndex(std::string_view name);
    // How many fields of that name the header holds.
    int InstanceCount(std::string_view name);
    void ResetFieldIndexes() { fLastIndexes.clear(); }

    // Writes a tag that does not fit on the line on lines of its own; a
    // base64 value is cut into pieces of the line width, a list value (h=,
    // z=) after its separators. Whitespace there is folding white space that
    // every reader drops, so the value reads back unchanged.
    void InsertFieldItem(int fieldIndex, std::string_view itemName, bool newLine,
                         std::string_view value) override;

  protected:
    // Tag lists have no quoted runs (RFC 6376 section 3.2): a quote in i= or
    // n= is an ordinary character.
    TzuCharSet GetQuoteChars() const override { return TzuCharSet(); }
    // Only ";" ends a tag value, so "," may stand inside one.
    TzuCharSet GetItemSeparators() const override { return TzuCharSet(";"); }

  private:
    void IndexNames();

    // Lower-case trimmed name -> field indexes in header order, built on the
    // first look-up after a parse, so that a long h= list against a long
    // header costs one pass over each.
    std::unordered_map<std::string, std::vector<int>> fInstances;
    bool fInstancesValid = false;
    // Lower-case trimmed name -> how many of its instances were handed out.
    std::unordered_map<std::string, std::size_t> fLastIndexes;
};

// One tag of a tag list: name and value, both trimmed.
struct TzuDkimTag {
    std::string_view Name;
    std::string_view Value;
};

// A tag list read once ("v=1; a=rsa-sha256; ..."): a tag is a name, "=" and a
// value up to the next ";"; white space around the name, the "=" and the value
// is ignored, a piece without "=" is skipped. The views point into the text
// given, which must outlive the list.
class TzuDkimTagList {
  public:
    explicit TzuDkimTagList(std::string_view text);
    // The value of the first tag of that name (ASCII case ignored); empty when
    // absent. Has tells an absent tag from an empty one.
    std::string_view Value(std::string_view name) const;
    bool Has(std::string_view name) const;
    const std::vector<TzuDkimTag>& Tags() const { return fTags; }

  private:
    const TzuDkimTag* Find(std::string_view name) const;
    std::vector<TzuDkimTag> fTags;
};

// Whether the domain part of an i= identity is `domain` or one of its
// subdomains (RFC 6376 section 3.5); false without an "@".
bool DkimIdentityWithinDomain(std::string_view identity, std::string_view domain);

class TzuDkimQuotedPrintableEncoder {
  public:
    // Bytes 0x21-0x3A, 0x3C and 0x3E-0x7E as they are, every other as "=XX".
    static std::string Encode(std::string_view text);
    // "=XX" with upper-case hex digits gives its byte; a broken escape keeps
    // "=" and the character that broke it.
    static std::string Decode(std::string_view text);
};

}  // namespace zu
