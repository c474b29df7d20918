// The TLS engine between memory buffers: a client engine against a server
// engine (or a bare library session), with the bytes handed over in pieces as
// a network would, so that each step result can be checked.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <memory>
#include <string>
#include <vector>

#include "net/zuSspiTls.h"
#include "net/zuTlsTestPki.h"

using namespace zu;
using zu::test::TTestPki;

namespace {

std::string Text(TzuMemoryStream& s) {
    return std::string(s.View());
}

// A client and a server engine with the test certificates.
struct TPair {
    TzuTlsClientSspi client;
    TzuTlsServerSspi server;
    TzuCertificateList serverCerts{true};
    TzuCertificateList none{false};
    std::vector<std::uint8_t> clientSteps, serverSteps;
    std::string toClient;  // server bytes not yet handed over

    explicit TPair(TzuTlsFlags flags, const char* serverCert = "server") {
        TTestPki& pki = TTestPki::Get();
        client.SetTargetName("localhost");
        client.SetTrustFile(pki.TrustFile());
        client.SetTLSFlags(flags);
        server.SetTLSFlags(flags);
        server.SetTrustFile(pki.TrustFile());
        serverCerts.Add(
            TzuCertificate::LoadFromFile(pki.Cert(serverCert), pki.Key(serverCert)).release());
    }

    // Hands `bytes` to the server in pieces; returns its last result.
    std::uint8_t FeedServer(const std::string& bytes, std::size_t piece) {
        std::uint8_t r = zuTlsNeedMoreInput;
        for (std::size_t i = 0; i < bytes.size(); i += piece ? piece : bytes.size()) {
            TzuMemoryStream token(bytes.substr(i, piece ? piece : bytes.size()));
            r = server.Handshake(token, serverCerts, false);
            serverSteps.push_back(r);
            if (r == zuTlsTokenReady) toClient += Text(token);
        }
        if (server.HasPendingOutput()) {
            TzuMemoryStream out;
            server.TakePendingOutput(out);
            toClient += Text(out);
        }
        return r;
    }
    // Hands the server's bytes to the client in pieces; returns its last
    // result and what it has to send.
    std::uint8_t FeedClient(std::size_t piece, std::string& reply) {
        std::uint8_t r = zuTlsNeedMoreInput;
        const std::string bytes = std::move(toClient);
        toClient.clear();
        for (std::size_t i = 0; i < bytes.size(); i += piece ? piece : bytes.size()) {
            TzuMemoryStream token(bytes.substr(i, piece ? piece : bytes.size()));
            r = client.Handshake(token, none, false);
            clientSteps.push_back(r);
            if (r == zuTlsTokenReady) reply += Text(token);
            if (r == zuTlsDone || r == zuTlsDoneWithData) break;
        }
        if (client.HasPendingOutput()) {
            TzuMemoryStream out;
            client.TakePendingOutput(out);
            reply += Text(out);
        }
        return r;
    }
    // The whole handshake, `piece` bytes at a time in both directions.
    void Run(std::size_t piece) {
        TzuMemoryStream hello;
        ASSERT_EQ(client.Handshake(hello, none, false), zuTlsTokenReady);
        std::string toServer = Text(hello);
        for (int round = 0;
             round < 4 && !(client.HandshakeComplete() && server.HandshakeComplete()); ++round) {
            FeedServer(toServer, piece);
            toServer.clear();
            if (!client.HandshakeComplete()) FeedClient(piece, toServer);
        }
        if (!toServer.empty()) FeedServer(toServer, piece);
    }
};

std::string Encrypt(TzuTlsSspi& engine, const std::string& text) {
    TzuMemoryStream plain(text), cipher;
    EXPECT_EQ(engine.Encrypt(plain, cipher, static_cast<std::int64_t>(text.size())), zuTlsDone);
    EXPECT_EQ(plain.Position(), 0);
    return Text(cipher);
}

}  // namespace

