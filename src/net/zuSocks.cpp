#include "net/zuSocks.h"

#include <netinet/in.h>

#include <algorithm>

#include "base/zuScope.h"
#include "net/zuConnection.h"
#include "net/zuHostResolver.h"
#include "net/zuIpAddress.h"

namespace zu {

namespace {

constexpr std::uint8_t kSocks4Version = 4;
constexpr std::uint8_t kConnectCommand = 1;
constexpr std::size_t kMaxFieldLength = 255;

// Requests are put together in a secret: the SOCKS5 login holds the
// password.
using TRequest = TzuSecret;

void AppendByte(TRequest& request, std::uint8_t value) {
    request.Append(static_cast<char>(value));
}

void AppendPort(TRequest& request, int port) {
    // Only the low 16 bits go on the wire.
    AppendByte(request, static_cast<std::uint8_t>((port >> 8) & 0xFF));
    AppendByte(request, static_cast<std::uint8_t>(port & 0xFF));
}

void AppendBytes(TRequest& request, std::span<const std::uint8_t> bytes) {
    request.Append(bytes);
}

// A field that goes out behind a one-byte length.
void CheckLength(std::string_view field, const char* what) {
    if (field.size() > kMaxFieldLength)
        throw EzuSocksFirewallError(std::string("SOCKS error: ") + what + " longer than 255 bytes",
                                    zuSocksFieldTooLong);
}

// A field that goes out ended by a zero byte.
void CheckNoZeroByte(std::string_view field, const char* what) {
    if (field.find('\0') != std::string_view::npos)
        throw EzuSocksFirewallError(std::string("SOCKS error: ") + what + " contains a zero byte",
                                    zuSocksFieldHasZeroByte);
}

}  // namespace

// TzuSocksNetworkStream

TzuSocksNetworkStream::TzuSocksNetworkStream(std::unique_ptr<TzuNetworkStream> innerStream)
    : fInnerStream(std::move(innerStream)) {
    if (!fInnerStream) fInnerStream = std::make_unique<TzuNetworkStream>();
    fRequest.SetHoldsSecrets(true);
    SetNextAction(TzuNextAction::naWrite);
}

TzuSocksNetworkStream::~TzuSocksNetworkStream() = default;

template <typename F>
auto TzuSocksNetworkStream::Forward(F&& call) {
    TzuNetworkStream& inner = *fInnerStream;
    ClearNextAction();
    inner.ClearNextAction();
    // The connection keeps these flags on the stream it holds, this one.
    inner.SetHasReadData(HasReadData());
    inner.SetNeedClose(NeedClose());
    const TzuScopeExit takeBack([this, &inner] {
        SetHasReadData(inner.HasReadData());
        SetNeedClose(inner.NeedClose());
        SetNextAction(inner.NextAction());
    });
    return call(inner);
}

void TzuSocksNetworkStream::SetConnection(TzuConnection* connection) {
    TzuNetworkStream::SetConnection(connection);
    fInnerStream->SetConnection(connection);
}

void TzuSocksNetworkStream::Assign(const TzuNetworkStream& source) {
    TzuNetworkStream::Assign(source);
    const auto* socks = dynamic_cast<const TzuSocksNetworkStream*>(&source);
    if (!socks) return;
    fTargetServer = socks->fTargetServer;
    fTargetPort = socks->fTargetPort;
    fUserName = socks->fUserName;
    fPassword = socks->fPassword;
}

bool TzuSocksNetworkStream::Connect(TzuIPAddress& address, int port) {
    fState = ssFirstRequest;
    return TzuNetworkStream::Connect(address, port);
}

void TzuSocksNetworkStream::ConnectComplete() {
    TzuNetworkStream::ConnectComplete();
    fInnerStream->ConnectComplete();
}

void TzuSocksNetworkStream::Close(bool notifyPeer) {
    TzuNetworkStream::Close(notifyPeer);
    fRequest.Clear();
    fReadBuffer.Clear();
    fReplyWanted = 0;
    Forward([notifyPeer](TzuNetworkStream& inner) { inner.Close(notifyPeer); });
}

void TzuSocksNetworkStream::BeforeClose() {
    fInnerStream->BeforeClose();
}

void TzuSocksNetworkStream::NotifyReady() {
    if (fState == ssGranted) {
        fState = ssTunnel;
        BeginClient();
    } else if (fState == ssTunnel) {
        Forward([](TzuNetworkStream& inner) { inner.NotifyReady(); });
    }
    // Before the tunnel is up nothing is ready for the caller.
}

void TzuSocksNetworkStream::BeginClient() {
    if (fState == ssTunnel) {
        Forward([](TzuNetworkStream& inner) { inner.BeginClient(); });
        return;
    }
    fState = ssFirstRequest;
    fReadBuffer.Clear();
    fRequest.Clear();
    fReplyWanted = 0;
    SetNextAction(TzuNextAction::naWrite);
}

void TzuSocksNetworkStream::Granted() {
    // Nothing of the tunnel has been received: what the socket holds now is
    // the wrapped stream's to read, and the socket will say so.
    SetHasReadData(false);
    fState = ssGranted;
    NotifyReady();
}

bool TzuSocksNetworkStream::Read(TzuStream* destination) {
    if (fState == ssTunnel)
        return Forward([destination](TzuNetworkStream& inner) { return inner.Read(destination); });
    ClearNextAction();
    fReadBuffer.Seek(0, TzuSeekOrigin::soEnd);
    fReplyWanted = std::max<std::int64_t>(1, GetReplySize() - fReadBuffer.Size());
    fReplyReceived = 0;
    bool more;
    {
        const TzuScopeExit done([this] { fReplyWanted = 0; });
        more = TzuNetworkStream::Read(&fReadBuffer);
        // Cut by the reply's size: the socket may hold the rest of it.
        SetHasReadData(more && fReplyReceived >= fReplyWanted);
    }
    if (ProcessReply(fReadBuffer.Bytes())) fReadBuffer.Clear();
    return more;
}

bool TzuSocksNetworkStream::Write(TzuStream* source) {
    if (fState == ssTunnel)
        return Forward([source](TzuNetworkStream& inner) { return inner.Write(source); });
    ClearNextAction();
    if (fRequest.Size() == 0) {
        fRequest.Clear();
        fRequest.WriteBytes(BuildRequest().Bytes());
        fRequest.SetPosition(0);
    }
    if (!TzuNetworkStream::Write(&fRequest)) {
        SetNextAction(TzuNextAction::naWrite);
        return false;
    }
    fRequest.Clear();
    SetNextAction(TzuNextAction::naRead);
    return true;
}

bool TzuSocksNetworkStream::WriteBytes(TzuStream* source, std::int64_t count) {
    if (fState == ssTunnel)
        return Forward(
            [source, count](TzuNetworkStream& inner) { return inner.WriteBytes(source, count); });
    return TzuNetworkStream::WriteBytes(source, count);
}

bool TzuSocksNetworkStream::CanReceiveInto() const {
    return fState == ssTunnel && fInnerStream->CanReceiveInto();
}

std::size_t TzuSocksNetworkStream::ReceiveInto(std::span<char> room) {
    if (fState != ssTunnel) {
        Read(nullptr);
        return 0;
    }
    return Forward([room](TzuNetworkStream& inner) { return inner.ReceiveInto(room); });
}

int TzuSocksNetworkStream::GetReadBatchSize() {
    if (fState == ssTunnel) return fInnerStream->GetReadBatchSize();
    const int batch = TzuNetworkStream::GetReadBatchSize();
    if (fReplyWanted <= 0) return batch;
    // No further than the reply goes.
    return static_cast<int>(std::min<std::int64_t>(batch, fReplyWanted - fReplyReceived));
}

int TzuSocksNetworkStream::GetWriteBatchSize() {
    if (fState == ssTunnel) return fInnerStream->GetWriteBatchSize();
    return TzuNetworkStream::GetWriteBatchSize();
}

bool TzuSocksNetworkStream::IsProceedComplete() {
    if (fState == ssTunnel) return fInnerStream->IsProceedComplete();
    if (fReplyWanted > 0) return fReplyReceived >= fReplyWanted;
    return TzuNetworkStream::IsProceedComplete();
}

void TzuSocksNetworkStream::ResetProgress() {
    TzuNetworkStream::ResetProgress();
    fInnerStream->ResetProgress();
}

void TzuSocksNetworkStream::UpdateProgress(std::int64_t bytes) {
    if (fState == ssTunnel)
        fInnerStream->UpdateProgress(bytes);
    else
        fReplyReceived += bytes;
}

TzuByteArray TzuSocksNetworkStream::AddressBytes(const std::string& literal) {
    if (!TzuIPAddress::IsValidAddress(literal)) return {};
    const auto address = TzuIPAddress::CreateIpAddress(literal);
    const sockaddr* sa = address->GetSockAddr();
    if (address->GetFamily() == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.s_addr);
        return {bytes, bytes + 4};
    }
    if (address->GetFamily() == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        return {in6.s6_addr, in6.s6_addr + 16};
    }
    return {};
}

