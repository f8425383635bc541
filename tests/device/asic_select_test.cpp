// Choosing the dispatch table by chip family: the table, the indirect
// accessors and the per-family values, the families without a table in the
// build, and the patches a table gets on integrated chips.
#include <gtest/gtest.h>

#include <cerrno>

#include <memory>
#include <string>

#include "device/asic.h"
#include "device/vazodu.h"
#include "host/pci.h"
#include "sim/host/machine.h"

namespace {

using T = vazodu_asic_table;

// Runs the family-to-table selection against tables that hold only two dummy clock hooks, so no
// real chip code is reached. The fixture points each entry of the driver's table array at its own
// element of `tables`; `init` then binds a fresh device, and the tests compare pointers to see
// what was chosen. The expected results sit in `select_cases`, one row per chip, while the failure
// tests call `init` or the family lookup directly. The dummies are there to be non-null: a clock
// slot found null afterwards was cleared during the binding.
uint32_t dummy_clock(vazodu_device*) { return 1; }
void dummy_set_clock(vazodu_device*, uint32_t) {}

// A machine (it restores the driver's table array) with a distinct table in
// every group, so the choice shows in which one the device got.
class AsicSelect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine has to exist before the loop overwrites the driver's global table array,
        // since it is what puts the array back.
        m = std::make_unique<sim::machine>();
        for (size_t i = 0; i < VAZODU_ASIC_TABLE_COUNT; i++) {
            tables[i] = {};
            tables[i].pm.get_memory_clock = dummy_clock;
            tables[i].pm.set_memory_clock = dummy_set_clock;
            vazodu_asic_tables[i] = &tables[i];
        }
    }

    // Replaces the device on each call, so nothing on `rdev` carries over from an earlier row. The
    // tables are not refilled, though: a slot cleared in a table stays cleared for later calls in
    // the same test. The rows allow for this, as no table serves both an integrated and a discrete
    // chip. The family is stored twice, alone and ORed into the flags, so callers pass only the
    // extra flag bits.
    int init(uint32_t family, uint32_t flags = 0, uint16_t device = 0)
    {
        pdev = {};
        pdev.device = device;
        rdev = std::make_unique<vazodu_device>();
        rdev->pdev = &pdev;
        rdev->family = family;
        rdev->flags = family | flags;
        return vazodu_asic_init(rdev.get());
    }
    // Uses the same index as the loop in `SetUp`, so the returned address identifies one group.
    vazodu_asic_ops* table(T t) { return &tables[static_cast<size_t>(t)]; }

    std::unique_ptr<sim::machine> m;
    vazodu_asic_ops tables[VAZODU_ASIC_TABLE_COUNT];
    pci_device pdev{};
    std::unique_ptr<vazodu_device> rdev;
};

enum class pll { none, r100 };
// The enumerators of `mc` and `port` index the pair arrays in the test below, so a new one must go
// in at the same position in both places, with `none` staying at 0.
enum class mc { none, r420, rs400, rs600, rs690, rv515, rs780 };
enum class port { none, r600, cik };

// The first three fields are the inputs to `init`; the rest are what the device must hold
// afterwards. Rows are filled by position, so the field order matters.
struct select_case {
    uint32_t family;
    uint32_t flags;
    uint16_t device;
    T table;
    uint32_t crtcs;
    bool uvd;
    uint32_t cg, pg;
    uint32_t pcie_mask;
    pll pll_access;
    mc mc_access;
    port port_access;
};

