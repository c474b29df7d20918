// An index over a header block that lives in a string list owned by someone else
// (a message held as lines, a body's header lines, a DKIM key record). It finds
// the fields and their folded lines, reads values and name=value items, and edits
// the header in place; the lines are never copied out of the list.
//
// Positions inside a value are 1-based (0: not found), as in zuTextUtils. After an
// edit that inserts or deletes lines, field indexes obtained before are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "base/zuTypes.h"
#include "text/zuTextUtils.h"

namespace zu {

// What one field's value, as read, can grow to: the unfolded value is cut there
// (on a character boundary), so that a hostile header costs memory in proportion
// to this and not to its size. The lines themselves keep the rest as received.
constexpr std::size_t kMaxFieldValueSize = std::size_t{1} << 20;

// One indexed field: its name in lower case, as written before the colon (an
// obsolete form lets blanks stand between the name and the colon), and the index
// in Source of its first line.
struct TzuHeaderFieldEntry {
    std::string Name;
    int Line = 0;
};

// One name=value item of a field value, as the item look-ups see it. Name is the
// item's name as written (without "=", blanks around it dropped); Value is
// trimmed and keeps its quotes. The leading value (a media type, a disposition)
// has an empty Name and HasEquals false.
struct TzuHeaderItem {
    std::string Name;
    std::string Value;
    bool HasEquals = false;
};

class TzuHeaderFieldList : public TzuObject {
  public:
    TzuHeaderFieldList() = default;
    ~TzuHeaderFieldList() override = default;
    TzuHeaderFieldList(const TzuHeaderFieldList&) = delete;
    TzuHeaderFieldList& operator=(const TzuHeaderFieldList&) = delete;

    // --- indexing and look-up -------------------------------------------------

    // Indexes the header that begins at line `startIndex` of `source` and ends at
    // its first empty line (or the end of the list). Returns HeaderEnd.
    virtual int Parse(int startIndex, TzuStringList& source);

    TzuStringList* Source() const { return fSource; }
    int HeaderStart() const { return fHeaderStart; }
    // The line that ends the header (the empty line), or Source's count.
    int HeaderEnd() const { return fHeaderEnd; }
    const std::vector<TzuHeaderFieldEntry>& FieldNames() const { return fFieldNames; }
    int FieldCount() const { return static_cast<int>(fFieldNames.size()); }

    // Line width for folding what is written; 0 writes every field on one line.
    int CharsPerLine() const { return fCharsPerLine; }
    void SetCharsPerLine(int value) { fCharsPerLine = value; }
    // Written between items.
    char ItemDelimiter() const { return fItemDelimiter; }
    void SetItemDelimiter(char value) { fItemDelimiter = value; }

    // First field of that name (ASCII case ignored, blanks between a field's name
    // and its colon not counted), -1 when absent.
    int IndexOfField(std::string_view name) const;
    // A stored name without the blanks that may stand before its colon.
    static std::string_view LookupName(std::string_view storedName);
    int GetFieldLineIndex(int fieldIndex) const;
    int GetFieldEndLine(int fieldIndex) const;
    // The name in the letter case of the header.
    std::string GetFieldName(int fieldIndex) const;
    // The field's lines as they stand.
    void GetFieldLines(int fieldIndex, TzuStringList& lines) const;

    // The value with the folding line breaks removed; the white space after each
    // break stays (it is part of the value). Not trimmed; at most
    // kMaxFieldValueSize bytes.
    virtual std::string GetUnfoldedValue(int fieldIndex) const;
    // GetUnfoldedValue trimmed. Derived lists that override it should bring the
    // name overload back with `using TzuHeaderFieldList::GetFieldValue;`.
    virtual std::string GetFieldValue(int fieldIndex) const;
    std::string GetFieldValue(std::string_view name) const;

    // The value of the item `itemName` of a field value, trimmed and without its
    // enclosing quotes; an empty name gives the leading value. Empty when absent.
    virtual std::string GetFieldItem(std::string_view value, std::string_view itemName) const;
    // Locates an item: itemPos and itemLength span it from its name through its
    // value (1-based; 0 when absent); itemValue is its raw value.
    virtual void ParseItem(std::string_view source, std::string_view itemName, int& itemLength,
                           int& itemPos, std::string& itemValue) const;
    // Every item of a field value in order, read in one pass; the leading value
    // comes first when there is one. Lets a reader gather related items (numbered
    // sections of one parameter) without a look-up per item.
    std::vector<TzuHeaderItem> GetFieldItems(std::string_view value) const;

