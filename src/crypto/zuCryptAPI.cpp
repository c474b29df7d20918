#include "crypto/zuCryptAPI.h"

#include <openssl/err.h>

#include <cstdio>

namespace zu {

std::string CryptErrorText(unsigned long code) {
    const char* reason = ERR_reason_error_string(code);
    if (!reason) return {};
    std::string text(reason);
    if (text.size() > 256) text.resize(256);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

void RaiseCryptError(std::string_view functionName) {
    const unsigned long code = ERR_peek_last_error();
    std::string text = code ? CryptErrorText(code) : std::string();
    ERR_clear_error();
    const auto errorCode = static_cast<std::int32_t>(code);
    if (text.empty()) {
        text = std::string(functionName) + " error - " + std::to_string(errorCode);
    }
    throw EzuCryptError(std::move(text), errorCode);
}

void RaiseCryptError(const std::string& message, std::int32_t code) {
    throw EzuCryptError(message, code);
}

std::string CryptHex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace zu
