// Timings and clocks a watermark cannot be measured from, shared by the DCE4
// and DCE6 watermark tests.
#pragma once

#include <cstdint>

namespace watermark_test {

struct zero_case {
    const char* name;
    int clock, hdisplay, htotal;
    uint32_t mclk, sclk;
};

inline constexpr zero_case ZERO_CASES[] = {
    {"pixel clock", 0, 1920, 2200, 100000, 85000},
    {"pixel clock above 1 GHz", 1500000, 1920, 2200, 100000, 85000},
    {"width", 148500, 0, 2200, 100000, 85000},
    {"line", 148500, 1920, 0, 100000, 85000},
    {"memory clock", 148500, 1920, 2200, 0, 85000},
    {"engine clock", 148500, 1920, 2200, 100000, 0},
};

}  // namespace watermark_test
