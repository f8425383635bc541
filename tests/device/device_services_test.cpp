// The small services the families' start-up shares: scratch registers,
// doorbells, register tables, surface registers, the dummy page, the PCI
// configuration reset and the AGP fallback.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "device/vazodu.h"
#include "device/mmio_regs.h"
#include "register_file_fixture.h"

namespace {

using namespace regfile_test;

// Each pool is drained to its exact size, so both a register too few and one too many fail. The
// device is a bare zeroed struct, which means that only the bookkeeping is exercised and no
// register is accessed through it.
TEST(Scratch, PoolSizeByFamilyAndExhaustion)
{
    struct scratch_case {
        uint32_t family;
        uint32_t count;
    };
    for (const scratch_case c : {scratch_case{CHIP_RV280, 5}, scratch_case{CHIP_R300, 7}}) {
        vazodu_device rdev{};
        rdev.family = c.family;
        vazodu_scratch_init(&rdev);
        // Registers are handed out lowest first, 4 bytes apart: with a count of 5 they run from
        // 0x15E0 to 0x15F0.
        for (uint32_t i = 0; i < c.count; i++) {
            uint32_t reg = 0;
            ASSERT_EQ(vazodu_scratch_get(&rdev, &reg), 0) << c.family;
            EXPECT_EQ(reg, 0x15E0 + 4 * i) << c.family;
        }
        uint32_t reg = 0xDEAD;
        EXPECT_EQ(vazodu_scratch_get(&rdev, &reg), -EINVAL) << c.family;
        EXPECT_EQ(reg, 0xDEADu) << "untouched when none is free";

        // 0x15E4 is the second register of the pool. With all others still taken it is the only
        // one that the next request can return.
        vazodu_scratch_free(&rdev, 0x15E4);
        ASSERT_EQ(vazodu_scratch_get(&rdev, &reg), 0);
        EXPECT_EQ(reg, 0x15E4u) << "a freed register comes back";
    }
}

TEST(Doorbell, IndicesWithinTheCountAndTheSpareRange)
{
    vazodu_device rdev{};
    rdev.doorbell.base = 0xE0000000;
    rdev.doorbell.size = 4096;
    // 4096 bytes would hold 1024 doorbells of 4 bytes, so with 3 it must be the count, not the
    // size, that ends the supply.
    rdev.doorbell.num_doorbells = 3;
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t d = 99;
        ASSERT_EQ(vazodu_doorbell_get(&rdev, &d), 0);
        EXPECT_EQ(d, i);
    }
    uint32_t d = 99;
    EXPECT_EQ(vazodu_doorbell_get(&rdev, &d), -EINVAL);
    vazodu_doorbell_free(&rdev, 3000);   // beyond the count: ignored
    vazodu_doorbell_free(&rdev, 1);
    ASSERT_EQ(vazodu_doorbell_get(&rdev, &d), 0);
    EXPECT_EQ(d, 1u);

