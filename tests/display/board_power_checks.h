// Checks shared by the tests of the boards' BIOS power data: a GPIO rail's
// look-up table as a board must give it, one pass of both power-table
// readers over whatever bytes an image carries, and the tables such passes
// run over: each spoiled variant of the board's table and a bounded
// mutation run of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "asic/r600/dpm.h"
#include "device/vazodu.h"
#include "display/atom/voltage.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/display/powerplay_mutation.h"

namespace board_power_checks {

// Levels rising, each GPIO pattern its own and inside the rail's pins, the
// pins not shared with the rails checked before (`pins` gathers them).
inline void expect_gpio_rail(const atom_voltage_table& t, uint32_t* pins)
{
    EXPECT_EQ(*pins & t.mask_low, 0u) << "pins of another rail";
    *pins |= t.mask_low;
    std::set<uint32_t> patterns;
    for (uint32_t i = 0; i < t.count; ++i) {
        if (i)
            EXPECT_GT(t.entries[i].value, t.entries[i - 1].value) << i;
        EXPECT_EQ(t.entries[i].smio_low & ~t.mask_low, 0u) << i;
        patterns.insert(t.entries[i].smio_low);
    }
    EXPECT_EQ(patterns.size(), t.count);
}

// The legacy reader (always left with a default state) and the extended
// reader over the device's image, whatever its power table holds; the
// sanitizers watch that both stay inside it.
inline void read_power_table_both_ways(vazodu_device* rdev)
{
    vazodu_atom_get_power_modes(rdev);
    EXPECT_GE(rdev->pm.num_power_states, 1);
    EXPECT_GE(rdev->pm.default_power_state_index, 0);
    vazodu_pm_free_power_states(rdev);
    if (r600_get_platform_caps(rdev) == 0)
        r600_parse_extended_power_table(rdev);
}

// `read` gets the board's power table written with each fault, then 64
// mutations of the whole one.
template <typename Read>
void read_spoiled_and_mutated(const sim::boards::board& b, Read read)
{
    using sim::bios::powerplay_fault;
    for (int f = int(powerplay_fault::none); f <= int(powerplay_fault::non_clock_entry_short); ++f) {
        SCOPED_TRACE(f);
        read(sim::bios::board_power_table(b, powerplay_fault(f)));
    }
    const sim::bios::table_bytes whole = sim::bios::board_power_table(b, powerplay_fault::none);
    uint32_t x = 0x27D4EB2Fu ^ b.family;
    for (uint32_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        read(powerplay_mutation::mutated(whole, n, &x));
    }
}

}  // namespace board_power_checks
