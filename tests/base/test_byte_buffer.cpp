#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/zuByteBuffer.h"

using namespace zu;

namespace {
// A pattern that shows a byte out of place.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}
}  // namespace

TEST(ByteBuffer, GrowsKeepingItsBytesOnEitherSideOfTheLargeStorage) {
    // Small and large first storage, and growth from one into the other.
    struct TCase {
        std::size_t reserve;
        std::size_t total;
    };
    for (const TCase c : {TCase{100, 5000}, TCase{3u << 20, 9u << 20}, TCase{5u << 20, 11u << 20},
                          TCase{0, 7u << 20}}) {
        SCOPED_TRACE(std::to_string(c.reserve) + " then " + std::to_string(c.total));
        const std::string want = Pattern(c.total);
        TzuByteBuffer b;
        b.Reserve(c.reserve);
        EXPECT_GE(b.Capacity(), c.reserve);
        std::size_t done = 0;
        while (done < c.total) {
            const std::size_t piece = std::min<std::size_t>(c.total - done, 300000);
            const auto room = b.Room(piece, c.total);
            ASSERT_GE(room.size(), piece);
            std::memcpy(room.data(), want.data() + done, piece);
            b.Commit(piece);
            done += piece;
        }
        EXPECT_TRUE(b.View() == want);
        EXPECT_GE(b.Capacity(), c.total);
    }
}

TEST(ByteBuffer, MovingLeavesTheSourceEmpty) {
    for (const std::size_t size : {std::size_t(10), std::size_t(6) << 20}) {
        SCOPED_TRACE(size);
        const std::string want = Pattern(size);
        TzuByteBuffer a;
        a.Append(want, size);
        TzuByteBuffer b(std::move(a));
        EXPECT_TRUE(b.View() == want);
        EXPECT_EQ(a.Size(), 0u);
        EXPECT_EQ(a.Capacity(), 0u);
        EXPECT_TRUE(a.View().empty());
        TzuByteBuffer c;
        c.Append("old", 3);
        c = std::move(b);
        EXPECT_TRUE(c.View() == want);
        EXPECT_EQ(b.Size(), 0u);
        // The emptied buffer is usable again.
        b.Append("again", 5);
        EXPECT_EQ(b, "again");
    }
}
