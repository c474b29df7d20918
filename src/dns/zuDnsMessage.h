// One DNS message (RFC 1035): the header and the four sections of records. It
// builds the bytes of a query and parses the bytes of a reply.
#pragma once

#include <cstdint>
#include <memory>

#include "base/zuStream.h"
#include "base/zuTypes.h"
#include "dns/zuDnsError.h"
#include "dns/zuDnsRecord.h"

namespace zu {

enum class TzuDnsOpCode : std::uint8_t { ocQuery, ocInverseQuery, ocStatus };

class TzuDnsMessageHeader : public TzuObject {
  public:
    TzuDnsMessageHeader() { Clear(); }

    // A fresh random ID (a guessable one lets an off-path sender forge the
    // reply), every flag off, the op code Query, code and counts 0.
    void Clear();

    std::uint16_t ID() const { return fID; }
    void SetID(std::uint16_t value) { fID = value; }
    bool IsQuery() const { return fIsQuery; }
    void SetIsQuery(bool value) { fIsQuery = value; }
    TzuDnsOpCode OpCode() const { return fOpCode; }
    void SetOpCode(TzuDnsOpCode value) { fOpCode = value; }
    bool IsAuthoritativeAnswer() const { return fIsAuthoritativeAnswer; }
    void SetIsAuthoritativeAnswer(bool value) { fIsAuthoritativeAnswer = value; }
    bool IsTruncated() const { return fIsTruncated; }
    void SetIsTruncated(bool value) { fIsTruncated = value; }
    bool IsRecursionDesired() const { return fIsRecursionDesired; }
    void SetIsRecursionDesired(bool value) { fIsRecursionDesired = value; }
    bool IsRecursionAvailable() const { return fIsRecursionAvailable; }
    void SetIsRecursionAvailable(bool value) { fIsRecursionAvailable = value; }
    int ResponseCode() const { return fResponseCode; }
    void SetResponseCode(int value) { fResponseCode = value; }
    int QueryCount() const { return fQueryCount; }
    void SetQueryCount(int value) { fQueryCount = value; }
    int AnswerCount() const { return fAnswerCount; }
    void SetAnswerCount(int value) { fAnswerCount = value; }
    int NameServerCount() const { return fNameServerCount; }
    void SetNameServerCount(int value) { fNameServerCount = value; }
    int AdditionalCount() const { return fAdditionalCount; }
    void SetAdditionalCount(int value) { fAdditionalCount = value; }

    // The flags word (bytes 2-3).
    std::uint16_t Flags() const;
    void SetFlags(std::uint16_t flags);

    void Build(TzuDnsWriter& writer) const;
    void Parse(TzuDnsReader& reader);

  private:
    std::uint16_t fID = 0;
    bool fIsQuery = false;
    TzuDnsOpCode fOpCode = TzuDnsOpCode::ocQuery;
    bool fIsAuthoritativeAnswer = false;
    bool fIsTruncated = false;
    bool fIsRecursionDesired = false;
    bool fIsRecursionAvailable = false;
    int fResponseCode = 0;
    int fQueryCount = 0;
    int fAnswerCount = 0;
    int fNameServerCount = 0;
    int fAdditionalCount = 0;
};

// A random 16-bit query ID from OpenSSL's generator.
std::uint16_t NewDnsQueryID();

class TzuDnsMessage : public TzuObject {
  public:
    // The working buffer of Build when none is given.
    static constexpr int kDefaultBufferSize = 512;

    TzuDnsMessage() = default;
    TzuDnsMessage(const TzuDnsMessage&) = delete;
    TzuDnsMessage& operator=(const TzuDnsMessage&) = delete;

    // Clears the header (a new ID) and empties the four sections.
    void Clear();
    // Writes the message to `stream` in one piece. The header counts are taken
    // from the sections. `bufferSize` (0: 512) bounds the message: one that
    // would not fit raises EzuDnsError (-4) and nothing is written.
    void Build(TzuStream& stream, int bufferSize = 0);
    // The message's bytes, as Build writes them.
    TzuByteArray BuildBytes(int bufferSize = 0);
    // Clears, then reads the message from the rest of `stream` (an empty rest
    // leaves it empty). A malformed message raises EzuDnsError (-1, -3); a
    // reply with a non-zero response code (ExtendedResponseCode) raises
    // EzuDnsError with that code after every section was read. On an error the records read so far,
    // and the one being read, stay in the message.
    void Parse(TzuStream& stream);
    void Parse(std::span<const std::uint8_t> bytes);
    void Assign(const TzuDnsMessage& source);

    // The response code of a reply: the header's four bits, under the eight
    // an OPT record of the additional section adds (RFC 6891).
    int ExtendedResponseCode() const;
    // The OPT record of the additional section; nullptr when there is none.
    const TzuDnsOPTRecord* Opt() const;

    // The record class for a TYPE code; a bare record for types without one.
    // A descendant adds types by overriding it.
    virtual std::unique_ptr<TzuDnsRecord> CreateRecord(int recordType);

    TzuDnsMessageHeader& Header() { return fHeader; }
    const TzuDnsMessageHeader& Header() const { return fHeader; }
    TzuDnsRecordList& Queries() { return fQueries; }
    const TzuDnsRecordList& Queries() const { return fQueries; }
    TzuDnsRecordList& Answers() { return fAnswers; }
    const TzuDnsRecordList& Answers() const { return fAnswers; }
    // The authority section.
    TzuDnsRecordList& NameServers() { return fNameServers; }
    const TzuDnsRecordList& NameServers() const { return fNameServers; }
    TzuDnsRecordList& AdditionalRecords() { return fAdditionalRecords; }
    const TzuDnsRecordList& AdditionalRecords() const { return fAdditionalRecords; }

  private:
    void ParseSection(TzuDnsReader& reader, TzuDnsRecordList& list, int count, bool questions);

    TzuDnsMessageHeader fHeader;
    TzuDnsRecordList fQueries;
    TzuDnsRecordList fAnswers;
    TzuDnsRecordList fNameServers;
    TzuDnsRecordList fAdditionalRecords;
};

}  // namespace zu
