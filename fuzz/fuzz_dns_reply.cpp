// DNS replies come from the network: any datagram must parse into records or
// raise the resolver's own error, within the bounds of the datagram. What
// parses must build again and read back to the same names and data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dns/zuDnsMessage.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TzuDnsMessage message;
    try {
        message.Parse(std::span(data, size));
    } catch (const EzuDnsError& e) {
        if (e.ErrorCode() == 0 || e.ErrorCode() < -3 || e.ErrorCode() > 15) std::abort();
        return 0;
    }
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
