// The time base (one tick is 10 ms), its conversions, busy-waits and sleeps.
#include "host/time.h"

#include "platform/core.h"
#include "platform/cpu.h"

volatile uint32_t tick_count;
volatile uint64_t tick_count64;

namespace {

constexpr int64_t NS_PER_SEC = 1'000'000'000;
constexpr uint32_t NS_PER_TICK = 10'000'000;
constexpr uint32_t MS_PER_TICK = 10;
constexpr uint32_t US_PER_TICK = 10'000;
// The largest tick offset a timeout may use.
constexpr uint32_t MAX_TICK_OFFSET = 0x3FFFFFFE;
// us_to_ticks above this would overflow its rounding.
constexpr uint32_t MAX_US = 0xFFFFB1E0;
// Seconds whose ticks no longer fit a 32-bit signed tick count.
constexpr uint32_t MAX_SECONDS = 10'737'418;

struct split_ns {
    int64_t sec;
    int64_t nsec;   // 0 <= nsec < 10^9
};

// Floor division by 10^9: the remainder is never negative.
split_ns split(int64_t sec, int64_t ns)
{
    sec += ns / NS_PER_SEC;
    ns %= NS_PER_SEC;
    if (ns < 0) {
        ns += NS_PER_SEC;
        --sec;
    }
    return {sec, ns};
}

uint32_t seconds_ns_to_ticks(uint32_t sec, int64_t nsec)
{
    if (sec >= MAX_SECONDS)
        return MAX_SECONDS * TICKS_PER_SECOND;
    return sec * TICKS_PER_SECOND + static_cast<uint32_t>((nsec + NS_PER_TICK - 1) / NS_PER_TICK);
}

}  // namespace

uint32_t ticks_to_ms(uint32_t ticks) { return ticks * MS_PER_TICK; }
uint32_t ticks_to_us(uint32_t ticks) { return ticks * US_PER_TICK; }

uint32_t ms_to_ticks(uint32_t ms)
{
    if (static_cast<int32_t>(ms) < 0)
        return MAX_TICK_OFFSET;
    return (ms + MS_PER_TICK - 1) / MS_PER_TICK;
}

uint32_t us_to_ticks(uint32_t us)
{
    if (us > MAX_US)
        return MAX_TICK_OFFSET;
    return (us + US_PER_TICK - 1) / US_PER_TICK;
}

uint32_t time_to_ticks(const time_value64* t)
{
    if (t->sec < 0 || t->sec >= MAX_SECONDS)
        return seconds_ns_to_ticks(MAX_SECONDS, 0);
    return seconds_ns_to_ticks(static_cast<uint32_t>(t->sec), t->nsec);
}

uint32_t sec_usec_to_ticks(const sec_usec* t)
{
    return seconds_ns_to_ticks(static_cast<uint32_t>(t->sec), static_cast<int64_t>(t->usec) * 1000);
}

time_value64 ticks_to_time(uint32_t ticks)
{
    split_ns s = split(0, static_cast<int64_t>(ticks) * NS_PER_TICK);
    return {s.sec, static_cast<int32_t>(s.nsec)};
}

sec_usec ticks_to_sec_usec(uint32_t ticks)
{
    return {static_cast<int32_t>(ticks / TICKS_PER_SECOND),
            static_cast<int32_t>(ticks % TICKS_PER_SECOND * US_PER_TICK)};
}

time_value ns_to_time(int64_t ns)
{
    split_ns s = split(0, ns);
    return {static_cast<int32_t>(s.sec), static_cast<int32_t>(s.nsec)};
}

time_value64 ns_to_time64(int64_t ns)
{
    split_ns s = split(0, ns);
    return {s.sec, static_cast<int32_t>(s.nsec)};
}

sec_usec ns_to_sec_usec(int64_t ns)
{
    split_ns s = split(0, ns);
    return {static_cast<int32_t>(s.sec), static_cast<int32_t>(s.nsec / 1000)};
}

time_value normalize_time(int32_t sec, int64_t nsec)
{
    split_ns s = split(sec, nsec);
    return {static_cast<int32_t>(s.sec), static_cast<int32_t>(s.nsec)};
}

time_value64 normalize_time64(int64_t sec, int64_t nsec)
{
    split_ns s = split(sec, nsec);
    return {s.sec, static_cast<int32_t>(s.nsec)};
}

time_value truncate_time(time_value t, uint32_t granularity)
{
    if (granularity == NS_PER_SEC)
        t.nsec = 0;
    else if (granularity > 1 && granularity < NS_PER_SEC)
        t.nsec -= t.nsec % static_cast<int32_t>(granularity);
    return t;
}

time_value add_time_saturated(time_value a, time_value b)
{
    // 32-bit seconds wrap like the record they live in; a wrapped sum saturates.
    int32_t sec = static_cast<int32_t>(static_cast<uint32_t>(a.sec) + static_cast<uint32_t>(b.sec));
    time_value sum = normalize_time(sec, static_cast<int64_t>(a.nsec) + b.nsec);
    if (sum.sec < a.sec || sum.sec < b.sec)
        sum.sec = 0x7FFFFFFF;
    return sum;
}

int64_t seconds_since_epoch(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                            uint32_t second)
{
    // Months counted from March put the leap day at the end of the year.
    int64_t y = year;
    int64_t m = static_cast<int64_t>(month) - 2;
    if (m <= 0) {
        m += 12;
        y -= 1;
    }
    int64_t days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + day + y * 365 - 719499;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

uint64_t ns_to_ticks64(uint64_t ns) { return ns / NS_PER_TICK; }
uint32_t ns_to_ticks(uint64_t ns) { return static_cast<uint32_t>(ns / NS_PER_TICK); }

// ---- busy-waits and sleeps ----

void spin_loops(uint32_t n)
{
    while (n--)
        cpu_relax();
}

namespace {

// Polls the host clock: no calibration to get wrong, any context.
void busy_wait_ns(uint64_t ns)
{
    const uint64_t start = GetClockNs();
    while (GetClockNs() - start < ns)
        cpu_relax();
}

}  // namespace

void delay_us(uint32_t us) { busy_wait_ns(static_cast<uint64_t>(us) * 1000); }

void delay_us_range(uint32_t min_us, uint32_t max_us) { delay_us(max_us); }

void delay_scaled_us(uint32_t x)
{
    // x is a 0.32 fixed-point fraction of a second; round up so 1 us is 1000 ns.
    busy_wait_ns((static_cast<uint64_t>(x) * NS_PER_SEC + 0xFFFFFFFFu) >> 32);
}

void sleep_ms(uint32_t ms)
{
    uint32_t ticks = ms / MS_PER_TICK;
    Delay(ticks ? ticks : 1);
}

uint64_t get_time_ns() { return GetClockNs(); }
