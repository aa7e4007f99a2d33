/*
 * Converts between calendar parts and TDateTime, a double counting days from 1899-12-30 with the
 * time of day as its fraction. The anonymous helpers turn a civil date into a day count from
 * 1970-01-01 and back, and adding kEpochOffset moves that count to the 1899 origin. The encoders
 * check each part and either answer false or throw, and DecodeDateTime splits a value back into
 * parts. The Unix-time and local/UTC conversions all pass through these same routines and the C
 * time functions.
 */
#include "platform/datetime.h"

#include <cmath>
#include <stdexcept>
#include <time.h>

namespace pw {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so a leap day falls at the end of a year. For example, 1970-01-01
    // is treated as month 11 of 1969, and the function returns 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day of a year that starts in March. For 1 March, (153*0+2)/5 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Does the reverse of DaysFromCivil. For example, z = 0 gives 1970-01-01.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

constexpr std::int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

TDateTime FromTm(const struct tm& t, int msec) {
    // A leap second (tm_sec 60) is reduced to 59, because TryEncodeTime rejects it and
    // EncodeDateTime would then throw.
    return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                          t.tm_sec > 59 ? 59 : t.tm_sec, msec);
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) +
                              kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

bool TryEncodeDateTime(const DateTimeParts& p, TDateTime& out) {
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(p.year, p.month, p.day, date)) return false;
    if (!TryEncodeTime(p.hour, p.minute, p.second, p.msec, time)) return false;
    // Before 1899-12-30 the time of day counts away from zero.
    out = date < 0 ? date - time : date + time;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v)) throw std::invalid_argument("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime v = 0;
    if (!TryEncodeTime(hour, minute, second, msec, v)) throw std::invalid_argument("Invalid argument to time encode");
    return v;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    TDateTime v = 0;
    if (!TryEncodeDateTime({year, month, day, hour, minute, second, msec}, v))
        throw std::invalid_argument("Invalid argument to date encode");
    return v;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts p;
    if (!std::isfinite(value)) return p;
    // Rounds to the nearest millisecond, so that a fraction held slightly low in binary still
    // decodes to the intended time rather than one millisecond early.
    const double total = std::nearbyint(value * kMSecsPerDay);
    // Clamp to the representable years so a wild value cannot overflow.
    const double limit = 2958466.0 * kMSecsPerDay;
    const double clamped = total > limit ? limit : (total < -limit ? -limit : total);
    const auto ms = static_cast<std::int64_t>(clamped);
    const std::int64_t msPerDay = 86400000;
    // For -1.25, days is -1 and timeMs is the absolute remainder of 0.25 days, which decodes as
    // 1899-12-29 06:00.
    const std::int64_t days = ms / msPerDay;  // truncates toward zero, as the value's sign rule asks
    std::int64_t timeMs = (ms < 0 ? -ms : ms) % msPerDay;
    // Subtracting kEpochOffset turns the 1899-based day count into the 1970-based count that
    // CivilFromDays expects.
    CivilFromDays(days - kEpochOffset, p.year, p.month, p.day);
    p.msec = static_cast<int>(timeMs % 1000);
    timeMs /= 1000;
    p.second = static_cast<int>(timeMs % 60);
    timeMs /= 60;
    p.minute = static_cast<int>(timeMs % 60);
    p.hour = static_cast<int>(timeMs / 60);
    return p;
}

int DayOfWeek(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    const std::int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
    // 1970-01-01 was a Thursday (5 when Sunday is 1).
    std::int64_t r = (days + 4) % 7;
    // The C++ % operator keeps the sign of a negative dividend. For example, days = -5
    // (1969-12-27) gives -1, which becomes 6, so the function returns 7 (Saturday).
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }
// fabs keeps the time positive for values below zero, where the fraction is stored subtracted.
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &t);
    return FromTm(t, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime NowUtc() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return DateTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

TDateTime DateTimeFromUnix(std::int64_t seconds, long nanoseconds) {
    std::int64_t ms = seconds * 1000 + nanoseconds / 1000000;
    std::int64_t days = ms / 86400000;
    std::int64_t rest = ms % 86400000;
    // Turns the truncating division into a floor. For example, seconds = -1 first gives days 0 and
    // rest -1000, which becomes day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const double date = static_cast<double>(days + kEpochOffset);
    const double time = static_cast<double>(rest) / kMSecsPerDay;
    return date < 0 ? date - time : date + time;
}

void DateTimeToUnix(TDateTime value, std::int64_t& seconds, long& nanoseconds) {
    const DateTimeParts p = DecodeDateTime(value);
    const std::int64_t days = DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
    // Builds the seconds from the 1970 day count plus the time of day. The milliseconds are
    // returned separately as nanoseconds.
    seconds = days * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
    nanoseconds = static_cast<long>(p.msec) * 1000000L;
}

TDateTime LocalToUtc(TDateTime local) {
    const DateTimeParts p = DecodeDateTime(local);
    struct tm t {};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    // With tm_isdst set to -1, mktime decides whether daylight saving applies to this local time
    // before converting it to Unix seconds.
    t.tm_isdst = -1;
    const time_t secs = mktime(&t);
    return DateTimeFromUnix(secs, static_cast<long>(p.msec) * 1000000L);
}

TDateTime UtcToLocal(TDateTime utc) {
    std::int64_t secs = 0;
    long nsec = 0;
    DateTimeToUnix(utc, secs, nsec);
    const time_t s = static_cast<time_t>(secs);
    struct tm t {};
    // Splits the Unix seconds into local calendar fields. The milliseconds are carried over
    // unchanged, because localtime_r works only in whole seconds.
    localtime_r(&s, &t);
    return FromTm(t, static_cast<int>(nsec / 1000000));
}

}  // namespace pw
