// Message loading throughput: a generated corpus of about 100 MB (multipart
// messages with quoted-printable text, HTML and base64 attachments, plus the test
// messages) loaded with LoadMessageLines and with LoadMessageBytes, every part
// decoded, next to GMime (g_mime_parser_construct_message, then every part's
// content decoded) and Python's email package on the same corpus in the same run.
// Every method runs once per round, zu and GMime in turn; the figures are the
// medians, the ratios the medians of each round's own ratio. Prints MB/s, the
// ratios, and the peak memory of loading the largest message.
//
// bench_message [MEGABYTES [ROUNDS [METHOD]]]
// bench_message --peak FILE moved|copied (run by the benchmark itself)
#include <gmime/gmime.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "base/zuStringList.h"
#include "mail/zuEncoder.h"
#include "mail/zuMailMessage.h"
#include "zuBenchArgs.h"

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

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
long StatusKilobytes(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == std::string(name) + ":") {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return -1;
}

// The resident memory that loading the message in `file` adds at its peak, in
// kB, in this freshly started process: the file's bytes are read first, then
// the peak is reset to what the process holds. With `moved` the message takes
// those bytes; otherwise it copies them.
long MeasurePeak(const char* file, bool moved) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    s.str({});
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKilobytes("VmRSS");
    {
        TzuMailMessage msg;
        if (moved)
            Prepared(msg).LoadMessageBytes(std::move(bytes));
        else
            Prepared(msg).LoadMessageBytes(std::string_view(bytes));
    }
    const long peak = StatusKilobytes("VmHWM");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// MeasurePeak for `m` in a new process of this program.
long PeakKilobytes(const std::string& m, bool moved) {
    const std::string file = "/tmp/zu-bench-peak-" + std::to_string(getpid());
    std::ofstream(file, std::ios::binary) << m;
    const std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --peak " + file +
                            (moved ? " moved" : " copied");
    long kb = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
        pclose(p);
    }
    std::remove(file.c_str());
    return kb;
}

// The corpus loaded one way, in seconds.
using TzuRun = std::function<double()>;

// The ways of loading it, in the order each round runs them; one of them named
// on the command line runs alone.
const char* const kMethodNames[] = {"zu LoadMessageBytes + decode", "GMime parse + decode",
                                    "zu structure scan", "GMime parse only",
                                    "zu LoadMessageLines + decode"};

