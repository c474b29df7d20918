// Arbitrary bytes handed to the client engine as the server's records, in
// pieces whose sizes come from the input: every step must answer with a
// result or raise the provider's error, never crash or loop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/zuSspiTls.h"

using namespace zu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    TzuTlsClientSspi client;
    client.SetTargetName("localhost");
    client.SetTLSFlags(data[0] & 1 ? tfUseTLS12 : tfUseTLS12 | tfUseTLS13);
    TzuCertificateList none(false);
    TzuMemoryStream token;
    if (client.Handshake(token, none, false) != zuTlsTokenReady) std::abort();
    // The first byte picks the piece size: a network may cut anywhere.
    const std::size_t piece = 1 + (data[0] >> 1) * 16;
    std::size_t at = 1;
    try {
        while (at < size) {
            const std::size_t n = std::min(piece, size - at);
            TzuMemoryStream in({data + at, n});
            at += n;
            std::uint8_t r;
            if (client.HandshakeComplete()) {
                TzuMemoryStream plain;
                r = client.Decrypt(in, plain, in);
                if (r != zuTlsDone && r != zuTlsIncompleteRecord && r != zuTlsPartlyDecrypted &&
                    r != zuTlsPeerClosed)
                    std::abort();
                if (r == zuTlsPeerClosed) break;
            } else {
                r = client.Handshake(in, none, false);
                if (r == zuTlsNeedCertificate) r = client.Handshake(in, none, true);
                if (r > zuTlsNeedCertificate) std::abort();
            }
            if (client.HasPendingOutput()) {
                TzuMemoryStream out;
                client.TakePendingOutput(out);
            }
        }
    } catch (const EzuSSPIError&) {
    }
    TzuMemoryStream closing;
    client.Shutdown(closing);
    return 0;
}
