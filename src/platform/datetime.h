#pragma once
// The date-time value: a double counting days since 1899-12-30, its fraction
// being the time of day. Local time unless a caller says otherwise.

#include <cstdint>
#include <ctime>

namespace pw {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr TDateTime kUnixEpochDays = 25569.0;  // 1970-01-01

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Encoders return false for fields out of range (year 1..9999, 24-hour clock).
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);
// As above, throwing std::invalid_argument on bad fields.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec = 0);

// Decodes to the millisecond (the value is rounded half to even to whole
// milliseconds first, so an encoded value always decodes to its own fields).
DateTimeParts DecodeDateTime(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Whole days and time of day.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);

// The current local time, to the millisecond.
TDateTime Now();
// The current UTC time, to the millisecond.
TDateTime NowUtc();

// A POSIX time (seconds and nanoseconds since 1970, UTC) as a UTC value, cut
// to the millisecond; and back.
TDateTime DateTimeFromUnix(std::int64_t seconds, long nanoseconds = 0);
void DateTimeToUnix(TDateTime value, std::int64_t& seconds, long& nanoseconds);

// Local time <-> UTC through the system's time zone rules.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

}  // namespace pw
