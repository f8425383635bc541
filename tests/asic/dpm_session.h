// A board of the R600 group booted with dynamic power management asked for
// (the option the user sets), optionally with a BIOS image of the test's own,
// for the DPM tests of RV6xx and RS780.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "host/mutex.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "sim/gpu/r600/power_ctl.h"
#include "tools/runner/session.h"

namespace dpm_test {

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class booted_dpm : public ::testing::Test {
protected:
    void TearDown() override
    {
        s.reset();
        vazodu_dpm = saved_option_;
    }
    // Boots the board with the option vazodu_dpm=1; `rom` replaces the
    // board's BIOS image (in the ROM and the shadow the driver reads).
    void boot(const char* board, const std::vector<uint8_t>& rom = {})
    {
        s.reset();
        s = std::make_unique<runner::session>(*sim::boards::find_board(board));
        // The machine puts the option words back to their built-in values.
        vazodu_dpm = 1;
        if (!rom.empty()) {
            s->gpu().set_rom(rom);
            std::memset(s->m().ram() + sim::boards::VGA_SHADOW, 0, rom.size());
            std::memcpy(s->m().ram() + sim::boards::VGA_SHADOW, rom.data(), rom.size());
        }
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->board_text() << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
    }
    // The board's image with one data table replaced.
    static std::vector<uint8_t> image_with(const char* board, uint8_t table, const sim::bios::table_bytes& t)
    {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*sim::boards::find_board(board));
        rom.data_table(table, t);
        return rom.build();
    }
    std::string log() const { return s->log_text(); }
    uint32_t reg(reg32 r) { return s->gpu().read(r); }
    void busy(bool on)
    {
        auto lock = s->gpu().model_lock();
        sim::gpu::power_controller_of(s->gpu())->set_busy(on);
    }
    // A DPM call as the power-management core makes it, under its mutex.
    template <typename F>
    auto locked(F f)
    {
        mutex_guard lock(rdev->pm.mutex);
        return f();
    }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;

private:
    int saved_option_ = vazodu_dpm;
};

}  // namespace dpm_test
