// A network stream that puts TLS between the connection and the application:
// it feeds the engine what arrives, sends the tokens and records the engine
// makes, keeps plaintext the caller has not taken yet, and asks its
// connection for the next read or write while a handshake or a partial record
// needs one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/zuStream.h"
#include "net/zuNetworkStream.h"
#include "net/zuSspiTls.h"
#include "net/zuTlsTypes.h"

namespace zu {

class TzuTlsNetworkStream : public TzuNetworkStream {
  public:
    TzuTlsNetworkStream();
    ~TzuTlsNetworkStream() override;

    void Assign(const TzuNetworkStream& source) override;
    // Sends the closing alert when notifyPeer (asking for a write when the
    // socket would block); never raises for the engine.
    void Close(bool notifyPeer) override;
    // Readiness is signalled by the handshake itself.
    void NotifyReady() override {}
    bool Read(TzuStream* destination) override;
    bool Write(TzuStream* source) override;
    // Plaintext straight into the caller's room: one socket receive into the
    // ciphertext buffer (none while the engine can already give plaintext),
    // decrypted where the caller wants it. Only while records flow and no
    // plaintext is buffered (otherwise ReadData).
    bool CanReceiveInto() const override;
    std::size_t ReceiveInto(std::span<char> room) override;
    int GetReadBatchSize() override;
    int GetWriteBatchSize() override;
    bool IsProceedComplete() override;
    void ResetProgress() override;
    // The socket layer's counts are ciphertext: they go to RawBytesProceed
    // only; plaintext is counted as it is delivered or accepted.
    void UpdateProgress(std::int64_t bytes) override;
    void BeginClient() override;
    void BeginServer() override;

    // The engine in use (none before BeginClient or BeginServer).
    TzuTlsSspi* Engine();
    std::uint8_t State() const { return fState; }
    // The server was accepted, by the chain check or by OnVerifyServer.
    bool Verified() const { return fVerified; }
    std::int64_t RawBytesProceed() const { return fRawBytesProceed; }

    const std::string& TargetName() const { return fTargetName; }
    void SetTargetName(std::string value);
    TzuCertificateVerifyFlags CertificateFlags() const { return fCertificateFlags; }
    void SetCertificateFlags(TzuCertificateVerifyFlags value);
    TzuTlsFlags TLSFlags() const { return fTLSFlags; }
    void SetTLSFlags(TzuTlsFlags value);
    bool RequireClientCertificate() const { return fRequireClientCertificate; }
    void SetRequireClientCertificate(bool value);
    const std::string& SecurityPackage() const { return fSecurityPackage; }
    void SetSecurityPackage(std::string value);
    bool UseStrongCryptoAlgorithms() const { return fUseStrongCryptoAlgorithms; }
    void SetUseStrongCryptoAlgorithms(bool value);
    bool SendRootCertificate() const { return fSendRootCertificate; }
    void SetSendRootCertificate(bool value);
    TzuCertificateChainVerifyFlags CertChainFlags() const { return fCertChainFlags; }
    void SetCertChainFlags(TzuCertificateChainVerifyFlags value);
    int CertChainRetrievalTimeout() const { return fCertChainRetrievalTimeout; }
    void SetCertChainRetrievalTimeout(int value);
    bool UseSystemTLSFlags() const { return fUseSystemTLSFlags; }
    void SetUseSystemTLSFlags(bool value);
    const std::string& TrustFile() const { return fTrustFile; }
    void SetTrustFile(std::string value);

    // Asked for a client certificate (sender: this stream).
    TzuGetCertificateEvent OnGetCertificate;
    // Asked to accept the server, once per handshake, with aVerified preset
    // to the chain check's outcome (sender: this stream).
    TzuVerifyPeerEvent OnVerifyServer;

  private:
    void ConfigureEngine();
    void ProcessIncoming(TzuMemoryStream& incoming, TzuStream* destination);
    void ProcessHandshake(TzuStream* destination);
    // Sends what OutBuffer holds, or first fills it: with the waiting token
    // (states 3 and 6), with `count` bytes of `source` encrypted, or with
    // what the engine has left to send. False when the socket would block.
    bool SendPending(TzuStream* source, std::int64_t count);
    void VerifyServer();
    int GetOverhead();
    bool Handshaking() const;
    // Application data flows: no handshake, token or record of ours pending.
    bool InRecordPhase() const;
    // Plaintext can be had without the socket: buffered, or in the engine.
    bool HoldsReadyData() const;
    // One receive of up to `records` whole records of ciphertext, handed to
    // the engine; false when none came (the socket would block, the read
    // limit is reached or the peer closed).
    bool ReceiveRecords(std::size_t records);
    // Sends what the engine made while reading (an alert, a key update).
    void SendEngineOutput();
    void Ready();

    std::unique_ptr<TzuTlsSspi> fEngine;
    TzuMemoryStream fDecryptedBuffer;
    TzuMemoryStream fOutBuffer;
    TzuMemoryStream fTokenBuffer;
    // Ciphertext as received, one buffer for every receive in place.
    std::unique_ptr<char[]> fCipher;
    std::size_t fCipherSize = 0;
    std::uint8_t fState = 0;
    int fOverhead = 0;
    bool fHandshakePending = false;
    std::int64_t fChunkSize = 0;
    // OutBuffer holds the ciphertext of a chunk of the caller's data (not a
    // token or an alert), whose plaintext counts once it has left.
    bool fChunkPending = false;
    bool fVerified = false;
    bool fVerifyDone = false;
    bool fReadyPending = false;
    std::int64_t fRawBytesProceed = 0;

    std::string fTargetName;
    TzuCertificateVerifyFlags fCertificateFlags = 0;
    TzuTlsFlags fTLSFlags = zuDefaultTlsFlags;
    bool fRequireClientCertificate = false;
    std::string fSecurityPackage;
    bool fUseStrongCryptoAlgorithms = false;
    bool fSendRootCertificate = false;
    TzuCertificateChainVerifyFlags fCertChainFlags = 0;
    int fCertChainRetrievalTimeout = 0;
    bool fUseSystemTLSFlags = true;
    std::string fTrustFile;
};

}  // namespace zu