// TzuSocks4NetworkStream

namespace {

// The version, command and port every SOCKS4 request starts with.
TRequest Socks4Header(int port) {
    TRequest request;
    AppendByte(request, kSocks4Version);
    AppendByte(request, kConnectCommand);
    AppendPort(request, port);
    return request;
}

}  // namespace

TzuSecret TzuSocks4NetworkStream::BuildRequest() {
    CheckNoZeroByte(UserName(), "user id");
    // SOCKS4 carries an IPv4 address only: a name with both kinds of address
    // is taken by its IPv4 one.
    const TzuByteArray address = AddressBytes(TzuHostResolver::GetIPAddress(TargetServer(), false));
    if (address.size() != 4) RaiseSocketError(zuInvalidAddressFamily);
    TRequest request = Socks4Header(TargetPort());
    AppendBytes(request, address);
    request.Append(UserName());
    AppendByte(request, 0);
    return request;
}

bool TzuSocks4NetworkStream::ProcessReply(std::span<const std::uint8_t> reply) {
    if (!CheckSocksReply(TzuSocksReplyKind::srSocks4, reply)) {
        SetNextAction(TzuNextAction::naRead);
        return false;
    }
    Granted();
    return true;
}

int TzuSocks4NetworkStream::GetReplySize() {
    return static_cast<int>(SocksReplySize(TzuSocksReplyKind::srSocks4, ReplySoFar()));
}

