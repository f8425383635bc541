// The profile method on the r600 board, through the R600 group's own table
// with its power slots watched: a switch drains the rings, drops the CPU
// mappings of VRAM, waits for a vertical blank (at most 20 ticks), sets the
// voltage before a rising engine clock and after a falling one, never above
// the firmware's clocks; a busy engine skips it and a lockup aborts it before
// any register is written. The model's clock registers judge what was set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asic/r600/r600.h"
#include "device/gem.h"
#include "device/vazodu.h"
#include "framework/drm/gem/drm_gem.h"
#include "framework/ttm/ttm_bo.h"
#include "framework/drm/core/drm_device.h"
#include "host/time.h"
#include "sim/bios/board_bios.h"
#include "tools/runner/session.h"

namespace {

struct event {
    std::string what;
    uint32_t value;
    uint64_t ns;
    bool rings_idle;     // no fence outstanding on a ready ring
};
std::vector<event> events;
bool gui_idle = true;
vazodu_asic_ops watched;
vazodu_device* watched_rdev = nullptr;

bool rings_idle(vazodu_device* rdev)
{
    for (uint32_t i = 0; i < VAZODU_NUM_RINGS; i++)
        if (rdev->ring[i].ready && vazodu_fence_count_emitted(rdev, i))
            return false;
    return true;
}

void note(vazodu_device* rdev, const char* what, uint32_t value = 0)
{
    events.push_back({what, value, get_time_ns(), rings_idle(rdev)});
}

void watched_table()
{
    watched = r600_asic_ops;
    watched.pm.init_profile = [](vazodu_device* rdev) {
        r600_asic_ops.pm.init_profile(rdev);
        watched_rdev = rdev;
    };
    watched.pm.prepare = [](vazodu_device* rdev) { note(rdev, "prepare"); };
    watched.pm.finish = [](vazodu_device* rdev) { note(rdev, "finish"); };
    watched.pm.misc = [](vazodu_device* rdev) {
        note(rdev, "misc");
        r600_asic_ops.pm.misc(rdev);
    };
    watched.pm.set_engine_clock = [](vazodu_device* rdev, uint32_t sclk) {
        note(rdev, "sclk", sclk);
        r600_asic_ops.pm.set_engine_clock(rdev, sclk);
    };
    watched.pm.set_memory_clock = [](vazodu_device* rdev, uint32_t mclk) {
        note(rdev, "mclk", mclk);
        r600_asic_ops.pm.set_memory_clock(rdev, mclk);
    };
    watched.is_gui_idle = [](vazodu_device*) { return gui_idle; };
}

std::vector<std::string> order()
{
    std::vector<std::string> o;
    for (const event& e : events)
        o.push_back(e.what);
    return o;
}

class PmProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        gui_idle = true;
        watched_table();
        s = std::make_unique<runner::session>(*sim::boards::find_board("r600"));
        vazodu_asic_tables[static_cast<size_t>(vazodu_asic_table::r600)] = &watched;
        ASSERT_NE(s->load("-l /boot.log"), 0u) << s->log_text();
        rdev = vazodu_get_device(display_drm_device);
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(watched_rdev, rdev) << "the family's init builds the profiles";
    }
    void TearDown() override { s.reset(); }

    // Asks for a state and clock mode with the displays on, as the display
    // code does after a mode change.
    void request(int state, int mode)
    {
        events.clear();
        rdev->pm.profiles[PM_PROFILE_DEFAULT_IDX] = {state, state, mode, mode};
        vazodu_pm_compute_clocks(rdev);
    }
    uint32_t model_sclk() { return s->gpu().get(sim::bios::ENGINE_CLOCK_STATE); }
    uint32_t model_mclk() { return s->gpu().get(sim::bios::MEMORY_CLOCK_STATE); }

    std::unique_ptr<runner::session> s;
    vazodu_device* rdev = nullptr;
};

