// Posting a legacy board from its BIOS: the init tables run against the
// model's memory controller, which comes up only through the RAM reset, and
// the memory probe finds the board's VRAM through the memory aperture.
#include <gtest/gtest.h>

#include "device/vazodu.h"
#include "display/atom/atombios_init.h"
#include "display/combios/combios_regs.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "sim/bios/combios_tables.h"
#include "sim/gpu/legacy_memory.h"
#include "tests/display/combios_fixture.h"

namespace {

using namespace combios_regs;
using namespace combios;
using namespace sim::bios;

// Runs a legacy BIOS's init tables against the simulated GPU and checks the registers they leave
// behind. Each test boots a model, optionally takes its memory controller down with unpost or
// swaps in a built image, and then posts the card or calls vazodu_combios_asic_init directly.
// CONFIG_MEMSIZE shows what the memory step settled on, in bytes, with 0 for no memory. Anything
// changed in the device or PCI record must come after boot_legacy, which fills both from the
// board.
class CombiosPosting : public model_test::combios_fixture {
protected:
    void unpost()
    {
        // The ASSERT below returns from this helper only, so a test would run on with a posted
        // board; the first test checks the state again for itself.
        sim::gpu::legacy_memory* memory = gpu->find_part<sim::gpu::legacy_memory>();
        ASSERT_NE(memory, nullptr);
        memory->set_unposted(*gpu, true);
    }
};

TEST_F(CombiosPosting, UnpostedBoardIsPostedByItsTables)
{
    boot_legacy("r100");
    unpost();
    ASSERT_FALSE(vazodu_card_posted(rdev.get()));
    EXPECT_TRUE(vazodu_boot_test_post_card(rdev.get()));
    EXPECT_EQ(gpu->get(CONFIG_MEMSIZE), sim::boards::find_board("r100")->vram_bytes);
    EXPECT_TRUE(vazodu_card_posted(rdev.get()));
}

TEST_F(CombiosPosting, MemoryStaysDownWithoutAModeRegisterLoad)
{
    boot_legacy("r100");
    unpost();
    // Takes the board's own tables and replaces just the RAM reset, with a script that waits but
    // loads no mode register. The memory then never answers, whichever size is tried.
    combios_rom rom = sim::bios::board_combios_rom(*sim::boards::find_board("r100"));
    rom.ram_reset(ram_reset_script().wait().bytes());
    set_image(rom.build().bytes);
    vazodu_combios_asic_init(rdev.get());
    EXPECT_EQ(gpu->get(CONFIG_MEMSIZE), 0u) << "no candidate size answers the probe";
    // Bits 8 to 15 hold the mapping. Finding the last candidate's there shows that the probe went
    // through its list and did not give up early.
    EXPECT_EQ(gpu->get(MEM_CNTL) >> 8 & 0xFF, 0x21u) << "the last candidate's mapping was tried";
}

TEST_F(CombiosPosting, MemorySizeTheTablesName)
{
    struct size_case {
        const char* name;
        uint32_t family;
        combios_rom rom;
        uint32_t mib;
    };
    const std::pair<uint8_t, uint8_t> undoubled[] = {{16, 0x25}};
    // The detected-memory table is reached through the misc table, whose revision must be at least
    // 1 for that pointer to count. The size comes from another place in each case, and all are in
    // MiB: 24 becomes 24 << 20 bytes.
    const std::vector<size_case> cases = {
        {"detected memory", CHIP_R100,
         combios_rom(0x5144).table(MISC_INFO, misc_info_table(1)).table(DETECTED_MEM, detected_memory_table(2, 0, 24)),
         24},
        {"size byte after family 4", CHIP_R200, combios_rom(0x5144).table(MEM_CONFIG, memory_size_table(48)), 48},
        {"mapping 0x25 keeps the size", CHIP_R100, combios_rom(0x5144).table(MEM_CONFIG, memory_config_table(undoubled)),
         16},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_legacy("r100");
        // Overrides the family that boot_legacy took from the board, because the family decides
        // how the memory table is read.
        rdev->family = c.family;
        set_image(c.rom.build().bytes);
        vazodu_combios_asic_init(rdev.get());
        EXPECT_EQ(gpu->get(CONFIG_MEMSIZE), c.mib << 20);
        TearDown();
    }
}

TEST_F(CombiosPosting, ScriptRecords)
{
    boot_legacy("r100");
    constexpr uint16_t A = 0x0010, B = 0x0014;   // two BIOS scratch words
    // Preset so that the masked write shows both its parts: 0xFFFF0000 & 0x00FF0000 | 0x5 =
    // 0x00FF0005.
    gpu->set(reg32{B}, 0xFFFF0000);
    combios_rom rom(0x5144);
    // A skip record is two bytes: the write after it lands whole.
    rom.table(ASIC_INIT_1, mmio_script().skip(0x123).write(A, 0x12345678).mask(B, 0x00FF0000, 0x5).bytes());
    rom.table(PLL_INIT, pll_script()
                            .write(0x30, 0xAABBCCDD)
                            .mask(0x30, 1, 0x0F, 0x30)
                            .mask(0x31, 7, 0x00, 0xFF)   // byte 7 is no place in the word
                            .bytes());
    set_image(rom.build().bytes);
    // A nonzero start value makes a stray write by the byte 7 record visible.
    gpu->regs().set(sim::gpu::space::pll, 0x31, 0x11111111);
    vazodu_combios_asic_init(rdev.get());
    EXPECT_EQ(gpu->get(reg32{A}), 0x12345678u);
    EXPECT_EQ(gpu->get(reg32{B}), 0x00FF0005u);
    // The mask record changes byte 1 alone: 0xCC & 0x0F | 0x30 = 0x3C, so 0xAABBCCDD becomes
    // 0xAABB3CDD.
    EXPECT_EQ(pll(0x30), 0xAABB3CDDu);
    EXPECT_EQ(pll(0x31), 0x11111111u);
}

TEST_F(CombiosPosting, BoardsThatSkipTheDynamicClockTable)
{
    // The two ids differ by one, so the match has to be exact. The first init table runs on both
    // boards, which shows that only the clock table is left out.
    for (const uint16_t sub_device : {uint16_t{0x30A4}, uint16_t{0x30A5}}) {
        boot_legacy("r100", VAZODU_IS_IGP);
        rdev->family = CHIP_RS480;
        pdev.subsystem_vendor = 0x103C;
        pdev.subsystem_device = sub_device;
        combios_rom rom(0x5A41);
        rom.table(ASIC_INIT_1, mmio_script().write(0x10, 1).bytes());
        rom.table(DYN_CLK_1, pll_script().write(0x30, 0x77).bytes());
        set_image(rom.build().bytes);
        vazodu_combios_asic_init(rdev.get());
        EXPECT_EQ(gpu->get(reg32{0x10}), 1u);
        EXPECT_EQ(pll(0x30), sub_device == 0x30A4 ? 0u : 0x77u) << std::hex << sub_device;
        TearDown();
    }
}

}  // namespace