TEST(TlsEngine, HandshakeStepsInPiecesOfEverySize) {
    for (const TzuTlsFlags flags : {tfUseTLS12, tfUseTLS13}) {
        for (const std::size_t piece :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::to_string(flags) + " piece " + std::to_string(piece));
            TPair p(flags);
            p.Run(piece);
            ASSERT_TRUE(p.client.HandshakeComplete());
            ASSERT_TRUE(p.server.HandshakeComplete());
            EXPECT_EQ(p.client.ProtocolVersion(), flags == tfUseTLS13 ? "TLSv1.3" : "TLSv1.2");
            // Every step before the last one waits for bytes or has a token.
            ASSERT_FALSE(p.clientSteps.empty());
            EXPECT_EQ(p.clientSteps.back(), zuTlsDone);
            for (std::size_t i = 0; i + 1 < p.clientSteps.size(); ++i)
                EXPECT_TRUE(p.clientSteps[i] == zuTlsNeedMoreInput ||
                            p.clientSteps[i] == zuTlsTokenReady)
                    << int(p.clientSteps[i]);
            if (piece == 1) {
                EXPECT_GT(p.clientSteps.size(), 100u);
            }
            EXPECT_TRUE(p.client.Verified());
            EXPECT_EQ(p.client.LastStatus(), 0);
            ASSERT_NE(p.client.PeerCertificate(), nullptr);
            EXPECT_EQ(p.client.PeerCertificate()->IssuedTo(), "localhost");
            // Without a client certificate the server has verified nobody.
            EXPECT_FALSE(p.server.Verified());

            // Data both ways.
            TzuMemoryStream in(Encrypt(p.client, "a0001 NOOP\r\n")), out;
            EXPECT_EQ(p.server.Decrypt(in, out, in), zuTlsDone);
            EXPECT_EQ(Text(out), "a0001 NOOP\r\n");
            TzuMemoryStream back(p.toClient + Encrypt(p.server, "a0001 OK\r\n")), plain;
            EXPECT_EQ(p.client.Decrypt(back, plain, back), zuTlsDone);
            EXPECT_EQ(Text(plain), "a0001 OK\r\n");
            EXPECT_EQ(back.Size(), 0);
            const TzuStreamSizes sizes = p.client.GetStreamSizes();
            EXPECT_EQ(sizes.MaximumMessage, 16384u);
            EXPECT_GT(sizes.Header + sizes.Trailer, 5u);
        }
    }
}

TEST(TlsEngine, RecordsSplitAcrossReads) {
    TPair p(tfUseTLS13);
    p.Run(0);
    ASSERT_TRUE(p.client.HandshakeComplete());
    const std::string data(20000, 'x');
    // Session tickets, then two records (the first one of 16384 bytes).
    const std::size_t firstEnd = p.toClient.size() + 5 + 16384 + 17;
    const std::string wire = p.toClient + Encrypt(p.server, data);
    p.toClient.clear();
    const struct {
        std::size_t upTo;
        std::uint8_t result;
    } steps[] = {{3, zuTlsIncompleteRecord},             // not even a header
                 {100, zuTlsIncompleteRecord},           // part of the first record
                 {firstEnd + 50, zuTlsPartlyDecrypted},  // the first and part of the second
                 {wire.size(), zuTlsDone}};
    TzuMemoryStream plain;
    std::size_t from = 0;
    for (const auto& s : steps) {
        TzuMemoryStream in(wire.substr(from, s.upTo - from));
        EXPECT_EQ(p.client.Decrypt(in, plain, in), s.result) << s.upTo;
        EXPECT_EQ(in.Size(), 0);  // the engine keeps the partial record itself
        from = s.upTo;
    }
    EXPECT_EQ(Text(plain), data);
}

TEST(TlsEngine, FinishedAndApplicationDataInOneSegment) {
    // TLS 1.2: the server's Finished is the last handshake message; an
    // eager server sends its greeting right behind it.
    TPair p(tfUseTLS12);
    TzuMemoryStream hello;
    ASSERT_EQ(p.client.Handshake(hello, p.none, false), zuTlsTokenReady);
    p.FeedServer(Text(hello), 0);
    std::string clientFlight;
    ASSERT_EQ(p.FeedClient(0, clientFlight), zuTlsTokenReady);
    p.FeedServer(clientFlight, 0);
    ASSERT_TRUE(p.server.HandshakeComplete());
    TzuMemoryStream segment(p.toClient + Encrypt(p.server, "* OK ready\r\n"));
    ASSERT_EQ(p.client.Handshake(segment, p.none, false), zuTlsDoneWithData);
    EXPECT_TRUE(p.client.Verified());
    TzuMemoryStream empty, plain;
    EXPECT_EQ(p.client.Decrypt(empty, plain, empty), zuTlsDone);
    EXPECT_EQ(Text(plain), "* OK ready\r\n");
}

