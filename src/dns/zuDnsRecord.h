// Resource records: one class per record type the resolver understands, a bare
// record for every other type, and the owning list a message section is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuTypes.h"
#include "dns/zuDnsWire.h"

namespace zu {

enum class TzuDnsRecordClass : std::uint8_t { rcInternet, rcChaos, rcHesiod };

std::uint16_t DnsRecordClassToWire(TzuDnsRecordClass recordClass);
// Any value other than 3 (Chaos) and 4 (Hesiod) reads as Internet.
TzuDnsRecordClass DnsRecordClassFromWire(std::uint16_t value);

inline constexpr int zuDnsTypeA = 1;
inline constexpr int zuDnsTypeNS = 2;
inline constexpr int zuDnsTypeCNAME = 5;
inline constexpr int zuDnsTypeSOA = 6;
inline constexpr int zuDnsTypePTR = 12;
inline constexpr int zuDnsTypeMX = 15;
inline constexpr int zuDnsTypeTXT = 16;
inline constexpr int zuDnsTypeAAAA = 28;
inline constexpr int zuDnsTypeOPT = 41;

// A record of a type without a class of its own: its data is skipped when
// read and nothing is written for it.
class TzuDnsRecord : public TzuObject {
  public:
    TzuDnsRecord() = default;
    explicit TzuDnsRecord(int recordType) : fRecordType(recordType) {}
    TzuDnsRecord(const TzuDnsRecord&) = delete;
    TzuDnsRecord& operator=(const TzuDnsRecord&) = delete;

    // Copies the common fields; each type copies its own data after them when
    // the source is of its type.
    virtual void Assign(const TzuDnsRecord& source);
    virtual void WriteData(TzuDnsWriter& writer) const;
    // Reads the data, which ends at the reader's limit.
    virtual void ReadData(TzuDnsReader& reader);
    // A new, empty record of the same class.
    virtual std::unique_ptr<TzuDnsRecord> CreateInstance() const;
    // The data in the text form of a zone file line; empty for a bare record.
    virtual std::string DataText() const { return {}; }

    // Name, TYPE and CLASS.
    void BuildQuestion(TzuDnsWriter& writer) const;
    // The whole resource record; sets DataLength.
    void Build(TzuDnsWriter& writer);
    void ParseQuestion(TzuDnsReader& reader);
    // The whole resource record; the reader ends up after its data whatever
    // ReadData consumed.
    void Parse(TzuDnsReader& reader);

    // Dotted, without a trailing dot.
    const std::string& Name() const { return fName; }
    void SetName(std::string value) { fName = std::move(value); }
    int RecordType() const { return fRecordType; }
    void SetRecordType(int value) { fRecordType = value; }
    TzuDnsRecordClass RecordClass() const { return fRecordClass; }
    void SetRecordClass(TzuDnsRecordClass value) { fRecordClass = value; }
    std::uint32_t TTL() const { return fTTL; }
    void SetTTL(std::uint32_t value) { fTTL = value; }
    std::uint16_t DataLength() const { return fDataLength; }
    void SetDataLength(std::uint16_t value) { fDataLength = value; }

  protected:
    // CLASS as it is written and read: a pseudo-record (OPT) keeps other data
    // there.
    virtual std::uint16_t WireClass() const;
    virtual void SetWireClass(std::uint16_t value);

  private:
    std::string fName;
    int fRecordType = 0;
    TzuDnsRecordClass fRecordClass = TzuDnsRecordClass::rcInternet;
    std::uint32_t fTTL = 0;
    std::uint16_t fDataLength = 0;
};

class TzuDnsARecord : public TzuDnsRecord {
  public:
    TzuDnsARecord() : TzuDnsRecord(zuDnsTypeA) {}
    void Assign(const TzuDnsRecord& source) override;
    // Four decimal numbers from 0 to 255 separated by "."; anything else
    // raises code 2.
    void WriteData(TzuDnsWriter& writer) const override;
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    std::string DataText() const override { return fIPAddress; }

    const std::string& IPAddress() const { return fIPAddress; }
    void SetIPAddress(std::string value) { fIPAddress = std::move(value); }

  private:
    std::string fIPAddress;
};

// The types whose data is one domain name (NS, CNAME, PTR).
class TzuDnsNameRecord : public TzuDnsRecord {
  public:
    using TzuDnsRecord::TzuDnsRecord;
    void Assign(const TzuDnsRecord& source) override;
    // An empty name raises code 2.
    void WriteData(TzuDnsWriter& writer) const override;
    void ReadData(TzuDnsReader& reader) override;
    std::string DataText() const override { return fTarget; }

