// The Evergreen, NI, SI and CIK boards' power tables, whole, in each malformed
// variant the BIOS builder writes, and under a bounded run of byte
// mutations, read by the power-mode reader and by the family's DPM init:
// they stay inside the table (the sanitizers watch) and always end; the
// power-mode reader leaves at least one state with a clock mode and a
// default state among them, the DPM init only states with their levels
// (CAYMAN's 1 to 16 with no engine clock of 0, SI's 1 to 5 and CI's 1 or 2
// with no clock of 0, KV's 1 to 5), and a boot state when it succeeds. The
// integrated boards' system information (kaveri's at revision 8) goes
// through the same, truncated and mutated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/powerplay.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"
#include "tests/display/powerplay_mutation.h"
#include "tests/fuzz/support/dpm_families.h"

namespace {

using sim::bios::powerplay_fault;

const char* const BOARDS[] = {"cypress", "barts", "cayman", "sumo", "aruba", "tahiti", "hainan", "bonaire", "kaveri"};
constexpr powerplay_fault FAULTS[] = {
    powerplay_fault::none,
    powerplay_fault::clock_index_past_array,
    powerplay_fault::arrays_outside_table,
    powerplay_fault::zero_entry_size,
    powerplay_fault::state_count_overstated,
    powerplay_fault::truncated,
    powerplay_fault::sub_table_outside,
    powerplay_fault::sub_table_count_overstated,
    powerplay_fault::non_clock_index_past_array,
    powerplay_fault::no_boot_state,
    powerplay_fault::zero_clocks,
    powerplay_fault::levels_over_16,
    powerplay_fault::state_without_levels,
    powerplay_fault::clock_entry_short,
    powerplay_fault::non_clock_entry_short,
};
constexpr uint32_t MUTATIONS = 64;
constexpr uint32_t IGP_CUTS[] = {8, 70, 90, 220, 300};

using powerplay_mutation::mutated;

class NiPowerPlay : public atom_test::atom_reader_fixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        atom_reader_fixture::SetUp();
        board = sim::boards::find_board(GetParam());
        ASSERT_NE(board, nullptr);
    }
    // The board's image with `t` as its power table, read as at boot.
    void read_with(const sim::bios::table_bytes& t)
    {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*board);
        rom.data_table(atom::DATA_POWERPLAY_INFO, t);
        use(rom, board->family, is_igp() ? VAZODU_IS_IGP : 0);
        rdev->clock.default_sclk = 50000;
        rdev->clock.default_mclk = 60000;
        vazodu_atom_get_power_modes(rdev.get());
        const vazodu_pm& pm = rdev->pm;
        ASSERT_GE(pm.num_power_states, 1);
        ASSERT_GE(pm.default_power_state_index, 0);
        ASSERT_LT(pm.default_power_state_index, pm.num_power_states);
        for (int i = 0; i < pm.num_power_states; i++) {
            EXPECT_GE(pm.power_state[i].num_clock_modes, 1);
            EXPECT_NE(pm.power_state[i].clock_info, nullptr);
        }
        vazodu_pm_free_power_states(rdev.get());
    }
    // The board's image with `t` as its data table `table_index`, read as the
    // power core reads it (power modes, then the family's DPM init); the
    // core goes on with whatever a failed init left, so that is held to the
    // same rule. The init's result.
    int dpm_init_with(uint8_t table_index, const sim::bios::table_bytes& t)
    {
        const dpm_families::family* reader = dpm_families::of_board(board->name);
        if (!reader) {
            ADD_FAILURE() << "no DPM init for the board's family";
            return -1;
        }
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*board);
        rom.data_table(table_index, t);
        use(rom, board->family, is_igp() ? VAZODU_IS_IGP : 0);
        rdev->clock.default_sclk = 50000;
        rdev->clock.default_mclk = 60000;
        vazodu_atom_get_power_modes(rdev.get());
        // Registers as plain memory: a family's init may read a revision,
        // strap or memory-configuration register, or the PCIe port's.
        std::vector<uint32_t> registers(0x10000 / 4);
        rdev->rmmio = registers.data();
        rdev->rmmio_size = uint32_t(registers.size() * 4);
        rdev->pciep_rreg = [](vazodu_device*, uint32_t) { return 0u; };
        const int r = reader->init(rdev.get());
        const vazodu_dpm_info& dpm = rdev->pm.dpm;
        auto among = [&](const vazodu_ps* p) { return !p || (p >= dpm.ps && p < dpm.ps + dpm.num_ps); };
        EXPECT_TRUE(among(dpm.boot_ps));
        EXPECT_TRUE(among(dpm.uvd_ps));
        if (r == 0)
            EXPECT_NE(dpm.boot_ps, nullptr);
        for (int i = 0; i < dpm.num_ps; i++) {
            EXPECT_NE(dpm.ps[i].ps_priv, nullptr) << i;
            EXPECT_TRUE(dpm.ps[i].ps_priv && reader->usable(&dpm.ps[i])) << i;
        }
        reader->fini(rdev.get());
        rdev->rmmio = nullptr;
        rdev->rmmio_size = 0;
        rdev->pciep_rreg = nullptr;
        EXPECT_EQ(dpm.ps, nullptr);
        EXPECT_EQ(dpm.priv, nullptr);
        vazodu_pm_free_power_states(rdev.get());
        return r;
    }
    bool is_igp() const { return dpm_families::integrated(board->family); }
    const sim::boards::board* board = nullptr;
};

