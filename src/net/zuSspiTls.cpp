#include "net/zuSspiTls.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <vector>

#include "base/zuScope.h"

namespace zu {

namespace {

constexpr int kMaxRecordPlaintext = 16384;

std::int32_t StatusOfReason(unsigned long err) {
    if (ERR_GET_REASON(err) == ERR_R_MALLOC_FAILURE) return zuSEC_E_INSUFFICIENT_MEMORY;
    if (ERR_GET_LIB(err) != ERR_LIB_SSL) {
        return ERR_GET_LIB(err) == ERR_LIB_X509 || ERR_GET_LIB(err) == ERR_LIB_ASN1
                   ? zuSEC_E_ILLEGAL_MESSAGE
                   : zuSEC_E_INTERNAL_ERROR;
    }
    switch (ERR_GET_REASON(err)) {
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_VERSION_TOO_LOW:
        case SSL_R_VERSION_TOO_HIGH:
        case SSL_R_WRONG_SSL_VERSION:
        case SSL_R_NO_SUITABLE_KEY_SHARE:
        case SSL_R_NO_SHARED_GROUPS:
            return zuSEC_E_ALGORITHM_MISMATCH;
        case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
        case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
            return zuSEC_E_MESSAGE_ALTERED;
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
            return zuSEC_E_CERT_UNKNOWN;
        case SSL_R_PROTOCOL_IS_SHUTDOWN:
            return zuSEC_E_CONTEXT_EXPIRED;
        default:
            return zuSEC_E_ILLEGAL_MESSAGE;
    }
}

int VersionOf(TzuTlsFlag flag) {
    switch (flag) {
        case tfUseTLS:
            return TLS1_VERSION;
        case tfUseTLS11:
            return TLS1_1_VERSION;
        case tfUseTLS12:
            return TLS1_2_VERSION;
        case tfUseTLS13:
            return TLS1_3_VERSION;
        default:
            return 0;
    }
}

bool IsIpLiteral(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// TzuTlsSspi

TzuTlsSspi::TzuTlsSspi() = default;

TzuTlsSspi::~TzuTlsSspi() = default;

void TzuTlsSspi::DeleteContext() {
    fSsl.reset();
    fCtx.reset();
    fInput = fOutput = nullptr;
}

void TzuTlsSspi::CreateSession(bool server) {
    DeleteContext();
    ERR_clear_error();
    fCtx.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (!fCtx) RaiseSspiError(zuSspiAcquireCredentialsFailed, zuSspiAcquireCredentialsFailed);
    SSL_CTX* ctx = fCtx.get();

    // The versions asked for, never below what the system's policy allows.
    int lowest = 0, highest = 0;
    std::vector<int> enabled;
    for (const TzuTlsFlag f : {tfUseTLS, tfUseTLS11, tfUseTLS12, tfUseTLS13}) {
        if (!(fTLSFlags & f)) continue;
        const int v = VersionOf(f);
        enabled.push_back(v);
        if (!lowest) lowest = v;
        highest = v;
    }
    if (enabled.empty()) {
        DeleteContext();
        RaiseSspiError(zuSEC_E_ALGORITHM_MISMATCH,
                       CryptErrorText(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_PROTOCOLS_AVAILABLE)));
    }
    const int systemLowest = static_cast<int>(SSL_CTX_get_min_proto_version(ctx));
    SSL_CTX_set_min_proto_version(ctx, std::max(lowest, systemLowest));
    SSL_CTX_set_max_proto_version(ctx, highest);
    long options = SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION;
    if (lowest < TLS1_1_VERSION && highest > TLS1_1_VERSION && !(fTLSFlags & tfUseTLS11))
        options |= SSL_OP_NO_TLSv1_1;
    if (lowest < TLS1_2_VERSION && highest > TLS1_2_VERSION && !(fTLSFlags & tfUseTLS12))
        options |= SSL_OP_NO_TLSv1_2;
    SSL_CTX_set_options(ctx, options);
    if (fUseStrongCryptoAlgorithms)
        SSL_CTX_set_security_level(ctx, std::max(3, SSL_CTX_get_security_level(ctx)));
    // The engine checks the peer itself once the handshake is done.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

    fSsl.reset(SSL_new(ctx));
    fInput = BIO_new(BIO_s_mem());
    fOutput = BIO_new(BIO_s_mem());
    if (!fSsl || !fInput || !fOutput) {
        BIO_free(fInput);
        BIO_free(fOutput);
        DeleteContext();
        RaiseSspiError(zuSEC_E_INSUFFICIENT_MEMORY, zuSspiAcquireCredentialsFailed);
    }
    // An empty input is "more to come", not the end of the stream.
    BIO_set_mem_eof_return(fInput, -1);
    BIO_set_mem_eof_return(fOutput, -1);
    SSL_set_bio(fSsl.get(), fInput, fOutput);
    SSL_set_app_data(fSsl.get(), this);
    if (server)
        SSL_set_accept_state(fSsl.get());
    else
        SSL_set_connect_state(fSsl.get());
}

void TzuTlsSspi::FeedInput(TzuMemoryStream& token) {
    const std::int64_t pos = token.Position();
    const std::int64_t size = token.Size();
    if (fInput && size > pos) {
        const std::uint8_t* p = token.Memory() + pos;
        std::int64_t rest = size - pos;
        while (rest > 0) {
            const int chunk = static_cast<int>(std::min<std::int64_t>(rest, 1 << 30));
            if (BIO_write(fInput, p, chunk) != chunk)
                RaiseSspiError(zuSEC_E_INSUFFICIENT_MEMORY, zuSEC_E_INSUFFICIENT_MEMORY);
            p += chunk;
            rest -= chunk;
        }
    }
    token.Clear();
}

bool TzuTlsSspi::HasPendingInput() const {
    return fSsl && (BIO_ctrl_pending(fInput) > 0 || SSL_has_pending(fSsl.get()) == 1);
}

bool TzuTlsSspi::HasPendingOutput() const {
    return fOutput && BIO_ctrl_pending(fOutput) > 0;
}

void TzuTlsSspi::TakePendingOutput(TzuStream& destination) {
    if (!fOutput) return;
    char* data = nullptr;
    const long n = BIO_get_mem_data(fOutput, &data);
    if (n > 0) destination.WriteBuffer(data, n);
    (void)BIO_reset(fOutput);
}

bool TzuTlsSspi::HandshakeComplete() const {
    return fSsl && SSL_is_init_finished(fSsl.get()) == 1;
}

std::string TzuTlsSspi::ProtocolVersion() const {
    return HandshakeComplete() ? SSL_get_version(fSsl.get()) : std::string();
}

void TzuTlsSspi::RaiseSessionError(int sslError) {
    const unsigned long err = ERR_peek_last_error();
    std::int32_t code;
    std::string text;
    if (err) {
        code = StatusOfReason(err);
        text = CryptErrorText(err);
    } else if (sslError == SSL_ERROR_ZERO_RETURN) {
        code = zuSEC_E_CONTEXT_EXPIRED;
    } else {
        code = zuSEC_E_INTERNAL_ERROR;
    }
    ERR_clear_error();
    fLastStatus = code;
    fLastStatusText = text.empty() ? SspiErrorText(code) : text;
    throw EzuSSPIError(fLastStatusText, code);
}

bool TzuTlsSspi::UseCertificates(TzuCertificateList& certificates) {
    int leaf = -1;
    for (int i = certificates.Count() - 1; i >= 0 && leaf < 0; --i)
        if (certificates.GetItem(i) && certificates.GetItem(i)->PrivateKey()) leaf = i;
    if (leaf < 0 || !fSsl) return false;
    SSL* ssl = fSsl.get();
    TzuCertificate* c = certificates.GetItem(leaf);
    ERR_clear_error();
    if (SSL_use_certificate(ssl, c->CertContext()) != 1 ||
        SSL_use_PrivateKey(ssl, c->PrivateKey()) != 1 || SSL_check_private_key(ssl) != 1) {
        ERR_clear_error();
        RaiseSspiError(zuSspiAcquireCredentialsFailed, zuSspiAcquireCredentialsFailed);
    }
    for (int i = 0; i < certificates.Count(); ++i) {
        TzuCertificate* extra = certificates.GetItem(i);
        if (i == leaf || !extra) continue;
        if (!fSendRootCertificate && X509_self_signed(extra->CertContext(), 0) == 1) continue;
        SSL_add1_chain_cert(ssl, extra->CertContext());
    }
    ERR_clear_error();
    return true;
}

bool TzuTlsSspi::VerifyPeerCertificate(TzuCertificatePurpose purpose, bool checkName,
                                       const std::string& targetName) {
    fPeerCertificate.reset();
    TzuX509Ptr peer(SSL_get1_peer_certificate(fSsl.get()));
    if (!peer) {
        fLastStatus = zuSEC_E_NO_CREDENTIALS;
        fLastStatusText = SspiErrorText(fLastStatus);
        return false;
    }
    fPeerCertificate = std::make_unique<TzuCertificate>(peer.get());
    TzuChainVerifyParams params;
    params.Purpose = purpose;
    params.CheckName = checkName;
    params.TargetName = targetName;
    params.CertificateFlags = fCertificateFlags;
    params.CertChainFlags = fCertChainFlags;
    params.TrustFile = fTrustFile;
    const TzuChainVerifyResult r =
        VerifyCertificateChain(peer.get(), SSL_get_peer_cert_chain(fSsl.get()), params);
    fLastStatus = r.StatusCode;
    fLastStatusText = r.StatusText;
    return r.Verified();
}

std::uint8_t TzuTlsSspi::Encrypt(TzuStream& source, TzuStream& destination, std::int64_t count) {
    if (!HandshakeComplete()) RaiseSspiError(zuSspiQueryPackageFailed, zuSspiQueryPackageFailed);
    const std::int64_t sourceStart = source.Position();
    const std::int64_t destinationStart = destination.Position();
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 1, kMaxRecordPlaintext)));
    std::int64_t done = 0;
    // The plaintext may be a login: its copy here is zeroed whichever way
    // the loop ends.
    const TzuScopeExit wipe([&buffer] { OPENSSL_cleanse(buffer.data(), buffer.size()); });
    while (done < count) {
        const int n = static_cast<int>(std::min<std::int64_t>(count - done, kMaxRecordPlaintext));
        source.ReadBuffer(buffer.data(), n);
        ERR_clear_error();
        const int written = SSL_write(fSsl.get(), buffer.data(), n);
        if (written <= 0) RaiseSessionError(SSL_get_error(fSsl.get(), written));
        done += n;
    }
    // Anything queued before (an alert, a key update) leaves first: records
    // go out in the order they were made.
    TakePendingOutput(destination);
    source.SetPosition(sourceStart);
    destination.SetPosition(destinationStart);
    fLastStatus = 0;
    return zuTlsDone;
}