TEST(TlsEngine, GarbageInsteadOfAHandshakeOrARecord) {
    const std::vector<std::string> garbage = {
        "* OK IMAP4rev1 Service Ready\r\n", std::string(2000, '\x16'),
        std::string("\x16\x03\x03\x00\x05\x02\x00\x00\x01\x00", 10),
        std::string("\x15\x03\x03\x00\x02\x02\x28", 7),  // a fatal alert
    };
    for (const std::string& g : garbage) {
        TzuTlsClientSspi client;
        client.SetTargetName("localhost");
        TzuCertificateList none(false);
        TzuMemoryStream hello;
        ASSERT_EQ(client.Handshake(hello, none, false), zuTlsTokenReady);
        TzuMemoryStream in(g);
        try {
            const std::uint8_t r = client.Handshake(in, none, false);
            // Only a prefix of something plausible may ask for more.
            EXPECT_EQ(r, zuTlsNeedMoreInput) << g.size();
        } catch (const EzuSSPIError& e) {
            EXPECT_NE(e.ErrorCode(), 0);
            EXPECT_FALSE(e.Message().empty());
        }
        EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left over for the next caller
    }
    // Damaged records after the handshake.
    TPair p(tfUseTLS13);
    p.Run(0);
    std::string record = p.toClient + Encrypt(p.server, "secret");
    record[record.size() - 3] ^= 0x01;
    TzuMemoryStream in(record), plain;
    try {
        p.client.Decrypt(in, plain, in);
        FAIL();
    } catch (const EzuSSPIError& e) {
        EXPECT_EQ(e.ErrorCode(), zuSEC_E_MESSAGE_ALTERED);
        EXPECT_EQ(e.Message(), "decryption failed or bad record mac");
    }
    // The alert that tells the peer is there to be sent.
    EXPECT_TRUE(p.client.HasPendingOutput());
}

TEST(TlsEngine, ClientCertificates) {
    TTestPki& pki = TTestPki::Get();
    const struct {
        const char* name;  // nullptr: none given
        bool accepted;
        std::int32_t status;
    } cases[] = {
        {"client", true, 0},
        {"self-signed", false, zuCERT_E_UNTRUSTEDROOT},
        {"server", false, zuCERT_E_WRONG_USAGE},  // not for client authentication
        {nullptr, false, 0},
    };
    for (const TzuTlsFlags flags : {tfUseTLS12, tfUseTLS13}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name ? c.name : "none") + " " + std::to_string(flags));
            TPair p(flags);
            p.server.SetRequireClientCertificate(true);
            TzuMemoryStream hello;
            ASSERT_EQ(p.client.Handshake(hello, p.none, false), zuTlsTokenReady);
            p.FeedServer(Text(hello), 0);
            TzuMemoryStream flight(p.toClient);
            p.toClient.clear();
            ASSERT_EQ(p.client.Handshake(flight, p.none, false), zuTlsNeedCertificate);
            // Asked again without certificates: still needed.
            TzuMemoryStream nothing;
            EXPECT_EQ(p.client.Handshake(nothing, p.none, false), zuTlsNeedCertificate);
            TzuCertificateList mine(true);
            if (c.name)
                mine.Add(TzuCertificate::LoadFromFile(pki.Cert(c.name), pki.Key(c.name)).release());
            std::uint8_t r = p.client.Handshake(nothing, mine, true);
            std::string reply = Text(nothing);
            if (p.client.HasPendingOutput()) {
                TzuMemoryStream out;
                p.client.TakePendingOutput(out);
                reply += Text(out);
            }
            EXPECT_TRUE(r == zuTlsTokenReady || r == zuTlsDone) << int(r);
            if (c.accepted) {
                EXPECT_EQ(p.FeedServer(reply, 0), zuTlsDone);
                EXPECT_TRUE(p.server.Verified());
                ASSERT_NE(p.server.PeerCertificate(), nullptr);
                EXPECT_EQ(p.server.PeerCertificate()->IssuedTo(), "zu client");
            } else {
                try {
                    p.FeedServer(reply, 0);
                    ADD_FAILURE() << "accepted";
                } catch (const EzuSSPIError& e) {
                    if (c.status) {
                        EXPECT_EQ(e.ErrorCode(), c.status);
                    }
                }
                EXPECT_FALSE(p.server.Verified());
            }
        }
    }
    // A certificate without its private key cannot be used.
    TPair p(tfUseTLS13);
    p.server.SetRequireClientCertificate(true);
    TzuMemoryStream hello;
    p.client.Handshake(hello, p.none, false);
    p.FeedServer(Text(hello), 0);
    TzuMemoryStream flight(p.toClient);
    ASSERT_EQ(p.client.Handshake(flight, p.none, false), zuTlsNeedCertificate);
    TzuCertificateList keyless(true);
    keyless.Add(TzuCertificate::LoadFromFile(pki.Cert("client")).release());
    TzuMemoryStream nothing;
    EXPECT_EQ(p.client.Handshake(nothing, keyless, true), zuTlsNeedCertificate);
}

