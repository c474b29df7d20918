#include <gtest/gtest.h>

#include "base/zuDateTime.h"
#include "base/zuException.h"

using namespace zu;

TEST(DateTime, EncodeDecodeRoundTrip) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
    EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2.0);
    for (int y : {1, 1600, 1899, 1900, 2000, 2024, 9999})
        for (int m : {1, 2, 12}) {
            int yy, mm, dd;
            DecodeDate(EncodeDate(y, m, DaysInMonth(y, m)) + 0.75, yy, mm, dd);
            EXPECT_EQ(yy, y);
            EXPECT_EQ(mm, m);
            EXPECT_EQ(dd, DaysInMonth(y, m));
        }
    int h, mi, s, ms;
    DecodeTime(EncodeDate(2020, 5, 6) + EncodeTime(23, 59, 58, 999), h, mi, s, ms);
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235958999);
}

TEST(DateTime, InvalidValuesRaise) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), EzuConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EzuConvertError);
    EXPECT_THROW(EncodeDate(10000, 1, 1), EzuConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EzuConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EzuConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateTime, UnixConversion) {
    EXPECT_DOUBLE_EQ(DateTimeToUnix(EncodeDate(1994, 11, 15) + EncodeTime(6, 12, 31, 0)),
                     784879951.0);
    EXPECT_DOUBLE_EQ(UnixToDateTime(0), kUnixDateDelta);
}