  protected:
    std::string fTarget;
};

class TzuDnsNSRecord : public TzuDnsNameRecord {
  public:
    TzuDnsNSRecord() : TzuDnsNameRecord(zuDnsTypeNS) {}
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;

    const std::string& NameServer() const { return fTarget; }
    void SetNameServer(std::string value) { fTarget = std::move(value); }
};

class TzuDnsCNAMERecord : public TzuDnsNameRecord {
  public:
    TzuDnsCNAMERecord() : TzuDnsNameRecord(zuDnsTypeCNAME) {}
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;

    const std::string& PrimaryName() const { return fTarget; }
    void SetPrimaryName(std::string value) { fTarget = std::move(value); }
};

class TzuDnsPTRRecord : public TzuDnsNameRecord {
  public:
    TzuDnsPTRRecord() : TzuDnsNameRecord(zuDnsTypePTR) {}
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;

    const std::string& DomainName() const { return fTarget; }
    void SetDomainName(std::string value) { fTarget = std::move(value); }
};

class TzuDnsSOARecord : public TzuDnsRecord {
  public:
    TzuDnsSOARecord() : TzuDnsRecord(zuDnsTypeSOA) {}
    void Assign(const TzuDnsRecord& source) override;
    void WriteData(TzuDnsWriter& writer) const override;
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    std::string DataText() const override;

    const std::string& PrimaryNameServer() const { return fPrimaryNameServer; }
    void SetPrimaryNameServer(std::string value) { fPrimaryNameServer = std::move(value); }
    const std::string& ResponsibleMailbox() const { return fResponsibleMailbox; }
    void SetResponsibleMailbox(std::string value) { fResponsibleMailbox = std::move(value); }
    std::uint32_t SerialNumber() const { return fSerialNumber; }
    void SetSerialNumber(std::uint32_t value) { fSerialNumber = value; }
    std::uint32_t RefreshInterval() const { return fRefreshInterval; }
    void SetRefreshInterval(std::uint32_t value) { fRefreshInterval = value; }
    std::uint32_t RetryInterval() const { return fRetryInterval; }
    void SetRetryInterval(std::uint32_t value) { fRetryInterval = value; }
    std::uint32_t ExpirationLimit() const { return fExpirationLimit; }
    void SetExpirationLimit(std::uint32_t value) { fExpirationLimit = value; }
    std::uint32_t MinimumTTL() const { return fMinimumTTL; }
    void SetMinimumTTL(std::uint32_t value) { fMinimumTTL = value; }

  private:
    std::string fPrimaryNameServer;
    std::string fResponsibleMailbox;
    std::uint32_t fSerialNumber = 0;
    std::uint32_t fRefreshInterval = 0;
    std::uint32_t fRetryInterval = 0;
    std::uint32_t fExpirationLimit = 0;
    std::uint32_t fMinimumTTL = 0;
};

class TzuDnsMXRecord : public TzuDnsRecord {
  public:
    TzuDnsMXRecord() : TzuDnsRecord(zuDnsTypeMX) {}
    void Assign(const TzuDnsRecord& source) override;
    // An empty mail server raises code 2.
    void WriteData(TzuDnsWriter& writer) const override;
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    std::string DataText() const override;

    std::uint16_t Preference() const { return fPreference; }
    void SetPreference(std::uint16_t value) { fPreference = value; }
    const std::string& MailServer() const { return fMailServer; }
    void SetMailServer(std::string value) { fMailServer = std::move(value); }

  private:
    std::uint16_t fPreference = 0;
    std::string fMailServer;
};

// Text is every character-string of the record joined without a separator: a
// DKIM key record of 2048 bits or more needs two strings or more (RFC 6376
// section 3.6.2.2). Strings are the character-strings themselves, as they came
// or as they will go.
class TzuDnsTXTRecord : public TzuDnsRecord {
  public:
    TzuDnsTXTRecord() : TzuDnsRecord(zuDnsTypeTXT) {}
    void Assign(const TzuDnsRecord& source) override;
    // The strings; an empty text raises code 2.
    void WriteData(TzuDnsWriter& writer) const override;
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    // Each string quoted, '"' and '\' escaped and every byte outside
    // printable ASCII as \DDD, separated by a space.
    std::string DataText() const override;

