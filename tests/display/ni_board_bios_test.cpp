// The power-management tables of the discrete Evergreen, BTC and CAYMAN
// boards' BIOS images, read through the driver's ATOM readers: GPIO rails
// whose patterns do not collide, dividers for every clock the SMC code
// asks (the SPLL sweep included), spread spectrum, memory-clock ranges and
// the power table's states.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/data_table.h"
#include "display/atom/output_info.h"
#include "display/atom/voltage.h"
#include "display/atom/vram_info.h"
#include "host/lib/byte_reader.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

// One board and what its tables are expected to hold. ulv asks for an ultra-low-voltage state in
// the power table. cayman asks for 5-byte state entries and a virtual VDDC id, and skips the
// timing-program test.
struct board_case {
    const char* name;
    bool ulv, cayman;
};
const board_case BOARDS[] = {{"cypress", false, false}, {"barts", true, false}, {"cayman", false, true}};

// Runs every test once per BOARDS entry, with rdev reading the ROM image built for that board.
// Register writes made by the ATOM programs land in card.space[0], keyed by register offset
// divided by 4.
class NiBoardBios : public atom_test::atom_reader_fixture, public ::testing::WithParamInterface<board_case> {
protected:
    void SetUp() override
    {
        atom_reader_fixture::SetUp();
        board = sim::boards::find_board(GetParam().name);
        ASSERT_NE(board, nullptr);
        // Has to come before any reader call, since this is what puts the board's image behind
        // rdev.
        use(sim::bios::board_atom_rom(*board), board->family);
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev.get()));
    }
    // The memory-clock bounds of the board's module: the range table of a
    // revision 1.4 VRAM table, the MC register table's blocks of a 2.1 one.
    std::vector<uint32_t> memory_ranges()
    {
        std::vector<uint32_t> out;
        atom_memory_clock_range_table ranges{};
        // A nonzero result means this VRAM table gives no range table, and the MC register table
        // is tried instead.
        if (vazodu_atom_get_mclk_range_table(rdev.get(), true, 0, &ranges) == 0) {
            out.assign(ranges.mclk, ranges.mclk + ranges.num_entries);
            return out;
        }
        atom_mc_reg_table mc{};
        if (vazodu_atom_init_mc_reg_table(rdev.get(), 0, &mc) == 0)
            for (uint32_t i = 0; i < mc.num_entries; ++i)
                out.push_back(mc.mc_reg_table_entry[i].mclk_max);
        // Empty when neither table could be read, so callers check the size before using the
        // bounds.
        return out;
    }
    const sim::boards::board* board = nullptr;
};

TEST_P(NiBoardBios, GpioRailsOfVddcVddciAndMvddUseTheirOwnPins)
{
    for (uint8_t rail : {ATOM_VOLTAGE_VDDC, ATOM_VOLTAGE_MVDDC, ATOM_VOLTAGE_VDDCI})
        EXPECT_TRUE(vazodu_atom_is_voltage_gpio(rdev.get(), rail, 0)) << int(rail);
    atom_voltage_table vddc{}, vddci{};
    ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDC, 0, &vddc), 0);
    ASSERT_EQ(vazodu_atom_get_voltage_table(rdev.get(), ATOM_VOLTAGE_VDDCI, 0, &vddci), 0);
    ASSERT_GE(vddc.count, 3u);
    ASSERT_GE(vddci.count, 3u);
    // A pin in both masks would let a voltage step on one rail disturb the other.
    EXPECT_EQ(vddc.mask_low & vddci.mask_low, 0u);
    std::vector<uint32_t> patterns;
    for (uint32_t i = 0; i < vddc.count; ++i) {
        if (i)
            EXPECT_GT(vddc.entries[i].value, vddc.entries[i - 1].value);
        EXPECT_EQ(vddc.entries[i].smio_low & ~vddc.mask_low, 0u);
        // VDDC patterns count 25 mV steps up from 900 mV: 1100 mV gives (1100 - 900) / 25 = 8.
        EXPECT_EQ(vddc.entries[i].smio_low, (vddc.entries[i].value - 900u) / 25u);
        patterns.push_back(vddc.entries[i].smio_low);
    }
    for (uint32_t i = 0; i < vddci.count; ++i) {
        EXPECT_NE(vddci.entries[i].smio_low, 0u);
        EXPECT_EQ(vddci.entries[i].smio_low & ~vddci.mask_low, 0u);
        // Compared with each earlier entry, so no two VDDCI steps share a pattern.
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_NE(vddci.entries[i].smio_low, vddci.entries[j].smio_low);
    }
    uint16_t boot_vddc = 0, boot_vddci = 0, boot_mvdd = 0;
    vazodu_atom_get_default_voltages(rdev.get(), &boot_vddc, &boot_vddci, &boot_mvdd);
    // The loop above showed the values rising, so the last entry is the highest.
    EXPECT_EQ(vddc.entries[vddc.count - 1].value, boot_vddc) << "the top step is the boot VDDC";
}

