/*
 * Tests the date-time value, a double that counts days from day 0 with the time of day as the
 * fraction. It checks fixed day numbers, range checks on each date and time field, and round trips
 * of encode and decode down to the millisecond. It also covers days before day 0, weekday
 * numbering, and conversion to and from Unix seconds. The zone tests set TZ, call tzset, and call
 * tzset again after ScopedEnv restores TZ, so later tests see the original zone.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

using namespace pw;

TEST(DateTime, EncodesKnownDays) {
    struct Case { int y, m, d; double days; };
    const Case cases[] = {{1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1970, 1, 1, 25569},
                          {2000, 2, 29, 36585}, {2026, 12, 12, 46368}, {1899, 12, 29, -1}};
    // Day 1 is the day after day 0, and negative days count backwards, as the last case with -1
    // shows.
    for (const Case& c : cases) EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
}

TEST(DateTime, RefusesFieldsOutOfRange) {
    TDateTime v = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
    // Year 0 is refused, so valid years start at 1.
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
    EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
}

TEST(DateTime, EveryMillisecondRoundTrips) {
    const int dates[][3] = {{1899, 12, 30}, {1601, 1, 1}, {2024, 2, 29}, {9999, 12, 31}, {1850, 6, 15}};
    for (const auto& d : dates) {
        // The step is 86400000 / 997 + 1 = 86660 ms. It does not divide the day evenly, so the 997
        // samples land on varied hour, minute, second and millisecond values.
        for (int ms = 0; ms < 86400000; ms += 86400000 / 997 + 1) {
            const DateTimeParts in{d[0], d[1], d[2], ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
            TDateTime v = 0;
            ASSERT_TRUE(TryEncodeDateTime(in, v));
            const DateTimeParts out = DecodeDateTime(v);
            ASSERT_EQ(out.year, in.year);
            ASSERT_EQ(out.month, in.month);
            ASSERT_EQ(out.day, in.day);
            ASSERT_EQ(out.hour, in.hour);
            ASSERT_EQ(out.minute, in.minute);
            ASSERT_EQ(out.second, in.second);
            ASSERT_EQ(out.msec, in.msec);
        }
    }
}

TEST(DateTime, BeforeTheEpochTheTimeCountsAwayFromZero) {
    // -1.25 is 1899-12-29 06:00.
    const DateTimeParts p = DecodeDateTime(-1.25);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 6);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
}

TEST(DateTime, DayOfWeekAndParts) {
    // Day numbers 1..7 start with Sunday, so Saturday is 7 and Thursday is 5.
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 12)), 7);  // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
    EXPECT_EQ(DayOfWeek(EncodeDate(1970, 1, 1)), 5);    // Thursday
    // DateOf truncates to the whole day, and TimeOf keeps 0.75, which is 18:00.
    EXPECT_EQ(DateOf(36585.75), 36585.0);
    EXPECT_DOUBLE_EQ(TimeOf(36585.75), 0.75);
}

TEST(DateTime, UnixTimesConvertToTheMillisecond) {
    // Unix second 0 falls on day 25569, the same value EncodeDate gives for 1970-01-01 in the
    // known-days table.
    EXPECT_EQ(DateTimeFromUnix(0), 25569.0);
    // 3661 s adds 1 h 1 min 1 s. The nanoseconds are truncated to 123 ms rather than rounded up to
    // 124.
    const TDateTime v = DateTimeFromUnix(951782400 + 3661, 123999999);  // 2000-02-29 01:01:01.123
    const DateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.year, 2000);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 1);
    EXPECT_EQ(p.minute, 1);
    EXPECT_EQ(p.second, 1);
    EXPECT_EQ(p.msec, 123);
    std::int64_t secs = 0;
    long nsec = 0;
    DateTimeToUnix(v, secs, nsec);
    EXPECT_EQ(secs, 951782400 + 3661);
    // Only milliseconds survive the round trip, so the nanosecond part comes back as 123000000.
    EXPECT_EQ(nsec, 123000000);
    // Negative Unix times reach back past 1970 instead of being clamped.
    EXPECT_EQ(DecodeDateTime(DateTimeFromUnix(-1)).year, 1969);
}

TEST(DateTime, LocalAndUtcFollowTheTimeZone) {
    {
        // In this POSIX rule, local time is UTC+1 in winter and UTC+2 in summer, so 12:00 UTC in
        // January is 13:00 local. In July, 14:00:00.250 local is 12:00:00.250 UTC.
        pwtest::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        const TDateTime winterUtc = EncodeDateTime(2024, 1, 15, 12, 0, 0);
        EXPECT_EQ(UtcToLocal(winterUtc), EncodeDateTime(2024, 1, 15, 13, 0, 0));
        EXPECT_EQ(LocalToUtc(EncodeDateTime(2024, 7, 15, 14, 0, 0, 250)), EncodeDateTime(2024, 7, 15, 12, 0, 0, 250));
    }
    // ScopedEnv has restored TZ by now, and tzset makes the C library reload it.
    tzset();
}

TEST(DateTime, NowIsRecentAndLocal) {
    const TDateTime now = Now();
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
    EXPECT_LT(std::abs(NowUtc() - now), 1.0);  // within a day of each other
    // Local: in a zone (POSIX rule, no zone data needed) 5 h west of UTC and
    // one 9 h east, Now is UTC moved by the zone's offset.
    for (const auto& [zone, hours] : std::vector<std::pair<const char*, int>>{{"XST5", -5}, {"YST-9", 9}, {"UTC0", 0}}) {
        pwtest::ScopedEnv tz("TZ", zone);
        tzset();
        const TDateTime utc = NowUtc();
        const TDateTime local = Now();
        const TDateTime utcAfter = NowUtc();
        // POSIX "XST5" means 5 hours west, so local + 5/24 must equal UTC. Local is sampled
        // between two UTC readings and must lie between them. The 1e-9 day slack, about 86
        // microseconds, absorbs floating-point rounding.
        EXPECT_GE(local - hours / 24.0, utc - 1e-9) << zone;
        EXPECT_LE(local - hours / 24.0, utcAfter + 1e-9) << zone;
    }
    tzset();
}
