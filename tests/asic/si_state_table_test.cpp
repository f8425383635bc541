// The SI SMC state table: the level conversion's codes and lookups on a
// power record of the test's own, and on tahiti (with a BIOS whose divider,
// memory-PLL and spread-spectrum queries the test adds) the PLL words
// against what the driver's BIOS queries answer, the whole table at enable
// and the driver state of a switch, read back from the words that went
// through the SMC's SRAM window and decoded by the test's own big-endian
// decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "asic/ni/ni_dpm.h"
#include "asic/r600/dpm.h"
#include "asic/si/si_dpm.h"
#include "asic/si/si_smc_table.h"
#include "device/vazodu.h"
#include "display/atom/clock_control.h"
#include "display/atom/clock_info.h"
#include "display/atom/output_info.h"
#include "host/lib/errno.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/board_bios.h"
#include "sim/boards/board.h"
#include "tests/asic/si_fixture.h"
#include "tests/device/test_family.h"

namespace {

using namespace sim::bios;

// The casts come before the shifts because a uint8_t promotes to signed int, and a first byte of
// 0x80 or more shifted by 24 would not fit one. The bytes 12 34 56 78 give 0x12345678 on a host of
// either byte order.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// ---- the test's decoder of the SMC's table ----
constexpr uint32_t INITIAL = 184, ACPI = 336, ULV = 488, DRIVER = 640, TABLE = 3012, LEVEL = 148;

// One four-byte voltage entry of the table in host form. The defaulted comparison lets a test
// check value, step index and phase setting in a single EXPECT_EQ.
struct voltage {
    uint16_t value;
    uint8_t index, phase;
    bool operator==(const voltage&) const = default;
};
// A level's 148 bytes in host byte order, holding the fields the tests compare. Bytes that
// decode_state does not read, such as 3, 4, 7 and 116 onwards, have no member here, so a wrong
// value there goes unseen unless a test compares raw bytes.
struct level {
    uint8_t mc_set, watermark, pcie_gen, strobe, mc_flags, state_flags, arb_set;
    uint32_t a_t, b_sp;
    uint32_t sclk_words[6], sclk;
    uint32_t mclk_words[9], mclk;
    voltage vddc, mvdd, vddci, std_vddc;
    uint32_t sq, sq2;
    uint8_t cu[4];
};
// flags and count are what the SMC would read from the state's header. The length of levels is
// what the caller asked to decode, so the two can differ and the tests check count on its own.
struct state {
    uint8_t flags, count;
    std::vector<level> levels;
};

voltage decode_voltage(const uint8_t* p) { return {be16(p), p[2], p[3]}; }

// A state is a four-byte header followed by levels 148 bytes apart. With one level it takes 152
// bytes, which is the distance from INITIAL 184 to ACPI 336, ULV 488 and DRIVER 640. From DRIVER
// to the table's end at 3012 there are 2372 bytes, room for the header and 16 levels. The header's
// count is not used as a bound, so t must hold at + 4 + 148 * levels bytes.
state decode_state(const std::vector<uint8_t>& t, uint32_t at, uint32_t levels)
{
    state s{t[at], t[at + 1], {}};
    for (uint32_t i = 0; i < levels; ++i) {
        const uint8_t* p = &t[at + 4 + LEVEL * i];
        level l{};
        l.mc_set = p[0];
        l.watermark = p[1];
        l.pcie_gen = p[2];
        l.strobe = p[5];
        l.mc_flags = p[6];
        l.a_t = be32(p + 8);
        l.b_sp = be32(p + 12);
        // Six engine words fill bytes 16 to 39, with the plain engine clock after them at 40. The
        // nine memory words then fill 44 to 79, with the memory clock at 80.
        for (int w = 0; w < 6; ++w)
            l.sclk_words[w] = be32(p + 16 + 4 * w);
        l.sclk = be32(p + 40);
        for (int w = 0; w < 9; ++w)
            l.mclk_words[w] = be32(p + 44 + 4 * w);
        l.mclk = be32(p + 80);
        l.vddc = decode_voltage(p + 84);
        l.mvdd = decode_voltage(p + 88);
        l.vddci = decode_voltage(p + 92);
        l.std_vddc = decode_voltage(p + 96);
        l.state_flags = p[102];
        l.arb_set = p[103];
        l.sq = be32(p + 104);
        l.sq2 = be32(p + 108);
        memcpy(l.cu, p + 112, 4);
        s.levels.push_back(l);
    }
    return s;
}

// ---- a power record of the test's own ----

// The VDDC rail: four GPIO-selected steps.
constexpr atom_voltage_table_entry VDDC_STEPS[] = {{850, 0x01}, {950, 0x02}, {1050, 0x04}, {1150, 0x08}};
// Two steps against the four of VDDC, so the combined pin patterns checked later have VDDCI bits
// in their first two entries alone.
constexpr atom_voltage_table_entry VDDCI_STEPS[] = {{900, 0x10}, {1000, 0x20}};
constexpr atom_voltage_table_entry MVDD_STEPS[] = {{1350, 0x000}, {1500, 0x100}};

// N is deduced from the array, so the count cannot drift from the steps given. The table is
// cleared first, which leaves the phase delay and unused entries at zero, and the steps must be in
// rising order for the lookups to find the lowest one that fits.
template <size_t N>
void fill_table(atom_voltage_table* t, const atom_voltage_table_entry (&steps)[N], uint32_t mask)
{
    *t = {};
    for (size_t i = 0; i < N; ++i)
        t->entries[i] = steps[i];
    t->count = N;
    t->mask_low = mask;
}

// pi() and eg() are references into the same si_power_info, since the older records are nested in
// the newer one: a change through either shows in si. The owner member must stay declared before
// si, whose initializer reads it.
struct power_record {
    std::unique_ptr<si_power_info> owner = std::make_unique<si_power_info>();
    si_power_info* si = owner.get();
    rv7xx_power_info& pi() { return si->ni.eg.rv7xx; }
    evergreen_power_info& eg() { return si->ni.eg; }
};

// The thresholds are chosen to fall between the clocks the tests use. A memory clock of 30000 is
// at the MVDD split and under the strobe limit, while 137500 is above the split, the strobe limit
// and both EDC limits.
void fill_record(si_power_info* si)
{
    evergreen_power_info& eg = si->ni.eg;
    rv7xx_power_info& pi = eg.rv7xx;
    pi.mem_gddr5 = true;
    pi.voltage_control = true;
    pi.mvdd_control = true;
    pi.mvdd_split_frequency = 30000;
    pi.mclk_strobe_mode_threshold = 40000;
    pi.mclk_edc_enable_threshold = 60000;
    eg.mclk_edc_wr_enable_threshold = 100000;
    eg.vddci_control = true;
    fill_table(&eg.vddc_voltage_table, VDDC_STEPS, 0x0F);
    fill_table(&eg.vddci_voltage_table, VDDCI_STEPS, 0x30);
    fill_table(&si->mvdd_table, MVDD_STEPS, 0x100);
    // Turns up again as 0x0A in the first of the level's four compute-unit bytes.
    si->max_powered_cu = 10;
}

// A device with only the DPM record, for what reads no register.
struct record_only {
    // A value-initialized device with no board behind it: a function that reads a register or the
    // BIOS cannot be tested with this and needs the SiStateTable fixture.
    std::unique_ptr<vazodu_device> rdev = std::make_unique<vazodu_device>();
    power_record rec;
    record_only()
    {
        fill_record(rec.si);
        rdev->pm.dpm.priv = rec.si;
    }
};

// The cases sit on both sides of the steps. With strobe the GDDR5 values fit (mclk - 10000) /
// 2500, so 40000 gives 12; without it they fit (mclk - 60000) / 5000, so 65000 gives 1. Both are
// held to 0 through 15. The DDR3 values fit (mclk - 10000) / 5000 + 1, again held to that range.
TEST(SiLevel, MemoryRatiosAndStrobeSetting)
{
    struct ratio_case {
        uint32_t mclk;
        bool strobe;
        uint8_t want;
    };
    constexpr ratio_case gddr5[] = {{12499, true, 0},  {12500, true, 1},   {40000, true, 12},   {47500, true, 15},
                                    {47501, true, 15}, {64999, false, 0},  {65000, false, 1},   {135000, false, 15},
                                    {135001, false, 15}};
    for (const ratio_case& c : gddr5)
        EXPECT_EQ(si_get_mclk_frequency_ratio(c.mclk, c.strobe), c.want) << c.mclk << " strobe " << c.strobe;
    constexpr ratio_case ddr3[] = {{9999, false, 0}, {10000, false, 1}, {79999, false, 14}, {80000, false, 15}};
    for (const ratio_case& c : ddr3)
        EXPECT_EQ(si_get_ddr3_mclk_frequency_ratio(c.mclk), c.want) << c.mclk;

    record_only d;
    // The setting is the strobe bit 0x10 with the ratio in the low four bits. At the threshold of
    // 40000 strobe still applies and the ratio is 12, hence 0x1C; one unit more drops the bit and
    // moves to the other ratio scale.
    EXPECT_EQ(si_mclk_strobe_setting(d.rdev.get(), 40000), 0x1C) << "strobe mode up to the threshold";
    EXPECT_EQ(si_mclk_strobe_setting(d.rdev.get(), 40001), 0x00) << "ratio 0 below 65000 without strobe";
    // Without strobe (80000 - 60000) / 5000 is 4.
    EXPECT_EQ(si_mclk_strobe_setting(d.rdev.get(), 80000), 0x04);
    // The memory type alone changes the ratio scale. The strobe threshold still applies: 30000 is
    // below it and carries 0x10, and 80000 is above it and has the bare ratio 15.
    d.rec.pi().mem_gddr5 = false;
    EXPECT_EQ(si_mclk_strobe_setting(d.rdev.get(), 30000), 0x15) << "DDR3 ratio 5 with strobe";
    EXPECT_EQ(si_mclk_strobe_setting(d.rdev.get(), 80000), 0x0F);
}

TEST(SiLevel, VoltageLookups)
{
    record_only d;
    vazodu_device* rdev = d.rdev.get();
    const atom_voltage_table& vddc = d.rec.eg().vddc_voltage_table;
    struct lookup_case {
        uint16_t mv;
        int result;
        uint16_t value;
        uint8_t index;
    };
    // The lookup takes the first step at or above the request, so 851 moves up to 950 and a
    // request of 0 gets the lowest step. Nothing covers 1151, and it is an error rather than a
    // fall back to the top step.
    constexpr lookup_case lookups[] = {{0, 0, 850, 0}, {850, 0, 850, 0}, {851, 0, 950, 1}, {1150, 0, 1150, 3},
                                       {1151, -EINVAL, 0, 0}};
    for (const lookup_case& c : lookups) {
        // Zeroed for each case, so the row that fails also shows that no value or index was
        // stored.
        si_smc_voltage_value v{};
        EXPECT_EQ(si_voltage_lookup(vddc, c.mv, &v), c.result) << c.mv;
        EXPECT_EQ(v.value, c.value) << c.mv;
        EXPECT_EQ(v.index, c.index) << c.mv;
    }
    si_smc_voltage_value v{};
    EXPECT_EQ(si_voltage_lookup(atom_voltage_table{}, 0, &v), -EINVAL) << "an empty table";

    // Standard VDDC: the CAC leakage table's by index, or by the engine-clock
    // dependency entry of the voltage with the new CAC capability.
    uint16_t std_v = 0;
    EXPECT_EQ(si_std_vddc_lookup(rdev, {950, 1, 0}, &std_v), 0);
    EXPECT_EQ(std_v, 950) << "no leakage table: the voltage itself";
    vazodu_cac_leakage_entry leakage[2]{};
    // The leakage voltages differ from every step of the VDDC table, so a result of 900 or 990 can
    // have come from nowhere else.
    leakage[0].vddc = 900;
    leakage[1].vddc = 990;
    vazodu_dpm_dynamic_state& dyn = rdev->pm.dpm.dyn_state;
    // The table keeps a pointer to the local array, as the dependency and phase limit tables below
    // do, so the arrays must outlive the calls that read them.
    dyn.cac_leakage_table = {2, leakage};
    EXPECT_EQ(si_std_vddc_lookup(rdev, {950, 1, 0}, &std_v), 0);
    EXPECT_EQ(std_v, 990);
    EXPECT_EQ(si_std_vddc_lookup(rdev, {1150, 3, 0}, &std_v), 0);
    EXPECT_EQ(std_v, 1150) << "an index past the leakage table keeps the voltage";
    // From here the lookup goes by voltage through the engine-clock dependency table instead of by
    // index. With the capability set and no such table the call fails, although the leakage table
    // is still there.
    rdev->pm.dpm.platform_caps = 0x40000;
    EXPECT_EQ(si_std_vddc_lookup(rdev, {950, 1, 0}, &std_v), -EINVAL) << "no dependency table";
    vazodu_clock_voltage_dependency_entry deps[] = {{30000, 850}, {60000, 1000}, {90000, 1150}};
    dyn.vddc_dependency_on_sclk = {3, deps};
    struct std_case {
        uint16_t mv;
        uint16_t want;
    };
    // The first dependency entry at or above the voltage picks the leakage entry: 950 lands on the
    // second, 1000, and so reads 990. 1150 lands on the third, past the two leakage entries, and
    // takes the last of them, unlike the lookup by index, which keeps the voltage. 1200 is above
    // every entry and stays itself.
    constexpr std_case by_dependency[] = {{850, 900}, {950, 990}, {1150, 990}, {1200, 1200}};
    for (const std_case& c : by_dependency) {
        // The index passed is 0 in all four cases, so an answer other than 900 shows that the
        // voltage decided it.
        EXPECT_EQ(si_std_vddc_lookup(rdev, {c.mv, 0, 0}, &std_v), 0) << c.mv;
        EXPECT_EQ(std_v, c.want) << c.mv;
    }

    // MVDD: the low step up to the split frequency, the top one above it.
    si_smc_voltage_value mvdd{};
    EXPECT_EQ(si_mvdd_value(rdev, 30000, &mvdd), 0);
    EXPECT_EQ(mvdd.value, 1350);
    EXPECT_EQ(mvdd.index, 0);
    EXPECT_EQ(si_mvdd_value(rdev, 30001, &mvdd), 0);
    EXPECT_EQ(mvdd.value, 1500);
    EXPECT_EQ(mvdd.index, 1);

    // Phase shedding: the first limit that covers voltage and both clocks.
    vazodu_phase_shedding_limits_entry limits[] = {{900, 30000, 50000}, {1000, 60000, 80000}, {1100, 90000, 120000}};
    dyn.phase_shedding_limits_table = {3, limits};
    EXPECT_EQ(si_phase_shed_index(rdev, 900, 30000, 50000), 0);
    // One unit over the memory limit is enough to pass over the first entry, though voltage and
    // engine clock still fit it.
    EXPECT_EQ(si_phase_shed_index(rdev, 900, 30000, 50001), 1);
    // Low clocks do not help when the voltage is too high: 1050 is above the 900 and 1000 entries,
    // so the third is the first to cover it.
    EXPECT_EQ(si_phase_shed_index(rdev, 1050, 10000, 10000), 2);
    EXPECT_EQ(si_phase_shed_index(rdev, 1101, 0, 0), 3) << "none: the entry count";
}

// Trimming must drop entries from the low end, so that the highest voltages stay reachable.
TEST(SiLevel, TrimmedAndSvi2VoltageTables)
{
    record_only d;
    atom_voltage_table t{};
    for (uint32_t i = 0; i < 12; ++i)
        t.entries[i] = {uint16_t(800 + 10 * i), i};
    t.count = 12;
    // Twelve steps run from 800 to 910. Keeping eight drops the first four, and the new first
    // entry is 840.
    EXPECT_EQ(si_trim_voltage_table(d.rdev.get(), 8, &t), 8u);
    EXPECT_EQ(t.entries[0].value, 840) << "the last 8 kept";
    EXPECT_EQ(t.entries[7].value, 910);
    EXPECT_EQ(si_trim_voltage_table(d.rdev.get(), 8, &t), 8u) << "nothing to trim";

    // An SVI2 rail's table comes from the dependency table: of 40 entries
    // the last 32, without GPIO patterns.
    rv7xx_power_info& pi = d.rec.pi();
    // With the three GPIO controls off, the SVI2 path for VDDC is the one rail left to build, and
    // no BIOS voltage table is needed on this bare device.
    pi.voltage_control = false;
    pi.mvdd_control = false;
    d.rec.eg().vddci_control = false;
    d.rec.si->vddc_svi2 = true;
    // The voltages run from 700 to 1090 in steps of 10. Dropping the first eight of the 40 leaves
    // 780 as the lowest.
    std::vector<vazodu_clock_voltage_dependency_entry> deps;
    for (uint32_t i = 0; i < 40; ++i)
        deps.push_back({10000 + 1000 * i, uint16_t(700 + 10 * i)});
    d.rdev->pm.dpm.dyn_state.vddc_dependency_on_mclk = {40, deps.data()};
    ASSERT_EQ(si_construct_voltage_tables(d.rdev.get()), 0);
    const atom_voltage_table& vddc = d.rec.eg().vddc_voltage_table;
    ASSERT_EQ(vddc.count, 32u);
    EXPECT_EQ(vddc.entries[0].value, 780);
    EXPECT_EQ(vddc.entries[31].value, 1090);
    EXPECT_EQ(vddc.entries[31].smio_low, 0u);
    // fill_record left a mask of 0x0F in this table, so zero shows that it was rebuilt and not
    // merely refilled.
    EXPECT_EQ(vddc.mask_low, 0u);

    // Without a BIOS rail MVDD control goes off with the error; phase
    // shedding goes off without one.
    pi.mvdd_control = true;
    // The failed call has a lasting effect: it clears mvdd_control. The next call therefore
    // succeeds without the test changing that flag, and the order of the two calls matters.
    EXPECT_EQ(si_construct_voltage_tables(d.rdev.get()), -EINVAL);
    EXPECT_FALSE(pi.mvdd_control);
    d.rec.si->vddc_phase_shed_control = true;
    EXPECT_EQ(si_construct_voltage_tables(d.rdev.get()), 0);
    EXPECT_FALSE(d.rec.si->vddc_phase_shed_control);
}

// ---- tahiti with the BIOS queries of the level conversion ----

constexpr uint32_t ENGINE_REF_DIV = 2, ENGINE_POST_DIV = 3;
constexpr uint32_t MPLL_FRACTION = 0x0AB, MPLL_DLL_SPEED = 7, MPLL_FLAGS = 0x05, MPLL_BWCTRL = 0x5A;

// ComputeMemoryEnginePLL: the engine PLL at feedback divider clock / 100,
// reference divider 2 and post divider 3, post divider on.
command_table engine_dividers()
{
    atom_code c;
    // The clock is the low 24 bits of the first parameter word; the top byte must go before the
    // division or it would swell the quotient.
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    // The quotient lands in a fixed workspace slot, so it is copied out before anything else is
    // done with it.
    c.move(ws(1), ws(0)).div(ws(1), imm(100)).move(ws(2), ws(atom::WS_QUOTIENT)).and_(ws(2), imm(0xFFFF));
    c.shift_left(ws(2), 16).move(ps(0), ws(2));
    c.move(ps(1), imm(1u << 16 | ENGINE_POST_DIV << 8 | ENGINE_REF_DIV));
    c.eot();
    return {1, 3, 3, 12, c.finish()};
}

// The memory PLL parameters: feedback clock / 100 with a fraction, post
// divider 2 (4 in strobe mode), DLL speed 7, VCO mode 1 with YCLK select,
// bandwidth 0x5A.
command_table memory_pll_params()
{
    atom_code c;
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF));
    // Twelve bits are enough for the clocks used here: 137500 gives 1375, below the limit of 4095.
    c.move(ws(1), ws(0)).div(ws(1), imm(100)).move(ws(2), ws(atom::WS_QUOTIENT)).and_(ws(2), imm(0xFFF));
    c.shift_left(ws(2), 16).or_(ws(2), imm(MPLL_FRACTION)).move(ps(0), ws(2));
    // Bit 16 of the second parameter word is the strobe request. Doubled and added to 2 it gives 4
    // or 2. It has to be read before that word is overwritten with the result.
    c.move(ws(3), ps(1)).shift_right(ws(3), 16).and_(ws(3), imm(1)).shift_left(ws(3), 1).add(ws(3), imm(2));
    c.shift_left(ws(3), 8).or_(ws(3), imm(MPLL_BWCTRL << 24 | MPLL_FLAGS << 16 | MPLL_DLL_SPEED));
    c.move(ps(1), ws(3));
    c.eot();
    return {2, 1, 4, 12, c.finish()};
}

