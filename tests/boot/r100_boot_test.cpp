// The boards of the families before R600, booted with their families' own
// code: the command processor runs its ring and IB tests, fences are on, the
// display is registered, and the model saw no stray access.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "asic/r100/regs.h"
#include "device/vazodu.h"
#include "sim/bios/board_bios.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

namespace {

using runner::session;

constexpr const char* BOARDS[] = {"r100",  "r200",  "r300",  "rv380", "r420",  "r423",  "rv410", "rs400", "rs480",
                                  "rs600", "rv515", "r520",  "rv530", "rv560", "rv570", "r580",  "rs690", "rs740"};
constexpr const char* FAILURES[] = {"Disabling GPU acceleration", "cp isn't working", "ring test failed",
                                    "ib test failed", "Expecting"};

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// The board is up with its ring, fences and GART, and its BIOS was read.
void expect_accelerated(session& s)
{
    ASSERT_NE(s.load("-l /boot.log"), 0u) << s.board_text() << s.log_text();
    const std::string log = s.log_text();
    EXPECT_TRUE(s.display_registered()) << log;
    EXPECT_TRUE(contains(log, "fence driver on ring 0 use gpu addr")) << log;
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(log, bad)) << bad << "\n" << log;
    EXPECT_EQ(error_lines(s.board_text() + log), "");
    if (sim::bios::has_atom_bios(s.installed()))
        EXPECT_TRUE(contains(log, "ATOM BIOS: ")) << log;

    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    EXPECT_TRUE(rdev->accel_working);
    EXPECT_TRUE(rdev->ring[VAZODU_RING_GFX].ready);
    EXPECT_TRUE(rdev->gart.ready);
    // A board carries its bus: the driver chose the GART of that bus.
    const bool pcie = s.installed().bus == sim::boards::board_bus::pcie;
    EXPECT_EQ(static_cast<bool>(rdev->flags & VAZODU_IS_PCIE), pcie);
    EXPECT_EQ(static_cast<bool>(rdev->flags & VAZODU_IS_PCI), !pcie);
    EXPECT_EQ(rdev->gart.robj != nullptr, pcie) << "the PCIE GART's table is in VRAM, the PCI and IGP GARTs' in RAM";
    // The ATOM BIOS when the board carries one, the legacy BIOS otherwise.
    EXPECT_EQ(rdev->is_atom_bios, sim::bios::has_atom_bios(s.installed()));
    expect_model_clean(s.gpu());
}

class LegacyBoardBoot : public testing::TestWithParam<const char*> {};

TEST_P(LegacyBoardBoot, ComesUpWithAcceleration)
{
    session s(*sim::boards::find_board(GetParam()));
    expect_accelerated(s);
}

// velmor-sim, as a user runs it, exits 0 with the display registered.
TEST_P(LegacyBoardBoot, VelmorSimRegistersTheDisplay)
{
    const std::string binary = VELMOR_BINARY_DIR "/bin/velmor-sim";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << "velmor-sim is not built";
    int status = -1;
    const std::string out = run_command(VELMOR_SOURCE_DIR "/cmake/run " + binary + " --board " + GetParam()
                                            + " --cmdline '-l /log.txt'",
                                        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "DISPLAY registered")) << out;
    EXPECT_TRUE(contains(out, "fence driver on ring 0 use gpu addr")) << out;
    for (const char* bad : FAILURES)
        EXPECT_FALSE(contains(out, bad)) << bad << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Boards, LegacyBoardBoot, testing::ValuesIn(BOARDS),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
