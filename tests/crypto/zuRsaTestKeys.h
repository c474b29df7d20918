// The fixed RSA keys of the tests in every DER form, and reference signatures,
// as the openssl command-line tool writes them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "base/zuTypes.h"
#include "zuTestFiles.h"

namespace zu::test {

inline const std::filesystem::path kRsaKeyDir = ZU_SOURCE_DIR "/tests/crypto/data";

// A folder of this test process for the tool's input and output files,
// removed when the process ends.
struct TzuOpensslWorkDir {
    std::filesystem::path Path =
        std::filesystem::temp_directory_path() / ("zu-rsa-test-" + std::to_string(::getpid()));
    TzuOpensslWorkDir() { std::filesystem::create_directories(Path); }
    ~TzuOpensslWorkDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

inline const std::filesystem::path& OpensslWorkDir() {
    static const TzuOpensslWorkDir dir;
    return dir.Path;
}

// What `openssl <args> -out <file> [input]` writes into the file.
inline TzuByteArray Openssl(const std::string& args, const std::string& input = {}) {
    static int serial = 0;
    const auto out = OpensslWorkDir() / ("out" + std::to_string(++serial));
    std::string log;
    const int status =
        RunCommand("openssl " + args + " -out '" + out.string() + "' " + input + " 2>&1", log);
    if (status == 127)
        throw std::runtime_error("the openssl tool is missing: install the Debian package openssl");
    if (status != 0) throw std::runtime_error("openssl " + args + " failed: " + log);
    const std::string data = ReadFile(out);
    std::filesystem::remove(out);
    return TzuByteArray(data.begin(), data.end());
}

struct TzuRsaTestKey {
    std::string Pem;              // the key file: PKCS#8, as openssl genpkey writes it
    TzuByteArray PrivateKeyInfo;  // PKCS#8 DER
    TzuByteArray PrivateKey;      // PKCS#1 RSAPrivateKey DER
    TzuByteArray RsaPublicKey;    // PKCS#1 RSAPublicKey DER
    TzuByteArray PublicKeyInfo;   // SubjectPublicKeyInfo DER
};

// "rsa-1024" or "rsa-2048".
inline const TzuRsaTestKey& RsaTestKey(const std::string& name) {
    static std::map<std::string, TzuRsaTestKey> keys;
    auto found = keys.find(name);
    if (found != keys.end()) return found->second;
    TzuRsaTestKey key;
    key.Pem = (kRsaKeyDir / (name + ".pem")).string();
    const std::string in = " -in '" + key.Pem + "'";
    key.PrivateKeyInfo = Openssl("pkcs8 -topk8 -nocrypt" + in + " -outform DER");
    key.PrivateKey = Openssl("rsa" + in + " -traditional -outform DER");
    key.RsaPublicKey = Openssl("rsa" + in + " -RSAPublicKey_out -outform DER");
    key.PublicKeyInfo = Openssl("pkey" + in + " -pubout -outform DER");
    return keys.emplace(name, std::move(key)).first->second;
}

// `openssl dgst -<digest> -sign` of `message` with the key file.
inline TzuByteArray OpensslSignature(const TzuRsaTestKey& key, const std::string& digest,
                                     const TzuByteArray& message) {
    const auto in = OpensslWorkDir() / "message";
    WriteFile(in, std::string(message.begin(), message.end()));
    return Openssl("dgst -" + digest + " -sign '" + key.Pem + "'", "'" + in.string() + "'");
}

}  // namespace zu::test