// ASIC_InternalSS_Info 2.1: memory 0.25 % at 30 kHz, engine 0.5 % at 40 kHz.
table_bytes asic_ss(uint16_t memory_rate, uint16_t engine_rate)
{
    table_bytes t(2, 1, 4 + 24);
    t.u32(4, 0xFFFFFFFF).u16(8, 25).u16(10, memory_rate).u8(12, 1);
    t.u32(16, 0xFFFFFFFF).u16(20, 50).u16(22, engine_rate).u8(24, 2);
    return t;
}

// The saved clock registers: patterns that show which bits a word keeps.
constexpr si_clock_registers SAVED{
    0xA5A5A5A5, 0x5A5A5A5A, 0xF3C3C3C3, 0x12345678, 0x0000FFF0, 0xFC000000, 0x0F0F0F0F, 0xF0F0F0F0,
    0x77777777, 0x88888888, 0x99999999, 0xFFFFFFFF, 0x13579BDF, 0x02468ACE, 0x11111111};

// The table ends at 0x1F000 + 3012 = 0x1FBC4, inside the limit. The soft registers start 0x1000
// below the table, so the offsets tested, up to 0x120, cannot be mistaken for table bytes.
constexpr uint32_t SRAM_LIMIT = 0x20000, STATE_TABLE_AT = 0x1F000, SOFT_REGS_AT = 0x1E000;