std::uint8_t TzuTlsSspi::Decrypt(TzuMemoryStream& source, TzuStream& destination,
                                 TzuMemoryStream& leftover) {
    if (!fSsl) RaiseSspiError(zuSEC_E_CONTEXT_EXPIRED, zuSEC_E_CONTEXT_EXPIRED);
    FeedInput(source);
    leftover.Clear();
    bool decrypted = false;
    char buffer[kMaxRecordPlaintext];
    for (;;) {
        bool closed = false;
        const int n = ReadPlaintext(buffer, sizeof buffer, closed);
        if (closed) return zuTlsPeerClosed;
        if (n == 0) break;
        destination.WriteBuffer(buffer, n);
        decrypted = true;
    }
    return DecryptResult(decrypted);
}

int TzuTlsSspi::ReadPlaintext(char* out, int want, bool& closed) {
    ERR_clear_error();
    const int n = SSL_read(fSsl.get(), out, want);
    if (n > 0) return n;
    const int err = SSL_get_error(fSsl.get(), n);
    if (err == SSL_ERROR_WANT_READ) return 0;
    if (err == SSL_ERROR_ZERO_RETURN) {
        fLastStatus = zuSEC_I_CONTEXT_EXPIRED;
        closed = true;
        return 0;
    }
    RaiseSessionError(err);
}