TEST_F(PmProfile, TheBoardsStatesAndTheMethod)
{
    const vazodu_pm& pm = rdev->pm;
    EXPECT_EQ(pm.pm_method, VAZODU_PM_METHOD_PROFILE);
    ASSERT_EQ(pm.num_power_states, 3);
    EXPECT_EQ(pm.default_power_state_index, 1);
    EXPECT_EQ(pm.power_state[0].type, POWER_STATE_TYPE_BATTERY);
    EXPECT_EQ(pm.power_state[2].type, POWER_STATE_TYPE_PERFORMANCE);
    EXPECT_EQ(pm.default_sclk, rdev->clock.default_sclk);
    EXPECT_GE(pm.active_crtc_count, 1) << "the console lit a display";
    EXPECT_EQ(pm.current_power_state_index, 1) << "R600's profiles keep the default state";
}

TEST_F(PmProfile, SwitchOrderDownAndUp)
{
    const vazodu_pm& pm = rdev->pm;
    const uint32_t low_sclk = pm.power_state[0].clock_info[0].sclk;
    const uint32_t low_mclk = pm.power_state[0].clock_info[0].mclk;

    // A VRAM buffer the CPU reaches through the aperture.
    drm_gem_object* obj = nullptr;
    ASSERT_EQ(vazodu_gem_object_create(rdev, 64 << 10, 4096, VAZODU_GEM_DOMAIN_VRAM, 0, true, &obj), 0);
    ttm_buffer_object* tbo = &vazodu_bo_from_gem(obj)->tbo;
    ASSERT_EQ(tbo->mem.mem_type, TTM_MEM_VRAM);
    ASSERT_EQ(ttm_mem_io_reserve_vm(tbo), 0);

    // Down: the engine clock falls first, the voltage after it.
    const uint64_t start = get_time_ns();
    request(0, 0);
    EXPECT_FALSE(tbo->mem.bus.io_reserved_vm) << "the CPU mapping of VRAM was dropped";
    drm_gem_object_unreference_unlocked(obj);
    EXPECT_EQ(order(), (std::vector<std::string>{"prepare", "sclk", "mclk", "misc", "finish"}));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].rings_idle) << "rings drained before the switch";
    EXPECT_LE(events[0].ns - start, 21 * 10'000'000ull) << "the vblank wait is at most 20 ticks";
    EXPECT_EQ(model_sclk(), low_sclk);
    EXPECT_EQ(model_mclk(), low_mclk);
    EXPECT_EQ(pm.current_power_state_index, 0);
    EXPECT_EQ(pm.current_sclk, low_sclk);

    // Up to the performance mode, which asks for more than the firmware
    // allows: voltage first, clocks capped at the defaults.
    request(2, 0);
    EXPECT_EQ(order(), (std::vector<std::string>{"prepare", "misc", "sclk", "mclk", "finish"}));
    EXPECT_GT(pm.power_state[2].clock_info[0].sclk, rdev->clock.default_sclk);
    EXPECT_EQ(model_sclk(), rdev->clock.default_sclk);
    EXPECT_EQ(model_mclk(), rdev->clock.default_mclk);
    EXPECT_EQ(pm.current_power_state_index, 2);

    // Asking for what runs changes nothing.
    request(2, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(PmProfile, BusyEngineSkipsAndTheNextRecomputeSwitches)
{
    gui_idle = false;
    request(0, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(rdev->pm.current_power_state_index, 1);
    gui_idle = true;
    vazodu_pm_compute_clocks(rdev);
    EXPECT_EQ(rdev->pm.current_power_state_index, 0);
    EXPECT_FALSE(events.empty());
}

TEST_F(PmProfile, LockupAbortsBeforeAnyRegisterWrite)
{
    const uint32_t sclk = model_sclk(), mclk = model_mclk();
    vazodu_ring* ring = &rdev->ring[VAZODU_RING_GFX];
    s->gpu().stall("gfx", true);
    vazodu_fence* fence = nullptr;
    ASSERT_EQ(vazodu_ring_lock(rdev, ring, 64), 0);
    ASSERT_EQ(vazodu_fence_emit(rdev, &fence, VAZODU_RING_GFX), 0);
    vazodu_ring_unlock_commit(rdev, ring, false);
    request(0, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(model_sclk(), sclk);
    EXPECT_EQ(model_mclk(), mclk);
    EXPECT_EQ(rdev->pm.current_power_state_index, 1);
    vazodu_fence_unref(&fence);
    s->gpu().stall("gfx", false);
}

}  // namespace
