// The secret type wipes what it lets go of. Its storage comes from an arena
// the test owns and never reuses, so the bytes can be looked at after the
// secret has given them back, without reading freed memory.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/zuSecret.h"
#include "base/zuStream.h"

namespace zu {
namespace {

struct TArena {
    alignas(std::max_align_t) std::array<char, 4096> bytes{};
    std::size_t used = 0;
    struct TBlock {
        std::size_t offset, size;
        bool freed;
    };
    std::vector<TBlock> blocks;

    // Whether any byte of `text` is still somewhere in the arena.
    bool Holds(std::string_view text) const {
        return std::string_view(bytes.data(), used).find(text) != std::string_view::npos;
    }
    bool AllFreedBlocksAreZero() const {
        for (const TBlock& b : blocks)
            if (b.freed)
                for (std::size_t i = 0; i < b.size; ++i)
                    if (bytes[b.offset + i] != 0) return false;
        return true;
    }
    std::size_t Freed() const {
        std::size_t n = 0;
        for (const TBlock& b : blocks) n += b.freed;
        return n;
    }
};

// Hands out fresh arena bytes each time; a freed block is only marked, so
// what the secret left in it stays readable.
template <typename T>
struct TArenaAllocator {
    using value_type = T;
    TArena* arena;
    explicit TArenaAllocator(TArena& a) : arena(&a) {}
    template <typename U>
    TArenaAllocator(const TArenaAllocator<U>& o) : arena(o.arena) {}
    T* allocate(std::size_t n) {
        const std::size_t offset = arena->used;
        arena->used += n * sizeof(T);
        if (arena->used > arena->bytes.size()) throw std::bad_alloc();
        // Filled, so a byte the secret never wrote is not taken for a wiped one.
        for (std::size_t i = offset; i < arena->used; ++i) arena->bytes[i] = '#';
        arena->blocks.push_back({offset, n * sizeof(T), false});
        return reinterpret_cast<T*>(arena->bytes.data() + offset);
    }
    void deallocate(T* p, std::size_t n) {
        const auto offset =
            static_cast<std::size_t>(reinterpret_cast<char*>(p) - arena->bytes.data());
        for (auto& b : arena->blocks)
            if (b.offset == offset) {
                EXPECT_EQ(b.size, n * sizeof(T));
                EXPECT_FALSE(b.freed) << "freed twice";
                b.freed = true;
            }
    }
    friend bool operator==(const TArenaAllocator& a, const TArenaAllocator& b) {
        return a.arena == b.arena;
    }
};

using TTestSecret = TzuBasicSecret<TArenaAllocator<char>>;

TEST(Secret, EveryBlockItLetsGoOfIsZeroed) {
    TArena arena;
    const TArenaAllocator<char> alloc(arena);
    {
        TTestSecret s("hunter2", alloc);
        EXPECT_EQ(s.View(), "hunter2");
        // Growing moves into a larger block: the old one is zeroed.
        s.Append(std::string_view(" and much more to say than that"));
        EXPECT_EQ(arena.Freed(), 1u);
        EXPECT_TRUE(arena.AllFreedBlocksAreZero());
        // A shorter value in the same block: the old bytes are gone.
        s.Assign("x");
        EXPECT_EQ(s.View(), "x");
        EXPECT_FALSE(arena.Holds("hunter2"));
        EXPECT_FALSE(arena.Holds("much more"));
        s.Assign("tiger-lily");
        TTestSecret copy(s);
        TTestSecret moved(std::move(copy));
        EXPECT_EQ(moved.View(), "tiger-lily");
        EXPECT_TRUE(copy.Empty());
        // Assignment over a value zeroes the old one.
        moved = TTestSecret("other", alloc);
        EXPECT_EQ(moved.View(), "other");
        moved.Resize(2);
        EXPECT_EQ(moved.View(), "ot");
        EXPECT_FALSE(arena.Holds("other"));
        s.Clear();
        EXPECT_TRUE(s.Empty());
    }
    // Every block went back, zeroed.
    EXPECT_EQ(arena.Freed(), arena.blocks.size());
    EXPECT_TRUE(arena.AllFreedBlocksAreZero());
    EXPECT_FALSE(arena.Holds("tiger-lily"));
}

TEST(Secret, TakingAStringWipesIt) {
    TArena arena;
    // Longer than any short-string buffer: the string's own block is wiped.
    std::string text = "a password that is longer than a short string";
    const char* const data = text.data();
    const std::size_t size = text.size();
    {
        const TTestSecret s = TTestSecret::Take(text, TArenaAllocator<char>(arena));
        EXPECT_EQ(s.View(), "a password that is longer than a short string");
        EXPECT_TRUE(text.empty());
        // The string still owns its block (clear keeps it): readable, zeroed.
        ASSERT_EQ(text.data(), data);
        EXPECT_EQ(std::string_view(data, size), std::string(size, '\0'));
    }
    EXPECT_TRUE(arena.AllFreedBlocksAreZero());
}

TEST(Secret, ComparesWithTextAndOtherSecrets) {
    const TzuSecret a("pw");
    EXPECT_TRUE(a == "pw");
    EXPECT_FALSE(a == "pW");
    EXPECT_FALSE(a == "pw ");
    EXPECT_TRUE(a == TzuSecret(std::string_view("pw")));
    EXPECT_TRUE(TzuSecret() == "");
    EXPECT_EQ(TzuSecret().View(), "");
}

// A memory stream marked as holding secrets zeroes its block when cleared or
// shrunk; the block stays the stream's, so it can be looked at.
TEST(Secret, AMemoryStreamOfSecretsZeroesWhatItClears) {
    TzuMemoryStream s;
    s.SetHoldsSecrets(true);
    s.WriteText("a0001 LOGIN \"alice\" \"alice-secret\"\r\n");
    const std::uint8_t* block = s.Memory();
    const auto capacity = static_cast<std::size_t>(s.Capacity());
    s.SetSize(12);
    EXPECT_EQ(s.View(), "a0001 LOGIN ");
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block) + 12, 10),
              std::string(10, '\0'));
    s.Clear();
    ASSERT_EQ(s.Memory(), block);
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(block[i], 0) << i;
    // A copy keeps the mark.
    TzuMemoryStream copy(s);
    EXPECT_TRUE(copy.HoldsSecrets());
}

}  // namespace
}  // namespace zu