TEST_P(NiPowerPlay, EveryMalformedVariantIsReadInsideTheTable)
{
    for (powerplay_fault fault : FAULTS) {
        SCOPED_TRACE(int(fault));
        read_with(sim::bios::board_power_table(*board, fault));
    }
}

TEST_P(NiPowerPlay, BoundedMutationRunAlwaysEnds)
{
    const sim::bios::table_bytes whole = sim::bios::board_power_table(*board, powerplay_fault::none);
    uint32_t x = 0x9E3779B9u ^ board->family;
    for (uint32_t n = 0; n < MUTATIONS; ++n) {
        SCOPED_TRACE(n);
        read_with(mutated(whole, n, &x));
    }
}

TEST_P(NiPowerPlay, DpmInitOverEveryVariantAndMutationStaysInsideAndKeepsUsableStates)
{
    // The board's own table is taken whole.
    EXPECT_EQ(dpm_init_with(atom::DATA_POWERPLAY_INFO, sim::bios::board_power_table(*board, powerplay_fault::none)),
              0);
    for (powerplay_fault fault : FAULTS) {
        SCOPED_TRACE(int(fault));
        dpm_init_with(atom::DATA_POWERPLAY_INFO, sim::bios::board_power_table(*board, fault));
    }
    const sim::bios::table_bytes whole = sim::bios::board_power_table(*board, powerplay_fault::none);
    uint32_t x = 0x85EBCA6Bu ^ board->family;
    for (uint32_t n = 0; n < MUTATIONS; ++n) {
        SCOPED_TRACE(n);
        dpm_init_with(atom::DATA_POWERPLAY_INFO, mutated(whole, n, &x));
    }
}

TEST_P(NiPowerPlay, TruncatedIgpTableStaysInsideIt)
{
    if (!is_igp())
        GTEST_SKIP() << "no integrated system information";
    for (uint32_t cut : IGP_CUTS) {
        sim::bios::atom_rom rom = sim::bios::board_atom_rom(*board);
        rom.data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, sim::bios::board_igp_info(*board, cut));
        use(rom, board->family, VAZODU_IS_IGP);
        EXPECT_TRUE(vazodu_atom_get_clock_info(rdev.get())) << cut;
    }
}

TEST_P(NiPowerPlay, DpmInitOverTruncatedAndMutatedIgpTableStaysInsideAndKeepsUsableStates)
{
    if (!is_igp())
        GTEST_SKIP() << "no integrated system information";
    for (uint32_t cut : IGP_CUTS) {
        SCOPED_TRACE(cut);
        dpm_init_with(atom::DATA_INTEGRATED_SYSTEM_INFO, sim::bios::board_igp_info(*board, cut));
    }
    const sim::bios::table_bytes whole = sim::bios::board_igp_info(*board, 0);
    EXPECT_EQ(dpm_init_with(atom::DATA_INTEGRATED_SYSTEM_INFO, whole), 0);
    uint32_t x = 0xC2B2AE35u ^ board->family;
    for (uint32_t n = 0; n < MUTATIONS; ++n) {
        SCOPED_TRACE(n);
        dpm_init_with(atom::DATA_INTEGRATED_SYSTEM_INFO, mutated(whole, n, &x));
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, NiPowerPlay, ::testing::ValuesIn(BOARDS),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
