/*
 * Turns DNS resource records into wire bytes and back, and gives some of them a text form. The
 * base class handles what the record types share (name, type, class, TTL, data length) and calls
 * the virtual WriteData and ReadData for the part that differs. Build fills in the data length
 * after the data is written, while Parse confines the reader to that length before the data is
 * read. The list at the end owns its records and copies them through CreateInstance followed by
 * Assign, so a record type has to keep both in step with its fields.
 */
#include "dns/zuDnsRecord.h"

#include <netinet/in.h>

#include <array>
#include <charconv>

#include "base/zuAscii.h"
#include "base/zuException.h"
#include "dns/zuDnsError.h"
#include "net/zuIpAddress.h"

namespace zu {

namespace {

// A character-string goes out behind a single length byte, which can count no further than this.
constexpr std::size_t kMaxCharString = 255;

// For records whose data is one name: an empty target raises the build error before WriteName is
// reached.
void WriteTargetName(TzuDnsWriter& writer, const std::string& name) {
    if (name.empty()) RaiseBuildError();
    writer.WriteName(name);
}

// A decimal number from 0 to 255 and nothing else.
bool ParseOctet(std::string_view text, std::uint8_t& value) {
    // For an unsigned number from_chars takes neither a sign nor a leading space, and `p != end`
    // refuses trailing characters, so "+1", " 1" and "1x" fail. Leading zeros pass and stay
    // decimal: "010" is 10.
    unsigned number = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || p != end || number > 255) return false;
    value = static_cast<std::uint8_t>(number);
    return true;
}

// A character-string of a zone file: quoted, with '"' and '\' escaped and bytes
// outside printable ASCII as \DDD.
std::string QuotedCharString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte from 0x80 up would be negative and the
        // digit arithmetic below would go wrong.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c > 0x7E) {
            // Three decimal digits, not octal: byte 195 gives 195 / 100 = 1, 19 % 10 = 9 and 195 %
            // 10 = 5, so \195, and byte 7 gives \007.
            out += '\\';
            out += static_cast<char>('0' + c / 100);
            out += static_cast<char>('0' + c / 10 % 10);
            out += static_cast<char>('0' + c % 10);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::uint16_t DnsRecordClassToWire(TzuDnsRecordClass recordClass) {
    switch (recordClass) {
        case TzuDnsRecordClass::rcChaos:
            return 3;
        case TzuDnsRecordClass::rcHesiod:
            return 4;
        case TzuDnsRecordClass::rcInternet:
            break;
    }
    return 1;
}

// Every value but 3 and 4 reads as Internet, so an unlisted class such as 255 goes back to the
// wire as 1.
TzuDnsRecordClass DnsRecordClassFromWire(std::uint16_t value) {
    switch (value) {
        case 3:
            return TzuDnsRecordClass::rcChaos;
        case 4:
            return TzuDnsRecordClass::rcHesiod;
        default:
            return TzuDnsRecordClass::rcInternet;
    }
}

// TzuDnsRecord

void TzuDnsRecord::Assign(const TzuDnsRecord& source) {
    // The overrides call this first and then copy their own data only if the source is of their
    // class. From another class a record therefore takes these shared fields, the record type
    // included, and keeps its own data as it was.
    fName = source.fName;
    fRecordType = source.fRecordType;
    fRecordClass = source.fRecordClass;
    fTTL = source.fTTL;
    fDataLength = source.fDataLength;
}

void TzuDnsRecord::WriteData(TzuDnsWriter&) const {}

// Reads nothing: Parse then steps over the data by its length. Such a record keeps the received
// fDataLength until Build, which writes no data and sets the length to 0.
void TzuDnsRecord::ReadData(TzuDnsReader&) {}

// Overrides return an empty object of their own class; a class without one would be copied by the
// list as its base.
std::unique_ptr<TzuDnsRecord> TzuDnsRecord::CreateInstance() const {
    return std::make_unique<TzuDnsRecord>();
}

std::uint16_t TzuDnsRecord::WireClass() const {
    return DnsRecordClassToWire(fRecordClass);
}

void TzuDnsRecord::SetWireClass(std::uint16_t value) {
    fRecordClass = DnsRecordClassFromWire(value);
}

// A question is just the first three fields of a record, so Build starts with this too.
void TzuDnsRecord::BuildQuestion(TzuDnsWriter& writer) const {
    writer.WriteName(fName);
    writer.WriteWord(static_cast<std::uint16_t>(fRecordType));
    writer.WriteWord(WireClass());
}

// Not const, because the length found while writing is kept in fDataLength.
void TzuDnsRecord::Build(TzuDnsWriter& writer) {
    BuildQuestion(writer);
    writer.WriteDWord(fTTL);
    const std::size_t lengthAt = writer.Position();
    // Holds the place of the length, which is unknown until WriteData has run. For an A record
    // with this word at position p, writing ends at p + 6, and p + 6 - p - 2 leaves 4.
    writer.WriteWord(0);
    WriteData(writer);
    const std::size_t length = writer.Position() - lengthAt - 2;
    // The length field has 16 bits; a longer value would be cut off by the cast and no longer
    // match the data.
    if (length > 0xFFFF) RaiseBuildError();
    fDataLength = static_cast<std::uint16_t>(length);
    writer.PatchWord(lengthAt, fDataLength);
}

void TzuDnsRecord::ParseQuestion(TzuDnsReader& reader) {
    fName = reader.ReadName();
    fRecordType = reader.ReadWord();
    SetWireClass(reader.ReadWord());
}

void TzuDnsRecord::Parse(TzuDnsReader& reader) {
    ParseQuestion(reader);
    fTTL = reader.ReadDWord();
    fDataLength = reader.ReadWord();
    const std::size_t start = reader.Position();
    // Summed as std::size_t, so a large length cannot wrap round and slip under the limit check.
    const std::size_t end = start + fDataLength;
    if (end > reader.Limit()) RaiseDatagramSizeError();
    const std::size_t outerLimit = reader.Limit();
    // TXT and OPT data read until nothing remains, so this limit is what ends them at their own
    // record instead of running into the next one.
    reader.SetLimit(end);
    ReadData(reader);
    reader.SetLimit(outerLimit);
    // Moves to the next record even when ReadData took less than the stated length, as the base
    // class does.
    reader.SetPosition(end);
}

// TzuDnsARecord

void TzuDnsARecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* a = dynamic_cast<const TzuDnsARecord*>(&source)) fIPAddress = a->fIPAddress;
}

