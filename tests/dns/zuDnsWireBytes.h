// DNS messages written byte by byte, for replies no server would send and for
// checking what the resolver built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zu::test {

class TWire {
  public:
    TWire& Byte(unsigned value) {
        fBytes += static_cast<char>(value & 0xFF);
        return *this;
    }
    TWire& Word(unsigned value) { return Byte(value >> 8).Byte(value); }
    TWire& DWord(std::uint32_t value) { return Word(value >> 16).Word(value & 0xFFFF); }
    TWire& Raw(std::string_view bytes) {
        fBytes += bytes;
        return *this;
    }
    // Uncompressed labels of a dotted name (no escapes), with the zero.
    TWire& Name(std::string_view dotted) {
        while (!dotted.empty()) {
            const std::size_t dot = dotted.find('.');
            const std::string_view label = dotted.substr(0, dot);
            Byte(static_cast<unsigned>(label.size())).Raw(label);
            dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
        }
        return Byte(0);
    }
    TWire& Pointer(unsigned offset) { return Word(0xC000 | offset); }
    TWire& Header(unsigned id, unsigned flags, unsigned qd, unsigned an, unsigned ns = 0,
                  unsigned ar = 0) {
        return Word(id).Word(flags).Word(qd).Word(an).Word(ns).Word(ar);
    }
    TWire& Question(std::string_view name, unsigned type, unsigned recordClass = 1) {
        return Name(name).Word(type).Word(recordClass);
    }
    // TYPE, CLASS IN, TTL, RDLENGTH and the data, after an owner name written
    // before.
    TWire& RecordTail(unsigned type, std::string_view data, std::uint32_t ttl = 300) {
        return Word(type).Word(1).DWord(ttl).Word(static_cast<unsigned>(data.size())).Raw(data);
    }
    TWire& Record(std::string_view name, unsigned type, std::string_view data,
                  std::uint32_t ttl = 300) {
        return Name(name).RecordTail(type, data, ttl);
    }

    std::size_t Size() const { return fBytes.size(); }
    const std::string& Str() const { return fBytes; }
    std::vector<std::uint8_t> Bytes() const { return {fBytes.begin(), fBytes.end()}; }

  private:
    std::string fBytes;
};

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

inline std::string Hex(std::string_view bytes) {
    return Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zu::test