// Joins a simulated board, the tests' own power record and a trace of the SMC window. A test calls
// the driver, then reads back through sram() what was written, so the checks see the words as sent
// and not the driver's structures.
class SiStateTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        b = std::make_unique<test_family::board>("tahiti");
        const sim::boards::board& tahiti = *sim::boards::find_board("tahiti");
        atom_rom rom = board_atom_rom(tahiti);
        // The added tables must be in place before build() makes the image, and the image in place
        // before load(), which is when the driver starts on this BIOS.
        rom.command_table(atom::CMD_COMPUTE_MEMORY_ENGINE_PLL, engine_dividers());
        rom.command_table(atom::CMD_SETUP_HW_ASSISTED_I2C_STATUS, memory_pll_params());
        rom.data_table(atom::DATA_ASIC_INTERNAL_SS_INFO, asic_ss(ss_rate_memory, ss_rate_engine));
        const std::vector<uint8_t> image = rom.build();
        // The same image goes into the GPU's ROM and the shadow copy in RAM, so the driver finds
        // the added tables in whichever of the two it reads.
        b->gpu().set_rom(image);
        memset(b->m().ram() + sim::boards::VGA_SHADOW, 0, image.size());
        memcpy(b->m().ram() + sim::boards::VGA_SHADOW, image.data(), image.size());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        // The expected PLL words divide by both reference clocks, so zero has to stop the test
        // here.
        ASSERT_NE(rdev->clock.spll.reference_freq, 0u);
        ASSERT_NE(rdev->clock.mpll.reference_freq, 0u);
        rdev->mode_info.firmware_flags |= ATOM_FIRMWARE_MEMORY_CLOCK_SS | ATOM_FIRMWARE_ENGINE_CLOCK_SS;
        fill_record(rec.si);
        rec.si->clock_registers = SAVED;
        rec.pi().sclk_ss = rec.pi().mclk_ss = true;
        rec.si->smc_sram_limit = SRAM_LIMIT;
        rec.si->smc_state_table_addr = STATE_TABLE_AT;
        rec.si->smc_soft_regs_addr = SOFT_REGS_AT;
        // The four values differ so that a word shows its source: 0x1111 and 0x2222 appear
        // unchanged in b_sp for the lower levels and the top one, while 400 and 800 scale the
        // activity thresholds.
        rec.pi().dsp = 0x1111;
        rec.pi().psp = 0x2222;
        rec.pi().bsp = 400;
        rec.pi().pbsp = 800;
        rdev->pm.dpm.priv = rec.si;
        // Made last, so the writes of the driver's start-up are not in the trace. The three
        // registers are the index, data and control of the SRAM window.
        window = std::make_unique<si_test::write_trace>(b->gpu(), std::initializer_list<uint32_t>{0x200, 0x204, 0x228});
    }
    void TearDown() override
    {
        // The trace was given the board's GPU and goes first, while the board is still there.
        window.reset();
        if (rdev)
            rdev->pm.dpm.priv = nullptr;
    }

    // SMC SRAM as the words that went through its window left it.
    std::map<uint32_t, uint32_t> sram() const
    {
        std::map<uint32_t, uint32_t> words;
        uint32_t index = 0;
        bool increment = false;
        for (const auto& [reg, value] : window->writes) {
            if (reg == 0x200)
                index = value;
            else if (reg == 0x228)
                increment = value & 1;
            else if (reg == 0x204) {
                words[index] = value;
                if (increment)
                    index += 4;
            }
        }
        return words;
    }
    // The SMC is big-endian, so the lowest address is the word's top byte: address 0x1F002 takes
    // word 0x1F000 shifted right by 8. Bytes never written read as 0 and look the same as written
    // zeros; sram_written tells them apart.
    std::vector<uint8_t> sram_bytes(uint32_t at, uint32_t n) const
    {
        const std::map<uint32_t, uint32_t> words = sram();
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i) {
            const auto w = words.find((at + i) & ~3u);
            const uint32_t v = w == words.end() ? 0 : w->second;
            out[i] = uint8_t(v >> (24 - 8 * ((at + i) & 3)));
        }
        return out;
    }
    bool sram_written(uint32_t at, uint32_t n) const
    {
        // A word covers four bytes, so this is an overlap test of two ranges: a word that starts
        // before the range but reaches into it counts too.
        for (const auto& [addr, value] : sram())
            if (addr + 4 > at && addr < at + n)
                return true;
        return false;
    }
    // 0xDEADBEEF stands for a register that was not written, which the tests keep apart from one
    // written as 0. The offset must be a multiple of four, since the lookup wants the word's exact
    // address.
    uint32_t soft_register(uint32_t offset) const
    {
        const std::map<uint32_t, uint32_t> words = sram();
        const auto w = words.find(SOFT_REGS_AT + offset);
        return w == words.end() ? 0xDEADBEEF : w->second;
    }

    // The engine words from the divider and spread-spectrum queries.
    void expect_engine_words(uint32_t sclk, const uint32_t (&words)[6], const char* what)
    {
        SCOPED_TRACE(what);
        atom_clock_dividers d{};
        ASSERT_EQ(vazodu_atom_get_clock_dividers(rdev, COMPUTE_ENGINE_PLL_PARAM, sclk, false, &d), 0);
        // Proves that the test's own command table answered and not the board's stock one.
        ASSERT_EQ(d.ref_div, ENGINE_REF_DIV);
        ASSERT_EQ(d.post_div, ENGINE_POST_DIV);
        const uint32_t ref = rdev->clock.spll.reference_freq;
        // The feedback divider has 14 fraction bits, hence 16384. The product needs 64 bits: 30000
        // * 3 * 3 * 16384 is 4423680000, already above what 32 bits hold.
        const uint32_t fb = uint32_t(uint64_t(sclk) * (d.ref_div + 1) * d.post_div * 16384 / ref);
        // Each mask clears just the fields that are set anew, and the patterns in SAVED make a bit
        // wrongly kept or lost show up. Here those are the reference divider at bit 4 and the post
        // divider at bit 20.
        EXPECT_EQ(words[0], (SAVED.cg_spll_func_cntl & ~0x07F003F0u) | d.ref_div << 4 | d.post_div << 20);
        EXPECT_EQ(words[1], (SAVED.cg_spll_func_cntl_2 & ~0x1FFu) | 2);
        // The kept bits leave out bit 28 and the low 26. Bit 28 is then set and the feedback
        // divider fills the rest.
        EXPECT_EQ(words[2], (SAVED.cg_spll_func_cntl_3 & 0xEC000000u) | 0x10000000u | fb);
        EXPECT_EQ(words[3], SAVED.cg_spll_func_cntl_4);
        vazodu_ss_info ss{};
        // The query goes by the clock before the post divider, three times the engine clock here,
        // not by the engine clock itself.
        ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_ENGINE_SS, sclk * d.post_div));
        // The divisions truncate, and the test has to round in the same places to match. With a
        // reference of 2700, for example, 13500 / (3 * 40) gives 112.
        const uint32_t clk_s = ref * 5 / ((d.ref_div + 1) * ss.rate);
        const uint32_t clk_v = uint32_t(4ull * ss.percentage * fb / (clk_s * 10000ull));
        EXPECT_EQ(words[4], (SAVED.cg_spll_spread_spectrum & ~0xFFF0u) | clk_s << 4 | 1);
        EXPECT_EQ(words[5], (SAVED.cg_spll_spread_spectrum_2 & ~0x3FFFFFFu) | clk_v);
    }
    // The memory words from the memory-PLL and spread-spectrum queries.
    void expect_memory_words(uint32_t mclk, bool strobe, bool dll_on, const uint32_t (&words)[9], const char* what)
    {
        SCOPED_TRACE(what);
        atom_mpll_param p{};
        ASSERT_EQ(vazodu_atom_get_memory_pll_params(rdev, mclk, strobe, &p), 0);
        ASSERT_EQ(p.post_div, strobe ? 4u : 2u) << "the query saw the strobe mode";
        EXPECT_EQ(words[0], (SAVED.mpll_func_cntl & ~0x0FF00000u) | p.bwcntl << 20);
        // The low twelve bits of fb_div go to bit 16 and the next twelve to bit 4, with the VCO
        // mode at the bottom.
        EXPECT_EQ(words[1], (SAVED.mpll_func_cntl_1 & 0xF000000Cu) | (p.fb_div & 0xFFF) << 16 |
                                (p.fb_div >> 12 & 0xFFF) << 4 | p.vco_mode);
        EXPECT_EQ(words[2], SAVED.mpll_func_cntl_2);
        EXPECT_EQ(words[3], (SAVED.mpll_ad_func_cntl & ~7u) | p.post_div);
        // The DQ word takes the same post divider as the AD word, and the YCLK select at bit 4
        // besides, so its mask is 0x17 and not 7.
        EXPECT_EQ(words[4], (SAVED.mpll_dq_func_cntl & ~0x17u) | p.post_div | p.yclk_sel << 4);
        // The mask covers the DLL speed in the low five bits and the two DLL power bits 0x300,
        // which must be cleared when the DLL is off.
        EXPECT_EQ(words[5], (SAVED.mclk_pwrmgt_cntl & ~0x31Fu) | p.dll_speed | (dll_on ? 0x300u : 0));
        EXPECT_EQ(words[6], SAVED.dll_cntl);
        const uint64_t nominal = uint64_t(mclk) * 4;
        // Whole-number division on purpose. At 137500 with a reference of 2700, for example,
        // 550000 / 2700 is 203, and the lost fraction carries into clk_v below.
        const uint64_t t = nominal / rdev->clock.mpll.reference_freq;
        vazodu_ss_info ss{};
        ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev, &ss, ASIC_INTERNAL_MEMORY_SS, uint32_t(nominal)));
        const uint32_t clk_s = rdev->clock.mpll.reference_freq * 5 / ss.rate;
        // The order of the divisions is part of the result: 131 * 25 * 30 / 100 is cut to 982
        // before the multiplication by t squared.
        const uint32_t clk_v = uint32_t((131ull * ss.percentage * ss.rate / 100) * t * t / nominal);
        EXPECT_EQ(words[7], (SAVED.mpll_ss1 & ~0x3FFFFFFu) | (clk_v & 0x3FFFFFF));
        EXPECT_EQ(words[8], (SAVED.mpll_ss2 & ~0xFFFu) | (clk_s & 0xFFF));
    }

    // Read when SetUp builds the BIOS image, so a derived fixture must change them in its
    // constructor; later is too late.
    uint16_t ss_rate_memory = 30, ss_rate_engine = 40;
    // The board is declared before the record and the trace and so is destroyed after both. rdev
    // is what load() returned and is not freed here.
    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    power_record rec;
    std::unique_ptr<si_test::write_trace> window;
};

