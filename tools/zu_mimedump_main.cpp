// zu-mimedump [--lines] [--dkim [--dns HOST[:PORT] | --key FILE]] FILE: the
// message in FILE as the mail message model reads it, as JSON on standard
// output; with --dkim also each DKIM-Signature's domain, selector, algorithm
// and verdict.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/zuException.h"
#include "dkim/zuDkim.h"
#include "dkimtool.h"
#include "mimedump.h"

namespace {

std::string DkimJson(const zu::TzuDkim& dkim) {
    std::string out = "[";
    for (int i = 0; i < dkim.Signatures().Count(); ++i) {
        const zu::TzuDkimSignature& s = dkim.Signatures()[i];
        const auto& st = s.VerifyStatus();
        out += i ? ",\n    {" : "\n    {";
        out += "\"domain\": " + zu::JsonString(s.Domain());
        out += ", \"selector\": " + zu::JsonString(s.Selector());
        out += ", \"algorithm\": " + zu::JsonString(s.SignatureAlgorithm());
        out += ", \"status\": " + zu::JsonString(zu::DkimVerdict(st.Status()));
        out += ", \"code\": " + std::to_string(st.StatusCode());
        out += ", \"text\": " + zu::JsonString(st.StatusText()) + "}";
    }
    out += dkim.Signatures().Count() ? "\n  ]" : "]";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool asLines = false, withDkim = false;
    const char* file = nullptr;
    const char* dns = nullptr;
    const char* key = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines") {
            asLines = true;
        } else if (arg == "--dkim") {
            withDkim = true;
        } else if ((arg == "--dns" || arg == "--key") && i + 1 < argc) {
            (arg == "--dns" ? dns : key) = argv[++i];
        } else if (!file && (arg.empty() || arg[0] != '-' || arg == "-")) {
            file = argv[i];
        } else {
            file = nullptr;
            break;
        }
    }
    if (!file || ((dns || key) && !withDkim) || (dns && key)) {
        std::cerr
            << "usage: zu-mimedump [--lines] [--dkim [--dns HOST[:PORT] | --key FILE]] FILE\n";
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "zu-mimedump: cannot open " << file << "\n";
        return 1;
    }
    std::ostringstream data;
    data << in.rdbuf();
    try {
        zu::TzuMailMessage msg;
        zu::TzuDkim dkim;
        if (withDkim) {
            dkim.SetVerifyMode(zu::TzuDkimVerifyMode::dvmVerifyAll);
            if (key)
                zu::UseVerifyKeyFile(dkim, key);
            else
                zu::UseDnsServer(dkim, dns ? dns : "");
            msg.SetDkim(&dkim);
        }
        std::string json = zu::DumpMessage(msg, data.str(), asLines);
        if (withDkim) json.insert(json.rfind("\n}"), ",\n  \"dkim\": " + DkimJson(dkim));
        std::cout << json << "\n";
    } catch (const zu::EzuException& e) {
        std::cerr << "zu-mimedump: " << e.Message() << "\n";
        return 1;
    }
    return 0;
}