    // --- building and editing -------------------------------------------------

    static std::string BuildField(std::string_view name, std::string_view value);
    static std::string BuildItem(std::string_view itemName, std::string_view value);

    void AddField(std::string_view name, std::string_view value);
    void AddEmptyField(std::string_view name);
    void InsertEmptyField(int index, std::string_view name);
    void AddFields(const TzuStringList& lines);
    void AddFieldItem(std::string_view fieldName, std::string_view itemName,
                      std::string_view value);
    // Writes the item name with an empty value ("p=").
    void AddFieldItem(std::string_view fieldName, std::string_view itemName);
    void AddQuotedFieldItem(std::string_view fieldName, std::string_view itemName,
                            std::string_view value);
    virtual void InsertFieldItem(int fieldIndex, std::string_view itemName, bool newLine,
                                 std::string_view value);
    void RemoveFieldItem(std::string_view fieldName, std::string_view itemName);
    void RemoveFieldItem(int fieldIndex, std::string_view itemName);
    // Keeps the item's name and "=", drops its value.
    void ClearFieldItemValue(int fieldIndex, std::string_view itemName);
    virtual std::string RemoveItem(std::string_view source, std::string_view itemName) const;
    virtual std::string ClearItemValue(std::string_view source, std::string_view itemName) const;

    // Inserts one field line (folded when `wrap` and CharsPerLine > 0) at `index`,
    // clamped to the header, and re-indexes. Returns HeaderEnd.
    virtual int InsertLine(int index, std::string_view line, bool wrap);
    // Insert at index, index + 1, ... and move HeaderEnd; the caller re-parses.
    virtual void InsertLines(int index, const TzuStringList& lines);
    void InsertPrefixedLines(int index, const TzuStringList& lines, std::string_view prefix,
                             std::string_view firstPrefix);
    // Deletes the field's lines; the caller re-parses.
    virtual void DeleteFieldLines(int fieldIndex);
    // Makes sure an empty line follows the header.
    void AddEndOfHeader();

  protected:
    // Characters that open and close a quoted item value.
    virtual TzuCharSet GetQuoteChars() const;
    // Characters that end an unquoted item value.
    virtual TzuCharSet GetItemSeparators() const;
    // Characters that are not worth a folded line of their own.
    virtual TzuCharSet GetSpecialChars() const;
    virtual TzuCharSet GetSpaceChars() const;

    // Also false for an entry whose line has gone from Source since the last
    // Parse (the list was edited behind the index).
    bool ValidField(int fieldIndex) const {
        return fSource && fieldIndex >= 0 && fieldIndex < FieldCount() &&
               fFieldNames[static_cast<std::size_t>(fieldIndex)].Line < fSource->Count();
    }
    // Inserts `text` at `index` folded at its white space into lines of at most
    // CharsPerLine characters where it can be; the first line gets `firstPrefix`.
    // Returns the number of lines inserted; HeaderEnd advances by as many.
    int WrapInsert(int index, std::string_view text, std::string_view firstPrefix);
    // Inserts one line at `index` unless it would break the header: line breaks
    // inside it become folds and empty lines are dropped. Returns the number of
    // lines inserted; HeaderEnd advances by as many.
    int InsertSafeLine(int index, std::string_view line);

    // Cuts a value that has reached kMaxFieldValueSize back to a character
    // boundary; shorter values stay as they are.
    static void CutToFieldLimit(std::string& value);

  private:
    struct ItemSpan {
        int Pos = 0;           // 1-based start of the name; 0: absent
        int Length = 0;        // name through value
        int PrefixLength = 0;  // name through "="
    };
    ItemSpan LocateItem(std::string_view source, std::string_view itemName,
                        std::string* itemValue) const;
    int FindItemName(std::string_view value, std::string_view itemName, int& prefixLength) const;
    using TextOperation = std::string (TzuHeaderFieldList::*)(std::string_view,
                                                              std::string_view) const;
    void RewriteField(int fieldIndex, std::string_view itemName, TextOperation operation);

    std::vector<TzuHeaderFieldEntry> fFieldNames;
    TzuStringList* fSource = nullptr;
    int fHeaderEnd = 0;
    int fHeaderStart = 0;
    int fCharsPerLine = 0;
    char fItemDelimiter = ';';
};

// The inside of a double-quoted string with its quoted pairs \" and \\ read
// as the character itself; any other backslash stays.
std::string ReadQuotedPairs(std::string_view inner);

}  // namespace zu
