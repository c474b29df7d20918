// The encoder over about 64 MiB: decoding line-wrapped (76 columns, CR LF) base64
// and quoted-printable and encoding the data back, stream to stream with the
// default batch, next to GMime's g_mime_encoding_step doing the same work on the
// whole buffer in the same run. Speeds are of the input side.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/zuStream.h"
#include "mail/zuEncoder.h"
#include "zuBenchFlags.h"
#include "zuBenchRatio.h"

using namespace zu;

namespace {

constexpr std::size_t kSize = 64u << 20;

// Random bytes whose base64 text is about kSize.
const std::string& Binary() {
    static const std::string data = [] {
        std::mt19937_64 rng(64);
        std::string d(kSize / 78 * 57, '\0');
        for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
            const std::uint64_t r = rng();
            std::memcpy(d.data() + i, &r, 8);
        }
        return d;
    }();
    return data;
}

// Mail text: lines of 40 to 100 characters with CR LF ends, about one byte in
// thirty a Latin-1 letter, now and then a space before the line end.
const std::string& Text() {
    static const std::string data = [] {
        std::mt19937 rng(76);
        std::string t;
        t.reserve(kSize + 128);
        while (t.size() < kSize) {
            const unsigned len = 40 + rng() % 61;
            for (unsigned i = 0; i < len; ++i) {
                const unsigned r = rng() % 30;
                t += r == 0 ? '\xE9' : r < 5 ? ' ' : static_cast<char>('a' + rng() % 26);
            }
            t += "\r\n";
        }
        return t;
    }();
    return data;
}

std::string ZuEncode(TzuEncodeMethod method, const std::string& data) {
    TzuEncoder e;
    e.SetEncodeMethod(method);
    TzuMemoryStream source(data), dest;
    e.Encode(source, dest);
    return std::string(dest.View());
}

const std::string& Base64Text() {
    static const std::string text = ZuEncode(TzuEncodeMethod::cmBase64, Binary());
    return text;
}

const std::string& QpText() {
    static const std::string text = ZuEncode(TzuEncodeMethod::cmQuotedPrintable, Text());
    return text;
}

struct Work {
    TzuEncodeMethod method;
    bool encoding;
    const std::string& (*input)();
    GMimeContentEncoding gmime;
};

const Work kBase64Decode{TzuEncodeMethod::cmBase64, false, Base64Text,
                         GMIME_CONTENT_ENCODING_BASE64};
const Work kBase64Encode{TzuEncodeMethod::cmBase64, true, Binary, GMIME_CONTENT_ENCODING_BASE64};
const Work kQpDecode{TzuEncodeMethod::cmQuotedPrintable, false, QpText,
                     GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE};
const Work kQpEncode{TzuEncodeMethod::cmQuotedPrintable, true, Text,
                     GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE};

void BM_Zu(benchmark::State& state, const Work& work) {
    const std::string& input = work.input();
    TzuEncoder e;
    e.SetEncodeMethod(work.method);
    TzuMemoryStream source(input), dest;
    for (auto _ : state) {
        source.SetPosition(0);
        dest.SetPosition(0);  // the room grown in the first round is reused
        work.encoding ? e.Encode(source, dest) : e.Decode(source, dest);
        benchmark::DoNotOptimize(dest.Memory());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_GMime(benchmark::State& state, const Work& work) {
    const std::string& input = work.input();
    GMimeEncoding coder;
    work.encoding ? g_mime_encoding_init_encode(&coder, work.gmime)
                  : g_mime_encoding_init_decode(&coder, work.gmime);
    std::vector<char> out(g_mime_encoding_outlen(&coder, input.size()) + 64);
    for (auto _ : state) {
        work.encoding ? g_mime_encoding_init_encode(&coder, work.gmime)
                      : g_mime_encoding_init_decode(&coder, work.gmime);
        std::size_t n = g_mime_encoding_step(&coder, input.data(), input.size(), out.data());
        n += g_mime_encoding_flush(&coder, nullptr, 0, out.data() + n);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(BM_Zu, base64_decode, kBase64Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, base64_decode, kBase64Decode)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Zu, base64_encode, kBase64Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, base64_encode, kBase64Encode)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Zu, qp_decode, kQpDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, qp_decode, kQpDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Zu, qp_encode, kQpEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_GMime, qp_encode, kQpEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    g_mime_init();
    zu::bench::InitializeBenchmarks(argc, argv);
    zu::bench::TzuGMimeRatioReporter reporter("work", 0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_mime_shutdown();
}