// Several rows share a table to show what does not follow from it: CEDAR and HEMLOCK both get the
// evergreen table but 4 and 6 CRTCs, and the four RS780 rows differ only in device ID, with 0x9616
// and 0x9613 having no UVD. CHIP_R300 appears twice because the PCIE flag alone changes its table.
constexpr select_case select_cases[] = {
    {CHIP_R100, VAZODU_SINGLE_CRTC, 0x5144, T::r100, 1, false, 0, 0, 0xFF, pll::r100, mc::none, port::none},
    {CHIP_RV280, 0, 0x5960, T::r200, 2, false, 0, 0, 0xFF, pll::r100, mc::none, port::none},
    {CHIP_R300, 0, 0x4144, T::r300, 2, false, 0, 0, 0xFF, pll::r100, mc::none, port::none},
    {CHIP_R300, VAZODU_IS_PCIE, 0x4144, T::r300_pcie, 2, false, 0, 0, 0xFF, pll::r100, mc::none, port::none},
    {CHIP_R420, 0, 0x4A48, T::r420, 2, false, 0, 0, 0xFF, pll::r100, mc::r420, port::none},
    {CHIP_RS480, VAZODU_IS_IGP, 0x5954, T::rs400, 2, false, 0, 0, 0xFF, pll::r100, mc::rs400, port::none},
    {CHIP_RS600, VAZODU_IS_IGP, 0x793F, T::rs600, 2, false, 0, 0, 0xFF, pll::r100, mc::rs600, port::none},
    {CHIP_RS740, VAZODU_IS_IGP, 0x796C, T::rs690, 2, false, 0, 0, 0xFF, pll::r100, mc::rs690, port::none},
    {CHIP_RV515, 0, 0x7140, T::rv515, 2, false, 0, 0, 0x7FF, pll::r100, mc::rv515, port::none},
    {CHIP_R580, 0, 0x7240, T::r520, 2, false, 0, 0, 0x7FF, pll::r100, mc::rv515, port::none},
    {CHIP_R600, 0, 0x9400, T::r600, 2, false, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_RV635, 0, 0x9590, T::rv6xx, 2, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_RS780, VAZODU_IS_IGP, 0x9610, T::rs780, 2, true, 0, 0, 0x7FF, pll::none, mc::rs780, port::r600},
    {CHIP_RS780, VAZODU_IS_IGP, 0x9616, T::rs780, 2, false, 0, 0, 0x7FF, pll::none, mc::rs780, port::r600},
    {CHIP_RS780, VAZODU_IS_IGP, 0x9613, T::rs780, 2, false, 0, 0, 0x7FF, pll::none, mc::rs780, port::r600},
    {CHIP_RS780, VAZODU_IS_IGP, 0x9612, T::rs780, 2, true, 0, 0, 0x7FF, pll::none, mc::rs780, port::r600},
    {CHIP_RV730, 0, 0x9480, T::rv770, 2, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_CEDAR, 0, 0x68E0, T::evergreen, 4, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_HEMLOCK, 0, 0x689C, T::evergreen, 6, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_SUMO, VAZODU_IS_IGP, 0x9640, T::sumo, 2, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_TURKS, 0, 0x6740, T::btc, 6, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_CAICOS, 0, 0x6760, T::btc, 4, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_CAYMAN, 0, 0x6700, T::cayman, 6, true, 0, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_ARUBA, VAZODU_IS_IGP, 0x9900, T::trinity, 4, true, 0x4000, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_TAHITI, 0, 0x6780, T::si, 6, true, 0x1FA5B, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_VERDE, 0, 0x6820, T::si, 6, true, 0x1FBDB, 0x100, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_OLAND, 0, 0x6600, T::si, 2, true, 0x1BBDB, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_HAINAN, 0, 0x6660, T::si, 0, false, 0x19BDB, 0, 0x7FF, pll::none, mc::rv515, port::r600},
    {CHIP_BONAIRE, 0, 0x6649, T::ci, 6, true, 0x1FF7B, 0, 0x7FF, pll::none, mc::rv515, port::cik},
    {CHIP_KAVERI, VAZODU_IS_IGP, 0x1304, T::kv, 4, true, 0x1FC7B, 0, 0x7FF, pll::none, mc::rv515, port::cik},
    {CHIP_HAWAII, 0, 0x67A0, T::ci, 6, true, 0x1FF5B, 0, 0x7FF, pll::none, mc::rv515, port::cik},
    {CHIP_MULLINS, VAZODU_IS_IGP, 0x9850, T::kv, 2, true, 0x1FC7B, 0, 0x7FF, pll::none, mc::rv515, port::cik},
};

// Both arguments must deduce the same `F`, so an accessor whose signature differs from its slot
// fails to compile.
template <typename F>
bool is(F installed, F expected)
{
    return installed == expected;
}