    // The spare range is reported as the whole aperture plus the offset where the driver's part
    // ends: 3 doorbells * 4 bytes = 12.
    uint32_t base = 0, size = 0, offset = 0;
    vazodu_doorbell_get_spare_range(&rdev, &base, &size, &offset);
    EXPECT_EQ(base, 0xE0000000u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(offset, 12u);

    // 1024 * 4 bytes fills all 4096, so base, size and offset must all come back zero, overwriting
    // the values of the call before.
    rdev.doorbell.num_doorbells = 1024;
    vazodu_doorbell_get_spare_range(&rdev, &base, &size, &offset);
    EXPECT_EQ(base | size | offset, 0u) << "no room beyond the driver's doorbells";
}

class RegisterSequence : public device_fixture {};

TEST_F(RegisterSequence, TriplesReplaceOrMaskAndPartialTablesDoNothing)
{
    make_device(CHIP_TAHITI);
    regs.set(0x9000, 0xFFFF0000);
    regs.set(0x9004, 0x12345678);
    const uint32_t table[] = {0x9000, 0x0000FF00, 0x00000011, 0x9004, 0xFFFFFFFF, 0x00000022};

    // Four words are one whole triple and a third of another. The length is checked before
    // anything runs, so even the whole triple causes no read or write.
    vazodu_program_register_sequence(rdev.get(), table, 4);
    EXPECT_TRUE(regs.log().empty());

    // A triple is register, mask, value. The first gives (0xFFFF0000 & ~0xFF00) | 0x11 =
    // 0xFFFF0011: the value is ORed in whole, even where it lies outside the mask. A mask of all
    // ones replaces the register, so the second triple writes 0x22 without reading first.
    vazodu_program_register_sequence(rdev.get(), table, 6);
    EXPECT_EQ(regs.log(), (std::vector<reg_access>{rd(0x9000, 0xFFFF0000), wr(0x9000, 0xFFFF0011),
                                                   wr(0x9004, 0x22)}));
}

class SurfaceRegisters : public device_fixture {};

// The ops table takes a plain function pointer, which cannot carry state, so the calls are
// collected in a global that has to be emptied before each family.
std::vector<int> cleared;
void record_clear(vazodu_device*, int reg) { cleared.push_back(reg); }

TEST_F(SurfaceRegisters, FreeRegistersAreClearedUpToR580Only)
{
    vazodu_asic_ops table{};
    table.surface.clear_reg = record_clear;
    for (const uint32_t family : {uint32_t(CHIP_R420), uint32_t(CHIP_R580), uint32_t(CHIP_R600)}) {
        make_device(family);
        rdev->asic = &table;
        cleared.clear();
        EXPECT_EQ(vazodu_surface_init(rdev.get()), 0);
        // The comparison relies on the family numbers rising with the generations. R580 itself
        // still belongs to the cleared side.
        if (family <= CHIP_R580) {
            EXPECT_EQ(cleared, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << family;
            EXPECT_EQ(regs.log(), (std::vector<reg_access>{wr(vazodu_regs::SURFACE_CNTL.offset, 0)})) << family;
        } else {
            EXPECT_TRUE(cleared.empty()) << family;
            EXPECT_TRUE(regs.log().empty()) << family;
        }
        // Ends this family's device before the next is made and while the table it points to still
        // exists. The framework calls TearDown again after the body, so it has to bear a second
        // call.
        TearDown();
    }
}

uint64_t entry_addr;
uint32_t entry_flags = 0xFF;
uint64_t record_entry(uint64_t addr, uint32_t flags)
{
    entry_addr = addr;
    entry_flags = flags;
    // The low bits make the entry differ from the plain address, so the test can tell that the
    // stored entry is this function's result.
    return addr | 0x3;
}

TEST(DummyPage, OnePageWhoseEntryTheFamilyMakes)
{
    sim::machine m;
    vazodu_asic_ops table{};
    table.gart.get_page_entry = record_entry;
    vazodu_device rdev{};
    rdev.asic = &table;
    // Taken after the machine is built, so that only pages the dummy page adds are counted.
    const uint32_t pages = m.pages_in_use();

    ASSERT_EQ(vazodu_dummy_page_init(&rdev), 0);
    const uint32_t page = rdev.dummy_page.page;
    EXPECT_NE(page, 0u);
    EXPECT_EQ(rdev.dummy_page.addr, page);
    EXPECT_EQ(entry_addr, page);
    EXPECT_EQ(entry_flags, 0u);
    EXPECT_EQ(rdev.dummy_page.entry, uint64_t(page) | 0x3);
    ASSERT_EQ(vazodu_dummy_page_init(&rdev), 0);
    EXPECT_EQ(rdev.dummy_page.page, page) << "one page however often it is set up";
    EXPECT_EQ(m.pages_in_use(), pages + 1);

    // One fini gives the page back although init ran twice: repeated set-up is not counted.
    vazodu_dummy_page_fini(&rdev);
    EXPECT_EQ(rdev.dummy_page.page, 0u);
    EXPECT_EQ(m.pages_in_use(), pages);
}

class PciConfigReset : public device_fixture {};

TEST_F(PciConfigReset, WritesTheResetRequestToDword7C)
{
    make_device(CHIP_TAHITI);
    // Drops whatever making the device logged, as the comparison below demands exactly one access.
    config_space.clear_log();
    vazodu_pci_config_reset(rdev.get());
    EXPECT_EQ(config_space.log(), (std::vector<reg_access>{wr(0x7C, 0x39D5E86B)}));
}

TEST(AgpFallback, BusAndGttByFamily)
{
    // The bus does not change at a single point in the list: R420 falls back to PCI between RV380
    // and RV410, which both get PCIE.
    struct agp_case {
        uint32_t family;
        uint32_t bus;
    };
    constexpr agp_case cases[] = {
        {CHIP_R200, VAZODU_IS_PCI},   {CHIP_R350, VAZODU_IS_PCI},    {CHIP_RV380, VAZODU_IS_PCIE},
        {CHIP_R420, VAZODU_IS_PCI},   {CHIP_RV410, VAZODU_IS_PCIE},  {CHIP_RS690, VAZODU_IS_PCI},
        {CHIP_RV515, VAZODU_IS_PCIE}, {CHIP_R580, VAZODU_IS_PCIE},   {CHIP_RV670, VAZODU_IS_PCIE},
    };
    for (const agp_case& c : cases) {
        sim::machine m;
        vazodu_gart_size = 256;
        vazodu_asic_ops table{};
        vazodu_device rdev{};
        rdev.asic = &table;
        rdev.family = c.family;
        rdev.flags = c.family | VAZODU_IS_AGP;
        vazodu_agp_disable(&rdev);
        EXPECT_EQ(rdev.flags & (VAZODU_IS_AGP | VAZODU_IS_PCI | VAZODU_IS_PCIE), c.bus) << c.family;
        // The GART size is set in megabytes and the GTT size kept in bytes, hence the shift by 20.
        // The flags check also proves that the AGP bit is gone.
        EXPECT_EQ(rdev.mc.gtt_size, 256ull << 20) << c.family;
    }
    EXPECT_EQ(vazodu_agp_init(nullptr), -1) << "no AGP support";
}

}  // namespace
