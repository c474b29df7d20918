// Calendar arithmetic on TDateTime (days since 1899-12-30, time as the fraction)
// and a monotonic millisecond tick.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/zuTypes.h"

namespace zu {

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kSecsPerDay = 86400.0;
// TDateTime of the Unix epoch, 1970-01-01.
constexpr double kUnixDateDelta = 25569.0;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Raise EzuConvertError on a date outside 1..9999 or a time outside the day.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);

void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);

// Seconds since the Unix epoch (UTC) and back, to the millisecond.
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime dt);

// Milliseconds from an arbitrary start; never goes back.
std::uint64_t TickCount();

}  // namespace zu