TEST_F(SiStateTable, PllWordsFromTheBiosDividersAndSpreadSpectrum)
{
    for (const uint32_t sclk : {30000u, 92500u}) {
        si_engine_pll e{};
        ASSERT_EQ(si_engine_pll_words(rdev, sclk, &e), 0) << sclk;
        const uint32_t words[6] = {e.cg_spll_func_cntl,       e.cg_spll_func_cntl_2,    e.cg_spll_func_cntl_3,
                                   e.cg_spll_func_cntl_4,     e.cg_spll_spread_spectrum, e.cg_spll_spread_spectrum_2};
        expect_engine_words(sclk, words, "engine");
        EXPECT_EQ(e.sclk_value, sclk);
    }
    struct memory_case {
        uint32_t mclk;
        bool strobe, dll_on;
    };
    // One case with strobe and the DLL on, one with neither, so both post dividers and both states
    // of the DLL power bits are covered.
    for (const memory_case& c : {memory_case{30000, true, true}, memory_case{137500, false, false}}) {
        si_memory_pll m{};
        ASSERT_EQ(si_memory_pll_words(rdev, c.mclk, c.strobe, c.dll_on, &m), 0) << c.mclk;
        const uint32_t words[9] = {m.mpll_func_cntl,    m.mpll_func_cntl_1,  m.mpll_func_cntl_2,
                                   m.mpll_ad_func_cntl, m.mpll_dq_func_cntl, m.mclk_pwrmgt_cntl,
                                   m.dll_cntl,          m.mpll_ss1,          m.mpll_ss2};
        expect_memory_words(c.mclk, c.strobe, c.dll_on, words, "memory");
        EXPECT_EQ(m.mclk_value, c.mclk);
    }

    // DDR3 leaves the DQ word as saved.
    rec.pi().mem_gddr5 = false;
    si_memory_pll m{};
    ASSERT_EQ(si_memory_pll_words(rdev, 60000, false, true, &m), 0);
    EXPECT_EQ(m.mpll_dq_func_cntl, SAVED.mpll_dq_func_cntl);
    rec.pi().mem_gddr5 = true;

    // Nothing to divide by: no spread (a zero memory clock or reference
    // clock), or no level at all (no engine reference clock).
    ASSERT_EQ(si_memory_pll_words(rdev, 0, false, true, &m), 0);
    EXPECT_EQ(m.mpll_ss1, SAVED.mpll_ss1);
    EXPECT_EQ(m.mpll_ss2, SAVED.mpll_ss2);
    // Saved and put back, so that the last check fails for the missing engine reference alone.
    const uint32_t mpll_ref = rdev->clock.mpll.reference_freq;
    rdev->clock.mpll.reference_freq = 0;
    ASSERT_EQ(si_memory_pll_words(rdev, 60000, false, true, &m), 0);
    EXPECT_EQ(m.mpll_ss1, SAVED.mpll_ss1);
    EXPECT_EQ(m.mpll_ss2, SAVED.mpll_ss2);
    rdev->clock.mpll.reference_freq = mpll_ref;
    rdev->clock.spll.reference_freq = 0;
    si_engine_pll e{};
    EXPECT_EQ(si_engine_pll_words(rdev, 30000, &e), -EINVAL);
}

