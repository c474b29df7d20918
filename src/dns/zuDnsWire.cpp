#include "dns/zuDnsWire.h"

#include <algorithm>

#include "dns/zuDnsError.h"

namespace zu {

namespace {

bool IsPlainLabelByte(std::uint8_t c) {
    return c > 0x20 && c < 0x7F && c != '.' && c != '\\';
}

void AppendLabelText(std::string& name, std::span<const std::uint8_t> label) {
    // Almost every label is plain text: appended at once.
    if (std::all_of(label.begin(), label.end(), IsPlainLabelByte)) {
        name.append(reinterpret_cast<const char*>(label.data()), label.size());
        return;
    }
    for (const std::uint8_t c : label) {
        if (IsPlainLabelByte(c)) {
            name += static_cast<char>(c);
        } else if (c == '.' || c == '\\') {
            name += '\\';
            name += static_cast<char>(c);
        } else {
            name += '\\';
            name += static_cast<char>('0' + c / 100);
            name += static_cast<char>('0' + c / 10 % 10);
            name += static_cast<char>('0' + c % 10);
        }
    }
}

[[noreturn]] void RaiseDomainName(const char* message) {
    throw EzuDnsError(message, zuDnsInvalidDomainName);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// TzuDnsReader

void TzuDnsReader::SetPosition(std::size_t position) {
    if (position > fLimit) RaiseDatagramSizeError();
    fPosition = position;
}

void TzuDnsReader::SetLimit(std::size_t limit) {
    if (limit > fMessage.size() || limit < fPosition) RaiseDatagramSizeError();
    fLimit = limit;
}

std::uint8_t TzuDnsReader::ReadByte() {
    if (Remaining() < 1) RaiseDatagramSizeError();
    return fMessage[fPosition++];
}

std::uint16_t TzuDnsReader::ReadWord() {
    const auto b = ReadBytes(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t TzuDnsReader::ReadDWord() {
    const auto b = ReadBytes(4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

std::span<const std::uint8_t> TzuDnsReader::ReadBytes(std::size_t count) {
    if (Remaining() < count) RaiseDatagramSizeError();
    const auto bytes = fMessage.subspan(fPosition, count);
    fPosition += count;
    return bytes;
}

template <typename TLabel>
void TzuDnsReader::WalkName(TLabel&& label) {
    std::size_t p = fPosition;
    // In place the name may not run past the limit (the record's end); once a
    // pointer was followed it may lie anywhere before it in the datagram.
    std::size_t end = fLimit;
    std::size_t resume = 0;
    bool jumped = false;
    int pointers = 0;
    std::size_t wireLength = 1;  // the terminating zero
    for (;;) {
        if (p >= end) RaiseDatagramSizeError();
        const std::uint8_t b = fMessage[p];
        if ((b & 0xC0) == 0xC0) {
            if (p + 1 >= end) RaiseDatagramSizeError();
            const std::size_t target = (std::size_t{b & 0x3Fu} << 8) | fMessage[p + 1];
            if (target >= fMessage.size()) RaiseDatagramSizeError();
            if (target >= p || ++pointers > zuDnsMaxNamePointers) RaiseNameInDatagramError();
            if (!jumped) {
                resume = p + 2;
                jumped = true;
            }
            p = target;
            end = fMessage.size();
            continue;
        }
        // 0x40 and 0x80 mark label types that were never put to use.
        if (b & 0xC0) RaiseNameInDatagramError();
        if (b == 0) {
            ++p;
            break;
        }
        if (end - p - 1 < b) RaiseDatagramSizeError();
        wireLength += 1u + b;
        if (wireLength > zuDnsMaxNameLength) RaiseNameInDatagramError();
        label(fMessage.subspan(p + 1, b));
        p += 1u + b;
    }
    fPosition = jumped ? resume : p;
}

std::string TzuDnsReader::ReadName() {
    std::string name;
    // Most names need no escapes: their text is as long as their wire form.
    name.reserve(64);
    WalkName([&name](std::span<const std::uint8_t> label) {
        AppendLabelText(name, label);
        name += '.';
    });
    if (!name.empty()) name.pop_back();
    return name;
}

void TzuDnsReader::SkipName() {
    WalkName([](std::span<const std::uint8_t>) {});
}

std::string TzuDnsReader::ReadCharString() {
    const std::uint8_t n = ReadByte();
    const auto bytes = ReadBytes(n);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// TzuDnsWriter

void TzuDnsWriter::Reserve(std::size_t count) const {
    if (count > fCapacity - fBuffer.size()) EzuDnsError::Raise(zuDnsMessageTooLarge);
}

void TzuDnsWriter::WriteByte(std::uint8_t value) {
    Reserve(1);
    fBuffer.push_back(value);
}

void TzuDnsWriter::WriteWord(std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value)};
    WriteBytes(b);
}

void TzuDnsWriter::WriteDWord(std::uint32_t value) {
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    WriteBytes(b);
}

void TzuDnsWriter::WriteBytes(std::span<const std::uint8_t> bytes) {
    Reserve(bytes.size());
    fBuffer.insert(fBuffer.end(), bytes.begin(), bytes.end());
}

void TzuDnsWriter::PatchWord(std::size_t position, std::uint16_t value) {
    if (position + 2 > fBuffer.size()) RaiseDatagramSizeError();
    fBuffer[position] = static_cast<std::uint8_t>(value >> 8);
    fBuffer[position + 1] = static_cast<std::uint8_t>(value);
}

std::vector<std::uint8_t> TzuDnsWriter::EncodeName(std::string_view name) {
    std::vector<std::uint8_t> wire;
    if (name.empty() || name == ".") {
        wire.push_back(0);
        return wire;
    }
    // Every byte of the text is at most one byte of the wire form, which adds
    // the first length and the root: one allocation for the whole name.
    wire.reserve(std::min<std::size_t>(name.size() + 2, zuDnsMaxNameLength + 1));
    std::size_t labelStart = 0;
    wire.push_back(0);  // the first label's length, filled in at its end
    auto endLabel = [&] {
        const std::size_t length = wire.size() - labelStart - 1;
        if (length == 0) RaiseDomainName("The domain name has an empty label");
        wire[labelStart] = static_cast<std::uint8_t>(length);
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            endLabel();
            // One trailing dot ends the name as the root label does.
            if (i + 1 == name.size()) break;
            labelStart = wire.size();
            wire.push_back(0);
            continue;
        }
        if (c != '\\') {
            // The run up to the next dot or escape goes in at once.
            std::size_t runEnd = i + 1;
            while (runEnd < name.size() && name[runEnd] != '.' && name[runEnd] != '\\') ++runEnd;
            // The sizes at which the label and the name become too long: the
            // one reached first is the error, as byte by byte.
            const std::size_t after = wire.size() + (runEnd - i);
            const std::size_t labelTooLong = labelStart + 1 + zuDnsMaxLabelLength + 1;
            const std::size_t nameTooLong = zuDnsMaxNameLength;
            if (after >= labelTooLong && (after < nameTooLong || labelTooLong <= nameTooLong))
                RaiseDomainName("The domain name has a label longer than 63 bytes");
            if (after >= nameTooLong) RaiseDomainName("The domain name is longer than 255 bytes");
            wire.insert(wire.end(), name.begin() + static_cast<std::ptrdiff_t>(i),
                        name.begin() + static_cast<std::ptrdiff_t>(runEnd));
            i = runEnd - 1;
            continue;
        }
        auto byte = std::uint8_t{};
        if (i + 1 == name.size()) RaiseDomainName("The domain name ends in a lone backslash");
        if (IsDigit(name[i + 1])) {
            if (i + 3 >= name.size() || !IsDigit(name[i + 2]) || !IsDigit(name[i + 3]))
                RaiseDomainName("The domain name has an invalid escape");
            const int value =
                (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
            if (value > 255) RaiseDomainName("The domain name has an invalid escape");
            byte = static_cast<std::uint8_t>(value);
            i += 3;
        } else {
            byte = static_cast<std::uint8_t>(name[++i]);
        }
        wire.push_back(byte);
        if (wire.size() - labelStart - 1 > zuDnsMaxLabelLength)
            RaiseDomainName("The domain name has a label longer than 63 bytes");
        if (wire.size() + 1 > zuDnsMaxNameLength)
            RaiseDomainName("The domain name is longer than 255 bytes");
    }
    if (name.back() != '.' || wire[labelStart] == 0) endLabel();
    wire.push_back(0);
    return wire;
}

void TzuDnsWriter::WriteName(std::string_view name) {
    WriteBytes(EncodeName(name));
}

void TzuDnsWriter::WriteCharString(std::string_view text) {
    if (text.empty() || text.size() > 255) {
        WriteByte(0);
        return;
    }
    Reserve(1 + text.size());
    WriteByte(static_cast<std::uint8_t>(text.size()));
    WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace zu
