// DKIM verifying and signing speed: messages of 50 KB of plain text,
// rsa-sha256, relaxed/relaxed, a 2048-bit key supplied through OnGetPublicKey
// and, separately, looked up at a private unbound for each message, on one
// core; dkimpy and OpenDKIM verify the same messages in the same run.
//
// bench_dkim [MESSAGES] [--ours]   (default 10000; 1000 distinct messages,
//                          each verified MESSAGES / 1000 times; --ours leaves
//                          the peers out)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/zuRsaKey.h"
#include "dkim/zuDkim.h"
#include "mail/zuEncoder.h"
#include "zuBenchArgs.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

zu::TzuByteArray PemToDer(const std::string& pem) {
    std::string base64;
    const std::size_t start = pem.find('\n', pem.find("-----BEGIN"));
    const std::size_t end = pem.find("-----END");
    for (std::size_t i = start + 1; i < end; ++i)
        if (pem[i] > ' ') base64 += pem[i];
    return zu::TzuEncoder::QuickDecodeBytes(base64, zu::TzuEncodeMethod::cmBase64);
}

// 50 KB of text in lines of about 70 characters, different for each seed.
std::string MakeMessage(unsigned seed) {
    static const char* const words[] = {
        "the", "quick", "brown", "fox",  "jumps", "over", "lazy",  "dog",      "message", "body",
        "of",  "plain", "text",  "with", "a",     "few",  "words", "repeated", "again",   "and"};
    std::string m =
        "Date: Fri, 11 Jul 2003 21:00:37 -0700\r\n"
        "From: Joe SixPack <joe@example.com>\r\n"
        "To: Suzie Q <suzie@example.net>\r\n"
        "Subject: Message " +
        std::to_string(seed) +
        "\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    unsigned x = seed * 2654435761u + 1;
    std::string line;
    while (m.size() < 50 * 1024) {
        x = x * 1103515245u + 12345u;
        line += words[(x >> 16) % 20];
        line += (x >> 8) % 7 == 0 ? "  " : " ";
        if (line.size() > 70) {
            m += line + "\r\n";
            line.clear();
        }
    }
    return m;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Runs `command` and returns the CPU seconds its processes used.
double RunTimed(const std::string& command) {
    const double before = ChildCpuSeconds();
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    return ChildCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage = "[MESSAGES] [--ours]   (MESSAGES a count from 1, 10000 by default)";
    int total = 10000;
    bool oursOnly = false, counted = false;
    for (int i = 1; i < argc; ++i) {
        if (!oursOnly && std::string(argv[i]) == "--ours") {
            oursOnly = true;
        } else if (const auto n = zu::bench::PositiveCount(argv[i]); n && !counted) {
            total = static_cast<int>(*n);
            counted = true;
        } else {
            zu::bench::RefuseArguments(argv[0], "cannot read the argument " + std::string(argv[i]),
                                       usage);
        }
    }
    const int distinct = std::min(total, 1000);
    const std::string data = ZU_SOURCE_DIR "/tests/dkim/data/";
    const zu::TzuByteArray privateKey = PemToDer(ReadFile(data + "key2048.pem"));
    std::string pub = ReadFile(data + "key2048.pub.b64");
    while (!pub.empty() && pub.back() <= ' ') pub.pop_back();
    const zu::TzuByteArray publicKey =
        zu::TzuEncoder::QuickDecodeBytes(pub, zu::TzuEncodeMethod::cmBase64);

    zu::TzuDkim dkim;
    dkim.SetDomain("example.test");
    dkim.SetSelector("sel");
    dkim.SetCanonicalization("relaxed/relaxed");
    dkim.SigningKey().SetPrivateKey(privateKey);
    dkim.OnGetPublicKey = [&](zu::TzuObject*, zu::TzuDkimSignature&, zu::TzuByteArray& key) {
        key = publicKey;
    };

    std::vector<zu::TzuStringList> messages(static_cast<std::size_t>(distinct));
    for (int i = 0; i < distinct; ++i)
        messages[static_cast<std::size_t>(i)].SetText(MakeMessage(i));

    auto t0 = Clock::now();
    for (auto& m : messages) dkim.Sign(m);
    auto t1 = Clock::now();
    const double signRate = distinct / Seconds(t0, t1);

    std::vector<std::string> texts;
    texts.reserve(messages.size());
    for (const auto& m : messages) texts.push_back(m.Text());

    int verified = 0;
    t0 = Clock::now();
    for (int i = 0; i < total; ++i) {
        dkim.Verify(messages[static_cast<std::size_t>(i % distinct)]);
        verified +=
            dkim.Signatures()[0].VerifyStatus().Status() == zu::TzuDkimVerifyResult::vrVerified;
    }
    t1 = Clock::now();
    const double verifyRate = total / Seconds(t0, t1);

    t0 = Clock::now();
    for (int i = 0; i < total; ++i) {
        zu::TzuStringList lines;
        lines.SetText(texts[static_cast<std::size_t>(i % distinct)]);
        dkim.Verify(lines);
    }
    t1 = Clock::now();
    const double verifyBytesRate = total / Seconds(t0, t1);

    // The key looked up for every message at a private unbound.
    double dnsRate = 0;
    {
        const std::string dnsDir = std::filesystem::temp_directory_path() /
                                   ("zu-bench-dkim-dns-" + std::to_string(getpid()));
        const std::string script = "python3 " ZU_SOURCE_DIR "/scripts/dns_server.py ";
        if (std::system((script + "start " + dnsDir + " --fresh --zone " + data +
                         "example.test.zone > /dev/null")
                            .c_str()) == 0) {
            const std::string json = ReadFile(dnsDir + "/server.json");
            const std::size_t at = json.find("\"port\": ");
            zu::TzuDkim viaDns;
            viaDns.SetVerifyMode(zu::TzuDkimVerifyMode::dvmVerifyAll);
            viaDns.UseDnsServer("127.0.0.1:" + std::to_string(std::atoi(json.c_str() + at + 8)));
            const int lookups = std::min(total, 2000);
            int ok = 0;
            t0 = Clock::now();
            for (int i = 0; i < lookups; ++i) {
                // A look-up each time: the answer kept from the last one
                // would make this the in-memory figure again.
                viaDns.KeySource().ClearCache();
                viaDns.Verify(messages[static_cast<std::size_t>(i % distinct)]);
                ok += viaDns.Signatures()[0].VerifyStatus().Status() ==
                      zu::TzuDkimVerifyResult::vrVerified;
            }
            t1 = Clock::now();
            dnsRate = ok == lookups ? lookups / Seconds(t0, t1) : 0;
            std::system((script + "stop " + dnsDir + " --remove > /dev/null").c_str());
        }
    }

    if (oursOnly) {
        std::printf("zu sign %.0f/s, verify %.0f/s, verify from bytes %.0f/s, via unbound %.0f/s\n",
                    signRate, verifyRate, verifyBytesRate, dnsRate);
        return verified == total ? 0 : 1;
    }
    // The peers verify the distinct messages once each, from files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zu-bench-dkim-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < distinct; ++i) {
        files.push_back((dir / ("m" + std::to_string(i) + ".eml")).string());
        std::ofstream(files.back(), std::ios::binary) << texts[static_cast<std::size_t>(i)];
    }
    const std::string record = "v=DKIM1; k=rsa; p=" + pub;
    std::ofstream(dir / "record.txt") << record;
    const std::string list = (dir / "files.txt").string();
    {
        std::ofstream out(list);
        for (const auto& f : files) out << f << "\n";
    }
    const double dkimpySeconds = RunTimed(
        "/usr/bin/python3 -c \"import dkim,sys\nrec=open(sys.argv[1],'rb').read()\nn=0\n"
        "for f in open(sys.argv[2]).read().split():\n  n+=dkim.verify(open(f,'rb').read(),"
        "dnsfunc=lambda *a,**k: rec)\nsys.exit(0 if n==len(open(sys.argv[2]).read().split()) "
        "else 1)\" " +
        (dir / "record.txt").string() + " " + list);
    std::ofstream(dir / "keys.txt") << "sel._domainkey.example.test " << record << "\n";
    std::ofstream(dir / "verify.conf") << "Mode v\nTestPublicKeys " << (dir / "keys.txt").string()
                                       << "\nRequireSafeKeys no\nSyslog no\n";
    double opendkimSeconds = 0;
    for (std::size_t i = 0; i < files.size(); i += 100) {
        std::string arg;
        for (std::size_t k = i; k < std::min(files.size(), i + 100); ++k)
            arg += (arg.empty() ? "" : ",") + files[k];
        opendkimSeconds += RunTimed("opendkim -x " + (dir / "verify.conf").string() + " -t " + arg +
                                    " 2>&1 | grep -vc succeeded > /dev/null; true");
    }
    std::filesystem::remove_all(dir);

    std::printf("DKIM, %d distinct messages of 50 KB, rsa-sha256, relaxed/relaxed, 2048-bit key\n",
                distinct);
    std::printf("%-44s %10.0f messages/s\n", "zu sign", signRate);
    std::printf("%-44s %10.0f messages/s  (%d verified of %d)\n",
                "zu verify (lines, key by OnGetPublicKey)", verifyRate, verified, total);
    std::printf("%-44s %10.0f messages/s\n", "zu verify (bytes split into lines first)",
                verifyBytesRate);
    std::printf("%-44s %10.0f messages/s\n", "zu verify (key looked up at local unbound)", dnsRate);
    std::printf("%-44s %10.0f messages/s  (CPU time)\n", "dkimpy verify", distinct / dkimpySeconds);
    std::printf("%-44s %10.0f messages/s  (CPU time)\n", "OpenDKIM verify (test mode)",
                distinct / opendkimSeconds);
    return verified == total ? 0 : 1;
}
