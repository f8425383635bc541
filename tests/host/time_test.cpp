/*
 * Checks the time conversions with fixed inputs and expected values, most of them at the edges
 * where rounding, clamping, borrowing or carrying sets in. A tick is 10 ms, so 100 ticks make a
 * second. The tests share no state and need no simulated machine.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "host/time.h"

namespace {

TEST(TimeBase, TickConversionsRoundUpAndSaturate)
{
    // 11 ms needs a second tick. Values with the top bit set give the largest result, 0x3FFFFFFE,
    // instead of being divided.
    struct { uint32_t ms, ticks; } ms_cases[] = {
        {0, 0}, {1, 1}, {10, 1}, {11, 2}, {0x7FFFFFFF, 214748365}, {0x80000000u, 0x3FFFFFFE}, {0xFFFFFFFFu, 0x3FFFFFFE},
    };
    for (auto c : ms_cases)
        EXPECT_EQ(ms_to_ticks(c.ms), c.ticks) << "ms " << c.ms;
    // 0xFFFFB1E0 is 4294947296, which rounds up to 429495 ticks; one microsecond more already
    // saturates.
    struct { uint32_t us, ticks; } us_cases[] = {
        {0, 0}, {1, 1}, {10000, 1}, {10001, 2}, {0xFFFFB1E0u, 429495}, {0xFFFFB1E1u, 0x3FFFFFFE}, {0xFFFFFFFFu, 0x3FFFFFFE},
    };
    for (auto c : us_cases)
        EXPECT_EQ(us_to_ticks(c.us), c.ticks) << "us " << c.us;
    EXPECT_EQ(ticks_to_ms(7), 70u);
    EXPECT_EQ(ticks_to_us(100), 1000000u);
    // Nanoseconds round down, unlike the conversions above: 29,999,999 ns is one short of three
    // ticks and gives 2.
    EXPECT_EQ(ns_to_ticks(29'999'999), 2u);
    EXPECT_EQ(ns_to_ticks64(0xFFFFFFFFFFull), 109951u);
}

TEST(TimeBase, TimeValuesToTicks)
{
    // The clamp is 10,737,418 s times 100. One second less with 999,999,999 ns reaches the same
    // value by rounding up: 1,073,741,700 + 100. Negative seconds clamp to the maximum, not to
    // zero.
    struct { int64_t sec; int32_t nsec; uint32_t ticks; } cases[] = {
        {0, 0, 0},
        {0, 1, 1},
        {1, 10'000'000, 101},
        {1, 10'000'001, 102},
        {10'737'417, 999'999'999, 1'073'741'800},
        {10'737'418, 5, 1'073'741'800},        // clamped, nanoseconds dropped
        {int64_t(1) << 32, 0, 1'073'741'800},   // a high word clamps too
        {-1, 0, 1'073'741'800},
    };
    for (auto c : cases) {
        time_value64 t{c.sec, c.nsec};
        EXPECT_EQ(time_to_ticks(&t), c.ticks) << c.sec << "." << c.nsec;
    }
    sec_usec su{2, 1};
    EXPECT_EQ(sec_usec_to_ticks(&su), 201u);
    su = {10'737'418, 0};
    EXPECT_EQ(sec_usec_to_ticks(&su), 1'073'741'800u);

    // 4,294,967,295 ticks are 42,949,672.95 s.
    time_value64 t = ticks_to_time(0xFFFFFFFFu);
    EXPECT_EQ(t.sec, 42'949'672);
    EXPECT_EQ(t.nsec, 950'000'000);
    sec_usec s = ticks_to_sec_usec(123);
    EXPECT_EQ(s.sec, 1);
    EXPECT_EQ(s.usec, 230'000);
}

TEST(TimeBase, NanosecondSplitsBorrowForNegativeValues)
{
    time_value t = ns_to_time(-1);
    EXPECT_EQ(t.sec, -1);
    EXPECT_EQ(t.nsec, 999'999'999);
    t = ns_to_time(-1'000'000'000);
    EXPECT_EQ(t.sec, -1);
    EXPECT_EQ(t.nsec, 0);
    time_value64 t64 = ns_to_time64(5'000'000'123);
    EXPECT_EQ(t64.sec, 5);
    EXPECT_EQ(t64.nsec, 123);
    // The value borrows first, giving -1 s and 999,998,500 ns, and the nanoseconds are then cut to
    // whole microseconds.
    sec_usec su = ns_to_sec_usec(-1500);
    EXPECT_EQ(su.sec, -1);
    EXPECT_EQ(su.usec, 999'998);

    // Two seconds are borrowed to bring -1.5 s into range, leaving 3 - 2 = 1 s and half a second.
    t = normalize_time(3, -1'500'000'000);
    EXPECT_EQ(t.sec, 1);
    EXPECT_EQ(t.nsec, 500'000'000);
    t64 = normalize_time64(0, 2'000'000'001);
    EXPECT_EQ(t64.sec, 2);
    EXPECT_EQ(t64.nsec, 1);
}

TEST(TimeBase, TruncateAndSaturatingAdd)
{
    const time_value v{7, 123'456'789};
    // Granularities of 0 and above one second leave the value unchanged.
    struct { uint32_t granularity; int32_t nsec; } cases[] = {
        {1, 123'456'789}, {1'000'000'000, 0}, {1000, 123'456'000}, {0, 123'456'789}, {1'000'000'001, 123'456'789},
    };
    for (auto c : cases)
        EXPECT_EQ(truncate_time(v, c.granularity).nsec, c.nsec) << c.granularity;

    time_value sum = add_time_saturated({1, 600'000'000}, {2, 500'000'000});
    EXPECT_EQ(sum.sec, 4);
    EXPECT_EQ(sum.nsec, 100'000'000);
    sum = add_time_saturated({0x7FFFFFFF, 0}, {1, 0});
    EXPECT_EQ(sum.sec, 0x7FFFFFFF);
    // Here the seconds overflow only through the carry, since 0.9 + 0.2 s exceeds one second.
    sum = add_time_saturated({0x7FFFFFFF, 900'000'000}, {0, 200'000'000});
    EXPECT_EQ(sum.sec, 0x7FFFFFFF);
}

TEST(TimeBase, SecondsSinceEpochMatchesTheCLibrary)
{
    // The dates include a leap day in a century year, the first second beyond a signed 32-bit
    // count, and 2100, which is not a leap year.
    struct { unsigned y, mo, d, h, mi, s; } dates[] = {
        {1970, 1, 1, 0, 0, 0}, {2000, 2, 29, 12, 30, 45}, {2024, 3, 1, 0, 0, 0},
        {2038, 1, 19, 3, 14, 8}, {2100, 12, 31, 23, 59, 59}, {1999, 12, 31, 23, 59, 59},
    };
    for (auto c : dates) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(c.y) - 1900;
        tm.tm_mon = static_cast<int>(c.mo) - 1;
        tm.tm_mday = static_cast<int>(c.d);
        tm.tm_hour = static_cast<int>(c.h);
        tm.tm_min = static_cast<int>(c.mi);
        tm.tm_sec = static_cast<int>(c.s);
        const int64_t expected = static_cast<int64_t>(timegm(&tm));
        if (sizeof(time_t) < 8 && c.y >= 2038)
            continue;   // the C library of this build cannot say
        EXPECT_EQ(seconds_since_epoch(c.y, c.mo, c.d, c.h, c.mi, c.s), expected) << c.y << "-" << c.mo << "-" << c.d;
    }
    // A literal value keeps 2100 checked even where the loop skips it.
    EXPECT_EQ(seconds_since_epoch(2100, 12, 31, 23, 59, 59), 4'133'980'799);
}

}  // namespace