void TzuDnsARecord::WriteData(TzuDnsWriter& writer) const {
    std::array<std::uint8_t, 4> bytes{};
    std::string_view rest = fIPAddress;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i + 1 == bytes.size();
        // The last part must have no dot after it and the others must have one. "1.2.3" fails at
        // the third part, where the dot is missing, and "1.2.3.4.5" at the fourth, where one is
        // left over. An empty address fails in ParseOctet.
        if (!ParseOctet(rest.substr(0, dot), bytes[i]) || last != (dot == std::string_view::npos))
            RaiseBuildError();
        if (!last) rest.remove_prefix(dot + 1);
    }
    writer.WriteBytes(bytes);
}

void TzuDnsARecord::ReadData(TzuDnsReader& reader) {
    const auto b = reader.ReadBytes(4);
    fIPAddress = std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) +
                 '.' + std::to_string(b[3]);
}

std::unique_ptr<TzuDnsRecord> TzuDnsARecord::CreateInstance() const {
    return std::make_unique<TzuDnsARecord>();
}

// TzuDnsNameRecord and the types of one name

void TzuDnsNameRecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    // The cast is to the shared base, so the target also passes between different classes derived
    // from it.
    if (const auto* n = dynamic_cast<const TzuDnsNameRecord*>(&source)) fTarget = n->fTarget;
}

void TzuDnsNameRecord::WriteData(TzuDnsWriter& writer) const {
    WriteTargetName(writer, fTarget);
}

void TzuDnsNameRecord::ReadData(TzuDnsReader& reader) {
    fTarget = reader.ReadName();
}

