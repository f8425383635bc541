// The boards of the families before R600, booted with their families' own
// code: the command processor runs its ring and IB tests, fences are on, the
// display is registered, and the model saw no stray access.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/boot/error_lines.h"
#include "asic/r100/regs.h"
#include "display/legacy_pll_regs.h"
#include "device/vazodu.h"
#include "sim/bios/board_bios.h"
#include "framework/drm/core/drm_device.h"
#include "tests/run_command.h"
#include "tools/runner/session.h"
#include "tests/boot/model_records.h"

extern int vazodu_dynclks;

namespace {

using runner::session;

constexpr const char* BOARDS[] = {"r100",  "rv100", "rs100", "rv200", "rs200", "r200",  "rv250", "rs300", "rv280",
                                  "r300",  "r350",  "rv380", "r420",  "r423",  "rv410", "rs400", "rs480", "rs600",
                                  "rv515", "r520",  "rv530", "rv560", "rv570", "r580",  "rs690", "rs740"};
constexpr const char* FAILURES[] = {"Disabling GPU acceleration", "cp isn't working", "ring test failed",
                                    "ib test failed", "Expecting"};

// The memory bus of each family's chip, as the family's own reading of the
// memory controller must find it.
struct bus_width {
    const char* board;
    uint32_t bits;
};
constexpr bus_width BUS_WIDTHS[] = {{"r100", 128}, {"rv100", 64}, {"rs100", 64},  {"rv200", 128}, {"rs200", 64},
                                    {"r200", 128}, {"rv250", 128}, {"rs300", 128}, {"rv280", 128}, {"r300", 256},
                                    {"r350", 256}, {"rv380", 128}};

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

// An integrated chip before RS400 has the board's carve-out as its VRAM, where
// the northbridge's top of memory says, still saying so once the chip is up
// (a second start-up reads it again).
void expect_carve_out(session& s)
{
    vazodu_device* rdev = vazodu_get_device(display_drm_device);
    ASSERT_NE(rdev, nullptr);
    if (!(rdev->flags & VAZODU_IS_IGP) || rdev->family >= CHIP_RS400)
        return;
    const uint32_t tom = s.gpu().get(r100::NB_TOM);
    const uint64_t bottom = uint64_t(r100::MC_LOCATION_START.get(tom)) << 16;
    const uint64_t top = uint64_t(r100::MC_LOCATION_TOP.get(tom)) << 16 | 0xFFFF;
    EXPECT_EQ(top + 1 - bottom, s.installed().vram_bytes) << std::hex << tom;
    EXPECT_EQ(rdev->mc.vram_start, bottom);
    EXPECT_EQ(rdev->mc.real_vram_size, s.installed().vram_bytes);
}

class LegacyBoardBoot : public testing::TestWithParam<const char*> {};

TEST_P(LegacyBoardBoot, ComesUpWithAcceleration)
{
    session s(*sim::boards::find_board(GetParam()));
    expect_accelerated(s);
    expect_carve_out(s);
    for (const bus_width& w : BUS_WIDTHS)
        if (std::string(w.board) == GetParam())
            EXPECT_EQ(vazodu_get_device(display_drm_device)->mc.vram_width, w.bits);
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

// Each family's own branch of the dynamic clock gating, which the start-up
// runs when asked: the engine still runs its ring and the monitor stays lit.
class LegacyClockGatingBoot : public testing::TestWithParam<const char*> {};

TEST_P(LegacyClockGatingBoot, EngineAndDisplayKeepRunning)
{
    // The machine starts the driver's option words at their built-in values.
    session s(*sim::boards::find_board(GetParam()));
    vazodu_dynclks = 1;
    expect_accelerated(s);
    EXPECT_EQ(s.gpu().monitor_signal("vga"), std::string("1024x768@60 vga crtc 0"));
    // Before R300 the pixel clocks went dynamic with the rest.
    if (vazodu_get_device(display_drm_device)->family < CHIP_R300) {
        const uint32_t vclk = s.gpu().get(sim::gpu::space::pll, legacy_pll::VCLK_ECP_CNTL);
        EXPECT_EQ(vclk & legacy_pll::VCLK_ECP_DYN, legacy_pll::VCLK_ECP_DYN) << std::hex << vclk;
    }
}

constexpr const char* GATED_BOARDS[] = {"rv100", "rs100", "rv200", "rs200", "rv250", "rs300", "rv280", "r350"};
INSTANTIATE_TEST_SUITE_P(Boards, LegacyClockGatingBoot, testing::ValuesIn(GATED_BOARDS));

}  // namespace
