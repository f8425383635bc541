// A board's own ATOM BIOS on the model: the device set-up parses it (the
// banner reaches the log), and a board the system firmware left unposted is
// posted by its ASIC_Init bytecode, which sets the memory size the memory
// controller reports and the default clocks of its firmware info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/mmio_regs.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/device/test_family.h"

namespace {

bool contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// The ATOM boards the test family can drive (its rings and memory sizing
// are R600-style); the pre-R600 ATOM boards are posted by their own
// families' bring-ups in their tests.
constexpr uint32_t TEST_FAMILY_FIRST = 27;

std::vector<std::string> atom_boards()
{
    std::vector<std::string> names;
    for (const sim::boards::board& info : sim::boards::catalogue())
        if (sim::bios::has_atom_bios(info) && info.family >= TEST_FAMILY_FIRST)
            names.emplace_back(info.name);
    return names;
}

// One board per test: a process holds few of the large simulated machines.
class BoardAtomBiosPerBoard : public testing::TestWithParam<std::string> {};

TEST_P(BoardAtomBiosPerBoard, UnpostedBoardIsPostedByItsBios)
{
    {
        const sim::boards::board& info = *sim::boards::find_board(GetParam());
        test_family::board b(info.name);
        b.gpu().set(vazodu_regs::R600_CONFIG_MEMSIZE, 0);
        // The Evergreen chips come up scanning the firmware's boot screen,
        // which a chip nobody posted would not.
        const bool evergreen = info.family >= 39 && info.family <= 51;
        if (evergreen)
            b.gpu().set(vazodu_regs::EVERGREEN_CRTC_CONTROL, 0);
        vazodu_device* rdev = b.load();
        ASSERT_NE(rdev, nullptr) << b.log();
        ASSERT_NE(rdev->mode_info.atom_context, nullptr) << b.log();
        EXPECT_TRUE(contains(b.log(), "ATOM BIOS: VELMOR_")) << b.log();
        // The discrete Evergreen and Northern Islands chips, ARUBA and every
        // Southern and Sea Islands chip count MiB.
        const bool in_mib = (evergreen && !(info.family >= 44 && info.family <= 46)) || info.family >= 52;
        EXPECT_EQ(b.gpu().get(vazodu_regs::R600_CONFIG_MEMSIZE), in_mib ? info.vram_bytes >> 20 : info.vram_bytes)
            << "posted by ASIC_Init";

        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        EXPECT_EQ(b.gpu().get(sim::bios::ENGINE_CLOCK_STATE), rdev->clock.default_sclk);
        EXPECT_EQ(b.gpu().get(sim::bios::MEMORY_CLOCK_STATE), rdev->clock.default_mclk);
        vazodu_atom_set_engine_clock(rdev, 30000);
        EXPECT_EQ(b.gpu().get(sim::bios::ENGINE_CLOCK_STATE), 30000u);
        EXPECT_EQ(vazodu_atom_get_engine_clock(rdev), 30000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardAtomBiosPerBoard, testing::ValuesIn(atom_boards()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

TEST(BoardAtomBios, PostedBoardKeepsItsState)
{
    test_family::board b("cypress");
    b.gpu().set(sim::bios::ENGINE_CLOCK_STATE, 12345);
    vazodu_device* rdev = b.load();
    ASSERT_NE(rdev, nullptr) << b.log();
    EXPECT_EQ(b.gpu().get(sim::bios::ENGINE_CLOCK_STATE), 12345u) << "a posted card is not posted again";
}

}  // namespace