std::unique_ptr<TzuDnsRecord> TzuDnsNSRecord::CreateInstance() const {
    return std::make_unique<TzuDnsNSRecord>();
}

std::unique_ptr<TzuDnsRecord> TzuDnsCNAMERecord::CreateInstance() const {
    return std::make_unique<TzuDnsCNAMERecord>();
}

std::unique_ptr<TzuDnsRecord> TzuDnsPTRRecord::CreateInstance() const {
    return std::make_unique<TzuDnsPTRRecord>();
}

// TzuDnsSOARecord

void TzuDnsSOARecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* s = dynamic_cast<const TzuDnsSOARecord*>(&source)) {
        fPrimaryNameServer = s->fPrimaryNameServer;
        fResponsibleMailbox = s->fResponsibleMailbox;
        fSerialNumber = s->fSerialNumber;
        fRefreshInterval = s->fRefreshInterval;
        fRetryInterval = s->fRetryInterval;
        fExpirationLimit = s->fExpirationLimit;
        fMinimumTTL = s->fMinimumTTL;
    }
}

void TzuDnsSOARecord::WriteData(TzuDnsWriter& writer) const {
    // The order of the two names and five numbers is fixed by the wire format; ReadData has to
    // follow the same order. Empty names are not refused here, unlike in WriteTargetName.
    writer.WriteName(fPrimaryNameServer);
    writer.WriteName(fResponsibleMailbox);
    writer.WriteDWord(fSerialNumber);
    writer.WriteDWord(fRefreshInterval);
    writer.WriteDWord(fRetryInterval);
    writer.WriteDWord(fExpirationLimit);
    writer.WriteDWord(fMinimumTTL);
}

void TzuDnsSOARecord::ReadData(TzuDnsReader& reader) {
    fPrimaryNameServer = reader.ReadName();
    fResponsibleMailbox = reader.ReadName();
    fSerialNumber = reader.ReadDWord();
    fRefreshInterval = reader.ReadDWord();
    fRetryInterval = reader.ReadDWord();
    fExpirationLimit = reader.ReadDWord();
    fMinimumTTL = reader.ReadDWord();
}

std::unique_ptr<TzuDnsRecord> TzuDnsSOARecord::CreateInstance() const {
    return std::make_unique<TzuDnsSOARecord>();
}

std::string TzuDnsSOARecord::DataText() const {
    // Both names get a closing dot, as absolute names have in a zone file: "ns.example.com.
    // admin.example.com. 7 3600 600 86400 300". An empty name comes out as a lone dot.
    return fPrimaryNameServer + ". " + fResponsibleMailbox + ". " + std::to_string(fSerialNumber) +
           ' ' + std::to_string(fRefreshInterval) + ' ' + std::to_string(fRetryInterval) + ' ' +
           std::to_string(fExpirationLimit) + ' ' + std::to_string(fMinimumTTL);
}

// TzuDnsMXRecord

void TzuDnsMXRecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* m = dynamic_cast<const TzuDnsMXRecord*>(&source)) {
        fPreference = m->fPreference;
        fMailServer = m->fMailServer;
    }
}

void TzuDnsMXRecord::WriteData(TzuDnsWriter& writer) const {
    // Checked before the preference is written, so the error leaves no half-written data behind
    // the length word.
    if (fMailServer.empty()) RaiseBuildError();
    writer.WriteWord(fPreference);
    writer.WriteName(fMailServer);
}

void TzuDnsMXRecord::ReadData(TzuDnsReader& reader) {
    fPreference = reader.ReadWord();
    fMailServer = reader.ReadName();
}

std::unique_ptr<TzuDnsRecord> TzuDnsMXRecord::CreateInstance() const {
    return std::make_unique<TzuDnsMXRecord>();
}

std::string TzuDnsMXRecord::DataText() const {
    return std::to_string(fPreference) + ' ' + fMailServer;
}

// TzuDnsTXTRecord

void TzuDnsTXTRecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* t = dynamic_cast<const TzuDnsTXTRecord*>(&source)) {
        fText = t->fText;
        fLengths = t->fLengths;
    }
}