    const std::string& Text() const { return fText; }
    // The strings become pieces of 255 bytes of the text.
    void SetText(std::string value);
    // The character-strings, in order: views into Text.
    std::vector<std::string_view> Strings() const;
    // The text becomes the strings joined; a string over 255 bytes goes as
    // pieces of 255.
    void SetStrings(const std::vector<std::string>& strings);

  private:
    std::string fText;
    // The length of each string of fText, in order; empty: pieces of 255.
    std::vector<std::uint8_t> fLengths;
};

// The EDNS pseudo-record of a message's additional section (RFC 6891): its
// CLASS carries the largest UDP payload its sender takes, its TTL the upper
// eight bits of the response code, the EDNS version and the flags; its data
// are options.
class TzuDnsOPTRecord : public TzuDnsRecord {
  public:
    TzuDnsOPTRecord() : TzuDnsRecord(zuDnsTypeOPT) {}
    void Assign(const TzuDnsRecord& source) override;
    void WriteData(TzuDnsWriter& writer) const override;
    // The options are kept as they came.
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    // "version: V, flags: F; udp: N", then the options in hexadecimal.
    std::string DataText() const override;

    std::uint16_t UdpPayloadSize() const { return fUdpPayloadSize; }
    void SetUdpPayloadSize(std::uint16_t value) { fUdpPayloadSize = value; }
    std::uint8_t ExtendedResponseCode() const { return static_cast<std::uint8_t>(TTL() >> 24); }
    std::uint8_t Version() const { return static_cast<std::uint8_t>(TTL() >> 16); }
    // The flags word; bit 15 is DO.
    std::uint16_t Flags() const { return static_cast<std::uint16_t>(TTL()); }
    const TzuByteArray& Options() const { return fOptions; }
    void SetOptions(TzuByteArray value) { fOptions = std::move(value); }

  protected:
    std::uint16_t WireClass() const override { return fUdpPayloadSize; }
    void SetWireClass(std::uint16_t value) override { fUdpPayloadSize = value; }

  private:
    std::uint16_t fUdpPayloadSize = 0;
    TzuByteArray fOptions;
};

class TzuDnsAAAARecord : public TzuDnsRecord {
  public:
    TzuDnsAAAARecord() : TzuDnsRecord(zuDnsTypeAAAA) {}
    void Assign(const TzuDnsRecord& source) override;
    // A text that is no IPv6 address raises code 2.
    void WriteData(TzuDnsWriter& writer) const override;
    // The address's own text form (upper-case groups, the first run of zero
    // groups compressed).
    void ReadData(TzuDnsReader& reader) override;
    std::unique_ptr<TzuDnsRecord> CreateInstance() const override;
    std::string DataText() const override { return fIPv6Address; }

    const std::string& IPv6Address() const { return fIPv6Address; }
    void SetIPv6Address(std::string value) { fIPv6Address = std::move(value); }

  private:
    std::string fIPv6Address;
};

// The records of one message section; the list owns them.
class TzuDnsRecordList : public TzuObject {
  public:
    TzuDnsRecordList() = default;
    TzuDnsRecordList(const TzuDnsRecordList&) = delete;
    TzuDnsRecordList& operator=(const TzuDnsRecordList&) = delete;

    // Takes the record; returns it.
    TzuDnsRecord* Add(std::unique_ptr<TzuDnsRecord> record);
    void Clear() { fItems.clear(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    bool Empty() const { return fItems.empty(); }
    // An index outside 0..Count()-1 raises EzuRangeError.
    TzuDnsRecord& Items(int index) const;
    TzuDnsRecord& operator[](int index) const { return Items(index); }
    // The first record of `recordType` whose Name equals `name` (ASCII case
    // ignored); nullptr when none.
    TzuDnsRecord* FindItem(std::string_view name, int recordType) const;
    // Clears, then adds a copy of each record of `source`, of its own class.
    void Assign(const TzuDnsRecordList& source);
    // Frees every record `drop` is true for (asked once per record, in
    // order); the others keep their order. Returns how many went.
    int RemoveIf(const std::function<bool(const TzuDnsRecord&)>& drop);

    auto begin() const { return fItems.begin(); }
    auto end() const { return fItems.end(); }

  private:
    std::vector<std::unique_ptr<TzuDnsRecord>> fItems;
};

}  // namespace zu