std::uint8_t TzuTlsSspi::DecryptResult(bool decrypted) {
    fLastStatus = 0;
    if (HasPendingInput()) {
        fLastStatus = zuSEC_E_INCOMPLETE_MESSAGE;
        return decrypted ? zuTlsPartlyDecrypted : zuTlsIncompleteRecord;
    }
    return zuTlsDone;
}

void TzuTlsSspi::FeedCiphertext(std::span<const char> bytes) {
    if (!fInput || bytes.empty()) return;
    if (BIO_write(fInput, bytes.data(), static_cast<int>(bytes.size())) !=
        static_cast<int>(bytes.size()))
        RaiseSspiError(zuSEC_E_INSUFFICIENT_MEMORY, zuSEC_E_INSUFFICIENT_MEMORY);
}

std::uint8_t TzuTlsSspi::DecryptInto(std::span<char> room, std::size_t& written) {
    if (!fSsl) RaiseSspiError(zuSEC_E_CONTEXT_EXPIRED, zuSEC_E_CONTEXT_EXPIRED);
    written = 0;
    while (written < room.size()) {
        const int want = static_cast<int>(std::min<std::size_t>(room.size() - written, 1u << 30));
        bool closed = false;
        const int n = ReadPlaintext(room.data() + written, want, closed);
        if (closed) return zuTlsPeerClosed;
        if (n == 0) break;
        written += static_cast<std::size_t>(n);
    }
    return DecryptResult(written > 0);
}