// TzuSocks4aNetworkStream

TzuSecret TzuSocks4aNetworkStream::BuildRequest() {
    CheckNoZeroByte(UserName(), "user id");
    TzuByteArray address = AddressBytes(TargetServer());
    // Anything but an IPv4 literal goes by name, for the proxy to resolve.
    const bool byName = address.size() != 4;
    if (byName) {
        CheckNoZeroByte(TargetServer(), "host name");
        address = {0, 0, 0, 1};
    }
    TRequest request = Socks4Header(TargetPort());
    AppendBytes(request, address);
    request.Append(UserName());
    AppendByte(request, 0);
    if (byName) {
        request.Append(TargetServer());
        AppendByte(request, 0);
    }
    return request;
}

// TzuSocks5NetworkStream

TzuSocksReplyKind TzuSocks5NetworkStream::ReplyKind() const {
    switch (State()) {
        case ssFirstRequest:
            return TzuSocksReplyKind::srSocks5Method;
        case ssAuthentication:
            return TzuSocksReplyKind::srSocks5Auth;
        default:
            return TzuSocksReplyKind::srSocks5Connect;
    }
}

TzuSecret TzuSocks5NetworkStream::BuildRequest() {
    TRequest request;
    switch (State()) {
        case ssFirstRequest:
            // Every field is checked before the first byte leaves: a request
            // refused half way would leave the proxy waiting.
            CheckLength(UserName(), "user name");
            CheckLength(Password().View(), "password");
            if (!TzuIPAddress::IsValidAddress(TargetServer()))
                CheckLength(TargetServer(), "host name");
            // With a user name the login is offered beside no authentication,
            // so a proxy that needs none still lets us through.
            fOfferedLogin = !UserName().empty();
            AppendByte(request, zuSocks5Version);
            AppendByte(request, fOfferedLogin ? 2 : 1);
            AppendByte(request, zuSocks5NoAuthentication);
            if (fOfferedLogin) AppendByte(request, zuSocks5UserPassword);
            break;
        case ssAuthentication:
            AppendByte(request, zuSocks5AuthVersion);
            AppendByte(request, static_cast<std::uint8_t>(UserName().size()));
            request.Append(UserName());
            AppendByte(request, static_cast<std::uint8_t>(Password().Size()));
            request.Append(Password().View());
            break;
        default: {
            AppendByte(request, zuSocks5Version);
            AppendByte(request, kConnectCommand);
            AppendByte(request, 0);
            const TzuByteArray address = AddressBytes(TargetServer());
            if (address.empty()) {
                AppendByte(request, zuSocksAddressDomain);
                AppendByte(request, static_cast<std::uint8_t>(TargetServer().size()));
                request.Append(TargetServer());
            } else {
                AppendByte(request, address.size() == 4 ? zuSocksAddressIPv4 : zuSocksAddressIPv6);
                AppendBytes(request, address);
            }
            AppendPort(request, TargetPort());
            break;
        }
    }
    return request;
}

bool TzuSocks5NetworkStream::ProcessReply(std::span<const std::uint8_t> reply) {
    static constexpr std::uint8_t kOffered[] = {zuSocks5NoAuthentication, zuSocks5UserPassword};
    const std::span<const std::uint8_t> offered(kOffered, fOfferedLogin ? 2 : 1);
    if (!CheckSocksReply(ReplyKind(), reply, offered)) {
        SetNextAction(TzuNextAction::naRead);
        return false;
    }
    switch (State()) {
        case ssFirstRequest:
            SetState(reply[1] == zuSocks5UserPassword ? ssAuthentication : ssConnectRequest);
            SetNextAction(TzuNextAction::naWrite);
            break;
        case ssAuthentication:
            SetState(ssConnectRequest);
            SetNextAction(TzuNextAction::naWrite);
            break;
        default:
            Granted();
            break;
    }
    return true;
}

int TzuSocks5NetworkStream::GetReplySize() {
    return static_cast<int>(SocksReplySize(ReplyKind(), ReplySoFar()));
}

}  // namespace zu
