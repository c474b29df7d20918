// The TLS engine: runs the handshake, protects and unprotects records and
// makes the closing alert, all between memory buffers. It knows nothing of
// sockets; the TLS network stream moves its bytes and reacts to the result of
// each step.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/zuStream.h"
#include "crypto/zuCryptAPI.h"
#include "net/zuCertificate.h"
#include "net/zuSspi.h"
#include "net/zuTlsTypes.h"

namespace zu {

// Owning handles of the TLS library's own objects, beside those of the
// cryptography library in crypto/zuCryptAPI.h.
using TzuSslCtxPtr = std::unique_ptr<SSL_CTX, TzuCryptDeleter<SSL_CTX_free>>;
using TzuSslPtr = std::unique_ptr<SSL, TzuCryptDeleter<SSL_free>>;

// Step results. The stream keeps the last one as its state.
inline constexpr std::uint8_t zuTlsDone = 0;
inline constexpr std::uint8_t zuTlsIgnored = 1;
inline constexpr std::uint8_t zuTlsRenegotiate = 2;
inline constexpr std::uint8_t zuTlsTokenReady = 3;
inline constexpr std::uint8_t zuTlsTokenSent = 4;
inline constexpr std::uint8_t zuTlsNeedMoreInput = 5;
inline constexpr std::uint8_t zuTlsCloseTokenReady = 6;
inline constexpr std::uint8_t zuTlsContinue = 7;
inline constexpr std::uint8_t zuTlsPeerClosed = 8;
inline constexpr std::uint8_t zuTlsIncompleteRecord = 9;
inline constexpr std::uint8_t zuTlsDoneWithData = 10;
inline constexpr std::uint8_t zuTlsPartlyDecrypted = 11;
inline constexpr std::uint8_t zuTlsNeedCertificate = 12;

struct TzuStreamSizes {
    std::uint32_t Header = 0;
    std::uint32_t Trailer = 0;
    std::uint32_t MaximumMessage = 0;
    std::uint32_t Buffers = 0;
    std::uint32_t BlockSize = 0;
};

class TzuTlsSspi : public TzuSspi {
  public:
    TzuTlsSspi();
    ~TzuTlsSspi() override;

    // A closing token (the close_notify alert) into `token`: 6, or 0 when
    // there is no finished handshake to close.
    virtual std::uint8_t Shutdown(TzuMemoryStream& token) = 0;
    // One handshake step with what the peer sent (all of `token` from its
    // position is taken in). Returns 3 with the token to send in `token`, 5
    // when more input is needed, 0 when done, 10 when done and application
    // data has already arrived, 12 when a certificate is needed and
    // `certificates` gives none.
    virtual std::uint8_t Handshake(TzuMemoryStream& token, TzuCertificateList& certificates,
                                   bool useCertificates) = 0;

    // Protects `count` bytes of `source` into `destination`; both positions
    // are left where they were.
    std::uint8_t Encrypt(TzuStream& source, TzuStream& destination, std::int64_t count);
    // Unprotects what `source` holds from its position and appends the
    // plaintext to `destination`. A partial record is kept by the engine
    // (`leftover`, which may be `source`, is emptied): 9 when nothing could be
    // decrypted yet, 11 when something was and the rest of a record is
    // awaited, 8 when the peer closed, else 0.
    std::uint8_t Decrypt(TzuMemoryStream& source, TzuStream& destination,
                         TzuMemoryStream& leftover);
    // Hands received ciphertext to the engine.
    void FeedCiphertext(std::span<const char> bytes);
    // Unprotects what the engine holds straight into `room`, as much as fits;
    // `written` tells how much. Results as Decrypt's; what does not fit stays
    // in the engine (HoldsReadyData).
    std::uint8_t DecryptInto(std::span<char> room, std::size_t& written);
    // True when the engine can give plaintext without more from the socket:
    // decrypted bytes not yet read, or a complete record not yet decrypted.
    bool HoldsReadyData() const;
    // Record overheads; "Could not query package information" before the
    // handshake is done.
    TzuStreamSizes GetStreamSizes();
    // Bytes the engine produced outside a step that returns a token: the last
    // flight of a handshake (TLS 1.3 Finished), an alert, a key update.
    bool HasPendingOutput() const;
    void TakePendingOutput(TzuStream& destination);
    bool HandshakeComplete() const;
    // The negotiated protocol, for example "TLSv1.3"; empty before.
    std::string ProtocolVersion() const;

    void DeleteContext();
    void FreePeerCertificate() { fPeerCertificate.reset(); }

    std::int32_t LastStatus() const { return fLastStatus; }
    const std::string& LastStatusText() const { return fLastStatusText; }
    TzuCertificate* PeerCertificate() const { return fPeerCertificate.get(); }
    bool Verified() const { return fVerified; }

