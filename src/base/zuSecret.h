// Bytes that must not stay in memory after their use: passwords, login
// tokens, the lines that carry them and private keys. A secret zeroes its bytes
// whenever it lets go of them (destruction, assignment, clearing, growing into
// a larger block), and never turns into a std::string by itself: the bytes are
// reached through View and Bytes only, so a copy that could outlive the secret
// is always written out at the place that makes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zu {

// Zeroes `size` bytes at `data`; a store the compiler may not drop because the
// memory is freed or not read again.
void WipeMemory(void* data, std::size_t size) noexcept;

// Zeroes the bytes of `text` and empties it (a value handed over as a string).
void WipeString(std::string& text) noexcept;

// The storage comes from `Alloc` (its value type is char), so a test can hand
// a secret memory it owns and look at it after the secret is gone.
template <typename Alloc = std::allocator<char>>
class TzuBasicSecret {
    using TTraits = std::allocator_traits<Alloc>;

  public:
    using allocator_type = Alloc;

    TzuBasicSecret() noexcept(noexcept(Alloc())) = default;
    explicit TzuBasicSecret(const Alloc& alloc) noexcept : fAlloc(alloc) {}
    explicit TzuBasicSecret(std::string_view text, const Alloc& alloc = Alloc()) : fAlloc(alloc) {
        Append(text);
    }
    explicit TzuBasicSecret(std::span<const std::uint8_t> bytes, const Alloc& alloc = Alloc())
        : fAlloc(alloc) {
        Append(bytes);
    }
    // Takes the bytes of a string or byte array handed over and wipes it.
    static TzuBasicSecret Take(std::string& text, const Alloc& alloc = Alloc()) {
        TzuBasicSecret secret(std::string_view(text), alloc);
        WipeString(text);
        return secret;
    }
    static TzuBasicSecret Take(std::vector<std::uint8_t>& bytes, const Alloc& alloc = Alloc()) {
        TzuBasicSecret secret(std::span<const std::uint8_t>(bytes), alloc);
        WipeMemory(bytes.data(), bytes.size());
        bytes.clear();
        return secret;
    }

    TzuBasicSecret(const TzuBasicSecret& other)
        : fAlloc(TTraits::select_on_container_copy_construction(other.fAlloc)) {
        Append(other.View());
    }
    TzuBasicSecret(TzuBasicSecret&& other) noexcept
        : fAlloc(std::move(other.fAlloc)),
          fData(std::exchange(other.fData, nullptr)),
          fSize(std::exchange(other.fSize, 0)),
          fCapacity(std::exchange(other.fCapacity, 0)) {}
    TzuBasicSecret& operator=(const TzuBasicSecret& other) {
        if (this != &other) Assign(other.View());
        return *this;
    }
    TzuBasicSecret& operator=(TzuBasicSecret&& other) noexcept {
        if (this == &other) return *this;
        if (fAlloc != other.fAlloc) {
            // Storage of another allocator cannot be taken over: copied, and
            // the other side still wipes its own.
            Assign(other.View());
            other.Release();
            return *this;
        }
        Release();
        fData = std::exchange(other.fData, nullptr);
        fSize = std::exchange(other.fSize, 0);
        fCapacity = std::exchange(other.fCapacity, 0);
        return *this;
    }
    ~TzuBasicSecret() { Release(); }

    // Replaces the content; the old bytes are zeroed first.
    void Assign(std::string_view text) {
        Clear();
        Append(text);
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(std::span<const std::uint8_t> bytes) {
        Append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void Append(char c) { Append(&c, 1); }
    void Append(const char* data, std::size_t size) {
        if (size == 0) return;
        Reserve(fSize + size);
        std::memcpy(fData + fSize, data, size);
        fSize += size;
    }
    // `count` more bytes, zeroed, for a producer that writes in place; Resize
    // then takes back what it did not use.
    std::span<std::uint8_t> Extend(std::size_t count) {
        if (count == 0) return {};
        Reserve(fSize + count);
        auto* start = reinterpret_cast<std::uint8_t*>(fData + fSize);
        std::memset(start, 0, count);
        fSize += count;
        return {start, count};
    }
    // Shrinking zeroes the bytes given up; growing adds zeros.
    void Resize(std::size_t size) {
        if (size < fSize) {
            WipeMemory(fData + size, fSize - size);
            fSize = size;
        } else if (size > fSize) {
            Extend(size - fSize);
        }
    }
    // Zeroes the bytes; the block stays for the next content.
    void Clear() noexcept {
        if (fData) WipeMemory(fData, fSize);
        fSize = 0;
    }
    void Reserve(std::size_t capacity) {
        if (capacity <= fCapacity) return;
        const std::size_t grown = std::max(capacity, fCapacity * 2);
        char* data = TTraits::allocate(fAlloc, grown);
        if (fSize) std::memcpy(data, fData, fSize);
        const std::size_t size = fSize;
        Release();
        fData = data;
        fSize = size;
        fCapacity = grown;
    }

    std::string_view View() const noexcept { return {fData ? fData : "", fSize}; }
    std::span<const std::uint8_t> Bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(fData), fSize};
    }
    char* Data() noexcept { return fData; }
    std::size_t Size() const noexcept { return fSize; }
    bool Empty() const noexcept { return fSize == 0; }
    const Alloc& GetAllocator() const noexcept { return fAlloc; }

    // Compares without stopping at the first difference, so the time taken
    // does not tell how much of a guess was right.
    friend bool operator==(const TzuBasicSecret& a, std::string_view b) noexcept {
        return EqualInConstantTime(a.View(), b);
    }
    friend bool operator==(const TzuBasicSecret& a, const TzuBasicSecret& b) noexcept {
        return EqualInConstantTime(a.View(), b.View());
    }

  private:
    static bool EqualInConstantTime(std::string_view a, std::string_view b) noexcept {
        if (a.size() != b.size()) return false;
        unsigned char diff = 0;
        for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        return diff == 0;
    }
    // Zeroes and frees the whole block.
    void Release() noexcept {
        if (!fData) return;
        WipeMemory(fData, fCapacity);
        TTraits::deallocate(fAlloc, fData, fCapacity);
        fData = nullptr;
        fSize = 0;
        fCapacity = 0;
    }

    [[no_unique_address]] Alloc fAlloc{};
    char* fData = nullptr;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

using TzuSecret = TzuBasicSecret<>;

}  // namespace zu