bool TzuTlsSspi::HoldsReadyData() const {
    if (!fSsl) return false;
    if (SSL_pending(fSsl.get()) > 0) return true;
    // A whole record in the input: its 5-byte header gives its length.
    char* data = nullptr;
    const long n = BIO_get_mem_data(fInput, &data);
    if (n < 5 || !data) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const long length = (long(p[3]) << 8) | p[4];
    return n >= 5 + length;
}

TzuStreamSizes TzuTlsSspi::GetStreamSizes() {
    if (!HandshakeComplete()) RaiseSspiError(zuSspiQueryPackageFailed, zuSspiQueryPackageFailed);
    TzuStreamSizes s;
    s.MaximumMessage = kMaxRecordPlaintext;
    s.Buffers = 4;
    s.Header = 5;
    if (SSL_version(fSsl.get()) >= TLS1_3_VERSION) {
        // Authentication tag and the inner content type.
        s.Trailer = 17;
        s.BlockSize = 1;
    } else if (const SSL_CIPHER* c = SSL_get_current_cipher(fSsl.get());
               c && SSL_CIPHER_is_aead(c)) {
        s.Header += 8;
        s.Trailer = 16;
        s.BlockSize = 1;
    } else {
        s.Header += 16;
        s.Trailer = 64;
        s.BlockSize = 16;
    }
    return s;
}

// TzuTlsClientSspi

int TzuTlsClientSspi::ClientCertificateCallback(SSL* ssl, X509** cert, EVP_PKEY** key) {
    auto* self = static_cast<TzuTlsClientSspi*>(SSL_get_app_data(ssl));
    if (!self->fCertificatesGiven) {
        // Pause the handshake: the owner is asked for a certificate first.
        self->fCertificateRequested = true;
        return -1;
    }
    if (!self->fClientCert || !self->fClientKey) return 0;
    *cert = X509Ref(self->fClientCert.get()).release();
    *key = PKeyRef(self->fClientKey.get()).release();
    return 1;
}

std::uint8_t TzuTlsClientSspi::Handshake(TzuMemoryStream& token, TzuCertificateList& certificates,
                                         bool useCertificates) {
    if (fLastStatus == zuSEC_I_INCOMPLETE_CREDENTIALS) {
        if (!useCertificates && certificates.Count() == 0) return zuTlsNeedCertificate;
        // The certificate to send and its chain; none sends an empty
        // certificate message and lets the server decide.
        for (int i = certificates.Count() - 1; i >= 0; --i) {
            TzuCertificate* c = certificates.GetItem(i);
            if (c && c->PrivateKey()) {
                fClientCert = X509Ref(c->CertContext());
                fClientKey = PKeyRef(c->PrivateKey());
                break;
            }
        }
        if (useCertificates && certificates.Count() > 0 && !fClientCert)
            return zuTlsNeedCertificate;
        for (int i = 0; i < certificates.Count(); ++i) {
            TzuCertificate* c = certificates.GetItem(i);
            if (!c || c->CertContext() == fClientCert.get()) continue;
            if (!SendRootCertificate() && X509_self_signed(c->CertContext(), 0) == 1) continue;
            SSL_add1_chain_cert(Session(), c->CertContext());
        }
        ERR_clear_error();
        fCertificatesGiven = true;
    }
    fLastStatus = zuSEC_I_CONTINUE_NEEDED;
    if (fFirstStep) {
        fFirstStep = false;
        fVerified = false;
        fCertificateRequested = fCertificatesGiven = false;
        fClientCert.reset();
        fClientKey.reset();
        CreateSession(false);
        SSL_CTX_set_client_cert_cb(SSL_get_SSL_CTX(Session()), ClientCertificateCallback);
        // A name is sent only as a name: an address literal has no place in
        // the server name indication.
        if (!fTargetName.empty() && !IsIpLiteral(fTargetName) &&
            fTargetName.find('\0') == std::string::npos)
            SSL_set_tlsext_host_name(Session(), fTargetName.c_str());
        ERR_clear_error();
        token.Clear();
    } else {
        if (!Session()) return zuTlsIgnored;
        FeedInput(token);
    }
    const std::uint8_t result = Step(token);
    if (result == zuTlsNeedMoreInput || result == zuTlsTokenReady) return result;
    if ((result == zuTlsDone || result == zuTlsDoneWithData) && !fVerified)
        fVerified = VerifyServerCertificate();
    return result;
}

