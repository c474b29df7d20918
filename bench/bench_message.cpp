// Message loading throughput: a generated corpus of about 100 MB (multipart
// messages with quoted-printable text, HTML and base64 attachments, plus the test
// messages) loaded with LoadMessageLines and with LoadMessageBytes, every part
// decoded, next to GMime (g_mime_parser_construct_message, then every part's
// content decoded) and Python's email package on the same corpus in the same run.
// Prints MB/s, the ratios, and the peak memory of loading the largest message.
//
// bench_message [MEGABYTES]
#include <gmime/gmime.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "mail/zuEncoder.h"
#include "mail/zuMailMessage.h"

namespace fs = std::filesystem;
using namespace zu;

namespace {

using Clock = std::chrono::steady_clock;

std::string Words(std::mt19937& rng, std::size_t bytes, bool html) {
    static const char* const kWords[] = {"Grüße",    "message", "the",    "für",  "naïve", "and",
                                         "boundary", "€100",    "résumé", "data", "of",    "mail"};
    std::string out;
    std::size_t column = 0;
    while (out.size() < bytes) {
        const char* w = kWords[rng() % 12];
        if (html && rng() % 20 == 0) out += "<b>";
        out += w;
        column += std::strlen(w) + 1;
        if (column > 70) {
            out += html ? "<br>\r\n" : "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

std::string Base64Lines(std::mt19937& rng, std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string b64 = TzuEncoder::QuickEncodeBytesWrapped(data, TzuEncodeMethod::cmBase64);
    return b64;
}

std::string Qp(std::string_view text) {
    return TzuEncoder::QuickEncodeBytesWrapped(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        TzuEncodeMethod::cmQuotedPrintable);
}

std::string Generated(std::mt19937& rng, int n) {
    const std::string b = "=_bench_" + std::to_string(n);
    std::string m = "From: \"Sender " + std::to_string(n) +
                    "\" <sender@example.org>\r\nTo: a@example.org, b@example.org\r\n"
                    "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?= " +
                    std::to_string(n) +
                    "\r\nDate: Tue, 4 Jan 2000 11:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"" +
                    b + "\"\r\n\r\n";
    m += "--" + b + "\r\nContent-Type: multipart/alternative; boundary=\"" + b + "a\"\r\n\r\n";
    m += "--" + b +
         "a\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
         Qp(Words(rng, 2000 + rng() % 8000, false)) + "\r\n";
    m += "--" + b +
         "a\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
         Qp("<html><body>" + Words(rng, 4000 + rng() % 16000, true) + "</body></html>") + "\r\n";
    m += "--" + b + "a--\r\n";
    const int attachments = static_cast<int>(rng() % 3);
    for (int i = 0; i <= attachments; ++i) {
        const std::size_t size = (rng() % 8 == 0) ? 200000 + rng() % 800000 : 5000 + rng() % 60000;
        m += "--" + b + "\r\nContent-Type: application/octet-stream; name=\"file" +
             std::to_string(i) + ".bin\"\r\nContent-Disposition: attachment; filename=\"file" +
             std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             Base64Lines(rng, size) + "\r\n";
    }
    m += "--" + b + "--\r\n";
    return m;
}

std::vector<std::string> Corpus(std::size_t targetBytes) {
    std::vector<std::string> corpus;
    std::size_t total = 0;
    const fs::path data = fs::path(ZU_SOURCE_DIR) / "tests/mail/data/mime";
    if (fs::exists(data))
        for (const auto& e : fs::recursive_directory_iterator(data))
            if (e.is_regular_file()) {
                std::ifstream in(e.path(), std::ios::binary);
                std::ostringstream s;
                s << in.rdbuf();
                total += s.str().size();
                corpus.push_back(s.str());
            }
    std::mt19937 rng(42);
    for (int n = 0; total < targetBytes; ++n) {
        corpus.push_back(Generated(rng, n));
        total += corpus.back().size();
    }
    return corpus;
}

TzuMailMessage& Prepared(TzuMailMessage& msg) {
    msg.OnSaveAttachment = [](TzuObject*, TzuAttachmentBody*, std::string&,
                              std::unique_ptr<TzuStream>& data, bool& handled) {
        data = std::make_unique<TzuMemoryStream>();
        handled = true;
    };
    return msg;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// GMime: parse, then write every leaf part's decoded content into memory.
void DecodePart(GMimeObject*, GMimeObject* part, gpointer) {
    if (!GMIME_IS_PART(part)) return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return;
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    g_object_unref(out);
}

double GmimeSeconds(const std::vector<std::string>& corpus, bool decode) {
    const auto start = Clock::now();
    for (const auto& m : corpus) {
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(m.data(), m.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
        if (message) {
            if (decode) g_mime_message_foreach(message, DecodePart, nullptr);
            g_object_unref(message);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    return Seconds(start);
}

double PythonSeconds(const std::vector<std::string>& corpus) {
    const fs::path dir = fs::temp_directory_path() / ("zu-bench-msg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (std::size_t i = 0; i < corpus.size(); ++i)
        std::ofstream(dir / std::to_string(i), std::ios::binary) << corpus[i];
    const std::string script =
        "import email, email.policy, os, sys, time\n"
        "d = sys.argv[1]\n"
        "data = [open(os.path.join(d, f), 'rb').read() for f in os.listdir(d)]\n"
        "t = time.perf_counter()\n"
        "for b in data:\n"
        "    m = email.message_from_bytes(b, policy=email.policy.default)\n"
        "    for p in m.walk():\n"
        "        if not p.is_multipart():\n"
        "            p.get_payload(decode=True)\n"
        "            if p.get_content_maintype() == 'text':\n"
        "                try: p.get_content()\n"
        "                except Exception: pass\n"
        "print(time.perf_counter() - t)\n";
    const std::string cmd =
        "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" " + dir.string();
    double seconds = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
        pclose(p);
    }
    fs::remove_all(dir);
    return seconds;
}

// Peak resident memory added by loading `m`, measured in a child process.
long PeakKilobytes(const std::string& m) {
    const pid_t pid = fork();
    if (pid == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        {
            TzuMailMessage msg;
            Prepared(msg).LoadMessageBytes(m);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::FILE* f = std::fopen(("/tmp/zu-bench-peak-" + std::to_string(getpid())).c_str(), "w");
        if (f) {
            std::fprintf(f, "%ld", after.ru_maxrss - before.ru_maxrss);
            std::fclose(f);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    long kb = -1;
    const std::string file = "/tmp/zu-bench-peak-" + std::to_string(pid);
    if (std::FILE* f = std::fopen(file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &kb) != 1) kb = -1;
        std::fclose(f);
        std::remove(file.c_str());
    }
    return kb;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
    const auto corpus = Corpus(static_cast<std::size_t>(megabytes * 1e6));
    std::size_t total = 0, largest = 0;
    const std::string* biggest = nullptr;
    for (const auto& m : corpus) {
        total += m.size();
        if (m.size() > largest) {
            largest = m.size();
            biggest = &m;
        }
    }
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("corpus: %zu messages, %.1f MB, largest %.2f MB\n", corpus.size(), mb,
                static_cast<double>(largest) / 1e6);

    std::vector<TzuStringList> lines(corpus.size());
    auto start = Clock::now();
    for (std::size_t i = 0; i < corpus.size(); ++i) lines[i].SetText(corpus[i]);
    const double splitSeconds = Seconds(start);

    // The best of three runs for each, so one disturbance does not decide.
    auto best = [](auto run) {
        double b = 1e30;
        for (int i = 0; i < 3; ++i) b = std::min(b, run());
        return b;
    };
    const double zuLines = best([&] {
        const auto s = Clock::now();
        for (const auto& l : lines) {
            TzuMailMessage msg;
            Prepared(msg).LoadMessageLines(l);
        }
        return Seconds(s);
    });
    const double zuBytes = best([&] {
        const auto s = Clock::now();
        for (const auto& m : corpus) {
            TzuMailMessage msg;
            Prepared(msg).LoadMessageBytes(m);
        }
        return Seconds(s);
    });
    g_mime_init();
    const double gmimeParse = best([&] { return GmimeSeconds(corpus, false); });
    const double gmimeDecode = best([&] { return GmimeSeconds(corpus, true); });
    g_mime_shutdown();
    const double python = PythonSeconds(corpus);

    std::printf(
        "zu LoadMessageLines + decode:   %8.1f MB/s (splitting into lines: %.1f MB/s more)\n",
        mb / zuLines, mb / splitSeconds);
    std::printf("zu LoadMessageBytes + decode:   %8.1f MB/s\n", mb / zuBytes);
    std::printf("GMime parse only:               %8.1f MB/s\n", mb / gmimeParse);
    std::printf("GMime parse + decode:           %8.1f MB/s\n", mb / gmimeDecode);
    if (python > 0) std::printf("Python email parse + decode:    %8.1f MB/s\n", mb / python);
    std::printf("ratio zu lines / GMime decode:  %8.2f\n", gmimeDecode / zuLines);
    std::printf("ratio zu bytes / GMime decode:  %8.2f\n", gmimeDecode / zuBytes);
    if (python > 0) {
        std::printf("ratio zu lines / Python:        %8.2f\n", python / zuLines);
        std::printf("ratio zu bytes / Python:        %8.2f\n", python / zuBytes);
    }
    if (biggest) {
        const long kb = PeakKilobytes(*biggest);
        std::printf("peak memory loading the largest message: %.2f MB added (%.2fx its size)\n",
                    static_cast<double>(kb) / 1e3, static_cast<double>(kb) * 1e3 / largest);
    }

    // Line shapes any sender can choose: a 4 MB text part of short lines ended by
    // bare CRs or bare LFs, or of nothing but bare CRs. Loading them stays linear,
    // and its memory a fixed multiple of the size.
    std::printf(
        "line shapes, 4 MB text part (zu LoadMessageBytes + decode, GMime parse + decode):\n");
    g_mime_init();
    for (const auto& [name, unit] :
         {std::pair{"x CR", "x\r"}, std::pair{"x LF", "x\n"}, std::pair{"CR only", "\r"}}) {
        std::string m = "Content-Type: text/plain\r\n\r\n";
        while (m.size() < 4000000) m += unit;
        const std::vector<std::string> one{m};
        const double zu = best([&] {
            const auto s = Clock::now();
            TzuMailMessage msg;
            Prepared(msg).LoadMessageBytes(m);
            return Seconds(s);
        });
        const double gmime = best([&] { return GmimeSeconds(one, true); });
        const long kb = PeakKilobytes(m);
        std::printf("  %-8s zu %8.1f MB/s  GMime %8.1f MB/s  ratio %5.2f  zu peak %.1fx its size\n",
                    name, 4.0 / zu, 4.0 / gmime, gmime / zu,
                    static_cast<double>(kb) * 1e3 / static_cast<double>(m.size()));
    }
    g_mime_shutdown();
    return 0;
}