class SiStateTableZeroRate : public SiStateTable {
protected:
    // Runs before SetUp, so the zeros reach the spread-spectrum table of the image.
    SiStateTableZeroRate() { ss_rate_memory = ss_rate_engine = 0; }
};

// Spread spectrum is enabled and the table has entries, but a rate of 0 cannot be divided by. The
// calls must still succeed, with the rest of the PLL words usable.
TEST_F(SiStateTableZeroRate, SpreadSpectrumWithoutARateKeepsTheSavedWords)
{
    si_engine_pll e{};
    ASSERT_EQ(si_engine_pll_words(rdev, 60000, &e), 0);
    EXPECT_EQ(e.cg_spll_spread_spectrum, SAVED.cg_spll_spread_spectrum);
    EXPECT_EQ(e.cg_spll_spread_spectrum_2, SAVED.cg_spll_spread_spectrum_2);
    si_memory_pll m{};
    ASSERT_EQ(si_memory_pll_words(rdev, 60000, false, true, &m), 0);
    EXPECT_EQ(m.mpll_ss1, SAVED.mpll_ss1);
    EXPECT_EQ(m.mpll_ss2, SAVED.mpll_ss2);
}

// Calls the conversion for single levels on an image of its own, without the table around them, so
// a wrong field here points at the conversion and not at the upload.
TEST_F(SiStateTable, LevelConversion)
{
    vazodu_cac_leakage_entry leakage[4]{};
    // Gives 880, 980, 1080 and 1180. A VDDC at index 1 must then have 980 as its standard voltage.
    for (int i = 0; i < 4; ++i)
        leakage[i].vddc = uint16_t(880 + 100 * i);
    rdev->pm.dpm.dyn_state.cac_leakage_table = {4, leakage};
    vazodu_phase_shedding_limits_entry limits[] = {{900, 50000, 50000}, {1000, 80000, 100000}, {1100, 100000, 150000}};
    rdev->pm.dpm.dyn_state.phase_shedding_limits_table = {3, limits};
    rec.si->vddc_phase_shed_control = true;
    rec.pi().mclk_stutter_mode_threshold = 40000;
    rdev->pm.dpm.new_active_crtc_count = 1;
    b->gpu().set(reg32{0x6CD4}, 1);

    // Strobe mode takes its DLL bit from 0x2a58 below the switch ratio of
    // 0x2a64 and from 0x2a54 at or above it; without strobe the DLL is off.
    struct dll_case {
        const char* name;
        uint32_t mclk, switch_ratio;
        uint8_t strobe, mc_flags;
        bool dll_on;
    };
    // At 30000 with strobe the ratio is (30000 - 10000) / 2500 = 8, so the setting is 0x18; a
    // switch ratio of 9 puts it below and 8 puts it exactly at the switch. 137500 is above the
    // strobe limit and reaches ratio 15. Flag 0x08 is stutter, for clocks up to 40000, and 0x03 is
    // the two EDC bits.
    constexpr dll_case cases[] = {
        {"strobe below the switch", 30000, 9, 0x18, 0x08, true},
        {"strobe at the switch", 30000, 8, 0x18, 0x08, false},
        {"no strobe, both EDC", 137500, 0, 0x0F, 0x03, false},
    };
    // The two registers get opposite DLL bits, so the result shows which one was read.
    b->gpu().set(reg32{0x2A54}, 0x0);
    b->gpu().set(reg32{0x2A58}, 0x2);
    for (const dll_case& c : cases) {
        SCOPED_TRACE(c.name);
        b->gpu().set(reg32{0x2A64}, c.switch_ratio << 16);
        const rv7xx_pl pl{60000, c.mclk, 900, 950, 0, 2};
        std::vector<uint8_t> image(LEVEL, 0);
        // Set beforehand to see that the conversion leaves it alone: the state flags are filled in
        // by the upload, not here.
        image[102] = 0x40;
        ASSERT_EQ(si_level_to_smc(rdev, pl, image.data()), 0);
        // Zeros in front place the image where the first driver level would be, so the same
        // decoder can read it. The header count is then 0, which decode_state ignores.
        std::vector<uint8_t> t(DRIVER + 4, 0);
        t.insert(t.end(), image.begin(), image.end());
        const level l = decode_state(t, DRIVER, 1).levels[0];
        EXPECT_EQ(l.pcie_gen, 2);
        EXPECT_EQ(l.strobe, c.strobe);
        EXPECT_EQ(l.mc_flags, c.mc_flags);
        expect_engine_words(60000, l.sclk_words, "engine");
        EXPECT_EQ(l.sclk, 60000u);
        expect_memory_words(c.mclk, c.strobe & 0x10, c.dll_on, l.mclk_words, "memory");
        EXPECT_EQ(l.mclk, c.mclk);
        // The engine clock of 60000 already rules out the first limit, so 30000 gets the second.
        // 137500 is above the second limit's memory clock of 100000 and gets the third. The 50000
        // here merely separates the two clocks used.
        const uint8_t phase = c.mclk <= 50000 ? 1 : 2;
        EXPECT_EQ(l.vddc, (voltage{950, 1, phase}));
        EXPECT_EQ(l.std_vddc, (voltage{980, 1, 0})) << "the leakage table's at the VDDC index";
        EXPECT_EQ(l.vddci, (voltage{1000, 1, 0}));
        // 30000 is exactly the split frequency and still takes the low step.
        EXPECT_EQ(l.mvdd, (voltage{uint16_t(c.mclk <= 30000 ? 1350 : 1500), uint8_t(c.mclk <= 30000 ? 0 : 1), 0}));
        EXPECT_EQ(std::vector<uint8_t>(l.cu, l.cu + 4), (std::vector<uint8_t>{0x0A, 0, 0, 0}));
        EXPECT_EQ(image[102], 0x40) << "fields the conversion does not own are kept";
    }

    // No stutter while UVD runs or with three displays lit.
    for (const bool uvd : {true, false}) {
        // The level has the same memory clock of 30000 that got the stutter flag above. Each round
        // brings in one of the two obstacles, so neither can hide behind the other.
        rec.eg().uvd_enabled = uvd;
        rdev->pm.dpm.new_active_crtc_count = uvd ? 1 : 3;
        std::vector<uint8_t> image(LEVEL, 0);
        ASSERT_EQ(si_level_to_smc(rdev, {60000, 30000, 900, 950, 0, 0}, image.data()), 0);
        EXPECT_EQ(image[6], 0) << (uvd ? "UVD" : "three displays");
    }

    // A voltage above every step of its table refuses the level.
    std::vector<uint8_t> image(LEVEL, 0);
    // The two calls are one unit above the top of a rail, VDDC at 1150 and then VDDCI at 1000,
    // with the other voltage in range.
    EXPECT_EQ(si_level_to_smc(rdev, {60000, 60000, 1151, 950, 0, 0}, image.data()), -EINVAL);
    EXPECT_EQ(si_level_to_smc(rdev, {60000, 60000, 900, 1001, 0, 0}, image.data()), -EINVAL);
}

