// zu-dkim sign --key FILE --domain D --selector S [--canonicalization C]
//              [--headers H1:H2...] [--oversign H1:H2...] [--body-length N] MSG
//   writes MSG with a new DKIM-Signature field on top to standard output;
//   an Ed25519 key signs ed25519-sha256, an RSA key rsa-sha256; --oversign
//   names the fields signed once more than present (From, Subject, Date, To
//   and Cc unless given; "" for none).
// zu-dkim verify [--dns HOST[:PORT] | --key FILE] [--authres HOST] MSG
//   prints "domain selector verdict code text" per signature, or with
//   --authres the Authentication-Results field a mail server HOST would add;
//   exits 0 only when every signature verified.
// Messages are read and written as exact bytes.
#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "base/zuException.h"
#include "crypto/zuRsaKey.h"
#include "dkim/zuDkim.h"
#include "dkimtool.h"
#include "text/zuTextUtils.h"

namespace {

int Usage() {
    std::cerr << "usage: zu-dkim sign --key FILE --domain D --selector S [--canonicalization C]\n"
                 "                    [--headers H1:H2...] [--oversign H1:H2...] [--body-length N]"
                 " MSG\n"
                 "       zu-dkim verify [--dns HOST[:PORT] | --key FILE] [--authres HOST] MSG\n";
    return 2;
}

std::string ReadMessage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw zu::EzuStreamError("Cannot open file \"" + path + "\"");
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

int Sign(std::map<std::string, std::string>& options, const std::string& file) {
    for (const char* required : {"--key", "--domain", "--selector"})
        if (!options.count(required)) return Usage();
    const std::string bytes = ReadMessage(file);
    zu::TzuDkim dkim;
    dkim.SetDomain(options["--domain"]);
    dkim.SetSelector(options["--selector"]);
    if (options.count("--canonicalization"))
        dkim.SetCanonicalization(options["--canonicalization"]);
    if (options.count("--headers")) {
        dkim.SignedHeaderFields().Clear();
        zu::SplitText(options["--headers"], dkim.SignedHeaderFields(), ':');
    }
    if (options.count("--oversign")) {
        dkim.Policy().OversignedFields().Clear();
        zu::SplitText(options["--oversign"], dkim.Policy().OversignedFields(), ':');
    }
    if (options.count("--body-length")) {
        const std::string& n = options["--body-length"];
        int value = 0;
        const auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
        if (ec != std::errc() || ptr != n.data() + n.size() || value < 0) return Usage();
        dkim.SetBodyLength(value);
    }
    zu::UseSigningKeyFile(dkim, options["--key"]);

    std::cout << zu::SignMessageBytes(dkim, bytes);
    return std::cout.good() ? 0 : 1;
}

int Verify(std::map<std::string, std::string>& options, const std::string& file) {
    if (options.count("--dns") && options.count("--key")) return Usage();
    const std::string bytes = ReadMessage(file);
    zu::TzuDkim dkim;
    dkim.SetVerifyMode(zu::TzuDkimVerifyMode::dvmVerifyAll);
    if (options.count("--key"))
        zu::UseVerifyKeyFile(dkim, options["--key"]);
    else
        zu::UseDnsServer(dkim, options["--dns"]);
    zu::TzuStringList lines;
    lines.SetText(bytes);
    dkim.Verify(lines);
    if (options.count("--authres")) {
        std::cout << zu::DkimAuthenticationResults(options["--authres"], dkim.Signatures()) << "\n";
    } else if (dkim.Signatures().Count() == 0) {
        std::cerr << "zu-dkim: " << file << " has no DKIM-Signature field\n";
        return 1;
    }
    bool all = dkim.Signatures().Count() > 0;
    for (int i = 0; i < dkim.Signatures().Count(); ++i) {
        const zu::TzuDkimSignature& s = dkim.Signatures()[i];
        if (!options.count("--authres")) std::cout << zu::DkimReportLine(s) << "\n";
        all = all && s.VerifyStatus().Status() == zu::TzuDkimVerifyResult::vrVerified;
    }
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    std::string file;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) return Usage();
            options[arg] = argv[++i];
        } else if (file.empty()) {
            file = arg;
        } else {
            return Usage();
        }
    }
    static const std::map<std::string, std::vector<std::string>> known = {
        {"sign",
         {"--key", "--domain", "--selector", "--canonicalization", "--headers", "--oversign",
          "--body-length"}},
        {"verify", {"--dns", "--key", "--authres"}}};
    const auto allowed = known.find(command);
    if (allowed == known.end() || file.empty()) return Usage();
    for (const auto& [name, value] : options)
        if (std::find(allowed->second.begin(), allowed->second.end(), name) ==
            allowed->second.end())
            return Usage();
    try {
        return command == "sign" ? Sign(options, file) : Verify(options, file);
    } catch (const zu::EzuException& e) {
        std::cerr << "zu-dkim: " << e.Message() << "\n";
        return 1;
    }
}
