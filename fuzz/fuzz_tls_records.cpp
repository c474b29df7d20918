// Records after a real handshake: our client engine completes a handshake with
// an in-memory library server, then the input scripts what the server sends
// (application data, key updates, the close alert), how the bytes reach the
// client (in pieces, cut short) and what an attacker adds (forged bytes, a
// flipped bit). Every step must give a result or raise the provider's error,
// never crash or loop; with the records untouched, the client must read
// exactly what the server wrote, and the server what the client wrote.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/zuSspiTls.h"
#include "net/zuTlsTestPki.h"

using namespace zu;

namespace {

// The input read from the front; zeros once it is used up.
struct TInput {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::size_t Length(std::size_t max) {
        const std::size_t hi = Byte();
        return (hi << 8 | Byte()) % (max + 1);
    }
};

std::string Drain(BIO* bio) {
    std::string out;
    char buf[16384];
    for (int n; (n = BIO_read(bio, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

std::string Text(const TzuMemoryStream& s) {
    return std::string(s.View());
}

std::string Pattern(std::size_t n, std::uint8_t seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31);
    return s;
}

SSL_CTX* ServerContext() {
    static SSL_CTX* ctx = [] {
        static const test::TKeyCert kc =
            test::MakeTestCert({.commonName = "localhost", .altNames = "DNS:localhost"});
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(c, kc.cert.get());
        SSL_CTX_use_PrivateKey(c, kc.key.get());
        return c;
    }();
    return ctx;
}

class TSession {
  public:
    explicit TSession(bool tls13) {
        fClient.SetTargetName("localhost");
        fClient.SetTLSFlags(tls13 ? tfUseTLS13 : tfUseTLS12);
        fServer.reset(SSL_new(ServerContext()));
        fIn = BIO_new(BIO_s_mem());
        fOut = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(fIn, -1);
        SSL_set_bio(fServer.get(), fIn, fOut);
        SSL_set_min_proto_version(fServer.get(), tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        SSL_set_max_proto_version(fServer.get(), tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
        SSL_set_accept_state(fServer.get());
    }

    // The whole handshake; it cannot fail between these two.
    void Handshake() {
        TzuCertificateList none(false);
        TzuMemoryStream hello;
        if (fClient.Handshake(hello, none, false) != zuTlsTokenReady) std::abort();
        HandshakeToServer(Text(hello));
        for (int round = 0; round < 6 && !fClient.HandshakeComplete(); ++round) {
            ERR_clear_error();
            SSL_do_handshake(fServer.get());
            TzuMemoryStream token(Drain(fOut));
            const std::uint8_t r = fClient.Handshake(token, none, false);
            if (r == zuTlsTokenReady) HandshakeToServer(Text(token));
            if (fClient.HasPendingOutput()) {
                TzuMemoryStream out;
                fClient.TakePendingOutput(out);
                HandshakeToServer(Text(out));
            }
        }
        ERR_clear_error();
        if (!fClient.HandshakeComplete() || SSL_do_handshake(fServer.get()) != 1) std::abort();
        // The server's tickets (TLS 1.3) are the first records.
        fWire += Drain(fOut);
    }

    void Run(TInput& in) {
        while (in.size > 0 && !fFailed && !fClosed) {
            switch (in.Byte() % 8) {
                case 0: {  // the server sends application data
                    const std::string data = Pattern(in.Length(40000), in.Byte());
                    if (data.empty() || fServerClosed) break;
                    ERR_clear_error();
                    if (SSL_write(fServer.get(), data.data(), static_cast<int>(data.size())) > 0)
                        fServerSent += data;
                    fWire += Drain(fOut);
                    break;
                }
                case 1: {  // a key update, asking for one back or not (TLS 1.3)
                    ERR_clear_error();
                    if (SSL_key_update(fServer.get(), in.Byte() & 1 ? SSL_KEY_UPDATE_REQUESTED
                                                                    : SSL_KEY_UPDATE_NOT_REQUESTED))
                        SSL_do_handshake(fServer.get());
                    ERR_clear_error();
                    fWire += Drain(fOut);
                    break;
                }
                case 2:  // the close alert
                    ERR_clear_error();
                    SSL_shutdown(fServer.get());
                    ERR_clear_error();
                    fServerClosed = true;
                    fWire += Drain(fOut);
                    break;
                case 3: {  // forged bytes
                    const std::size_t n = std::min(in.Length(4096), in.size);
                    fWire.append(reinterpret_cast<const char*>(in.data), n);
                    in.data += n;
                    in.size -= n;
                    fTampered = true;
                    break;
                }
                case 4: {  // the connection cuts the tail off
                    const std::size_t n = std::min(in.Length(4096), fWire.size());
                    if (n == 0) break;
                    fWire.resize(fWire.size() - n);
                    fTampered = true;
                    break;
                }
                case 5: {  // one bit flipped
                    if (fWire.empty()) break;
                    const std::size_t at = in.Length(65535) % fWire.size();
                    fWire[at] = static_cast<char>(fWire[at] ^ (1 << (in.Byte() % 8)));
                    fTampered = true;
                    break;
                }
                case 6:  // a piece of what is on the wire reaches the client
                    Deliver(in.Length(20000));
                    break;
                case 7: {  // the client sends application data
                    const std::string data = Pattern(in.Length(20000), in.Byte());
                    if (!data.empty() && !fServerClosed) ClientSends(data);
                    break;
                }
            }
        }
        if (!fFailed && !fClosed) Deliver(fWire.size());
        if (!fTampered && !fFailed) {
            if (fClientGot != fServerSent) std::abort();
            if (fServerGot != fClientSent) std::abort();
        }
        if (!fFailed) {
            TzuMemoryStream closing;
            try {
                fClient.Shutdown(closing);
            } catch (const EzuSSPIError&) {
            }
        }
    }

  private:
    void HandshakeToServer(const std::string& bytes) {
        BIO_write(fIn, bytes.data(), static_cast<int>(bytes.size()));
    }

    void ToServer(const std::string& bytes) {
        if (bytes.empty()) return;
        BIO_write(fIn, bytes.data(), static_cast<int>(bytes.size()));
        char buf[16384];
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(fServer.get(), buf, sizeof buf);
            if (n <= 0) break;
            fServerGot.append(buf, n);
        }
        ERR_clear_error();
        // What the server answers (its own key update) joins the wire.
        fWire += Drain(fOut);
    }

    void ClientPendingToServer() {
        if (!fClient.HasPendingOutput()) return;
        TzuMemoryStream out;
        fClient.TakePendingOutput(out);
        ToServer(Text(out));
    }

    void Deliver(std::size_t count) {
        count = std::min(count, fWire.size());
        TzuMemoryStream piece(std::string_view(fWire).substr(0, count));
        fWire.erase(0, count);
        TzuMemoryStream plain;
        try {
            const std::uint8_t r = fClient.Decrypt(piece, plain, piece);
            if (r != zuTlsDone && r != zuTlsIncompleteRecord && r != zuTlsPartlyDecrypted &&
                r != zuTlsPeerClosed)
                std::abort();
            fClosed = r == zuTlsPeerClosed;
            if (fClosed && !fTampered && !fServerClosed) std::abort();
        } catch (const EzuSSPIError&) {
            // Intact records from a well-behaved peer are never refused.
            if (!fTampered) std::abort();
            fFailed = true;
        }
        fClientGot += Text(plain);
        if (!fFailed) ClientPendingToServer();
    }

    void ClientSends(const std::string& data) {
        TzuMemoryStream source(data), cipher;
        try {
            fClient.Encrypt(source, cipher, static_cast<std::int64_t>(data.size()));
        } catch (const EzuSSPIError&) {
            if (!fTampered) std::abort();
            fFailed = true;
            return;
        }
        fClientSent += data;
        ToServer(Text(cipher));
    }

    TzuTlsClientSspi fClient;
    TzuSslPtr fServer;
    BIO* fIn = nullptr;   // owned by the server session
    BIO* fOut = nullptr;  // owned by the server session
    std::string fWire;    // server bytes on their way to the client
    std::string fServerSent, fClientGot, fClientSent, fServerGot;
    bool fTampered = false, fFailed = false, fClosed = false, fServerClosed = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TInput in{data + 1, size - 1};
    TSession session((data[0] & 1) != 0);
    session.Handshake();
    session.Run(in);
    return 0;
}
