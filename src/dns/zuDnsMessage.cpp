#include "dns/zuDnsMessage.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <mutex>

#include <vector>

namespace zu {

namespace {
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kOpInverseQuery = 0x0800;
constexpr std::uint16_t kOpStatus = 0x1000;
constexpr std::uint16_t kFlagAuthoritative = 0x0400;
constexpr std::uint16_t kFlagTruncated = 0x0200;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr std::uint16_t kFlagRecursionAvailable = 0x0080;
}  // namespace

namespace {
// Counts forks: a child process must not repeat its parent's IDs.
std::atomic<unsigned> gForks{0};
std::once_flag gForkHook;
}  // namespace

std::uint16_t NewDnsQueryID() {
    // Drawn in batches: one call of the generator costs more than the bytes
    // it makes, and every message cleared takes an ID.
    std::call_once(gForkHook, [] { ::pthread_atfork(nullptr, nullptr, [] { ++gForks; }); });
    thread_local unsigned char pool[256];
    thread_local std::size_t used = sizeof pool;
    thread_local unsigned drawnAt = 0;
    const unsigned forks = gForks.load(std::memory_order_relaxed);
    if (used + 2 > sizeof pool || drawnAt != forks) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            throw EzuDnsError("The random number generator failed", zuDnsServerFailure);
        used = 0;
        drawnAt = forks;
    }
    const auto id = static_cast<std::uint16_t>((pool[used] << 8) | pool[used + 1]);
    used += 2;
    return id;
}

// TzuDnsMessageHeader

void TzuDnsMessageHeader::Clear() {
    fID = NewDnsQueryID();
    fIsQuery = false;
    fOpCode = TzuDnsOpCode::ocQuery;
    fIsAuthoritativeAnswer = false;
    fIsTruncated = false;
    fIsRecursionDesired = false;
    fIsRecursionAvailable = false;
    fResponseCode = 0;
    fQueryCount = 0;
    fAnswerCount = 0;
    fNameServerCount = 0;
    fAdditionalCount = 0;
}

std::uint16_t TzuDnsMessageHeader::Flags() const {
    std::uint16_t flags = 0;
    if (!fIsQuery) flags |= kFlagResponse;
    if (fOpCode == TzuDnsOpCode::ocInverseQuery) flags |= kOpInverseQuery;
    if (fOpCode == TzuDnsOpCode::ocStatus) flags |= kOpStatus;
    if (fIsAuthoritativeAnswer) flags |= kFlagAuthoritative;
    if (fIsTruncated) flags |= kFlagTruncated;
    if (fIsRecursionDesired) flags |= kFlagRecursionDesired;
    if (fIsRecursionAvailable) flags |= kFlagRecursionAvailable;
    flags |= static_cast<std::uint16_t>(fResponseCode & 0x0F);
    return flags;
}

void TzuDnsMessageHeader::SetFlags(std::uint16_t flags) {
    fIsQuery = (flags & kFlagResponse) == 0;
    switch (flags & (kOpInverseQuery | kOpStatus)) {
        case kOpInverseQuery:
            fOpCode = TzuDnsOpCode::ocInverseQuery;
            break;
        case kOpStatus:
            fOpCode = TzuDnsOpCode::ocStatus;
            break;
        default:
            fOpCode = TzuDnsOpCode::ocQuery;
    }
    fIsAuthoritativeAnswer = (flags & kFlagAuthoritative) != 0;
    fIsTruncated = (flags & kFlagTruncated) != 0;
    fIsRecursionDesired = (flags & kFlagRecursionDesired) != 0;
    fIsRecursionAvailable = (flags & kFlagRecursionAvailable) != 0;
    fResponseCode = flags & 0x0F;
}

void TzuDnsMessageHeader::Build(TzuDnsWriter& writer) const {
    writer.WriteWord(fID);
    writer.WriteWord(Flags());
    writer.WriteWord(static_cast<std::uint16_t>(fQueryCount));
    writer.WriteWord(static_cast<std::uint16_t>(fAnswerCount));
    writer.WriteWord(static_cast<std::uint16_t>(fNameServerCount));
    writer.WriteWord(static_cast<std::uint16_t>(fAdditionalCount));
}

void TzuDnsMessageHeader::Parse(TzuDnsReader& reader) {
    fID = reader.ReadWord();
    SetFlags(reader.ReadWord());
    fQueryCount = reader.ReadWord();
    fAnswerCount = reader.ReadWord();
    fNameServerCount = reader.ReadWord();
    fAdditionalCount = reader.ReadWord();
}

// TzuDnsMessage

void TzuDnsMessage::Clear() {
    fHeader.Clear();
    fQueries.Clear();
    fAnswers.Clear();
    fNameServers.Clear();
    fAdditionalRecords.Clear();
}