TEST_F(AsicSelect, FamilyPicksTableAccessorsAndValues)
{
    for (const select_case& c : select_cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " device 0x" << std::hex << c.device);
        // A row that fails to bind ends the whole test, because the checks below read through
        // `rdev->asic`; the other mismatches are reported and the loop goes on.
        ASSERT_EQ(init(c.family, c.flags, c.device), 0);
        EXPECT_EQ(rdev->asic_table, table(c.table)) << vazodu_asic_table_name(c.table);
        EXPECT_EQ(rdev->num_crtc, c.crtcs);
        EXPECT_EQ(rdev->has_uvd, c.uvd);
        EXPECT_EQ(rdev->cg_flags, c.cg);
        EXPECT_EQ(rdev->pg_flags, c.pg);
        EXPECT_EQ(rdev->pcie_reg_mask, c.pcie_mask);

        EXPECT_TRUE(c.pll_access == pll::r100 ? is(rdev->pll_rreg, r100_pll_rreg) && is(rdev->pll_wreg, r100_pll_wreg)
                                              : is(rdev->pll_rreg, vazodu_invalid_reg_read)
                                                    && is(rdev->pll_wreg, vazodu_invalid_reg_write));
        struct mc_pair {
            uint32_t (*read)(vazodu_device*, uint32_t);
            void (*write)(vazodu_device*, uint32_t, uint32_t);
        };
        const mc_pair mcs[] = {{vazodu_invalid_reg_read, vazodu_invalid_reg_write}, {r420_mc_rreg, r420_mc_wreg},
                               {rs400_mc_rreg, rs400_mc_wreg},  {rs600_mc_rreg, rs600_mc_wreg},
                               {rs690_mc_rreg, rs690_mc_wreg},  {rv515_mc_rreg, rv515_mc_wreg},
                               {rs780_mc_rreg, rs780_mc_wreg}};
        // For example, `mc::rv515` has the value 5 and picks the sixth pair, the `rv515_mc`
        // accessors.
        const mc_pair& want_mc = mcs[static_cast<int>(c.mc_access)];
        EXPECT_TRUE(is(rdev->mc_rreg, want_mc.read) && is(rdev->mc_wreg, want_mc.write));
        const mc_pair ports[] = {{vazodu_invalid_reg_read, vazodu_invalid_reg_write},
                                 {r600_pciep_rreg, r600_pciep_wreg},
                                 {cik_pciep_rreg, cik_pciep_wreg}};
        const mc_pair& want_port = ports[static_cast<int>(c.port_access)];
        EXPECT_TRUE(is(rdev->pciep_rreg, want_port.read) && is(rdev->pciep_wreg, want_port.write));

        // Integrated chips share system memory: no memory clock to query or set.
        // The R420 group is bound before its BIOS is read: the legacy clock
        // slots, which cannot set the memory clock.
        const bool igp = c.flags & VAZODU_IS_IGP;
        // Comparing two booleans checks both directions: the slot must be null on the listed chips
        // and still set on the others. TAHITI keeps both hooks, RS480 loses both, and R420 keeps
        // the query but loses the setter.
        EXPECT_EQ(rdev->asic->pm.get_memory_clock == nullptr, igp);
        EXPECT_EQ(rdev->asic->pm.set_memory_clock == nullptr, igp || c.table == T::r420);
    }
}

TEST_F(AsicSelect, EveryListedFamilyHasAGroup)
{
    // `T::count` is the lookup's answer for no group, so each family below `CHIP_LAST` must give
    // something else, even with no flags set.
    for (uint32_t family = 0; family < CHIP_LAST; family++)
        EXPECT_NE(vazodu_asic_table_for(family, 0), T::count) << family;
    EXPECT_EQ(vazodu_asic_table_for(CHIP_LAST, 0), T::count);
}

TEST_F(AsicSelect, FamilyAbove61IsInvalidAndLeavesNoTable)
{
    // Even when the family is rejected, the register accessors must already be the
    // invalid-register handlers.
    EXPECT_EQ(init(62), -EINVAL);
    EXPECT_EQ(rdev->asic, nullptr);
    EXPECT_EQ(rdev->pll_rreg, vazodu_invalid_reg_read);
    EXPECT_EQ(rdev->mc_rreg, vazodu_invalid_reg_read);
    EXPECT_EQ(rdev->pciep_rreg, vazodu_invalid_reg_read);
}

TEST_F(AsicSelect, FamilyWithoutTableInTheBuildIsNoDevice)
{
    // RV730 belongs to the rv770 group, so emptying that one entry leaves a valid family with
    // nothing to bind. That is why the error is -ENODEV and not the -EINVAL of an unknown family.
    vazodu_asic_tables[static_cast<size_t>(T::rv770)] = nullptr;
    EXPECT_EQ(init(CHIP_RV730, 0, 0x9480), -ENODEV);
    EXPECT_EQ(rdev->asic, nullptr);
    // The whole log is compared, so any further message would fail the test too. The name in
    // brackets is the group's, not the chip's.
    EXPECT_EQ(m->board(), "DRM Error vazodu: chip family 36 (rv770) has no dispatch table in this build\n");
}

}  // namespace
