// The time base (one tick is 10 ms), its conversions, busy-waits and sleeps.
#pragma once

#include <cstdint>

inline constexpr uint32_t TICKS_PER_SECOND = 100;

// Host ticks, copied from GetTimerTicks by the driver thread at the start of
// each pass. Code that measures a timeout and may itself run on the driver
// thread reads GetTimerTicks instead: tick_count stands still during a pass.
extern volatile uint32_t tick_count;
extern volatile uint64_t tick_count64;

// ---- busy-waits, sleeps and the clock ----
void delay_us(uint32_t us);
void delay_us_range(uint32_t min_us, uint32_t max_us);
// x / 2^32 seconds: callers pass microseconds x 0x10C7.
void delay_scaled_us(uint32_t x);
void spin_loops(uint32_t n);
void sleep_ms(uint32_t ms);
uint64_t get_time_ns();

// ---- time values and conversions ----
struct time_value {
    int32_t sec;
    int32_t nsec;
};
struct time_value64 {
    int64_t sec;
    int32_t nsec;
};
struct sec_usec {
    int32_t sec;
    int32_t usec;
};

uint32_t ticks_to_ms(uint32_t ticks);
uint32_t ticks_to_us(uint32_t ticks);
uint32_t ms_to_ticks(uint32_t ms);
uint32_t us_to_ticks(uint32_t us);
uint32_t time_to_ticks(const time_value64* t);
uint32_t sec_usec_to_ticks(const sec_usec* t);
time_value64 ticks_to_time(uint32_t ticks);
sec_usec ticks_to_sec_usec(uint32_t ticks);
time_value ns_to_time(int64_t ns);
time_value64 ns_to_time64(int64_t ns);
sec_usec ns_to_sec_usec(int64_t ns);
time_value normalize_time(int32_t sec, int64_t nsec);
time_value64 normalize_time64(int64_t sec, int64_t nsec);
time_value truncate_time(time_value t, uint32_t granularity);
time_value add_time_saturated(time_value a, time_value b);
int64_t seconds_since_epoch(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                            uint32_t second);
uint64_t ns_to_ticks64(uint64_t ns);
uint32_t ns_to_ticks(uint64_t ns);
inline uint32_t ticks_to_clock(uint32_t t) { return t; }
inline uint32_t clock_to_ticks(uint32_t t) { return t; }
inline uint64_t ticks64_to_clock(uint64_t t) { return t; }