TzuByteArray TzuDnsMessage::BuildBytes(int bufferSize) {
    const TzuDnsRecordList* sections[] = {&fQueries, &fAnswers, &fNameServers, &fAdditionalRecords};
    for (const auto* section : sections)
        if (section->Count() > 0xFFFF) EzuDnsError::Raise(zuDnsMessageTooLarge);
    fHeader.SetQueryCount(fQueries.Count());
    fHeader.SetAnswerCount(fAnswers.Count());
    fHeader.SetNameServerCount(fNameServers.Count());
    fHeader.SetAdditionalCount(fAdditionalRecords.Count());

    TzuDnsWriter writer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize)
                                       : static_cast<std::size_t>(kDefaultBufferSize));
    fHeader.Build(writer);
    for (const auto& record : fQueries) record->BuildQuestion(writer);
    for (const auto* section : {&fAnswers, &fNameServers, &fAdditionalRecords})
        for (const auto& record : *section) record->Build(writer);
    return std::move(writer).TakeBytes();
}

void TzuDnsMessage::Build(TzuStream& stream, int bufferSize) {
    const TzuByteArray bytes = BuildBytes(bufferSize);
    stream.WriteBytes(bytes);
}

void TzuDnsMessage::Parse(TzuStream& stream) {
    Clear();
    const std::int64_t rest = stream.Size() - stream.Position();
    if (rest <= 0) return;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(rest));
    stream.ReadBuffer(data.data(), rest);
    Parse(data);
}

void TzuDnsMessage::Parse(std::span<const std::uint8_t> bytes) {
    Clear();
    if (bytes.empty()) return;
    TzuDnsReader reader(bytes);
    fHeader.Parse(reader);
    ParseSection(reader, fQueries, fHeader.QueryCount(), true);
    ParseSection(reader, fAnswers, fHeader.AnswerCount(), false);
    ParseSection(reader, fNameServers, fHeader.NameServerCount(), false);
    ParseSection(reader, fAdditionalRecords, fHeader.AdditionalCount(), false);
    if (const int code = ExtendedResponseCode(); code != 0) throw EzuDnsError(code);
}

const TzuDnsOPTRecord* TzuDnsMessage::Opt() const {
    // A message has one at most (RFC 6891 section 6.1.1): the first counts.
    for (const auto& record : fAdditionalRecords)
        if (const auto* opt = dynamic_cast<const TzuDnsOPTRecord*>(record.get())) return opt;
    return nullptr;
}

int TzuDnsMessage::ExtendedResponseCode() const {
    const TzuDnsOPTRecord* opt = Opt();
    return (opt ? opt->ExtendedResponseCode() << 4 : 0) | fHeader.ResponseCode();
}

void TzuDnsMessage::ParseSection(TzuDnsReader& reader, TzuDnsRecordList& list, int count,
                                 bool questions) {
    for (int i = 0; i < count; ++i) {
        // The type picks the class; the record then reads itself from the
        // start, name included.
        const std::size_t start = reader.Position();
        reader.SkipName();
        const int recordType = reader.ReadWord();
        reader.ReadWord();  // the class: a record too short for it fails here
        reader.SetPosition(start);
        TzuDnsRecord* record = list.Add(CreateRecord(recordType));
        if (questions)
            record->ParseQuestion(reader);
        else
            record->Parse(reader);
    }
}

void TzuDnsMessage::Assign(const TzuDnsMessage& source) {
    if (&source == this) return;
    fHeader = source.fHeader;
    fQueries.Assign(source.fQueries);
    fAnswers.Assign(source.fAnswers);
    fNameServers.Assign(source.fNameServers);
    fAdditionalRecords.Assign(source.fAdditionalRecords);
}

std::unique_ptr<TzuDnsRecord> TzuDnsMessage::CreateRecord(int recordType) {
    switch (recordType) {
        case zuDnsTypeA:
            return std::make_unique<TzuDnsARecord>();
        case zuDnsTypeNS:
            return std::make_unique<TzuDnsNSRecord>();
        case zuDnsTypeCNAME:
            return std::make_unique<TzuDnsCNAMERecord>();
        case zuDnsTypeSOA:
            return std::make_unique<TzuDnsSOARecord>();
        case zuDnsTypePTR:
            return std::make_unique<TzuDnsPTRRecord>();
        case zuDnsTypeMX:
            return std::make_unique<TzuDnsMXRecord>();
        case zuDnsTypeTXT:
            return std::make_unique<TzuDnsTXTRecord>();
        case zuDnsTypeAAAA:
            return std::make_unique<TzuDnsAAAARecord>();
        case zuDnsTypeOPT:
            return std::make_unique<TzuDnsOPTRecord>();
        default:
            return std::make_unique<TzuDnsRecord>(recordType);
    }
}

}  // namespace zu
