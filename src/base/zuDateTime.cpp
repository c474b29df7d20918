#include "base/zuDateTime.h"

#include <chrono>
#include <cmath>

#include "base/zuException.h"

namespace zu {

namespace {
// Days from 0001-01-01 to 1899-12-30.
constexpr int kDateDelta = 693594;

[[noreturn]] void RaiseDate() {
    throw EzuConvertError("Invalid argument to date encode");
}
[[noreturn]] void RaiseTime() {
    throw EzuConvertError("Invalid argument to time encode");
}

// Splits a date-time into whole milliseconds since 1899-12-30 so that the date and
// the time of day are taken from one rounded value (23:59:59.9996 is the next day).
std::int64_t ToMSecs(TDateTime dt) {
    return std::llround(dt * kMSecsPerDay);
}
}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    int days = day;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    const int y = year - 1;
    days += y * 365 + y / 4 - y / 100 + y / 400;
    result = static_cast<double>(days - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) RaiseDate();
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
        msec > 999)
        return false;
    result = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r)) RaiseTime();
    return r;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
    std::int64_t ms = ToMSecs(dt);
    std::int64_t whole = ms / 86400000;
    if (ms < 0 && ms % 86400000 != 0) --whole;
    // Civil-from-days (Howard Hinnant's algorithm) on days since 1970-01-01.
    std::int64_t z = whole - static_cast<std::int64_t>(kUnixDateDelta) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
    std::int64_t ms = ToMSecs(dt) % 86400000;
    if (ms < 0) ms += 86400000;
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime UnixToDateTime(double unixSeconds) {
    return unixSeconds / kSecsPerDay + kUnixDateDelta;
}

double DateTimeToUnix(TDateTime dt) {
    return static_cast<double>(ToMSecs(dt - kUnixDateDelta)) / 1000.0;
}

std::uint64_t TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace zu
