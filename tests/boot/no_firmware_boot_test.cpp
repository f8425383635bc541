// Every board booted with no firmware image at all, as the image for real
// hardware built without a folder of real images: the families up to R580
// bring their display up without acceleration, the later ones stop their
// load with the two failure lines; none crashes, and no engine of the model
// was fed (nothing the driver made up in place of an image reached it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ring.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/power.h"
#include "tests/asic/firmware_patch.h"
#include "tests/boot/model_records.h"
#include "tools/runner/session.h"

namespace {

bool log_has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

size_t times_in(const std::string& s, const std::string& part)
{
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        ++n;
    return n;
}

std::vector<const char*> every_board_without_firmware()
{
    std::vector<const char*> names;
    for (const sim::boards::board& b : sim::boards::catalogue())
        names.push_back(b.name);
    return names;
}

class NoFirmwareBoot : public testing::TestWithParam<const char*> {};

TEST_P(NoFirmwareBoot, DisplayWithoutAccelerationOrNoLoadAndNothingMadeUp)
{
    const sim::boards::board& board = *sim::boards::find_board(GetParam());
    const evergreen_test::no_images none;
    runner::session s(board);
    const uint32_t handle = s.load("-l /boot.log");
    const std::string log = s.board_text() + s.log_text();
    EXPECT_FALSE(log_has(log, "firmware: using built-in firmware")) << log;
    expect_model_clean(s.gpu());

    // The graphics engine never fetched a packet.
    ASSERT_NE(s.gpu().find_engine("gfx"), nullptr);
    const sim::gpu::engine_status gfx = s.gpu().engine("gfx");
    EXPECT_EQ(gfx.wptr, 0u);
    EXPECT_EQ(gfx.rptr, 0u);
    // No I/O-debug word of the memory controller's sequencer was written.
    if (const sim::gpu::cik_power* power = s.gpu().find_part<sim::gpu::cik_power>()) {
        const auto lock = s.gpu().model_lock();
        for (uint32_t index = 0; index < 0x100; ++index)
            EXPECT_EQ(power->io_debug_word(index), 0u) << "index 0x" << std::hex << index;
    }

    if (board.family > CHIP_R580) {
        // The microcode is part of the software half: the load stops.
        EXPECT_EQ(handle, 0u) << log;
        EXPECT_FALSE(s.display_registered());
        EXPECT_TRUE(log_has(log, "DRM Error Failed to load firmware!\n")) << log;
        EXPECT_TRUE(log_has(log, "DRM Error Fatal error while trying to initialize vazodu.\n")) << log;
        EXPECT_FALSE(log_has(log, "acceleration")) << log;
        return;
    }
    // The CP's microcode is loaded by the start-up: the display comes up
    // without acceleration.
    ASSERT_NE(handle, 0u) << log;
    EXPECT_TRUE(s.display_registered());
    EXPECT_TRUE(log_has(log, "<3>vazodu_cp: Failed to load firmware \"vazodu/")) << log;
    EXPECT_EQ(times_in(log, "Disabling GPU acceleration\n"), 1u) << log;
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_FALSE(rdev->accel_working);
    for (int ring = 0; ring < VAZODU_NUM_RINGS; ++ring)
        EXPECT_FALSE(rdev->ring[ring].ready) << ring;
    std::string signals;
    bool lit = false, has_monitor = false;
    for (const sim::boards::board_output& o : board.outputs) {
        has_monitor |= o.monitor.kind != sim::boards::monitor_kind::none;
        const std::string signal = s.gpu().monitor_signal(o.name);
        signals += std::string(o.name) + ": " + signal + "\n";
        lit |= signal != "none" && signal != "no signal";
    }
    EXPECT_EQ(lit, has_monitor) << signals << log;
}

INSTANTIATE_TEST_SUITE_P(Boards, NoFirmwareBoot, testing::ValuesIn(every_board_without_firmware()),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
