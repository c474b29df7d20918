#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/zuException.h"
#include "base/zuStream.h"

using namespace zu;

TEST(MemoryStream, WriteWindowAndReserve) {
    TzuMemoryStream m("abc");
    m.Reserve(1000);
    EXPECT_GE(m.Capacity(), 1000);
    const std::uint8_t* const memory = m.Memory();
    EXPECT_EQ(m.View(), "abc");

    // Writing into the window changes nothing until the bytes are taken.
    m.SetPosition(2);
    auto window = m.WriteWindow(10);
    ASSERT_EQ(window.size(), 10u);
    std::memcpy(window.data(), "XYZ", 3);
    EXPECT_EQ(m.Size(), 3);
    m.CommitWrite(3);
    EXPECT_EQ(m.View(), "abXYZ");
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(m.Memory(), memory);  // the reserved room was used, not regrown

    // A window beyond the end fills the gap with zeros; a window larger than
    // the room grows the stream and keeps its bytes.
    m.Seek(2, TzuSeekOrigin::soEnd);
    window = m.WriteWindow(5000);
    window[0] = '!';
    m.CommitWrite(1);
    EXPECT_EQ(m.View(), std::string("abXYZ\0\0!", 8));
    EXPECT_THROW(m.CommitWrite(std::size_t{1} << 40), EzuStreamError);

    TzuMemoryStream copy(m), moved(std::move(m));
    EXPECT_EQ(copy.View(), moved.View());
    EXPECT_EQ(m.Size(), 0);
    m.WriteText("again");
    EXPECT_EQ(m.View(), "again");
}

TEST(MemoryStream, ReadWriteSeekSize) {
    TzuMemoryStream m;
    m.WriteText("hello world");
    EXPECT_EQ(m.Size(), 11);
    EXPECT_EQ(m.Position(), 11);
    m.SetPosition(6);
    char buf[16] = {};
    EXPECT_EQ(m.Read(buf, 16), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(m.Read(buf, 16), 0);

    // Writing past the end after a seek fills the gap with zero bytes.
    m.Seek(2, TzuSeekOrigin::soEnd);
    m.WriteText("!");
    EXPECT_EQ(m.Size(), 14);
    EXPECT_EQ(m.Bytes()[11], 0);
    EXPECT_THROW(m.Seek(-1, TzuSeekOrigin::soBeginning), EzuStreamError);

    m.SetSize(5);
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(m.View(), "hello");
    m.SetPosition(0);
    EXPECT_THROW(m.ReadBuffer(buf, 6), EzuStreamError);
}

TEST(MemoryStream, BinaryDataSurvives) {
    const std::string data("a\0b\r\n\xff", 6);
    TzuMemoryStream m(data);
    TzuMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(m, 0), 6);
    EXPECT_EQ(copy.View(), data);
}

TEST(FileStream, CreateReopenAndErrors) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zu-stream-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "f.bin").string();
    {
        TzuFileStream f(name, TzuFileMode::fmCreate);
        f.WriteText(std::string("x\0y", 3));
        EXPECT_EQ(f.Size(), 3);
        f.SetSize(2);
    }
    {
        TzuFileStream f(name, TzuFileMode::fmOpenRead);
        EXPECT_EQ(f.Size(), 2);
        char buf[4] = {};
        f.ReadBuffer(buf, 2);
        EXPECT_EQ(std::string(buf, 2), std::string("x\0", 2));
        EXPECT_THROW(f.WriteText("z"), EzuStreamError);
    }
    try {
        TzuFileStream f((dir / "missing").string(), TzuFileMode::fmOpenRead);
        FAIL();
    } catch (const EzuStreamError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(e.Message().find("No such file"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}
