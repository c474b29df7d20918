// DNS replies come from the network: any datagram must parse into records or
// raise the resolver's own error, within the bounds of the datagram. What
// parses must build again and read back to the same names and data, and the
// answers the resolver keeps of it must all belong to its questions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/zuAscii.h"
#include "dns/zuDnsMessage.h"
#include "dns/zuDnsQuery.h"

using namespace zu;

namespace {

bool SameSection(const TzuDnsRecordList& a, const TzuDnsRecordList& b, bool questions) {
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); ++i) {
        if (a[i].Name() != b[i].Name() || a[i].RecordType() != b[i].RecordType() ||
            a[i].RecordClass() != b[i].RecordClass())
            return false;
        if (!questions && (a[i].TTL() != b[i].TTL() || a[i].DataText() != b[i].DataText()))
            return false;
    }
    return true;
}

void CheckTxtStrings(const TzuDnsRecordList& records) {
    for (const auto& record : records) {
        const auto* txt = dynamic_cast<const TzuDnsTXTRecord*>(record.get());
        if (!txt) continue;
        std::string joined;
        for (const std::string_view piece : txt->Strings()) {
            if (piece.size() > 255) std::abort();
            joined += piece;
        }
        if (joined != txt->Text()) std::abort();
    }
}

// Each answer kept is owned by a question's name or by the target of a CNAME
// kept beside it.
void CheckKeptAnswers(const TzuDnsMessage& message) {
    TzuDnsMessage query;
    query.Queries().Assign(message.Queries());
    TzuDnsMessage response;
    response.Assign(message);
    KeepAnswersToTheQuestions(query, response);
    if (response.Answers().Count() > message.Answers().Count()) std::abort();
    for (const auto& answer : response.Answers()) {
        bool owned = false;
        for (const auto& question : query.Queries())
            owned = owned || AsciiEqualsIgnoreCase(question->Name(), answer->Name());
        for (const auto& other : response.Answers())
            if (const auto* cname = dynamic_cast<const TzuDnsCNAMERecord*>(other.get()))
                owned = owned || AsciiEqualsIgnoreCase(cname->PrimaryName(), answer->Name());
        if (!owned) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TzuDnsMessage message;
    try {
        message.Parse(std::span(data, size));
    } catch (const EzuDnsError& e) {
        // The resolver's own conditions, or a response code of 12 bits (the
        // header's four under the OPT record's eight).
        if (e.ErrorCode() == 0 || e.ErrorCode() < -3 || e.ErrorCode() > 0xFFF) std::abort();
        if (e.ErrorCode() > 0 && e.ErrorCode() != message.ExtendedResponseCode()) std::abort();
        return 0;
    }
    CheckTxtStrings(message.Answers());
    CheckKeptAnswers(message);
    TzuByteArray bytes;
    try {
        bytes = message.BuildBytes(65535);
    } catch (const EzuDnsError& e) {
        // Data that reads but cannot be sent again: an empty name or text.
        if (e.ErrorCode() != zuDnsServerFailure && e.ErrorCode() != zuDnsMessageTooLarge)
            std::abort();
        return 0;
    }
    TzuDnsMessage back;
    back.Parse(bytes);
    if (back.Header().Flags() != message.Header().Flags() ||
        back.Header().ID() != message.Header().ID() ||
        !SameSection(back.Queries(), message.Queries(), true) ||
        !SameSection(back.Answers(), message.Answers(), false) ||
        !SameSection(back.NameServers(), message.NameServers(), false) ||
        !SameSection(back.AdditionalRecords(), message.AdditionalRecords(), false))
        std::abort();
    return 0;
}
