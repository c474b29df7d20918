// zu-mimedump [--lines] FILE: the message in FILE as the mail message model
// reads it, as JSON on standard output.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/zuException.h"
#include "mimedump.h"

int main(int argc, char** argv) {
    bool asLines = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines") {
            asLines = true;
        } else if (!file && (arg.empty() || arg[0] != '-' || arg == "-")) {
            file = argv[i];
        } else {
            file = nullptr;
            break;
        }
    }
    if (!file) {
        std::cerr << "usage: zu-mimedump [--lines] FILE\n";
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
        std::cout << zu::DumpMessage(msg, data.str(), asLines) << "\n";
    } catch (const zu::EzuException& e) {
        std::cerr << "zu-mimedump: " << e.Message() << "\n";
        return 1;
    }
    return 0;
}
