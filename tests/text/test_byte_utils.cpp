#include <gtest/gtest.h>

#include "base/zuException.h"
#include "text/zuBinaryData.h"
#include "text/zuByteUtils.h"

using namespace zu;

TEST(ByteUtils, BigEndianReadWrite) {
    TzuByteArray b(6);
    int i = 0;
    ByteArrayWriteWord(0x1234, b, i);
    ByteArrayWriteDWord(0xDEADBEEF, b, i);
    EXPECT_EQ(i, 6);
    EXPECT_EQ(BytesToHex(b), "1234DEADBEEF");
    EXPECT_EQ(BytesToHex(b, ":"), "12:34:DE:AD:BE:EF");
    i = 0;
    EXPECT_EQ(ByteArrayReadWord(b, i), 0x1234);
    EXPECT_EQ(ByteArrayReadDWord(b, i), 0xDEADBEEFu);
    EXPECT_EQ(MakeWord(1, 2), 258);
    EXPECT_EQ(BufferToHex("\x01\xAB", 2), "01AB");
    EXPECT_EQ(BytesToHex({}), "");
}

TEST(ByteUtils, OutOfBoundsRaises) {
    TzuByteArray b(3);
    for (int start : {-1, 2, 3, 100}) {
        int i = start;
        EXPECT_THROW(ByteArrayReadWord(b, i), EzuRangeError) << start;
        EXPECT_EQ(i, start);  // nothing consumed
        EXPECT_THROW(ByteArrayWriteWord(1, b, i), EzuRangeError);
    }
    int i = 0;
    EXPECT_THROW(ByteArrayReadDWord(b, i), EzuRangeError);
    EXPECT_THROW(ByteArrayWriteDWord(1, b, i), EzuRangeError);
    EXPECT_EQ(i, 0);
}

TEST(ByteUtils, CompareAndReverse) {
    const TzuByteArray a{1, 2, 3};
    EXPECT_TRUE(ByteArrayEquals(a, TzuByteArray{1, 2, 3}));
    EXPECT_FALSE(ByteArrayEquals(a, TzuByteArray{1, 2}));
    EXPECT_EQ(ReversedByteArray(a), (TzuByteArray{3, 2, 1}));
}

TEST(BinaryData, RangesAreChecked) {
    const TzuByteArray src{'a', 0, 'b', 0, 0, 0};
    TzuBinaryData d;
    d.FromBytes(src, 2, 100);  // cut to what is there
    EXPECT_EQ(d.DataSize(), 4);
    EXPECT_EQ(d.ToBytes(), (TzuByteArray{'b', 0, 0, 0}));
    EXPECT_EQ(d.ToWideString(), std::u16string(u"b"));  // one trailing zero unit dropped
    d.FromBytes(src);
    EXPECT_EQ(d.ToWideString(), std::u16string(u"ab"));
    d.FromBytes(src, 6, 1);
    EXPECT_EQ(d.DataSize(), 0);
    EXPECT_EQ(d.Data(), nullptr);
    EXPECT_TRUE(d.ToBytes().empty());
    EXPECT_THROW(d.FromBytes(src, 7, 1), EzuRangeError);
    EXPECT_THROW(d.FromBytes(src, -1, 1), EzuRangeError);
    EXPECT_THROW(d.FromBytes(src, 0, -1), EzuRangeError);
    EXPECT_THROW(d.Allocate(-1), EzuRangeError);
    EXPECT_THROW(TzuBinaryData(-5), EzuRangeError);

    TzuBinaryData e(10);
    EXPECT_EQ(e.DataSize(), 10);
    e.Reduce(4);
    EXPECT_EQ(e.DataSize(), 4);
    e.Reduce(8);
    EXPECT_EQ(e.DataSize(), 4);
    EXPECT_THROW(e.Reduce(-1), EzuRangeError);
    e.Deallocate();
    EXPECT_EQ(e.DataSize(), 0);
}