TEST_P(NiBoardBios, DividersForEveryEngineClockOfTheSpllTableAndTheMemoryClocks)
{
    for (uint32_t i = 0; i < 256; ++i) {
        // Clocks are in 10 kHz units, so the sweep runs from 0 to 255 * 512 = 130560, or 1305.6
        // MHz. Zero has to succeed too.
        const uint32_t clock = 512 * i;
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 2, clock, false, &d), 0) << clock;
        // The feedback divider has 14 fractional bits, and its whole part is the clock in MHz. For
        // 51200 that is 512; for 512 it is 5, with the remainder dropped and the fraction left at
        // 0.
        EXPECT_EQ(d.fb_div >> 14, clock / 100) << clock;
        EXPECT_EQ(d.fb_div & 0x3FFF, 0u);
        EXPECT_EQ(d.post_div, 2u);
        EXPECT_EQ(d.ref_div, 0u);
    }
    for (uint32_t clock : {15000u, 40000u, 80000u, 137500u}) {
        // Memory dividers are asked for with strobe mode off and on; both must give the same whole
        // feedback part and a usable post divider.
        for (bool strobe : {false, true}) {
            atom_clock_dividers d{};
            ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev.get(), 1, clock, strobe, &d), 0);
            EXPECT_EQ(d.fb_div >> 14, clock / 100);
            EXPECT_NE(d.post_div, 0u);
        }
    }
}

TEST_P(NiBoardBios, SpreadSpectrumOfBothPllsAndMemoryRanges)
{
    vazodu_ss_info ss{};
    ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, ASIC_INTERNAL_MEMORY_SS, 2 * 137500));
    EXPECT_NE(ss.rate, 0u);
    EXPECT_NE(ss.percentage, 0u);
    ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, ASIC_INTERNAL_ENGINE_SS, 2 * 88000));
    EXPECT_NE(ss.rate, 0u);

    const std::vector<uint32_t> ranges = memory_ranges();
    // With fewer than two bounds the ordering check below would have nothing to compare.
    ASSERT_GE(ranges.size(), 2u);
    // Bounds must rise strictly; two equal ones would leave a range that no clock falls into.
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i], ranges[i - 1]);
}

TEST_P(NiBoardBios, TimingProgramsGiveEachMemoryRangeItsValues)
{
    if (GetParam().cayman)
        GTEST_SKIP() << "CAYMAN's DPM takes its memory timings from the MC register table";
    const std::vector<uint32_t> ranges = memory_ranges();
    ASSERT_FALSE(ranges.empty());
    // Clears the captured registers first, so the value returned comes from this call alone.
    // 0xDEAD stands for a register the program did not write; count() is asked first because
    // operator[] would insert a zero.
    auto timing_after = [&](uint32_t clock, uint32_t reg) {
        card.space[0].clear();
        vazodu_atom_set_ac_timing(rdev.get(), clock);
        return card.space[0].count(reg / 4) ? card.space[0][reg / 4] : 0xDEADu;
    };
    std::set<uint32_t> varying;
    for (uint32_t bound : ranges) {
        varying.insert(timing_after(bound, 0x28A0));
        // Each bound belongs to its own range, so the bound and the clock just below it must get
        // the same value.
        EXPECT_EQ(timing_after(bound, 0x28A0), timing_after(bound - 1, 0x28A0)) << "one range up to its maximum";
        EXPECT_EQ(timing_after(bound, 0x2A2C), timing_after(ranges[0], 0x2A2C)) << "a fixed register";
    }
    // As many distinct values as ranges means no two ranges share one.
    EXPECT_EQ(varying.size(), ranges.size());
    // Without this, a program that never wrote the register would pass the equality checks by
    // comparing 0xDEAD with itself.
    EXPECT_EQ(varying.count(0xDEADu), 0u);
    EXPECT_EQ(timing_after(ranges.back() + 5000, 0x28A0), timing_after(ranges.back(), 0x28A0))
        << "above every range: the last";

    card.space[0].clear();
    vazodu_atom_set_engine_dram_timings(rdev.get(), 50000, 120000);
    // The memory clock in MHz sits in the high half and the engine clock in the low half: 120000
    // and 50000 give 1200 and 500.
    EXPECT_EQ(card.space[0][0x2774 / 4], 1200u << 16 | 500u);
    EXPECT_EQ(card.space[0][0x2778 / 4], 1200u);
}

