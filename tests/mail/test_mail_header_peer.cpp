// Real encoded header values as Python's email.headerregistry reads them.
#include <gtest/gtest.h>

#include "zuTestFiles.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/zuAscii.h"
#include "base/zuStringList.h"
#include "mail/zuMailHeader.h"

using namespace zu;

using zu::test::ReadFile;
using zu::test::RunCommand;

namespace {

const std::string kDataDir = std::string(ZU_SOURCE_DIR) + "/tests/mail/data/";

// A header line and what a reader makes of it: the decoded value, or for the
// content fields "name<TAB>value" per parameter.
struct Reading {
    std::string line;
    std::vector<std::string> results;
};

std::vector<Reading> ReadExpectation(const std::string& text) {
    std::vector<Reading> readings;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("= "))
            readings.push_back({line.substr(2), {}});
        else if (line.starts_with("+ ") && !readings.empty())
            readings.back().results.push_back(line.substr(2));
    }
    return readings;
}

bool IsContentField(std::string_view name) {
    return AsciiEqualsIgnoreCase(name, "content-type") ||
           AsciiEqualsIgnoreCase(name, "content-disposition");
}

// Our reading of the line, in the form of Python's, for the parameters Python
// found: "name*" first, then "name", as a body reads a file name.
std::vector<std::string> OurReading(const Reading& reading) {
    TzuStringList source;
    source.Add(reading.line);
    TzuMailHeaderFieldList list("utf-8");
    list.Parse(0, source);
    const std::string name = list.GetFieldName(0);
    if (!IsContentField(name)) return {list.GetDecodedFieldValue(0)};
    const std::string value = list.GetFieldValue(0);
    std::vector<std::string> results;
    for (const auto& python : reading.results) {
        const std::string param = python.substr(0, python.find('\t'));
        std::string ours = list.GetDecodedFieldItem(value, param + "*");
        if (ours.empty()) ours = list.GetDecodedFieldItem(value, param);
        results.push_back(param + "\t" + ours);
    }
    return results;
}

// Where our reading stays different from Python's, what ours is and why.
const std::map<std::string, std::pair<std::vector<std::string>, const char*>> kKnownDifferences = {
    {"Subject: =?utf-8?X?abc?=",
     {{"abc"}, "a word with an unknown encoding letter gives its text as it is"}},
    {"Subject: =?utf-8?B?!!?= ok",
     {{"=?utf-8?B?!!?= ok"},
      "a word whose base64 text holds characters outside the alphabet is no word and stays "
      "as text; Python decodes it to nothing"}},
    {"Content-Disposition: attachment; filename*=utf-8'en'it's%20ok.txt; size=12",
     {{"filename\tit's ok.txt", "size\t12"},
      "a quote after the language is kept as a character; Python ends the value there and "
      "loses the rest of the name"}},
};

}  // namespace

TEST(MailHeaderPeer, ExpectationFileIsCurrent) {
    const char* python = "/usr/bin/python3";
    ASSERT_TRUE(std::filesystem::exists(python))
        << python << " is missing: install the package python3";
    const std::string command = std::string(python) + " " + ZU_SOURCE_DIR +
                                "/tests/mail/header_peer.py " + kDataDir + "header_values.txt";
    std::string output;
    EXPECT_EQ(RunCommand(command, output), 0);
    EXPECT_EQ(output, ReadFile(kDataDir + "header_values.expected"))
        << "Python reads the values differently now: regenerate with\n  " << command
        << " > tests/mail/data/header_values.expected\nand review the known differences";
}

TEST(MailHeaderPeer, ValuesAgreeOrDifferForAKnownReason) {
    const auto readings = ReadExpectation(ReadFile(kDataDir + "header_values.expected"));
    ASSERT_GE(readings.size(), 40u);
    std::size_t differing = 0;
    for (const auto& reading : readings) {
        const std::vector<std::string> ours = OurReading(reading);
        const auto known = kKnownDifferences.find(reading.line);
        if (known == kKnownDifferences.end()) {
            EXPECT_EQ(ours, reading.results) << reading.line;
            continue;
        }
        ++differing;
        EXPECT_NE(ours, reading.results) << reading.line << ": agrees now, drop the difference";
        EXPECT_EQ(ours, known->second.first) << reading.line << " (" << known->second.second << ")";
    }
    EXPECT_EQ(differing, kKnownDifferences.size()) << "a known difference has no value";
}