// ---- the whole table and the driver state ----

constexpr uint32_t ALL_CAPS = 0x20 | 0x80 | 0x10000 | 0x80000 | 0x200000;

// Adds a boot state and the board-level settings that si_init_smc_table takes up. The device
// points into the fixture's members here, so they have to live as long as the test.
class SiStateTableInit : public SiStateTable {
protected:
    void SetUp() override
    {
        SiStateTable::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, and rdev may be null
        // by now.
        if (HasFatalFailure())
            return;
        boot_levels.performance_level_count = 1;
        boot_levels.performance_levels[0] = {30000, 15000, 900, 950, 0, 0};
        boot.ps_priv = &boot_levels;
        rdev->pm.dpm.boot_ps = &boot;
        rdev->pm.dpm.platform_caps = ALL_CAPS;
        rdev->pm.dpm.backbias_response_time = 123;
        rdev->pm.int_thermal_type = THERMAL_TYPE_SI;
        rec.si->boot_pcie_gen = 1;
        rec.si->acpi_pcie_gen = 2;
        // Lies between the two MVDD steps and is taken up to 1500. The boot memory clock of 15000
        // would give 1350 by the split frequency, so the result shows that the boot voltage
        // decides.
        rec.si->mvdd_bootup_value = 1400;
        // The first VDDC step at or above 1000 is 1050, at index 2, which is the byte expected at
        // offset 2 of the table.
        rec.pi().max_vddc_in_table = 1000;
        rec.eg().dynamic_ac_timing = true;
        // Phase shedding by two pins: four settings, three limits.
        atom_voltage_table& phases = rec.si->phase_shed_table;
        phases.count = 4;
        phases.mask_low = 0x300;
        phases.phase_delay = 7;
        // The patterns are 0, 0x100, 0x200 and 0x300: every combination of the two pins in the
        // mask.
        for (uint32_t i = 0; i < 4; ++i)
            phases.entries[i] = {uint16_t(900 + 100 * i), i << 8};
        rdev->pm.dpm.dyn_state.phase_shedding_limits_table = {3, limits};
        rec.si->vddc_phase_shed_control = true;
    }
    std::vector<uint8_t> table() const { return sram_bytes(STATE_TABLE_AT, TABLE); }

    vazodu_phase_shedding_limits_entry limits[3] = {{900, 50000, 50000}, {1000, 80000, 100000}, {1100, 100000, 150000}};
    ni_ps boot_levels{};
    vazodu_ps boot{};
};