void TzuDnsTXTRecord::SetText(std::string value) {
    fText = std::move(value);
    // The old lengths describe the old text. With none stored, Strings cuts the new text into
    // pieces of 255 bytes.
    fLengths.clear();
}

void TzuDnsTXTRecord::SetStrings(const std::vector<std::string>& strings) {
    fText.clear();
    fLengths.clear();
    for (const std::string& s : strings) {
        std::string_view rest = s;
        // Runs at least once, so an empty string still counts as a piece of length 0. A string of
        // 600 bytes becomes pieces of 255, 255 and 90.
        do {
            const std::string_view piece = rest.substr(0, kMaxCharString);
            fText += piece;
            fLengths.push_back(static_cast<std::uint8_t>(piece.size()));
            rest.remove_prefix(piece.size());
        } while (!rest.empty());
    }
}

// The views point into fText, so they are good only until the text changes or the record goes.
std::vector<std::string_view> TzuDnsTXTRecord::Strings() const {
    std::vector<std::string_view> strings;
    const std::string_view text = fText;
    if (fLengths.empty()) {
        // Text of 300 bytes gives pieces of 255 and 45; empty text gives no piece at all.
        for (std::size_t at = 0; at < text.size(); at += kMaxCharString)
            strings.push_back(text.substr(at, kMaxCharString));
        return strings;
    }
    std::size_t at = 0;
    for (const std::uint8_t length : fLengths) {
        // The stored lengths add up to the size of the text, which keeps `at` within it; substr
        // would throw beyond the end. Code that changes one of the two fields must change the
        // other.
        strings.push_back(text.substr(at, length));
        at += length;
    }
    return strings;
}

void TzuDnsTXTRecord::WriteData(TzuDnsWriter& writer) const {
    // Goes by the text alone: a record holding nothing but empty strings is refused as well,
    // though its lengths are stored.
    if (fText.empty()) RaiseBuildError();
    for (const std::string_view piece : Strings()) writer.WriteCharString(piece);
}

void TzuDnsTXTRecord::ReadData(TzuDnsReader& reader) {
    // The strings go straight into the text: a 2048-bit key is a dozen of
    // them, and its text is never longer than the record's data.
    fText.clear();
    fLengths.clear();
    fText.reserve(reader.Remaining());
    while (reader.Remaining() > 0) {
        const std::uint8_t length = reader.ReadByte();
        const auto bytes = reader.ReadBytes(length);
        fText.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Keeps the split as received, so that WriteData repeats it. Data of 3 "abc" 0 2 "de"
        // becomes the text "abcde" with the lengths 3, 0 and 2.
        fLengths.push_back(length);
    }
}

std::unique_ptr<TzuDnsRecord> TzuDnsTXTRecord::CreateInstance() const {
    return std::make_unique<TzuDnsTXTRecord>();
}

std::string TzuDnsTXTRecord::DataText() const {
    const std::vector<std::string_view> strings = Strings();
    if (strings.empty()) return QuotedCharString({});
    std::string out;
    for (const std::string_view piece : strings) {
        // Even an empty piece adds its two quotes, so `out` is empty only before the first piece.
        if (!out.empty()) out += ' ';
        out += QuotedCharString(piece);
    }
    return out;
}

// TzuDnsOPTRecord

void TzuDnsOPTRecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* o = dynamic_cast<const TzuDnsOPTRecord*>(&source)) {
        fUdpPayloadSize = o->fUdpPayloadSize;
        fOptions = o->fOptions;
    }
}

void TzuDnsOPTRecord::WriteData(TzuDnsWriter& writer) const {
    writer.WriteBytes(fOptions);
}

void TzuDnsOPTRecord::ReadData(TzuDnsReader& reader) {
    // The options are kept as raw bytes, neither split nor checked; no data gives an empty list.
    const auto bytes = reader.ReadBytes(reader.Remaining());
    fOptions.assign(bytes.begin(), bytes.end());
}

