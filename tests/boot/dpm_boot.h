// What the boards' DPM boot tests share: the lines a boot with DPM never
// prints, velmor-sim run on a board, a board booted over a BIOS image of the
// test's own, a switch to a state of one UI class through the dispatch slots
// as the power-management core calls them, and a big-endian read of SMC
// memory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "sim/boards/board.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"

namespace dpm_boot {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// "failed\n" ends every failing step's line.
inline constexpr const char* FAILURES[] = {
    "dpm initialization failed", "disabling GPU acceleration", "failed\n", "SMC failed to handle the message",
    "Unknown SMC message",
};

inline uint32_t be(const std::vector<uint8_t>& v, size_t at, int n)
{
    uint32_t x = 0;
    for (int i = 0; i < n; ++i)
        x = x << 8 | v[at + i];
    return x;
}

inline std::string velmor_sim_binary() { return VELMOR_BINARY_DIR "/bin/velmor-sim"; }

// velmor-sim on `board` with `options` and the log on the console.
inline std::string run_velmor_sim(const std::string& board, const std::string& options, int* status)
{
    return run_command(VELMOR_SOURCE_DIR "/cmake/run-i386 " + velmor_sim_binary() + " --board " + board + options +
                           " --cmdline '-l /log.txt'",
                       status);
}

// The image as the board's option ROM and its shadow copy, before the load.
inline void install_rom(runner::session& s, const std::vector<uint8_t>& image)
{
    s.gpu().set_rom(image);
    std::memcpy(s.m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
}

// The core's pick never returns the battery state by itself: the switch to a
// state of UI class `ui` goes through the dispatch slots as the core calls
// them.
inline void switch_to_ui_class(vazodu_device* rdev, uint32_t ui, const std::string& log_on_failure = {})
{
    vazodu_dpm_info& dpm = rdev->pm.dpm;
    for (int i = 0; i < dpm.num_ps; ++i)
        if ((dpm.ps[i].class_ & DPM_CLASSIFICATION_UI_MASK) == ui)
            dpm.requested_ps = &dpm.ps[i];
    ASSERT_EQ(rdev->asic->dpm.pre_set_power_state(rdev), 0);
    ASSERT_EQ(rdev->asic->dpm.set_power_state(rdev), 0) << log_on_failure;
    dpm.current_ps = dpm.requested_ps;
    rdev->asic->dpm.post_set_power_state(rdev);
}

}  // namespace dpm_boot
