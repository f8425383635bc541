// The driver entry point and the driver-wide settings it takes from the
// command line.
#pragma once

#include <cstdint>

#include "platform/core.h"

inline constexpr const char* DRIVER_BANNER = "velmor v4.6.7";
inline constexpr uint32_t LOG_PATH_SIZE = 256;

struct video_mode {
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
    uint32_t refresh;   // Hz
};
static_assert(sizeof(video_mode) == 16);

// 0xFFFFFFFF (on) at load; option "-n" turns mode setting off.
extern uint32_t modeset_enabled;
// Option "-b": run the buffer-move benchmark after bring-up.
extern uint32_t benchmark_requested;
// Option "-l": the log file; empty means the debug board.
extern char log_path[LOG_PATH_SIZE];
// Option "-m": all zero when none was given.
extern video_mode boot_mode;

// Action 1 loads the driver; any other action only stops the driver thread.
// Returns the "DISPLAY" service handle when the driver came up, else 0.
extern "C" uint32_t CORE_API driver_entry(uint32_t action, const char* cmdline);
