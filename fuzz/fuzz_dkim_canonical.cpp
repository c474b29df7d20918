// The relaxed body form and the line split on any text: the block paths give
// what one character at a time gives, and a message splits into the lines a
// plain scan finds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuStringList.h"
#include "dkim/zuDkimCanonicalizer.h"
#include "fuzz_check.h"

using namespace zu;
using zu::fuzz::Check;

namespace {

std::vector<std::string> ReferenceLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        lines.push_back(std::move(line));
        line.clear();
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string ReferenceRelaxedBody(const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) {
        std::string reduced;
        bool run = false;
        for (char c : line) {
            if (c == ' ' || c == '\t') {
                run = true;
                continue;
            }
            if (run) reduced += ' ';
            run = false;
            reduced += c;
        }
        body += reduced + "\r\n";
    }
    while (body.size() >= 2 && body.ends_with("\r\n\r\n")) body.resize(body.size() - 2);
    return body == "\r\n" ? std::string() : body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TzuStringList body;
    body.SetText(text);
    const std::vector<std::string> lines = ReferenceLines(text);
    Check(body.Lines() == lines);

    TzuStringList message;
    message.Add("A: b");
    message.Add("");
    for (const std::string& line : lines) message.Add(line);
    const TzuDkimRelaxedCanonicalizer relaxed;
    Check(relaxed.CanonicalizeBody(message) == ReferenceRelaxedBody(lines));
    return 0;
}
