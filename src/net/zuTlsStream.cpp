#include "net/zuTlsStream.h"

#include <algorithm>

#include "net/zuCleanUp.h"
#include "net/zuConnection.h"
#include "net/zuSocketUtils.h"

namespace zu {

namespace {
// The most plaintext a record carries.
constexpr std::size_t kRecordData = 16384;
// Records taken per receive when the caller has room for them: fewer waits
// and system calls for a large transfer, and a bound on what one read holds.
constexpr std::size_t kRecordsPerReceive = 4;
}  // namespace

TzuTlsNetworkStream::TzuTlsNetworkStream() = default;

TzuTlsNetworkStream::~TzuTlsNetworkStream() = default;

TzuTlsSspi* TzuTlsNetworkStream::Engine() {
    return fEngine.get();
}

void TzuTlsNetworkStream::Assign(const TzuNetworkStream& source) {
    TzuNetworkStream::Assign(source);
    const auto* tls = dynamic_cast<const TzuTlsNetworkStream*>(&source);
    if (!tls) return;
    fTargetName = tls->fTargetName;
    fCertificateFlags = tls->fCertificateFlags;
    fTLSFlags = tls->fTLSFlags;
    fRequireClientCertificate = tls->fRequireClientCertificate;
    fSecurityPackage = tls->fSecurityPackage;
    fUseStrongCryptoAlgorithms = tls->fUseStrongCryptoAlgorithms;
    fSendRootCertificate = tls->fSendRootCertificate;
    fCertChainFlags = tls->fCertChainFlags;
    fCertChainRetrievalTimeout = tls->fCertChainRetrievalTimeout;
    fUseSystemTLSFlags = tls->fUseSystemTLSFlags;
    fTrustFile = tls->fTrustFile;
    ConfigureEngine();
}

void TzuTlsNetworkStream::ConfigureEngine() {
    TzuTlsSspi* e = fEngine.get();
    if (!e) return;
    e->SetCertificateFlags(fCertificateFlags);
    e->SetTLSFlags(fTLSFlags);
    e->SetSecurityPackage(fSecurityPackage);
    e->SetUseStrongCryptoAlgorithms(fUseStrongCryptoAlgorithms);
    e->SetSendRootCertificate(fSendRootCertificate);
    e->SetCertChainFlags(fCertChainFlags);
    e->SetCertChainRetrievalTimeout(fCertChainRetrievalTimeout);
    e->SetUseSystemTLSFlags(fUseSystemTLSFlags);
    e->SetTrustFile(fTrustFile);
    if (auto* client = dynamic_cast<TzuTlsClientSspi*>(e)) client->SetTargetName(fTargetName);
    if (auto* server = dynamic_cast<TzuTlsServerSspi*>(e))
        server->SetRequireClientCertificate(fRequireClientCertificate);
}

void TzuTlsNetworkStream::SetTargetName(std::string value) {
    fTargetName = std::move(value);
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetCertificateFlags(TzuCertificateVerifyFlags value) {
    fCertificateFlags = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetTLSFlags(TzuTlsFlags value) {
    fTLSFlags = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetRequireClientCertificate(bool value) {
    fRequireClientCertificate = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetSecurityPackage(std::string value) {
    fSecurityPackage = std::move(value);
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetUseStrongCryptoAlgorithms(bool value) {
    fUseStrongCryptoAlgorithms = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetSendRootCertificate(bool value) {
    fSendRootCertificate = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetCertChainFlags(TzuCertificateChainVerifyFlags value) {
    fCertChainFlags = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetCertChainRetrievalTimeout(int value) {
    fCertChainRetrievalTimeout = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetUseSystemTLSFlags(bool value) {
    fUseSystemTLSFlags = value;
    ConfigureEngine();
}
void TzuTlsNetworkStream::SetTrustFile(std::string value) {
    fTrustFile = std::move(value);
    ConfigureEngine();
}

void TzuTlsNetworkStream::BeginClient() {
    fEngine = std::make_unique<TzuTlsClientSspi>();
    ConfigureEngine();
    fVerified = fVerifyDone = fReadyPending = fChunkPending = false;
    fState = 0;
    fOverhead = 0;
    fTokenBuffer.Clear();
    fOutBuffer.Clear();
    fDecryptedBuffer.Clear();
    SetHasReadData(false);
    fHandshakePending = true;
    SetNextAction(TzuNextAction::naWrite);
}

void TzuTlsNetworkStream::BeginServer() {
    fEngine = std::make_unique<TzuTlsServerSspi>();
    ConfigureEngine();
    fVerified = fVerifyDone = fReadyPending = fChunkPending = false;
    fOverhead = 0;
    fTokenBuffer.Clear();
    fOutBuffer.Clear();
    fDecryptedBuffer.Clear();
    fState = zuTlsTokenSent;
    fHandshakePending = false;
    SetNextAction(TzuNextAction::naRead);
}

bool TzuTlsNetworkStream::Handshaking() const {
    return fState == zuTlsTokenSent || fState == zuTlsNeedMoreInput;
}

int TzuTlsNetworkStream::GetOverhead() {
    if (fOverhead == 0 && fState == 0 && fEngine && fEngine->HandshakeComplete()) {
        try {
            const TzuStreamSizes s = fEngine->GetStreamSizes();
            fOverhead = static_cast<int>(s.Header + s.Trailer);
        } catch (const EzuSSPIError&) {
        }
    }
    return fOverhead;
}

int TzuTlsNetworkStream::GetReadBatchSize() {
    const int base = TzuNetworkStream::GetReadBatchSize();
    // At least one whole record per read: a record cut in two costs a second
    // wake-up and a second pass through the engine before any of it decrypts.
    return base > 0 ? std::max(base, static_cast<int>(kRecordData)) + GetOverhead() : base;
}

int TzuTlsNetworkStream::GetWriteBatchSize() {
    return TzuNetworkStream::GetWriteBatchSize() + GetOverhead();
}

bool TzuTlsNetworkStream::IsProceedComplete() {
    if (TzuNetworkStream::IsProceedComplete()) return true;
    const std::int64_t limit = Conn().BytesToProceed();
    return limit >= 0 && fRawBytesProceed >= limit;
}

void TzuTlsNetworkStream::ResetProgress() {
    TzuNetworkStream::ResetProgress();
    fRawBytesProceed = 0;
}

void TzuTlsNetworkStream::UpdateProgress(std::int64_t bytes) {
    fRawBytesProceed += bytes;
}

void TzuTlsNetworkStream::Ready() {
    fReadyPending = false;
    TzuNetworkStream::NotifyReady();
}

bool TzuTlsNetworkStream::Write(TzuStream* source) {
    ClearNextAction();
    if (fHandshakePending) {
        fHandshakePending = false;
        ProcessHandshake(nullptr);
        if (fState != 0) SetNextAction(TzuNextAction::naRead);
        return true;
    }
    if (!source) {
        const bool ok = SendPending(nullptr, 0);
        if (!ok)
            SetNextAction(TzuNextAction::naWrite);
        else if (Handshaking())
            // The token has left: the peer's answer is next.
            SetNextAction(TzuNextAction::naRead);
        return ok;
    }
    bool ok = true;
    while (ok && source->Position() < source->Size()) {
        if (fOutBuffer.Size() > 0) {
            const bool chunk = fChunkPending;
            ok = SendPending(nullptr, 0);
            if (!ok || !chunk) continue;
        } else {
            fChunkSize = std::min<std::int64_t>(source->Size() - source->Position(),
                                                TzuNetworkStream::GetWriteBatchSize());
            ok = SendPending(source, fChunkSize);
            if (!ok) continue;
        }
        TzuNetworkStream::UpdateProgress(fChunkSize);
        source->Seek(fChunkSize, TzuSeekOrigin::soCurrent);
    }
    return ok;
}

bool TzuTlsNetworkStream::SendPending(TzuStream* source, std::int64_t count) {
    if (fOutBuffer.Size() == 0) {
        fOutBuffer.Clear();
        fChunkPending = false;
        if (fState == zuTlsTokenReady || fState == zuTlsCloseTokenReady) {
            fOutBuffer.WriteBytes(fTokenBuffer.Bytes());
            fTokenBuffer.Clear();
        } else if (fEngine && source && count > 0) {
            fEngine->Encrypt(*source, fOutBuffer, count);
            fChunkPending = true;
        } else if (fEngine) {
            fEngine->TakePendingOutput(fOutBuffer);
        }
        fOutBuffer.SetPosition(0);
        if (fOutBuffer.Size() == 0) return true;
    }
    const bool ok = TzuNetworkStream::Write(&fOutBuffer);
    if (ok) {
        fOutBuffer.Clear();
        fChunkPending = false;
        if (fReadyPending) Ready();
    }
    return ok;
}

bool TzuTlsNetworkStream::InRecordPhase() const {
    return fEngine && !fHandshakePending && fOutBuffer.Bytes().empty() &&
           (fState == zuTlsDone || fState == zuTlsIncompleteRecord);
}

bool TzuTlsNetworkStream::HoldsReadyData() const {
    return !fDecryptedBuffer.Bytes().empty() ||
           (fEngine && InRecordPhase() && fEngine->HoldsReadyData());
}

bool TzuTlsNetworkStream::CanReceiveInto() const {
    return InRecordPhase() && fDecryptedBuffer.Bytes().empty();
}

bool TzuTlsNetworkStream::ReceiveRecords(std::size_t records) {
    const int oneRead = GetReadBatchSize();
    if (oneRead <= 0) return false;
    const std::size_t batch = records * static_cast<std::size_t>(oneRead);
    if (fCipherSize < batch) {
        fCipher = std::make_unique_for_overwrite<char[]>(batch);
        fCipherSize = batch;
    }
    const std::size_t got = ReceiveSome({fCipher.get(), batch});
    fEngine->FeedCiphertext({fCipher.get(), got});
    return got > 0;
}

void TzuTlsNetworkStream::SendEngineOutput() {
    if (fOutBuffer.Size() == 0 && fEngine->HasPendingOutput() && !SendPending(nullptr, 0))
        SetNextAction(TzuNextAction::naWrite);
}

std::size_t TzuTlsNetworkStream::ReceiveInto(std::span<char> room) {
    if (!CanReceiveInto()) {
        // A step of the protocol (or plaintext already buffered): Read does
        // it, keeping what it decrypts for the next ReadData.
        Read(nullptr);
        return 0;
    }
    if (room.empty()) return 0;
    ClearNextAction();
    if (!fEngine->HoldsReadyData() &&
        !ReceiveRecords(
            std::clamp<std::size_t>(room.size() / kRecordData, 1, kRecordsPerReceive)) &&
        !NeedClose())
        return 0;
    std::size_t written = 0;
    const std::uint8_t r = fEngine->DecryptInto(room, written);
    fState = r == zuTlsPartlyDecrypted ? zuTlsIncompleteRecord : r;
    if (fState == zuTlsPeerClosed) SetNeedClose(true);
    TzuNetworkStream::UpdateProgress(static_cast<std::int64_t>(written));
    SendEngineOutput();
    // Records left in the engine are not announced by the socket again.
    SetHasReadData(HoldsReadyData());
    return written;
}

bool TzuTlsNetworkStream::Read(TzuStream* destination) {
    ClearNextAction();
    const std::int64_t start = destination ? destination->Position() : 0;
    auto report = [&] {
        if (destination) TzuNetworkStream::UpdateProgress(destination->Position() - start);
    };
    TzuStream* const plaintext = destination ? destination : &fDecryptedBuffer;
    // Plaintext was delivered from records: the rest of a record begun needs
    // no further read before the caller has it.
    bool delivered = false;
    try {
        if (destination && fDecryptedBuffer.Size() > 0) {
            destination->WriteBytes(fDecryptedBuffer.Bytes());
            fDecryptedBuffer.Clear();
        } else if (InRecordPhase()) {
            // Records left in the engine by a receive in place need no
            // receive; otherwise one receive, as in ReceiveInto: a peer that
            // keeps sending cannot keep the caller here, nor have all it sent
            // decrypted into memory at once.
            if (fEngine->HoldsReadyData() || ReceiveRecords(kRecordsPerReceive) || NeedClose()) {
                const std::int64_t before = plaintext->Position();
                TzuMemoryStream none;
                ProcessIncoming(none, plaintext);
                delivered = plaintext->Position() != before;
            }
            SendEngineOutput();
        } else {
            TzuMemoryStream incoming;
            TzuNetworkStream::Read(&incoming);
            if (incoming.Size() > 0) {
                incoming.SetPosition(0);
                ProcessIncoming(incoming, plaintext);
            }
            // A peer that goes away in the middle of the handshake leaves no
            // protected connection to carry on with.
            if (NeedClose() && Handshaking()) RaiseSocketError(zuConnectionNotActive);
            // What the engine made while reading (an alert, a key update)
            // goes out after any record already on its way.
            if (fState == 0 && fOutBuffer.Size() == 0 && fEngine && fEngine->HasPendingOutput() &&
                !SendPending(nullptr, 0)) {
                report();
                SetHasReadData(fDecryptedBuffer.Size() > 0);
                SetNextAction(TzuNextAction::naWrite);
                return true;
            }
        }
    } catch (...) {
        report();
        throw;
    }
    SetHasReadData(HoldsReadyData());
    if (fState == zuTlsRenegotiate)
        SetNextAction(TzuNextAction::naWrite);
    else if (fState > 1 && fState != zuTlsPeerClosed && !delivered)
        SetNextAction(TzuNextAction::naRead);
    report();
    return true;
}

void TzuTlsNetworkStream::ProcessIncoming(TzuMemoryStream& incoming, TzuStream* destination) {
    if (!fEngine) RaiseSspiError(zuSEC_E_CONTEXT_EXPIRED, zuSEC_E_CONTEXT_EXPIRED);
    if (fState == 0 || fState == zuTlsTokenSent) {
        fTokenBuffer.Clear();
        fTokenBuffer.WriteBytes(incoming.Bytes());
        fTokenBuffer.SetPosition(0);
        if (fState == zuTlsTokenSent) {
            ProcessHandshake(destination);
            return;
        }
    } else if (fState == zuTlsNeedMoreInput || fState == zuTlsIncompleteRecord) {
        const std::int64_t pos = fTokenBuffer.Position();
        fTokenBuffer.Seek(0, TzuSeekOrigin::soEnd);
        fTokenBuffer.WriteBytes(incoming.Bytes());
        fTokenBuffer.SetPosition(pos);
        if (fState == zuTlsNeedMoreInput) {
            ProcessHandshake(destination);
            return;
        }
    }
    const std::uint8_t r = fEngine->Decrypt(fTokenBuffer, *destination, fTokenBuffer);
    fState = r;
    if (r == zuTlsDone) fTokenBuffer.Clear();
    if (r == zuTlsRenegotiate) {
        fTokenBuffer.Clear();
        fHandshakePending = true;
    }
    if (r == zuTlsPartlyDecrypted) fState = zuTlsIncompleteRecord;
    if (fState == zuTlsPeerClosed) SetNeedClose(true);
}

void TzuTlsNetworkStream::ProcessHandshake(TzuStream* destination) {
    TzuCertificateList certificates(false);
    fOverhead = 0;
    try {
        fState = fEngine->Handshake(fTokenBuffer, certificates, false);
        if (fState == zuTlsNeedCertificate) {
            TzuCertificate* certificate = nullptr;
            bool handled = false;
            if (OnGetCertificate) OnGetCertificate(this, certificate, certificates, handled);
            if (certificate) certificates.Add(certificate);
            fState = fEngine->Handshake(fTokenBuffer, certificates, true);
            if (fState == zuTlsNeedCertificate) RaiseSocketError(zuLocalCertificateError);
        }
    } catch (const EzuSSPIError&) {
        // The alert that tells the peer why is sent if the socket takes it
        // at once; the error is what the caller hears about.
        DiscardTransportErrors([this] {
            if (fOutBuffer.Size() == 0 && fEngine->HasPendingOutput()) {
                fState = 0;
                SendPending(nullptr, 0);
            }
        });
        fOutBuffer.Clear();
        throw;
    }
    const bool completed = fState == zuTlsDone || fState == zuTlsDoneWithData;
    if (completed && dynamic_cast<TzuTlsClientSspi*>(fEngine.get())) VerifyServer();

    if (fState == zuTlsTokenReady) {
        if (!SendPending(nullptr, 0)) SetNextAction(TzuNextAction::naWrite);
        fState = zuTlsTokenSent;
    } else if (fState == zuTlsDoneWithData) {
        ProcessIncoming(fTokenBuffer, destination ? destination : &fDecryptedBuffer);
        if (fState != zuTlsIncompleteRecord && fState != zuTlsPeerClosed) fState = 0;
    }
    if (fState != 0 && fState != zuTlsTokenReady && fState != zuTlsNeedMoreInput &&
        fState != zuTlsIncompleteRecord)
        fTokenBuffer.Clear();
    if (completed) {
        // The last flight of the handshake (the client's Finished in TLS
        // 1.3, the server's in TLS 1.2) leaves before the handshake counts as
        // done: a peer that speaks first waits for it.
        const std::uint8_t state = fState;
        fState = 0;
        const bool sent = fOutBuffer.Size() > 0 || SendPending(nullptr, 0);
        fState = state;
        if (!sent || fOutBuffer.Size() > 0) {
            fReadyPending = true;
            SetNextAction(TzuNextAction::naWrite);
            return;
        }
    }
    if (fState == 0 || fState == zuTlsPeerClosed) Ready();
}

void TzuTlsNetworkStream::VerifyServer() {
    if (fVerifyDone) return;
    fVerifyDone = true;
    TzuTlsSspi& engine = *fEngine;
    fVerified = engine.Verified();
    const std::int32_t code = engine.LastStatus();
    const std::string text =
        engine.LastStatusText().empty() ? SspiErrorText(code) : engine.LastStatusText();
    if (OnVerifyServer && engine.PeerCertificate())
        OnVerifyServer(this, *engine.PeerCertificate(), text, code, fVerified);
    if (!fVerified) throw EzuSocketError(text, code);
}

void TzuTlsNetworkStream::Close(bool notifyPeer) {
    ClearNextAction();
    fState = 0;
    fTokenBuffer.Clear();
    if (fEngine) {
        DiscardTransportErrors([this] { fState = fEngine->Shutdown(fTokenBuffer); });
        // A record half sent cannot be followed by the alert.
        if (notifyPeer && fState == zuTlsCloseTokenReady && fOutBuffer.Size() == 0) {
            DiscardTransportErrors([this] {
                if (!SendPending(nullptr, 0)) SetNextAction(TzuNextAction::naWrite);
            });
        }
    }
    fTokenBuffer.Clear();
    fHandshakePending = false;
    fState = 0;
}

}  // namespace zu