std::unique_ptr<TzuDnsRecord> TzuDnsOPTRecord::CreateInstance() const {
    return std::make_unique<TzuDnsOPTRecord>();
}

std::string TzuDnsOPTRecord::DataText() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "version: " + std::to_string(Version()) + ", flags:";
    if ((Flags() & 0x8000) != 0) out += " do";
    // Shown when a bit other than DO is set, but then with all 16 bits: 0x8001 gives " do 0x8001".
    if ((Flags() & 0x7FFF) != 0) {
        out += " 0x";
        for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(Flags() >> shift) & 0x0F];
    }
    out += "; udp: " + std::to_string(fUdpPayloadSize);
    if (!fOptions.empty()) {
        out += "; options: ";
        for (const std::uint8_t b : fOptions) {
            out += kDigits[b >> 4];
            out += kDigits[b & 0x0F];
        }
    }
    return out;
}

// TzuDnsAAAARecord

void TzuDnsAAAARecord::Assign(const TzuDnsRecord& source) {
    TzuDnsRecord::Assign(source);
    if (const auto* a = dynamic_cast<const TzuDnsAAAARecord*>(&source))
        fIPv6Address = a->fIPv6Address;
}

void TzuDnsAAAARecord::WriteData(TzuDnsWriter& writer) const {
    TzuIPAddress6 address;
    // The family must be settled before the cast below, since only an AF_INET6 address may be read
    // as sockaddr_in6. Its 16 bytes are already in network order and go out unchanged.
    if (!address.Parse(fIPv6Address) || address.GetFamily() != AF_INET6) RaiseBuildError();
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address.GetSockAddr());
    writer.WriteBytes(std::span<const std::uint8_t>(a->sin6_addr.s6_addr, 16));
}

void TzuDnsAAAARecord::ReadData(TzuDnsReader& reader) {
    fIPv6Address = Ipv6ToText(reader.ReadBytes(16).first<16>());
}

std::unique_ptr<TzuDnsRecord> TzuDnsAAAARecord::CreateInstance() const {
    return std::make_unique<TzuDnsAAAARecord>();
}

// TzuDnsRecordList

TzuDnsRecord* TzuDnsRecordList::Add(std::unique_ptr<TzuDnsRecord> record) {
    // The list owns the record from here on. The returned pointer survives growth of the list,
    // since only the owning pointers move, and ends when the record is removed. A null record must
    // not be added: the other methods dereference the items unchecked.
    fItems.push_back(std::move(record));
    return fItems.back().get();
}

TzuDnsRecord& TzuDnsRecordList::Items(int index) const {
    // A negative index has to be caught before the cast, which would turn it into a huge number.
    if (index < 0 || index >= Count())
        throw EzuRangeError("List index out of bounds (" + std::to_string(index) + ")");
    return *fItems[static_cast<std::size_t>(index)];
}

// The first match in list order, or nullptr; the record stays owned by the list.
TzuDnsRecord* TzuDnsRecordList::FindItem(std::string_view name, int recordType) const {
    for (const auto& item : fItems)
        if (item->RecordType() == recordType && AsciiEqualsIgnoreCase(item->Name(), name))
            return item.get();
    return nullptr;
}

int TzuDnsRecordList::RemoveIf(const std::function<bool(const TzuDnsRecord&)>& drop) {
    // In order, once per record: `drop` may count along.
    std::size_t kept = 0;
    for (auto& item : fItems)
        if (!drop(*item)) fItems[kept++] = std::move(item);
    const auto removed = static_cast<int>(fItems.size() - kept);
    fItems.resize(kept);
    return removed;
}

void TzuDnsRecordList::Assign(const TzuDnsRecordList& source) {
    // Without this, Clear would empty the source before it is copied.
    if (&source == this) return;
    Clear();
    for (const auto& item : source.fItems) {
        // The new object has the class of the original, so the cast in its Assign succeeds and the
        // data is copied along with the shared fields. The two lists share no records afterwards.
        auto copy = item->CreateInstance();
        copy->Assign(*item);
        fItems.push_back(std::move(copy));
    }
}

}  // namespace zu