TEST_F(SiStateTableInit, InitialAcpiUlvAndDriverStates)
{
    struct acpi_case {
        const char* name;
        uint16_t acpi_vddc, acpi_vddci;
        voltage vddc, vddci;
        uint8_t pcie_gen;
    };
    // In the first case the phase is 1, found for the requested 1000; the step's 1050 would have
    // given 2. In the second the ACPI VDDCI is 0, and the level still holds the initial state's
    // VDDCI.
    const acpi_case cases[] = {
        {"ACPI VDDC from the table", 1000, 950, {1050, 2, 1}, {1000, 1, 0}, 2},
        {"no ACPI VDDC: the first step", 0, 0, {850, 0, 0}, {1000, 1, 0},
         uint8_t(r600_get_pcie_gen_support(rdev, 0, 1, 0))},
    };
    for (const acpi_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the words of the round before, so a write missing from this one cannot be covered
        // by an old one.
        window->writes.clear();
        rec.pi().acpi_vddc = c.acpi_vddc;
        rec.eg().acpi_vddci = c.acpi_vddci;
        ASSERT_EQ(si_init_smc_table(rdev), 0);
        const std::vector<uint8_t> t = table();
        EXPECT_EQ(0, memcmp(t.data(), rec.si->smc_statetable, TABLE)) << "the SMC holds the driver's image";

        EXPECT_EQ(t[0], 0) << "internal thermal protection";
        EXPECT_EQ(t[1], 0x57) << "system flags";
        EXPECT_EQ(t[2], 2) << "the first VDDC step at the states' maximum";
        EXPECT_EQ(t[3], 0x02) << "extra flags";
        // Entry i joins the pins of step i of every rail. Entry 0 is 0x01 | 0x10, entry 1 is 0x02
        // | 0x20 with 0x100 from both MVDD and phase setting 1, entry 2 is 0x04 | 0x200 and entry
        // 3 is 0x08 | 0x300. Rails with two steps add nothing to the last two.
        const uint32_t low_smio[] = {0x011, 0x122, 0x204, 0x308};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(be32(&t[4 + 4 * i]), low_smio[i]) << "low SMIO " << i;
        EXPECT_EQ(be32(&t[132]), 0x0Fu);
        EXPECT_EQ(be32(&t[136]), 0x100u);
        EXPECT_EQ(be32(&t[140]), 0x30u);
        EXPECT_EQ(be32(&t[148]), 0x300u);
        EXPECT_EQ(soft_register(0x88), 7u) << "phase delay";
        EXPECT_EQ(soft_register(0x100), 123u) << "back-bias response time";

        const state initial = decode_state(t, INITIAL, 1);
        EXPECT_EQ(initial.flags, 1);
        EXPECT_EQ(initial.count, 1);
        const level& i0 = initial.levels[0];
        // The initial state must describe the clocks already running, so its words are the saved
        // registers as they are, not ones computed for 30000 and 15000.
        const uint32_t sclk_saved[] = {SAVED.cg_spll_func_cntl, SAVED.cg_spll_func_cntl_2, SAVED.cg_spll_func_cntl_3,
                                       SAVED.cg_spll_func_cntl_4, SAVED.cg_spll_spread_spectrum,
                                       SAVED.cg_spll_spread_spectrum_2};
        const uint32_t mclk_saved[] = {SAVED.mpll_func_cntl,    SAVED.mpll_func_cntl_1,  SAVED.mpll_func_cntl_2,
                                       SAVED.mpll_ad_func_cntl, SAVED.mpll_dq_func_cntl, SAVED.mclk_pwrmgt_cntl,
                                       SAVED.dll_cntl,          SAVED.mpll_ss1,          SAVED.mpll_ss2};
        for (int w = 0; w < 6; ++w)
            EXPECT_EQ(i0.sclk_words[w], sclk_saved[w]) << "engine word " << w;
        for (int w = 0; w < 9; ++w)
            EXPECT_EQ(i0.mclk_words[w], mclk_saved[w]) << "memory word " << w;
        EXPECT_EQ(i0.sclk, 30000u);
        EXPECT_EQ(i0.mclk, 15000u);
        EXPECT_EQ(i0.mc_set, 0);
        EXPECT_EQ(i0.arb_set, 0);
        EXPECT_EQ(i0.vddc, (voltage{950, 1, 0}));
        // No leakage table is set in this fixture, so the standard voltage is the VDDC step
        // itself, without a phase.
        EXPECT_EQ(i0.std_vddc, (voltage{950, 1, 0}));
        EXPECT_EQ(i0.vddci, (voltage{1000, 1, 0}));
        EXPECT_EQ(i0.mvdd, (voltage{1500, 1, 0})) << "the boot MVDD's step";
        // The single level has no neighbours: its lower word is 0 and its raise word is fully
        // open.
        EXPECT_EQ(i0.a_t, 0x0000FFFFu);
        EXPECT_EQ(i0.b_sp, 0x1111u);
        EXPECT_EQ(i0.pcie_gen, 1);
        // Strobe bit 0x10 with ratio (15000 - 10000) / 2500 = 2.
        EXPECT_EQ(i0.strobe, 0x12);
        EXPECT_EQ(i0.mc_flags, 0);
        EXPECT_EQ(i0.sq, 0x3FFF3FFFu);
        EXPECT_EQ(i0.sq2, 0x7BFF3FFFu);
        EXPECT_EQ(i0.state_flags, 0);

        const state acpi = decode_state(t, ACPI, 1);
        EXPECT_EQ(acpi.flags, 0);
        EXPECT_EQ(acpi.count, 1);
        const level& a0 = acpi.levels[0];
        EXPECT_EQ(a0.vddc, c.vddc);
        EXPECT_EQ(a0.std_vddc, (voltage{c.vddc.value, c.vddc.index, 0}));
        EXPECT_EQ(a0.vddci, c.vddci);
        EXPECT_EQ(a0.pcie_gen, c.pcie_gen);
        EXPECT_EQ(a0.sclk, 0u);
        EXPECT_EQ(a0.mclk, 0u);
        // The same nine-bit field is 2 in the computed engine words; the ACPI state sets it to 4
        // and leaves the other engine words as saved.
        EXPECT_EQ(a0.sclk_words[1], (SAVED.cg_spll_func_cntl_2 & ~0x1FFu) | 4);
        for (const int w : {0, 2, 3, 4, 5})
            EXPECT_EQ(a0.sclk_words[w], sclk_saved[w]) << "engine word " << w;
        // Bits 0x30000 go on and the DLL power bits 0x300 go off, while the speed bits stay as
        // saved.
        EXPECT_EQ(a0.mclk_words[5], (SAVED.mclk_pwrmgt_cntl | 0x30000u) & ~0x300u);
        EXPECT_EQ(a0.mclk_words[6], SAVED.dll_cntl & ~0x03000000u);
        for (const int w : {0, 1, 2, 3, 4, 7, 8})
            EXPECT_EQ(a0.mclk_words[w], mclk_saved[w]) << "memory word " << w;
        // The ACPI state's memory clock is 0, which is below the split, so it gets the low step
        // and not the boot voltage.
        EXPECT_EQ(a0.mvdd, (voltage{1350, 0, 0}));
        EXPECT_EQ(a0.mc_set, 0);
        EXPECT_EQ(a0.sq, 0x3FFF3FFFu);

        // 152 bytes are the four-byte header and one level, so flags and count are compared as
        // well.
        EXPECT_EQ(0, memcmp(&t[ULV], &t[INITIAL], 152)) << "ULV is the initial state";
        EXPECT_EQ(0, memcmp(&t[DRIVER], &t[INITIAL], 152)) << "the first driver state is the initial state";
    }
}

TEST_F(SiStateTableInit, PhaseSheddingOnlyWithMatchingTables)
{
    struct shed_case {
        const char* name;
        uint32_t steps, limits;
        bool valid;
    };
    // Two pins make four settings, and three limits separate them. Any other pairing would let a
    // phase index name a setting that does not match, so phase shedding goes off while the table
    // is still built.
    constexpr shed_case cases[] = {
        {"two pins, four steps, three limits", 4, 3, true},
        {"three steps", 3, 3, false},
        {"four limits", 4, 4, false},
    };
    for (const shed_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The image outlives a round. Cleared, it cannot carry the phase mask of the first, valid
        // case into the later ones.
        memset(rec.si->smc_statetable, 0, TABLE);
        window->writes.clear();
        // A refused case switches this off, so it is set again for every round.
        rec.si->vddc_phase_shed_control = true;
        rec.si->phase_shed_table.count = c.steps;
        // The device keeps a pointer to this array, which lives until the end of the round. The
        // fourth entry is counted just in the last case.
        vazodu_phase_shedding_limits_entry more[4] = {limits[0], limits[1], limits[2], {1200, 200000, 200000}};
        rdev->pm.dpm.dyn_state.phase_shedding_limits_table = {c.limits, more};
        ASSERT_EQ(si_init_smc_table(rdev), 0);
        const std::vector<uint8_t> t = table();
        EXPECT_EQ(rec.si->vddc_phase_shed_control, c.valid);
        EXPECT_EQ(be32(&t[148]), c.valid ? 0x300u : 0u);
        EXPECT_EQ(be32(&t[4 + 4 * 3]) & 0x300, c.valid ? 0x300u : 0u);
        EXPECT_EQ(soft_register(0x88), c.valid ? 7u : 0xDEADBEEFu);
    }
}

TEST_F(SiStateTableInit, Svi2RegulatorNamesItsPinsInstead)
{
    rec.si->vddc_svi2 = true;
    rec.si->svc_gpio_id = 5;
    rec.si->svd_gpio_id = 6;
    ASSERT_EQ(si_init_smc_table(rdev), 0);
    const std::vector<uint8_t> t = table();
    EXPECT_EQ(soft_register(0x120), 5u) << "clock pin";
    EXPECT_EQ(soft_register(0x11C), 6u) << "data pin";
    EXPECT_EQ(soft_register(0x118), 2u);
    EXPECT_EQ(soft_register(0x88), 0xDEADBEEFu) << "no phase delay";
    // The range takes in the VDDC index at 2, the patterns from 4 and the masks up to 151. Byte 3
    // is the extra flags, which stay at 0x02.
    for (uint32_t at = 2; at < 164; ++at)
        ASSERT_EQ(t[at], at == 3 ? 0x02 : 0) << "no GPIO patterns, masks or VDDC index at " << at;
    // The voltage is still looked up in the table, so value and index are as for GPIO pins; what
    // is gone is the pattern behind the index.
    EXPECT_EQ(decode_state(t, INITIAL, 1).levels[0].vddc, (voltage{950, 1, 0}));
}

