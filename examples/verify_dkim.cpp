// verify-dkim: checks every DKIM signature of a message file and prints one
// line per signature: domain, selector and verdict (with the reason of a
// failure). Exits 0 only when every signature verified.
//
//   verify-dkim [--dns HOST[:PORT]] FILE
//
// Key records are looked up with the name server given, or the system's.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "dkim/zuDkim.h"
#include "mail/zuMailMessage.h"

namespace {

int Usage() {
    std::cerr << "usage: verify-dkim [--dns HOST[:PORT]] FILE\n";
    return 2;
}

const char* Verdict(zu::TzuDkimVerifyResult result) {
    switch (result) {
        case zu::TzuDkimVerifyResult::vrVerified:
            return "verified";
        case zu::TzuDkimVerifyResult::vrFailed:
            return "failed";
        case zu::TzuDkimVerifyResult::vrUnknown:
            break;
    }
    return "not checked";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dnsServer, file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dns" && i + 1 < argc) {
            dnsServer = argv[++i];
        } else if (arg.starts_with("-") || !file.empty()) {
            return Usage();
        } else {
            file = arg;
        }
    }
    if (file.empty()) return Usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "verify-dkim: cannot open " << file << '\n';
        return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();

    zu::TzuDkim dkim;
    // Every signature gets its verdict; none of them raises.
    dkim.SetVerifyMode(zu::TzuDkimVerifyMode::dvmVerifyAll);
    if (!dnsServer.empty()) dkim.UseDnsServer(dnsServer);
    zu::TzuMailMessage message;
    message.SetDkim(&dkim);  // a message given a verifier checks what it loads
    try {
        message.LoadMessageBytes(std::move(bytes).str());
    } catch (const zu::EzuException& e) {
        std::cerr << "verify-dkim: " << e.Message() << '\n';
        return 1;
    }
    if (dkim.Signatures().Count() == 0) {
        std::cout << "no DKIM signature\n";
        return 1;
    }
    bool allVerified = true;
    for (int i = 0; i < dkim.Signatures().Count(); ++i) {
        const zu::TzuDkimSignature& signature = dkim.Signatures()[i];
        const zu::TzuDkimSignatureVerifyStatus& status = signature.VerifyStatus();
        std::cout << signature.Domain() << '\t' << signature.Selector() << '\t'
                  << Verdict(status.Status());
        if (!status.StatusText().empty()) std::cout << ": " << status.StatusText();
        std::cout << '\n';
        allVerified = allVerified && status.Status() == zu::TzuDkimVerifyResult::vrVerified;
    }
    return allVerified ? 0 : 1;
}
