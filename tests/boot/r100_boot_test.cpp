// The boards of the families before R600, booted with their families' own
// code: the command processor runs its ring and IB tests, fences are on, the
// display is registered, and the model saw no stray access.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "asic/r100/regs.h"
#include "device/vazodu.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"

namespace {

using runner::session;

constexpr const char* BOARDS[] = {"r100", "r200", "r300", "rv380", "rs690"};
constexpr const char* FAILURES[] = {"Disabling GPU acceleration", "cp isn't working", "ring test failed",
                                    "ib test failed", "Expecting"};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

class LegacyBoardBoot : public testing::TestWithParam<const char*> {};

TEST_P(LegacyBoardBoot, ComesUpWithAcceleration)
{
    session s(*sim::boards::find_board(GetParam()));
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered()) << log;
    EXPECT_TRUE(contains(log, "fence driver on ring 0 use gpu addr")) << log;
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(rdev->gart.ready);
    // A board carries its bus: the driver chose the GART of that bus.
    const bool pcie = s.installed().bus == sim::boards::board_bus::pcie;
    EXPECT_EQ(static_cast<bool>(rdev->flags & VAZODU_IS_PCIE), pcie);
    EXPECT_EQ(static_cast<bool>(rdev->flags & VAZODU_IS_PCI), !pcie);
    EXPECT_EQ(rdev->gart.robj != nullptr, pcie) << "the PCIE GART's table is in VRAM, the PCI GART's in RAM";
    for (const sim::gpu::fault& f : s.gpu().faults())
        ADD_FAILURE() << "the model recorded a fault of " << f.engine << " at 0x" << std::hex << f.address;
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
TEST_P(LegacyBoardBoot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run-i386 " + binary + " --board " + GetParam()
                                            + " --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    EXPECT_TRUE(contains(out, "fence driver on ring 0 use gpu addr")) << out;
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Boards, LegacyBoardBoot, testing::ValuesIn(BOARDS));

}  // namespace
