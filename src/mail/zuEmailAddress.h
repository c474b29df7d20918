// One mailbox (a display name and an address) read from and written to the
// free forms found in mail headers, and the list of them a message keeps for
// To, Cc and Bcc.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuTypes.h"

namespace zu {

class TzuEmailAddressList;

class TzuEmailAddressItem : public TzuObject {
  public:
    // A free-standing item (a message's From).
    TzuEmailAddressItem();
    // An item of `collection`, which is told of its changes.
    explicit TzuEmailAddressItem(TzuEmailAddressList* collection);
    TzuEmailAddressItem(const TzuEmailAddressItem&) = delete;
    TzuEmailAddressItem& operator=(const TzuEmailAddressItem&) = delete;

    // The display name, unquoted and unescaped.
    const std::string& Name() const { return fName; }
    void SetName(std::string value);
    const std::string& Email() const { return fEmail; }
    void SetEmail(std::string value);
    // Written between the display name and "<".
    const std::string& NameSeparator() const { return fNameSeparator; }
    void SetNameSeparator(std::string value);

    // «"John Doe" <jd@host>», or the address alone when there is no other name.
    std::string FullAddress() const { return GetFullAddress(); }
    // Reads both parts from a free-form address text; never fails: text without
    // an address gives an empty Email and the cleaned text as Name.
    void SetFullAddress(std::string_view text);
    virtual std::string GetFullAddress() const;

    // Copies Name and Email (not NameSeparator).
    virtual void Assign(const TzuEmailAddressItem& source);
    // Name, or Email when there is no name.
    virtual std::string GetDisplayName() const;
    virtual void InitDefaults();
    virtual void Clear();

    TzuEmailAddressList* Collection() const { return fCollection; }

    TzuNotifyEvent OnChanged;

    // With `asciiOnly`, the characters of an ASCII address; otherwise bytes of
    // UTF-8 sequences (non-ASCII addresses) count as well.
    static bool IsEmailChar(char c, bool asciiOnly);
    // The address in angle brackets, or else the last run of address characters
    // with an "@" inside it; empty when there is none.
    static std::string ExtractEmail(std::string_view text);
    // What remains of `text` without `email` (and its brackets), unescaped and
    // without the quotes or parentheses around it.
    static std::string ExtractName(std::string_view text, std::string_view email);
    static std::string UnescapeName(std::string_view text);
    // The name as an RFC 5322 phrase: quoted, with its quotes, parentheses and
    // backslashes escaped, whenever it holds a character that an atom cannot.
    static std::string QuoteName(std::string_view name);

  protected:
    virtual void DoChanged();
    // The display name as read from an address text, before it is stored. A
    // header that carries encoded words decodes them here; the base keeps it.
    virtual std::string DecodeName(std::string name) const { return name; }

  private:
    friend class TzuEmailAddressList;
    TzuEmailAddressList* fCollection = nullptr;
    std::string fName;
    std::string fEmail;
    std::string fNameSeparator;
};

class TzuEmailAddressList : public TzuObject {
  public:
    explicit TzuEmailAddressList(TzuObject* owner = nullptr) : fOwner(owner) {}
    ~TzuEmailAddressList() override;
    TzuEmailAddressList(const TzuEmailAddressList&) = delete;
    TzuEmailAddressList& operator=(const TzuEmailAddressList&) = delete;

    TzuObject* Owner() const { return fOwner; }
    int Count() const { return static_cast<int>(fItems.size()); }
    // Bounds-checked; an index outside 0..Count()-1 raises EzuRangeError.
    TzuEmailAddressItem& operator[](int index) const;

    TzuEmailAddressItem& Add();
    TzuEmailAddressItem& Add(std::string_view fullAddress);
    // Adds one item per address of an address-list field value. Commas inside
    // quotes, comments and angle brackets do not separate; a group's name and
    // its closing ";" are dropped and its members added; a ";" outside a group
    // separates as a comma does; blank items are skipped.
    void AddAddresses(std::string_view text);
    void Delete(int index);
    void Clear();
    void Assign(const TzuEmailAddressList& source);

    TzuNotifyEvent OnChanged;

  protected:
    // Makes the items of the list; a derived list may make derived items.
    virtual std::unique_ptr<TzuEmailAddressItem> CreateItem();
    virtual void DoChanged();

  private:
    friend class TzuEmailAddressItem;
    TzuObject* fOwner;
    std::vector<std::unique_ptr<TzuEmailAddressItem>> fItems;
};

// The FullAddress of an item with these Name and Email.
std::string BuildFullAddress(std::string_view name, std::string_view email);
// Reads `text` as an item would; `name` gets the e-mail when there is no display
// name. True when there was a display name.
bool ParseFullAddress(std::string_view text, std::string& name, std::string& email);

// The address texts of an address-list field value, split as AddAddresses does.
std::vector<std::string> SplitAddressList(std::string_view text);
// The text of the first mailbox of an address-list field value: a second one is
// never part of the first one's name. Pieces before it that hold no address are
// the parts of a display name with an unquoted comma ("Doe, John <jd@host>"),
// and stay with it. Without any address, the whole text.
std::string FirstMailbox(std::string_view text);

}  // namespace zu