class SiStateTableUpload : public SiStateTable {
protected:
    void SetUp() override
    {
        SiStateTable::SetUp();
        if (HasFatalFailure())
            return;
        // The state points at the fixture's levels, so set_levels changes what the next upload
        // sees without touching ps.
        ps.ps_priv = &levels;
        levels.dc_compatible = true;
        rec.eg().dynamic_ac_timing = true;
    }
    // Starts again from a count of 0. Entries past the new count keep their old contents, and
    // nothing should read them.
    void set_levels(std::initializer_list<rv7xx_pl> pls)
    {
        levels.performance_level_count = 0;
        for (const rv7xx_pl& pl : pls)
            levels.performance_levels[levels.performance_level_count++] = pl;
    }
    // n is the caller's, not the uploaded count, which each test has to check by itself.
    state driver_state(uint32_t n) const { return decode_state(sram_bytes(STATE_TABLE_AT, TABLE), DRIVER, n); }

    ni_ps levels{};
    vazodu_ps ps{};
};

TEST_F(SiStateTableUpload, ThreeLevels)
{
    set_levels({{30000, 15000, 900, 950, 0, 0}, {60000, 60000, 1000, 950, 0, 1}, {92500, 137500, 1100, 1000, 0, 2}});
    ASSERT_EQ(si_upload_sw_state(rdev, &ps), 0);
    const state s = driver_state(3);
    EXPECT_EQ(s.flags, 1) << "DC-compatible";
    ASSERT_EQ(s.count, 3);
    const uint8_t watermark[] = {0, 0, 1};
    // The requests 900, 1000 and 1100 all fall between steps and go up to the next one.
    const uint16_t vddc[] = {950, 1050, 1150};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const level& l = s.levels[i];
        const rv7xx_pl& pl = levels.performance_levels[i];
        // Driver levels use sets 3, 4 and 5 for both the arbiter and the memory controller, which
        // keeps them off set 0 of the initial and ACPI states.
        EXPECT_EQ(l.arb_set, 3 + i);
        EXPECT_EQ(l.mc_set, 3 + i);
        EXPECT_EQ(l.watermark, watermark[i]);
        EXPECT_EQ(l.state_flags, i == 0 ? 0x40 : 0) << "deep sleep on the lowest level only";
        EXPECT_EQ(l.b_sp, i < 2 ? 0x1111u : 0x2222u);
        EXPECT_EQ(l.sclk, pl.sclk);
        EXPECT_EQ(l.mclk, pl.mclk);
        EXPECT_EQ(l.pcie_gen, pl.pcie_gen);
        EXPECT_EQ(l.vddc.value, vddc[i]);
        EXPECT_EQ(l.cu[0], 10);
    }
    // Activity thresholds between neighbours: the raise word below, the
    // lower word above, the top level's raise word open.
    uint32_t want[3] = {0, 0, 0};
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t tl = 0, th = 0;
        // Each pair of neighbours has its own base value, 1000 and then 2000, with the higher
        // engine clock passed first.
        const uint32_t t = 1000 * (i + 1);
        ASSERT_EQ(r600_calculate_at(t, 500, levels.performance_levels[i + 1].sclk, levels.performance_levels[i].sclk,
                                    &tl, &th),
                  0);
        // The low half of level i is when to go up, scaled by the 400 set in SetUp over 20000, so
        // a tl of 5000 would give 100.
        want[i] = (want[i] & 0xFFFF0000) | (tl * 400 / 20000);
        // The high half is when to come down, scaled by 800 for the top level. The 0xFFFF is
        // replaced in the next round for a middle level and stays for the top one.
        want[i + 1] = (th * (i == 1 ? 800 : 400) / 20000) << 16 | 0xFFFF;
    }
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(s.levels[i].a_t, want[i]) << "thresholds of level " << i;
    // From the top level's engine clock: 9250000 / 51200 is 180 after truncation.
    EXPECT_EQ(soft_register(0x78), 92500u * 100 / 51200) << "watermark threshold";
}

TEST_F(SiStateTableUpload, OneLevelWithAndWithoutPowerContainment)
{
    set_levels({{60000, 60000, 1000, 950, 0, 1}});
    for (const bool containment : {false, true}) {
        SCOPED_TRACE(containment ? "containment" : "no containment");
        rec.si->ni.enable_power_containment = containment;
        // Without this the check on the second level's bytes below could see an earlier upload.
        window->writes.clear();
        ASSERT_EQ(si_upload_sw_state(rdev, &ps), 0);
        const state s = driver_state(1);
        ASSERT_EQ(s.count, 1);
        // With a single level the top-level watermark appears just when power containment is on.
        EXPECT_EQ(s.levels[0].watermark, containment ? 1 : 0);
        EXPECT_EQ(s.levels[0].a_t, 0x0000FFFFu);
        EXPECT_EQ(s.levels[0].b_sp, 0x2222u);
        EXPECT_EQ(s.levels[0].state_flags, 0x40);
        EXPECT_FALSE(sram_written(STATE_TABLE_AT + DRIVER + 4 + LEVEL, LEVEL)) << "only the state's levels go";
    }
    ps.vclk = ps.dclk = 10000;
    ASSERT_EQ(si_upload_sw_state(rdev, &ps), 0);
    EXPECT_TRUE(rec.eg().uvd_enabled);
    // Either clock at 0 means no video decoding, even with vclk still at 10000.
    ps.dclk = 0;
    ASSERT_EQ(si_upload_sw_state(rdev, &ps), 0);
    EXPECT_FALSE(rec.eg().uvd_enabled);
}

TEST_F(SiStateTableUpload, RefusedStatesWriteNothing)
{
    std::vector<uint8_t> before(rec.si->smc_statetable, rec.si->smc_statetable + TABLE);
    // A pattern that no upload would leave in the whole image, so any byte written to it shows up.
    for (uint8_t& byte : before)
        byte = 0xA5;
    memcpy(rec.si->smc_statetable, before.data(), TABLE);
    for (const uint32_t n : {0u, 6u}) {
        SCOPED_TRACE(n);
        // The count is set directly. Each level by itself could be converted, so the number of
        // levels is the one reason to refuse.
        levels.performance_level_count = uint16_t(n);
        for (uint32_t i = 0; i < n; ++i)
            levels.performance_levels[i] = {30000 + 10000 * i, 60000, 900, 950, 0, 0};
        window->writes.clear();
        EXPECT_EQ(si_upload_sw_state(rdev, &ps), -EINVAL);
        EXPECT_TRUE(window->writes.empty()) << "nothing reaches the SMC";
        EXPECT_EQ(0, memcmp(rec.si->smc_statetable, before.data(), TABLE)) << "the image is untouched";
    }

    // A level the conversion refuses: its error, with nothing copied.
    set_levels({{30000, 15000, 900, 950, 0, 0}, {60000, 60000, 1200, 950, 0, 0}});
    window->writes.clear();
    EXPECT_EQ(si_upload_sw_state(rdev, &ps), -EINVAL);
    EXPECT_FALSE(sram_written(STATE_TABLE_AT, TABLE));
    // The image does change here, unlike with a bad level count: byte 103 of the second level
    // already names set 3 + 1. The image may not be taken as untouched after this error.
    EXPECT_EQ(rec.si->smc_statetable[DRIVER + 4 + LEVEL + 103], 4) << "the arbiter set is named all the same";
}

}  // namespace