// The power table (data table 15) as the SMC families read it: the state
// array's entries, each a non-clock index and its levels' clock indices.
TEST_P(NiBoardBios, PowerTableHasEveryStateTheSwitchesNeed)
{
    atom_data_view v{};
    ASSERT_TRUE(atom_data_table(atom_context_of(rdev.get()), 15, &v));
    const byte_reader& t = v.table;
    // Counts and entry sizes come from the table's header, so the walk below steps by what the
    // image declares.
    const uint32_t states = t.u8(5), entry = t.u8(6), clock_size = t.u8(7), non_clock_size = t.u8(8);
    const uint32_t state_at = t.le16(9), clock_at = t.le16(11), non_clock_at = t.le16(13);
    ASSERT_GE(non_clock_size, 13u);
    ASSERT_GE(clock_size, 16u);
    // One byte is the non-clock index and the rest are level indices: four levels on CAYMAN, three
    // on the others.
    ASSERT_EQ(entry, GetParam().cayman ? 5u : 4u);
    uint32_t seen = 0;
    std::set<uint32_t> ui;
    bool ulv = false, virtual_vddc = false;
    for (uint32_t s = 0; s < states; ++s) {
        const uint64_t e = state_at + uint64_t(s) * entry;
        const uint64_t nc = non_clock_at + uint64_t(t.u8(e)) * non_clock_size;
        const uint16_t cls = t.le16(nc), cls2 = t.le16(nc + 9);
        seen |= cls;
        // The UI class is a multi-bit field, not a set of flags, so its values are collected
        // separately; OR-ing them as seen does could produce a class that no state has.
        ui.insert(cls & DPM_CLASSIFICATION_UI_MASK);
        ulv |= (cls2 & DPM_CLASSIFICATION2_ULV) != 0;
        for (uint32_t l = 1; l < entry; ++l) {
            const uint64_t c = clock_at + uint64_t(t.u8(e + l)) * clock_size;
            // The engine clock is 24 bits wide, low 16 first: 88000 is stored as 0x57C0 and then
            // 0x01.
            const uint32_t sclk = t.le16(c) | uint32_t(t.u8(c + 2)) << 16;
            const uint16_t vddc = t.le16(c + 6), vddci = t.le16(c + 8);
            EXPECT_NE(sclk, 0u);
            EXPECT_GE(vddci, 950u);
            // This value is an id to be resolved to a voltage later, not a level in millivolts.
            virtual_vddc |= vddc == ATOM_VIRTUAL_VOLTAGE_ID0;
        }
    }
    // Asked once after all the reads and before their results are judged, so a read outside the
    // table cannot pass as data.
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(ui.count(DPM_CLASSIFICATION_UI_BATTERY));
    EXPECT_TRUE(ui.count(DPM_CLASSIFICATION_UI_PERFORMANCE));
    EXPECT_TRUE(seen & DPM_CLASSIFICATION_BOOT);
    EXPECT_TRUE(seen & DPM_CLASSIFICATION_UVDSTATE);
    EXPECT_TRUE(seen & DPM_CLASSIFICATION_ACPI);
    // Equality works both ways: a ULV state on a board that should have none fails as well.
    EXPECT_EQ(ulv, GetParam().ulv);
    EXPECT_EQ(virtual_vddc, GetParam().cayman);
}

// The board name becomes the test's suffix, so names in BOARDS must be unique and use only
// characters that gtest accepts.
INSTANTIATE_TEST_SUITE_P(Boards, NiBoardBios, ::testing::ValuesIn(BOARDS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