struct TzuMethod {
    TzuMethod(const char* name, TzuRun run) : Name(name), Run(std::move(run)) {}
    const char* Name;
    TzuRun Run;
    std::vector<double> Seconds;
    double Median() const {
        std::vector<double> s = Seconds;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") {
        std::printf("%ld\n", MeasurePeak(argv[2], std::string(argv[3]) == "moved"));
        return 0;
    }
    const char* const usage =
        "[MEGABYTES [ROUNDS [METHOD]]]   (MEGABYTES above 0, 100 by default; ROUNDS a count "
        "from 1, 7 by default; METHOD one of the methods, run alone)";
    const auto refuse = [&](const std::string& problem) {
        zu::bench::RefuseArguments(argv[0], problem, usage);
    };
    if (argc > 4) refuse("cannot read the argument " + std::string(argv[4]));
    double megabytes = 100.0;
    if (argc > 1) {
        const auto n = zu::bench::PositiveNumber(argv[1], 1e6);
        if (!n) refuse("cannot read MEGABYTES " + std::string(argv[1]));
        megabytes = *n;
    }
    int rounds = 7;
    if (argc > 2) {
        const auto n = zu::bench::PositiveCount(argv[2]);
        if (!n) refuse("cannot read ROUNDS " + std::string(argv[2]));
        rounds = static_cast<int>(*n);
    }
    // A third argument runs one method alone, for a profiler.
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty() && std::find(std::begin(kMethodNames), std::end(kMethodNames), only) ==
                             std::end(kMethodNames)) {
        std::string known;
        for (const char* name : kMethodNames)
            known += std::string(known.empty() ? "" : ", ") + "\"" + name + "\"";
        refuse("no method " + only + "; the methods: " + known);
    }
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
    std::printf("corpus: %zu messages, %.1f MB, largest %.2f MB; %d rounds, medians\n",
                corpus.size(), mb, static_cast<double>(largest) / 1e6, rounds);

    std::vector<TzuStringList> lines(corpus.size());
    auto start = Clock::now();
    for (std::size_t i = 0; i < corpus.size(); ++i) lines[i].SetText(corpus[i]);
    const double splitSeconds = Seconds(start);

    g_mime_init();
    // Each round runs every method once, zu and GMime next to each other, so
    // that the machine's state is shared by the figures compared.
    std::vector<TzuMethod> methods = {
        {kMethodNames[0],
         [&] {
             const auto s = Clock::now();
             for (const auto& m : corpus) {
                 TzuMailMessage msg;
                 Prepared(msg).LoadMessageBytes(std::string_view(m));
             }
             return Seconds(s);
         }},
        {kMethodNames[1], [&] { return GmimeSeconds(corpus, true); }},
        // The structure: header fields, every part found and its header read;
        // attachments are not decoded (no save handler), text parts that need
        // decoding still are.
        {kMethodNames[2],
         [&] {
             const auto s = Clock::now();
             for (const auto& m : corpus) {
                 TzuMailMessage msg;
                 msg.LoadMessageBytes(std::string_view(m));
             }
             return Seconds(s);
         }},
        {kMethodNames[3], [&] { return GmimeSeconds(corpus, false); }},
        {kMethodNames[4],
         [&] {
             const auto s = Clock::now();
             for (const auto& l : lines) {
                 TzuMailMessage msg;
                 Prepared(msg).LoadMessageLines(l);
             }
             return Seconds(s);
         }},
    };
    for (int r = 0; r < rounds; ++r)
        for (auto& m : methods)
            if (only.empty() || only == m.Name) m.Seconds.push_back(m.Run());
    if (!only.empty()) {
        g_mime_shutdown();
        return 0;
    }
    const double python = PythonSeconds(corpus);

    for (const auto& m : methods) std::printf("%-32s %8.1f MB/s\n", m.Name, mb / m.Median());
    std::printf("(splitting into lines for LoadMessageLines: %.1f MB/s more)\n", mb / splitSeconds);
    if (python > 0) std::printf("%-32s %8.1f MB/s\n", "Python email parse + decode", mb / python);
    // Ratios per round (zu and GMime of the same round), then their median.
    auto ratio = [&](const TzuMethod& zu, const TzuMethod& gmime) {
        std::vector<double> r;
        for (std::size_t i = 0; i < zu.Seconds.size(); ++i)
            r.push_back(gmime.Seconds[i] / zu.Seconds[i]);
        std::sort(r.begin(), r.end());
        return r[r.size() / 2];
    };
    std::printf("ratio zu bytes / GMime parse + decode:      %6.2f\n",
                ratio(methods[0], methods[1]));
    std::printf("ratio zu lines / GMime parse + decode:      %6.2f\n",
                ratio(methods[4], methods[1]));
    std::printf("ratio zu structure scan / GMime parse only: %6.2f\n",
                ratio(methods[2], methods[3]));
    if (python > 0)
        std::printf("ratio zu bytes / Python:                    %6.2f\n",
                    python / methods[0].Median());
    if (biggest) {
        // Decoded attachments are kept in memory streams, so they count too.
        for (bool moved : {false, true}) {
            const long kb = PeakKilobytes(*biggest, moved);
            std::printf(
                "peak memory loading the largest message (%s): %.2f MB added (%.2fx its size)\n",
                moved ? "bytes moved in" : "bytes copied", static_cast<double>(kb) / 1e3,
                static_cast<double>(kb) * 1e3 / static_cast<double>(largest));
        }
    }

    // Line shapes any sender can choose: a 4 MB text part of short lines ended by
    // bare CRs or bare LFs, or of nothing but bare CRs. Loading them stays linear,
    // and its memory a fixed multiple of the size.
    std::printf(
        "line shapes, 4 MB text part (zu LoadMessageBytes + decode, GMime parse + decode):\n");
    for (const auto& [name, unit] :
         {std::pair{"x CR", "x\r"}, std::pair{"x LF", "x\n"}, std::pair{"CR only", "\r"}}) {
        std::string m = "Content-Type: text/plain\r\n\r\n";
        while (m.size() < 4000000) m += unit;
        const std::vector<std::string> one{m};
        double zu = 1e30, gmime = 1e30;
        for (int r = 0; r < 3; ++r) {
            const auto s = Clock::now();
            {
                TzuMailMessage msg;
                Prepared(msg).LoadMessageBytes(std::string_view(m));
            }
            zu = std::min(zu, Seconds(s));
            gmime = std::min(gmime, GmimeSeconds(one, true));
        }
        const long kb = PeakKilobytes(m, false);
        std::printf("  %-8s zu %8.1f MB/s  GMime %8.1f MB/s  ratio %5.2f  zu peak %.1fx its size\n",
                    name, 4.0 / zu, 4.0 / gmime, gmime / zu,
                    static_cast<double>(kb) * 1e3 / static_cast<double>(m.size()));
    }
    g_mime_shutdown();
    return 0;
}