    TzuCertificateVerifyFlags CertificateFlags() const { return fCertificateFlags; }
    void SetCertificateFlags(TzuCertificateVerifyFlags value) { fCertificateFlags = value; }
    TzuTlsFlags TLSFlags() const { return fTLSFlags; }
    void SetTLSFlags(TzuTlsFlags value) { fTLSFlags = value; }
    const std::string& SecurityPackage() const { return fSecurityPackage; }
    void SetSecurityPackage(std::string value) { fSecurityPackage = std::move(value); }
    bool SendRootCertificate() const { return fSendRootCertificate; }
    void SetSendRootCertificate(bool value) { fSendRootCertificate = value; }
    bool UseStrongCryptoAlgorithms() const { return fUseStrongCryptoAlgorithms; }
    void SetUseStrongCryptoAlgorithms(bool value) { fUseStrongCryptoAlgorithms = value; }
    TzuCertificateChainVerifyFlags CertChainFlags() const { return fCertChainFlags; }
    void SetCertChainFlags(TzuCertificateChainVerifyFlags value) { fCertChainFlags = value; }
    int CertChainRetrievalTimeout() const { return fCertChainRetrievalTimeout; }
    void SetCertChainRetrievalTimeout(int value) { fCertChainRetrievalTimeout = value; }
    bool UseSystemTLSFlags() const { return fUseSystemTLSFlags; }
    void SetUseSystemTLSFlags(bool value) { fUseSystemTLSFlags = value; }
    // PEM certificates (and revocation lists) trusted besides the system's.
    const std::string& TrustFile() const { return fTrustFile; }
    void SetTrustFile(std::string value) { fTrustFile = std::move(value); }

  protected:
    // A new session of the given role with the settings above.
    void CreateSession(bool server);
    SSL* Session() const { return fSsl.get(); }
    // Hands all of `token` from its position to the session; `token` is emptied.
    void FeedInput(TzuMemoryStream& token);
    // True when received bytes are waiting in the session (a record begun or
    // not yet read).
    bool HasPendingInput() const;
    // Raises EzuSSPIError for a failed session call.
    [[noreturn]] void RaiseSessionError(int sslError);
    // One SSL_read into `out`: the bytes it gave, 0 when the engine needs more
    // ciphertext or the peer closed (`closed` set, with the status). A session
    // error raises.
    int ReadPlaintext(char* out, int want, bool& closed);
    // The step result once the engine has nothing more to give.
    std::uint8_t DecryptResult(bool decrypted);
    // Uses the certificate with a private key (the last one of the list) and
    // the others as its chain; false when there is none.
    bool UseCertificates(TzuCertificateList& certificates);
    // Verifies the peer's certificate for `purpose` and stores the outcome.
    bool VerifyPeerCertificate(TzuCertificatePurpose purpose, bool checkName,
                               const std::string& targetName);

    std::int32_t fLastStatus = 0;
    std::string fLastStatusText;
    bool fVerified = false;
    bool fFirstStep = true;
    std::unique_ptr<TzuCertificate> fPeerCertificate;

  private:
    TzuSslCtxPtr fCtx;
    TzuSslPtr fSsl;
    BIO* fInput = nullptr;   // owned by the session
    BIO* fOutput = nullptr;  // owned by the session

    TzuCertificateVerifyFlags fCertificateFlags = 0;
    TzuTlsFlags fTLSFlags = zuDefaultTlsFlags;
    std::string fSecurityPackage;
    bool fSendRootCertificate = false;
    bool fUseStrongCryptoAlgorithms = false;
    TzuCertificateChainVerifyFlags fCertChainFlags = 0;
    int fCertChainRetrievalTimeout = 0;
    bool fUseSystemTLSFlags = true;
    std::string fTrustFile;
};

class TzuTlsClientSspi : public TzuTlsSspi {
  public:
    std::uint8_t Shutdown(TzuMemoryStream& token) override;
    std::uint8_t Handshake(TzuMemoryStream& token, TzuCertificateList& certificates,
                           bool useCertificates) override;

    // The server's name: sent to it (unless an IP literal) and checked
    // against its certificate. An empty name never matches.
    const std::string& TargetName() const { return fTargetName; }
    void SetTargetName(std::string value) { fTargetName = std::move(value); }
    bool FirstStep() const { return fFirstStep; }

    // The server's chain checked against TargetName; the outcome goes to
    // Verified, LastStatus, LastStatusText and PeerCertificate.
    bool VerifyServerCertificate();

  private:
    static int ClientCertificateCallback(SSL* ssl, X509** cert, EVP_PKEY** key);
    std::uint8_t Step(TzuMemoryStream& token);

    std::string fTargetName;
    bool fCertificateRequested = false;
    bool fCertificatesGiven = false;
    TzuX509Ptr fClientCert;
    TzuEvpPKeyPtr fClientKey;
};

class TzuTlsServerSspi : public TzuTlsSspi {
  public:
    std::uint8_t Shutdown(TzuMemoryStream& token) override;
    std::uint8_t Handshake(TzuMemoryStream& token, TzuCertificateList& certificates,
                           bool useCertificates) override;

    // The client must present a certificate that passes the chain check.
    bool RequireClientCertificate() const { return fRequireClientCertificate; }
    void SetRequireClientCertificate(bool value) { fRequireClientCertificate = value; }
    bool FirstStep() const { return fFirstStep; }

  private:
    bool fRequireClientCertificate = false;
};

}  // namespace zu