std::uint8_t TzuTlsClientSspi::Step(TzuMemoryStream& token) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(Session());
    if (rc == 1) {
        fLastStatus = 0;
        return HasPendingInput() ? zuTlsDoneWithData : zuTlsDone;
    }
    const int err = SSL_get_error(Session(), rc);
    if (err == SSL_ERROR_WANT_X509_LOOKUP && fCertificateRequested) {
        fLastStatus = zuSEC_I_INCOMPLETE_CREDENTIALS;
        return zuTlsNeedCertificate;
    }
    if (err == SSL_ERROR_WANT_READ) {
        if (HasPendingOutput()) {
            TakePendingOutput(token);
            token.SetPosition(0);
            return zuTlsTokenReady;
        }
        fLastStatus = zuSEC_E_INCOMPLETE_MESSAGE;
        return zuTlsNeedMoreInput;
    }
    RaiseSessionError(err);
}

bool TzuTlsClientSspi::VerifyServerCertificate() {
    return VerifyPeerCertificate(TzuCertificatePurpose::cpServer, true, fTargetName);
}

std::uint8_t TzuTlsClientSspi::Shutdown(TzuMemoryStream& token) {
    fFirstStep = true;
    fVerified = false;
    std::uint8_t result = zuTlsDone;
    token.Clear();
    if (HandshakeComplete()) {
        ERR_clear_error();
        SSL_shutdown(Session());
        ERR_clear_error();
        TakePendingOutput(token);
        token.SetPosition(0);
        if (token.Size() > 0) result = zuTlsCloseTokenReady;
    }
    DeleteContext();
    return result;
}

// TzuTlsServerSspi

std::uint8_t TzuTlsServerSspi::Handshake(TzuMemoryStream& token, TzuCertificateList& certificates,
                                         bool) {
    if (fFirstStep) {
        bool hasKey = false;
        for (int i = 0; i < certificates.Count(); ++i)
            if (certificates.GetItem(i) && certificates.GetItem(i)->PrivateKey()) hasKey = true;
        if (!hasKey) {
            fLastStatus = zuSEC_I_INCOMPLETE_CREDENTIALS;
            return zuTlsNeedCertificate;
        }
        fFirstStep = false;
        fVerified = false;
        CreateSession(true);
        UseCertificates(certificates);
        if (fRequireClientCertificate) {
            // Asked for and required here; whether it is trusted is decided
            // below by the same chain check as a server's.
            SSL_set_verify(Session(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           [](int, X509_STORE_CTX*) { return 1; });
        }
    }
    if (!Session()) return zuTlsIgnored;
    FeedInput(token);
    ERR_clear_error();
    const int rc = SSL_do_handshake(Session());
    if (rc == 1) {
        fLastStatus = 0;
        // A client is verified only by a certificate that passed the check.
        fVerified = false;
        if (SSL_get0_peer_certificate(Session())) {
            fVerified = VerifyPeerCertificate(TzuCertificatePurpose::cpClient, false, {});
        } else {
            fLastStatus = zuSEC_E_NO_CREDENTIALS;
            fLastStatusText = SspiErrorText(fLastStatus);
        }
        if (fRequireClientCertificate && !fVerified)
            throw EzuSSPIError(fLastStatusText, fLastStatus);
        if (!fRequireClientCertificate && !fVerified) fLastStatus = 0;
        return HasPendingInput() ? zuTlsDoneWithData : zuTlsDone;
    }
    const int err = SSL_get_error(Session(), rc);
    if (err == SSL_ERROR_WANT_READ) {
        if (HasPendingOutput()) {
            TakePendingOutput(token);
            token.SetPosition(0);
            fLastStatus = zuSEC_I_CONTINUE_NEEDED;
            return zuTlsTokenReady;
        }
        fLastStatus = zuSEC_E_INCOMPLETE_MESSAGE;
        return zuTlsNeedMoreInput;
    }
    RaiseSessionError(err);
}

std::uint8_t TzuTlsServerSspi::Shutdown(TzuMemoryStream& token) {
    fFirstStep = true;
    fVerified = false;
    std::uint8_t result = zuTlsDone;
    token.Clear();
    if (HandshakeComplete()) {
        TakePendingOutput(token);
        ERR_clear_error();
        SSL_shutdown(Session());
        ERR_clear_error();
        TakePendingOutput(token);
        token.SetPosition(0);
        if (token.Size() > 0) result = zuTlsCloseTokenReady;
    }
    DeleteContext();
    return result;
}

}  // namespace zu