TEST(TlsEngine, ServerNameIndicationAndVerificationOutcome) {
    const struct {
        const char* target;
        bool sniSent;
        std::int32_t status;
    } cases[] = {
        {"localhost", true, 0},
        {"127.0.0.1", false, 0},
        {"", false, zuCERT_E_CN_NO_MATCH},
        {"elsewhere.test", true, zuCERT_E_CN_NO_MATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TPair p(tfUseTLS13);
        p.client.SetTargetName(c.target);
        TzuMemoryStream hello;
        ASSERT_EQ(p.client.Handshake(hello, p.none, false), zuTlsTokenReady);
        const std::string h = Text(hello);
        if (*c.target) {
            EXPECT_EQ(h.find(c.target) != std::string::npos, c.sniSent);
        }
        p.FeedServer(h, 0);
        std::string reply;
        EXPECT_EQ(p.FeedClient(0, reply), zuTlsDone);
        // A failed check is no error of the engine: it is the outcome.
        EXPECT_EQ(p.client.Verified(), c.status == 0);
        EXPECT_EQ(p.client.LastStatus(), c.status);
    }
}

TEST(TlsEngine, ProtocolVersionsAndShutdown) {
    {
        TzuTlsClientSspi client;
        client.SetTLSFlags(tfUseSSL2 | tfUseSSL3);
        TzuCertificateList none(false);
        TzuMemoryStream token;
        try {
            client.Handshake(token, none, false);
            FAIL();
        } catch (const EzuSSPIError& e) {
            EXPECT_EQ(e.ErrorCode(), zuSEC_E_ALGORITHM_MISMATCH);
        }
    }
    {
        TPair p(tfUseTLS13);
        p.server.SetTLSFlags(tfUseTLS12);
        EXPECT_THROW(p.Run(0), EzuSSPIError);
    }
    TPair p(tfUseTLS12 | tfUseTLS13);
    p.Run(0);
    EXPECT_EQ(p.client.ProtocolVersion(), "TLSv1.3");
    TzuMemoryStream token;
    ASSERT_EQ(p.client.Shutdown(token), zuTlsCloseTokenReady);
    EXPECT_TRUE(p.client.FirstStep());
    EXPECT_FALSE(p.client.Verified());
    TzuMemoryStream in(p.toClient), plain;
    TzuMemoryStream alert(Text(token));
    EXPECT_EQ(p.server.Decrypt(alert, plain, alert), zuTlsPeerClosed);
    // Nothing to close before a handshake.
    TzuTlsClientSspi fresh;
    TzuMemoryStream t;
    EXPECT_EQ(fresh.Shutdown(t), zuTlsDone);
    EXPECT_EQ(t.Size(), 0);
}

TEST(TlsEngine, RenegotiationIsRefused) {
    // A bare TLS 1.2 server session that asks for a new handshake.
    TTestPki& pki = TTestPki::Get();
    TzuSslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_use_certificate(ctx.get(), pki.server.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), pki.server.key.get());
    TzuSslPtr ssl(SSL_new(ctx.get()));
    BIO* rbio = BIO_new(BIO_s_mem());
    BIO* wbio = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(rbio, -1);
    SSL_set_bio(ssl.get(), rbio, wbio);
    SSL_set_accept_state(ssl.get());
    auto drain = [&] {
        char* d = nullptr;
        const long n = BIO_get_mem_data(wbio, &d);
        std::string s(d, static_cast<std::size_t>(n));
        (void)BIO_reset(wbio);
        return s;
    };
    TzuTlsClientSspi client;
    client.SetTargetName("localhost");
    client.SetTrustFile(pki.TrustFile());
    TzuCertificateList none(false);
    TzuMemoryStream token;
    std::uint8_t r = client.Handshake(token, none, false);
    for (int i = 0; i < 4 && r != zuTlsDone; ++i) {
        BIO_write(rbio, token.Memory(), static_cast<int>(token.Size()));
        SSL_do_handshake(ssl.get());
        TzuMemoryStream flight(drain());
        r = client.Handshake(flight, none, false);
        token.Clear();
        token.WriteBytes(flight.Bytes());
    }
    ASSERT_EQ(r, zuTlsDone);
    if (token.Size()) BIO_write(rbio, token.Memory(), static_cast<int>(token.Size()));
    ASSERT_EQ(SSL_do_handshake(ssl.get()), 1);
    ERR_clear_error();
    ASSERT_EQ(SSL_renegotiate(ssl.get()), 1);
    SSL_do_handshake(ssl.get());
    TzuMemoryStream request(drain() + [&] {
        SSL_write(ssl.get(), "data", 4);
        return drain();
    }());
    TzuMemoryStream plain;
    // The request is answered with a refusal; the data still arrives.
    EXPECT_EQ(client.Decrypt(request, plain, request), zuTlsDone);
    EXPECT_EQ(Text(plain), "data");
    ASSERT_TRUE(client.HasPendingOutput());
    TzuMemoryStream refusal;
    client.TakePendingOutput(refusal);
    BIO_write(rbio, refusal.Memory(), static_cast<int>(refusal.Size()));
    char buf[16];
    EXPECT_LE(SSL_read(ssl.get(), buf, sizeof buf), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_NO_RENEGOTIATION);
    ERR_clear_error();
}
