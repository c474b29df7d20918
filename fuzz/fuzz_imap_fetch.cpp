// A hostile server's replies to the client's FETCH and LIST commands, end to
// end: the bytes come in pieces through a connection without a socket (inside
// literals received in place), the client's reply reader splits them, and the
// size, header, message, listing and mailbox parsers take what it keeps. A
// listing must give one entry per number asked, in order. Errors must be the client's own classes;
// listed names must be unique, non-empty UTF-8, each with the distinct form the
// server sent; what a reply stores stays within its budget; and a broken
// session must be closed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "imap/zuImap4.h"
#include "imap/zuImapUtils.h"
#include "mail/zuMailMessage.h"
#include "net/zuSocketUtils.h"
#include "text/zuUtf8.h"

using namespace zu;

namespace {

// Serves the fuzz input as the server's bytes, `piece` at a time; then the
// server is gone. What the client sends is dropped.
class TFuzzConnection : public TzuTcpClientConnection {
  public:
    TFuzzConnection(std::string_view data, std::size_t piece) : fData(data), fPiece(piece) {
        SetNetworkStream(std::make_unique<TzuNetworkStream>());
        SetActive(true);
    }
    bool ReadData(TzuStream* destination) override {
        if (!Active()) RaiseNotSocket();
        if (fData.empty()) {
            SetActive(false);
            RaiseNotSocket();
        }
        const std::size_t n = std::min(fPiece, fData.size());
        destination->WriteText(fData.substr(0, n));
        IncProgress(static_cast<std::int64_t>(n));
        fData.remove_prefix(n);
        return true;
    }
    bool CanReceiveInto() const override { return true; }
    std::size_t ReceiveInto(std::span<char> room) override {
        if (!Active()) RaiseNotSocket();
        if (fData.empty()) {
            SetActive(false);
            RaiseNotSocket();
        }
        const std::size_t n = std::min({fPiece, fData.size(), room.size()});
        std::copy_n(fData.data(), n, room.data());
        IncProgress(static_cast<std::int64_t>(n));
        fData.remove_prefix(n);
        return n;
    }
    bool WriteData(TzuStream*) override {
        if (!Active()) RaiseNotSocket();
        return true;
    }

  private:
    std::string_view fData;
    std::size_t fPiece;
};

class TFuzzClient : public TzuImap4 {
  public:
    TFuzzClient(std::string_view data, std::size_t piece) : fConnection(data, piece) {
        SetConnectionState(TzuImapState::imsSelected);
        SetMaxLiteralSize(1 << 16);
        SetMaxResponseSize(1 << 18);
    }
    ~TFuzzClient() override {
        try {
            Close();
        } catch (const EzuSocketError&) {
        }
    }
    TzuTcpClientConnection& GetConnection() const override { return fConnection; }

  private:
    mutable TFuzzConnection fConnection;
};

template <typename F>
void Run(TFuzzClient& client, F&& f) {
    try {
        f();
    } catch (const EzuSocketError& e) {
        // A reply the reader rejected ends the session.
        if (e.ErrorCode() == zuImapResponseTooLarge &&
            (client.Active() || client.ConnectionState() != TzuImapState::imsNotAuthenticated))
            std::abort();
    }
    // At most the line or literal that went over is stored beyond the budget.
    if (client.ResponseStoredBytes() > client.MaxResponseSize() + 4096) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + (data[0] % 8) * (data[0] % 8) * 64;
    TFuzzClient client(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), piece);
    TzuMailMessage message;
    Run(client, [&] {
        const std::int64_t size1 = client.GetMessageSize(1);
        if (size1 < 0) std::abort();
    });
    Run(client, [&] { client.RetrieveHeader(1, &message); });
    Run(client, [&] { client.RetrieveMessage(1, &message); });
    for (const std::string& line : client.ResponseLines())
        if (GetLiteralSize(line) < 0) std::abort();
    if (ParseMessageSize(client.ResponseLines(), "1") < 0) std::abort();
    const std::int32_t last = 1 + data[0] % 5;
    client.SetFetchRangeSize(1 + (data[0] >> 4) % 3);
    for (const bool headers : {false, true}) {
        Run(client, [&] {
            std::int32_t next = 1;
            auto onRange = [&](std::span<const TzuImapMessageSummary> range) {
                for (const auto& s : range)
                    if (s.Number < 1 || s.Number > last || (!s.Present && s.Size != 0))
                        std::abort();
            };
            const auto listed = headers ? client.RetrieveHeaders(1, last, onRange)
                                        : client.GetMessageSizes(1, last, onRange);
            if (listed.size() != static_cast<std::size_t>(last)) std::abort();
            for (const auto& s : listed)
                if (s.Number != next++ || s.Size < 0 || (!headers && !s.Header.empty()))
                    std::abort();
        });
    }
    TzuStringList names;
    Run(client, [&] { client.GetMailBoxes(names); });
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty() || !IsValidUtf8(name) || !seen.insert(name).second) std::abort();
    }
    if (!names.Empty()) Run(client, [&] { client.SelectMailBox(names[0]); });
    std::vector<TzuImapMailBox> boxes;
    Run(client, [&] { client.GetMailBoxes(boxes); });
    std::set<std::string> shown, wire;
    for (const TzuImapMailBox& box : boxes) {
        if (box.Name.empty() || !IsValidUtf8(box.Name) || box.WireName.empty() ||
            !shown.insert(box.Name).second || !wire.insert(box.WireName).second)
            std::abort();
    }
    if (!boxes.empty()) Run(client, [&] { client.SelectMailBox(boxes.back()); });
    return 0;
}
