// A DKIM key record (RFC 6376 section 3.6.1), as published in a TXT record at
// <selector>._domainkey.<domain>: read from and written to its tag-list text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "base/zuTypes.h"

namespace zu {

// A set of the members of a small enumeration.
template <class E>
class TzuDkimSet {
  public:
    constexpr TzuDkimSet() = default;
    constexpr TzuDkimSet(std::initializer_list<E> members) {
        for (E e : members) Include(e);
    }
    constexpr void Include(E e) { fBits |= Bit(e); }
    constexpr void Exclude(E e) { fBits &= ~Bit(e); }
    constexpr bool Contains(E e) const { return (fBits & Bit(e)) != 0; }
    constexpr bool Empty() const { return fBits == 0; }
    friend constexpr bool operator==(TzuDkimSet, TzuDkimSet) = default;

  private:
    static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<int>(e); }
    std::uint32_t fBits = 0;
};

enum class TzuDkimKeyServiceType { ddsAll, ddsEmail };
enum class TzuDkimKeyFlag { ddfTestingDomain, ddfCheckUserIdentityDomain };
using TzuDkimKeyServiceTypes = TzuDkimSet<TzuDkimKeyServiceType>;
using TzuDkimKeyFlags = TzuDkimSet<TzuDkimKeyFlag>;

class TzuDkimKey : public TzuObject {
  public:
    TzuDkimKey() { Clear(); }

    virtual void Parse(std::string_view value);
    virtual std::string Build() const;
    virtual void Clear();

    const std::string& Version() const { return fVersion; }
    void SetVersion(std::string value) { fVersion = std::move(value); }
    TzuStringList& HashAlgorithms() { return fHashAlgorithms; }
    const TzuStringList& HashAlgorithms() const { return fHashAlgorithms; }
    const std::string& KeyType() const { return fKeyType; }
    void SetKeyType(std::string value) { fKeyType = std::move(value); }
    const std::string& Notes() const { return fNotes; }
    void SetNotes(std::string value) { fNotes = std::move(value); }
    // Base64 of the SubjectPublicKeyInfo DER; empty: the key is revoked.
    const std::string& PublicKey() const { return fPublicKey; }
    void SetPublicKey(std::string value) { fPublicKey = std::move(value); }
    TzuDkimKeyServiceTypes ServiceType() const { return fServiceType; }
    void SetServiceType(TzuDkimKeyServiceTypes value) {
        fServiceType = value;
        fServiceTypeGiven = !value.Empty();
    }
    // Whether the record may sign mail: it names no service (s= absent), or
    // "*" or "email" among them (RFC 6376 section 3.6.1). A record read with
    // an s= of other services only, or an empty one, is for another use.
    bool ServesEmail() const {
        return !fServiceTypeGiven || fServiceType.Contains(TzuDkimKeyServiceType::ddsAll) ||
               fServiceType.Contains(TzuDkimKeyServiceType::ddsEmail);
    }
    TzuDkimKeyFlags Flags() const { return fFlags; }
    void SetFlags(TzuDkimKeyFlags value) { fFlags = value; }

  private:
    std::string fVersion;
    TzuStringList fHashAlgorithms;
    std::string fKeyType;
    std::string fNotes;
    std::string fPublicKey;
    TzuDkimKeyServiceTypes fServiceType;
    bool fServiceTypeGiven = false;
    TzuDkimKeyFlags fFlags;
};

// Owns its keys.
class TzuDkimKeyList : public TzuObject {
  public:
    TzuDkimKey& Add(std::unique_ptr<TzuDkimKey> key);
    int Count() const { return static_cast<int>(fItems.size()); }
    TzuDkimKey& Items(int index) const;
    TzuDkimKey& operator[](int index) const { return Items(index); }

  private:
    std::vector<std::unique_ptr<TzuDkimKey>> fItems;
};

// The tag names of the set members, in element order.
inline constexpr std::string_view kDkimServiceTypeNames[] = {"*", "email"};
inline constexpr std::string_view kDkimKeyFlagNames[] = {"y", "s"};

}  // namespace zu
