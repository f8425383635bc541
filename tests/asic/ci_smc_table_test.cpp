// The CI SMC's DPM, arbiter and fuse tables built on a bonaire board whose
// BIOS carries the test's power table, a GPIO VDDC rail, the spread-spectrum
// table, the board's own engine and video dividers, the memory PLL query and
// a DRAM-timing program: the tables are read back from
// the model's SRAM with the test's own big-endian decoder and checked
// against the record and the BIOS's answers; the deep-sleep dividers, the
// SIDD choice, the caps on the BIOS's counts (refused with nothing written),
// the HAWAII memory patch, the arbiter index and the fuse table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "asic/cik/ci_dpm.h"
#include "asic/cik/ci_smc.h"
#include "asic/cik/ci_smc_table.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "host/firmware.h"
#include "host/lib/heap.h"
#include "host/pci.h"
#include "sim/bios/atom_builder.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/atom_tables.h"
#include "sim/bios/board_bios.h"
#include "sim/bios/si_power_tables.h"
#include "sim/boards/board.h"
#include "sim/gpu/cik/ci_smc.h"
#include "sim/gpu/device.h"
#include "tests/asic/ci_powerplay_table.h"
#include "tests/boot/dpm_boot.h"
#include "tests/device/test_family.h"

namespace {

using namespace sim::bios;
using sim::gpu::space;

// Passed to ci_read_smc_table_locations as its limit and used as the length of the all_sram()
// snapshots, so a stray write at any address below it shows up when two snapshots are compared.
constexpr uint32_t SRAM_END = 0x40000;
constexpr uint16_t GPIO_REG = 0x1234;
// Two tests preset this register to 0xDEAD so that they can tell a write of the ULV parameter from
// no write at all.
constexpr uint32_t ULV_PARAMETER_REG = 0xC0200158;

// ---- the test's BIOS ----

// The board's divider query: the engine PLL's post divider puts clock x
// post into the 600-1200 MHz VCO, its feedback divider (14-bit fraction) is
// that VCO against 27 MHz over reference divider 1 + 1; a video clock's
// divider is that of the fixed 1600 MHz source.
constexpr uint32_t DIV_REF = 1, PLL_IN = 2700 / (DIV_REF + 1);
// Rounds 60000 / clock up, so the product reaches at least 600 MHz until the cap of 127 applies.
// 30000 gives 2 (VCO 60000), 80000 gives 1. The clock is in 10 kHz units and must not be 0.
uint32_t div_post(uint32_t clock) { return std::min<uint32_t>((60000 + clock - 1) / clock, 127); }
// With PLL_IN = 1350, a clock of 30000 gives 60000 / 1350 = 44, and the remainder of 600 goes to
// fb_fraction.
uint32_t fb_whole(uint32_t clock) { return clock * div_post(clock) / PLL_IN; }
// Scales the remainder that fb_whole drops to 14 bits: for 30000 it is 600 * 16384 / 1350 = 7281.
// The remainder is below 1350, so the product fits in 32 bits.
uint32_t fb_fraction(uint32_t clock) { return clock * div_post(clock) % PLL_IN * 16384 / PLL_IN; }
// Truncates, then clamps to 1..127: 70000 gives 2, 20000 gives 8, and 90000 gives 1.
uint8_t reported_divider(uint32_t clock) { return uint8_t(std::clamp<uint32_t>(160000 / clock, 1, 127)); }

// The DRAM-timing program: timing = the engine clock, timing 2 = the memory
// clock, burst time = the memory clock / 10000.
command_table dram_timings()
{
    // The program echoes its inputs into the timing registers, so an arbiter entry read back from
    // SRAM shows which engine and memory clock it was built for.
    atom_code c;
    // Only the low 24 bits of a parameter are taken as the clock. Register operands are dword
    // indices, hence the division of the byte address by 4.
    c.move(ws(0), ps(0)).and_(ws(0), imm(0xFFFFFF)).move(reg(0x2774 / 4), ws(0));
    c.move(ws(1), ps(1)).and_(ws(1), imm(0xFFFFFF)).move(reg(0x2778 / 4), ws(1));
    // The division leaves its result in the quotient workspace, which is what goes to the burst
    // register: 120000 gives 12 and 15000 gives 1.
    c.div(ws(1), imm(10000)).move(reg(0x2808 / 4), ws(atom::WS_QUOTIENT)).eot();
    return {1, 1, 2, 8, c.finish()};
}

// Internal spread spectrum: memory (id 1) 25 at rate 30, engine (id 2) 50 at rate 40.
constexpr uint16_t MEM_SS_PERCENT = 25, MEM_SS_RATE = 30, ENG_SS_PERCENT = 50, ENG_SS_RATE = 40;
// With rate_zero both records keep their percentage and id but carry a rate of 0, the divisor in
// the spread calculation.
table_bytes ss_table(bool rate_zero = false)
{
    // A 4-byte header and two 12-byte records, at 4 and 16. Within a record the percentage is at
    // +4, the rate at +6 and the id at +8.
    table_bytes t(2, 1, 4 + 24);
    t.u32(4, 0xFFFFFF).u16(8, MEM_SS_PERCENT).u16(10, rate_zero ? 0 : MEM_SS_RATE).u8(12, 1).u8(13, 0);
    t.u32(16, 0xFFFFFF).u16(20, ENG_SS_PERCENT).u16(22, rate_zero ? 0 : ENG_SS_RATE).u8(24, 2).u8(25, 0);
    return t;
}

// Boot, battery and a two-level performance state; an engine clock that
// repeats in the dependency table.
ci_powerplay::table power_table()
{
    ci_powerplay::table t;
    // Boot and battery name entries 0 and 1, which hold the same clocks; the performance state
    // takes 2 and 3.
    t.clocks = {{30000, 15000, 0, 16}, {30000, 15000, 0, 16}, {60000, 90000, 1, 8}, {80000, 120000, 2, 16}};
    t.states = {{DPM_CLASSIFICATION_BOOT, 0, 0, 0, 0, {0}},
                {DPM_CLASSIFICATION_UI_BATTERY, 0, 0, 0, 0, {1}},
                {DPM_CLASSIFICATION_UI_PERFORMANCE, 0, 0, 0, 0, {2, 3}}};
    // Leads to the AC/DC bit expected in the system flags and to the AC/DC GPIO number taken from
    // the pin table.
    t.platform_caps = CI_PLATFORM_CAP_GPIO_ACDC;
    // The repeated 30000 folds into one engine level, which keeps the first voltage, 900, while
    // the driver's VDDC table still gets four entries.
    t.vddc_on_sclk = {{30000, 900}, {30000, 950}, {60000, 1000}, {80000, 1150}};
    t.vddc_on_mclk = {{15000, 900}, {120000, 1000}};
    t.vddci_on_mclk = {{15000, 950}, {120000, 1000}};
    // Four entries, as many as vddc_on_sclk has, because the fuse table is refused when the counts
    // differ. The voltages deliberately do not line up with that table's index by index, so a
    // lookup by index and one by voltage give different answers.
    t.leakage = {{900, 30}, {1000, 40}, {1100, 45}, {1150, 50}};
    return t;
}

voltage_object vddc_gpio_rail()
{
    voltage_object o;
    o.type = ATOM_VOLTAGE_VDDC;
    o.mode = 0;
    // Two GPIO bits select the level: pattern 1 gives 900 mV and pattern 2 gives 1100 mV. The
    // patterns come back in the SMIO byte of the voltage levels.
    o.gpio_mask = 3;
    o.levels = {{1, 900}, {2, 1100}};
    return o;
}

// ---- the test's decoder ----

struct sram_view {
    std::vector<uint8_t> b;
    // vector::at throws std::out_of_range, so an offset past the copied bytes fails the test
    // instead of reading beyond them. The wider readers all go through here.
    uint32_t u8(uint32_t at) const { return b.at(at); }
    uint32_t be16(uint32_t at) const { return u8(at) << 8 | u8(at + 1); }
    uint32_t be32(uint32_t at) const { return be16(at) << 16 | be16(at + 2); }
    // For the target TDP word, which is stored low byte first unlike the big-endian fields around
    // it.
    uint32_t le16(uint32_t at) const { return u8(at) | u8(at + 1) << 8; }
};

// The saved clock registers, distinct patterns.
constexpr uint32_t SPLL[6] = {0x11111113, 0x222223FF, 0x5A5A5A5A, 0x44444444, 0x55555555, 0x66666666};
// Paired with SPLL by index. Entries 2 to 5 reappear in the graphics levels, 0 and 1 in the ACPI
// level.
constexpr uint32_t SPLL_REGS[6] = {0xC0500140, 0xC0500144, 0xC0500148, 0xC050014C, 0xC0500164, 0xC0500168};
// The order matters: entry i is compared with the word at ML_MPLL_FUNC_CNTL + 4 * i of a memory
// level, so this array, MPLL and that layout must change together.
constexpr uint32_t MPLL_REGS[9] = {0x2BB4, 0x2BB8, 0x2BBC, 0x2BC0, 0x2BC4, 0x2BA0, 0x2BA4, 0x2BCC, 0x2BD0};
// Where the builder replaces a small divider field, the pattern has ones in it (the low bits of
// entries 3 and 4), so a field that is ORed in without being cleared first shows up.
constexpr uint32_t MPLL[9] = {0x0A0A0A0A, 0x1B1B1B1B, 0x2C2C2C2C, 0x3D3D3D3F, 0x4E4E4E5F,
                              0x5F5F5F5F, 0x6F6F6F6F, 0x7A7A7A7A, 0x8B8B8B8B};

// Brings up a simulated bonaire with the test's BIOS tables, loads the SMC microcode, plants the
// clock register patterns and builds a fresh power record. Tests then alter the record, run one
// builder and decode what it left in the model's SRAM.
class CiDpmTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        const sim::boards::board& bonaire = *sim::boards::find_board("bonaire");
        b = std::make_unique<test_family::board>(bonaire);
        atom_rom rom = board_atom_rom(bonaire);
        // Replaces the board's own power table, so the clocks and voltages the tests expect come
        // from power_table().
        rom.data_table(atom::DATA_POWERPLAY_INFO, ci_powerplay::as_table(power_table().bytes()));
        // VDDC is the one rail described here, which is why the built table has no VDDCI levels
        // and leaves the ACPI level's VDDCI at 0.
        rom.data_table(atom::DATA_VOLTAGE_OBJECT_INFO, voltage_object_table(3, 1, {vddc_gpio_rail()}));
        // The bit positions, 5 and 7, are what the finished table must report as the VR-hot and
        // AC/DC GPIO numbers.
        rom.data_table(atom::DATA_GPIO_PIN_LUT, gpio_pin_table({{GPIO_REG, 5, 0x3D}, {GPIO_REG, 7, 0x3C}}));
        rom.data_table(atom::DATA_ASIC_INTERNAL_SS_INFO, ss_table());
        // This command slot answers the memory PLL query, whatever its constant is called; the
        // next one runs the DRAM-timing program.
        rom.command_table(atom::CMD_SETUP_HW_ASSISTED_I2C_STATUS, si_memory_pll_params());
        rom.command_table(atom::CMD_DYNAMIC_MEMORY_SETTINGS, dram_timings());
        // Called after the standard tables are in and before the image is built, so an override
        // can replace any of them. It is dispatched virtually because SetUp, unlike a constructor,
        // runs on the complete object.
        change_rom(rom);
        dpm_boot::install_rom(b->session(), rom.build());
        rdev = b->load();
        ASSERT_NE(rdev, nullptr) << b->log();
        // Saved because the HAWAII test overwrites the device id, and the firmware pointer because
        // it is replaced just below. TearDown puts both back before the board is destroyed.
        device = rdev->pdev->device;
        smc_fw = rdev->smc_fw;
        // What the firmware info gives a discrete board: spread spectrum
        // allowed, 27 MHz references.
        rdev->mode_info.firmware_flags |= ATOM_FIRMWARE_ENGINE_CLOCK_SS | ATOM_FIRMWARE_MEMORY_CLOCK_SS;
        // In units of 10 kHz. The spread-spectrum and ACPI expectations are computed from these
        // fields.
        rdev->clock.spll.reference_freq = rdev->clock.mpll.reference_freq = 2700;
        // TearDown frees whatever this pointer holds and then restores the saved blob, so the
        // driver's own blob must not be left here.
        rdev->smc_fw = nullptr;
        ASSERT_EQ(load_firmware(&rdev->smc_fw, "vazodu/BONAIRE_smc.bin", nullptr), 0);
        // The microcode has to be in SRAM before rebuild(), which looks up the table addresses and
        // fails if one is 0.
        ASSERT_EQ(ci_load_smc_ucode(rdev), 0);
        smc = b->gpu().find_part<sim::gpu::ci_smc>();
        ASSERT_NE(smc, nullptr);

        // The patterns must be in the registers before rebuild() makes the record, because the
        // levels are expected to carry these words.
        for (uint32_t i = 0; i < 6; i++)
            set(space::smc, SPLL_REGS[i], SPLL[i]);
        for (uint32_t i = 0; i < 9; i++)
            set(space::mmio, MPLL_REGS[i], MPLL[i]);
        set(space::mmio, 0x2A00, 5u << 28);     // GDDR5
        set(space::mmio, 0x2A54, 0x2);          // DLL on in strobe mode
        set(space::mmio, 0x6CD4, 0x1);          // display stutter on
        rebuild();
    }
    // The record afresh from the BIOS, with the video, TDP and PPM tables.
    void rebuild()
    {
        // Drops the current record and its tables first, so a test can spoil them and call
        // rebuild() again for a clean start. References obtained from pi() before this point are
        // stale afterwards.
        ci_dpm_fini(rdev);
        ASSERT_EQ(ci_dpm_init(rdev), 0) << b->log();
        ci_dpm_setup_asic(rdev);
        ci_power_info& p = pi();
        ci_smc_table_locations at{};
        ASSERT_EQ(ci_read_smc_table_locations(rdev, &at, SRAM_END), 0);
        // Both the builders and the test's views address SRAM through these two fields; a start of
        // 0 would make the views read from the bottom of SRAM, hence the checks below.
        p.dpm_table_start = at.dpm_table;
        p.arb_table_start = at.arb_table;
        ASSERT_NE(p.dpm_table_start, 0u);
        ASSERT_NE(p.arb_table_start, 0u);
        add_video_and_tdp_tables();
        // Depends on the voltage control mode in the record, so a test that changes
        // voltage_control has to call it again.
        ASSERT_EQ(ci_construct_voltage_tables(rdev), 0);
    }
    virtual void change_rom(atom_rom&) {}
    // gtest runs this even when SetUp stopped at a fatal assertion, so rdev may still be null
    // here.
    void TearDown() override
    {
        if (!rdev)
            return;
        ci_dpm_fini(rdev);
        free_firmware(rdev->smc_fw);
        rdev->smc_fw = smc_fw;
        rdev->pdev->device = device;
    }

    template <typename T>
    static T* entries(size_t n)
    {
        // Allocates room for at least one element, so an empty list gives a non-null pointer with
        // a count of 0, which is a table that is present but empty. The memory comes from kzalloc
        // because the setters release the previous array with kfree.
        return static_cast<T*>(kzalloc(sizeof(T) * (n ? n : 1)));
    }
    void add_video_and_tdp_tables()
    {
        vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
        // The two clocks in an entry differ so that swapped fields are noticed: UVD level 1 must
        // show 70000 and 56000, and VCE level 1 must show 90000, the second field.
        set_uvd({{40000, 30000, 900}, {70000, 56000, 1000}});
        set_vce({{50000, 60000, 950}, {80000, 90000, 1050}});
        set_clock_table(&d.acp_clock_voltage_dependency_table, {{30000, 900}, {50000, 1000}});
        set_clock_table(&d.samu_clock_voltage_dependency_table, {{20000, 950}});
        kfree(d.cac_tdp_table);
        // The expectations trace back to these numbers: 150 is the default TDP, 120 the target and
        // 90 the TDC limit, each times 256. The base leakages 2000 and 3000 become 20 * 256 (low)
        // and 30 * 256 (high).
        d.cac_tdp_table = entries<vazodu_cac_tdp_table>(1);
        *d.cac_tdp_table = {150, 120, 90, 0, 0, 2000, 3000, 0};
        kfree(d.ppm_table);
        d.ppm_table = entries<vazodu_ppm_table>(1);
        // Both values are wider than what is kept. The limits are expected from the low 16 bits,
        // 0x2345, and from the low 8 bits of tj_max, 0xFF.
        d.ppm_table->dgpu_tdp = 0x12345;
        d.ppm_table->tj_max = 0x1FF;
    }
    void set_uvd(const std::vector<vazodu_uvd_clock_voltage_dependency_entry>& v)
    {
        // Frees the old array before the new one takes its place, and keeps pointer and count in
        // step; the other two setters work the same way.
        auto& t = rdev->pm.dpm.dyn_state.uvd_clock_voltage_dependency_table;
        kfree(t.entries);
        t.entries = entries<vazodu_uvd_clock_voltage_dependency_entry>(v.size());
        std::copy(v.begin(), v.end(), t.entries);
        t.count = uint8_t(v.size());
    }
    void set_vce(const std::vector<vazodu_vce_clock_voltage_dependency_entry>& v)
    {
        auto& t = rdev->pm.dpm.dyn_state.vce_clock_voltage_dependency_table;
        kfree(t.entries);
        t.entries = entries<vazodu_vce_clock_voltage_dependency_entry>(v.size());
        std::copy(v.begin(), v.end(), t.entries);
        t.count = uint8_t(v.size());
    }
    void set_clock_table(vazodu_clock_voltage_dependency_table* t,
                         const std::vector<vazodu_clock_voltage_dependency_entry>& v)
    {
        kfree(t->entries);
        t->entries = entries<vazodu_clock_voltage_dependency_entry>(v.size());
        std::copy(v.begin(), v.end(), t->entries);
        t->count = uint32_t(v.size());
    }

    // Looked up on every call because rebuild() replaces the record.
    ci_power_info& pi() { return *ci_get_pi(rdev); }
    void set(space s, uint32_t reg, uint32_t value)
    {
        // Register access from the test takes the model's lock, here and in smc_reg().
        auto lock = b->gpu().model_lock();
        b->gpu().regs().set(s, reg, value);
    }
    uint32_t smc_reg(uint32_t reg)
    {
        auto lock = b->gpu().model_lock();
        return b->gpu().regs().get(space::smc, reg);
    }
public:
    // A copy of the bytes at the time of the call: take a new view after each build. Public
    // because expect_saved_spread is a free function outside the fixture.
    sram_view dpm_table() { return {smc->sram(pi().dpm_table_start, ci_smc_image::TABLE_BYTES)}; }

protected:
    sram_view table() { return dpm_table(); }
    sram_view arb() { return {smc->sram(pi().arb_table_start, ci_smc_image::ARB_TABLE_BYTES)}; }
    // The snapshot starts at address 0, so table offsets need the table's start address added
    // before they index into it.
    std::vector<uint8_t> all_sram() { return smc->sram(0, SRAM_END); }

    std::unique_ptr<test_family::board> b;
    vazodu_device* rdev = nullptr;
    // Points into the board that b owns, so it must not be used once b is gone.
    sim::gpu::ci_smc* smc = nullptr;
    uint16_t device = 0;
    const firmware_blob* smc_fw = nullptr;
};

namespace img = ci_smc_image;

// Offsets are relative to the start of the DPM table, as sram_view expects, and not SRAM
// addresses.
uint32_t graphics(uint32_t level, uint32_t field) { return img::GRAPHICS_LEVELS + level * img::GRAPHICS_LEVEL_BYTES + field; }
uint32_t memory(uint32_t level, uint32_t field) { return img::MEMORY_LEVELS + level * img::MEMORY_LEVEL_BYTES + field; }

// Builds the whole table once and compares it field by field with values worked out here from the
// BIOS inputs, independently of the driver's arithmetic.
TEST_F(CiDpmTable, TableHoldsTheLevelsTheRecordAndBiosGive)
{
    rdev->pm.dpm.backbias_response_time = 850;   // ULV at 850 mV
    pi().ulv.supported = true;
    // Must reach the ULV register unchanged; it is checked through smc_reg() further down.
    pi().ulv.cg_ulv_parameter = 0x00040035;
    // The PCIe ranges the states taught the record (max, min).
    pi().pcie_gen_performance = {2, 1};
    pi().pcie_lane_performance = {16, 8};
    pi().pcie_gen_powersaving = {0, 0};
    pi().pcie_lane_powersaving = {16, 4};
    // Taken before the build, to show afterwards that the bytes in front of the system flags were
    // left alone.
    const std::vector<uint8_t> before = all_sram();
    ASSERT_EQ(ci_init_smc_table(rdev), 0);
    const sram_view t = table();
    const uint32_t start = pi().dpm_table_start;

    // The controller blocks before the system flags stay the SMC's own.
    EXPECT_TRUE(std::equal(before.begin() + start, before.begin() + start + img::SYSTEM_FLAGS, t.b.begin()));
    EXPECT_EQ(t.be32(img::SYSTEM_FLAGS), 0x1u | 0x4u) << "AC/DC pin and GDDR5";

    // Voltage levels from the GPIO rail, SIDD from the leakage entry of the
    // same voltage (900) or of the next higher one (1100 -> 1150).
    ASSERT_EQ(t.be32(img::VDDC_LEVEL_COUNT), 2u);
    EXPECT_EQ(t.be32(img::VDDCI_LEVEL_COUNT), 0u);
    const uint32_t vl0 = img::VDDC_LEVELS, vl1 = img::VDDC_LEVELS + img::VOLTAGE_LEVEL_BYTES;
    // Voltages are stored as millivolts times 4: 900 becomes 3600.
    EXPECT_EQ(t.be16(vl0 + img::VL_VOLTAGE), 3600u);
    EXPECT_EQ(t.be16(vl0 + img::VL_STD_HI_SIDD), 120u);
    EXPECT_EQ(t.be16(vl0 + img::VL_STD_LO_SIDD), 3600u);
    EXPECT_EQ(t.u8(vl0 + img::VL_SMIO), 1u);
    EXPECT_EQ(t.be16(vl1 + img::VL_VOLTAGE), 4400u);
    // 1100 is not an engine-clock voltage, so the next higher one, 1150 at index 3, selects
    // leakage entry 3: 50 * 4 and 1150 * 4. The leakage table's own 1100 entry is not used,
    // because the index comes from the engine-clock table.
    EXPECT_EQ(t.be16(vl1 + img::VL_STD_HI_SIDD), 200u);
    EXPECT_EQ(t.be16(vl1 + img::VL_STD_LO_SIDD), 4600u);
    EXPECT_EQ(t.u8(vl1 + img::VL_SMIO), 2u);

    // Graphics levels: one per distinct engine clock, only the first enabled.
    ASSERT_EQ(t.u8(img::GRAPHICS_COUNT), 3u);
    EXPECT_EQ(pi().sclk_dpm_enable_mask, 1u);
    // 30000 pairs with 900 and not 950: the first of the repeated entries decides the level's
    // voltage.
    const uint32_t sclks[] = {30000, 60000, 80000}, vddcs[] = {900, 1000, 1150};
    const uint32_t reference = rdev->clock.spll.reference_freq;
    ASSERT_NE(reference, 0u);
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const uint32_t sclk = sclks[i];
        // The whole part sits above the 14-bit fraction. For 30000 this is 44 << 14 | 7281 =
        // 728177, and 60000 gives the same value because its VCO is the same.
        const uint32_t fb = (fb_whole(sclk) & 0xFFF) << 14 | fb_fraction(sclk);
        EXPECT_EQ(t.be32(graphics(i, img::GL_SCLK)), sclk);
        EXPECT_EQ(t.be32(graphics(i, img::GL_MIN_VDDC)), vddcs[i] * 4);
        EXPECT_EQ(t.be32(graphics(i, img::GL_MIN_VDDC_PHASES)), 1u);
        EXPECT_EQ(t.be16(graphics(i, img::GL_ACTIVITY_LEVEL)), 30u);
        // The top six bits of the saved word stay, the feedback divider fills the 26 below, and
        // bit 28 must be set.
        EXPECT_EQ(t.be32(graphics(i, img::GL_SPLL_FUNC_CNTL_3)), (SPLL[2] & 0xFC000000) | fb | 0x10000000);
        EXPECT_EQ(t.be32(graphics(i, img::GL_SPLL_FUNC_CNTL_4)), SPLL[3]);
        // 2700 * 5 / (40 * 2) = 168, truncated from 168.75. clk_v then uses the truncated value: 4
        // * 50 * 728177 / 1680000 = 86, so the order of the divisions matters.
        const uint32_t clk_s = reference * 5 / (ENG_SS_RATE * (DIV_REF + 1));
        const uint32_t clk_v = 4 * ENG_SS_PERCENT * fb / (clk_s * 10000);
        // The mask clears bit 0 and bits 4 to 15 together, so neither the old enable bit nor the
        // old step can leak into the new value.
        EXPECT_EQ(t.be32(graphics(i, img::GL_SPLL_SS)), (SPLL[4] & ~0xFFF1u) | clk_s << 4 | 1);
        EXPECT_EQ(t.be32(graphics(i, img::GL_SPLL_SS_2)), (SPLL[5] & ~0x3FFFFFFu) | clk_v);
        EXPECT_EQ(t.u8(graphics(i, img::GL_POST_DIV)), div_post(sclk));
        EXPECT_EQ(t.u8(graphics(i, img::GL_ENABLED_FOR_ACTIVITY)), i == 0 ? 1u : 0u);
        EXPECT_EQ(t.u8(graphics(i, img::GL_ENABLED_FOR_THROTTLE)), 1u);
        // The display watermark is high on the top level alone; the memory levels follow the same
        // rule.
        EXPECT_EQ(t.u8(graphics(i, img::GL_DISPLAY_WATERMARK)), i == 2 ? 1u : 0u);
    }
    EXPECT_EQ(t.u8(graphics(0, img::GL_DEEP_SLEEP_DIV_ID)), 5u);
    EXPECT_EQ(t.u8(graphics(2, img::GL_DEEP_SLEEP_DIV_ID)), 0u) << "levels 2 and up";

    // Memory levels: PLL words from the BIOS's memory PLL answer.
    ASSERT_EQ(t.u8(img::MEMORY_COUNT), 2u);
    EXPECT_EQ(pi().mclk_dpm_enable_mask, 1u);
    struct mpll_case {
        uint32_t mclk, post, vco, bw, vddc, vddci;
        bool strobe;
    };
    // 15000 lies below the 40000 strobe limit and 120000 above it, so the two rows cover both
    // settings of strobe, stutter and EDC.
    const mpll_case mcases[] = {{15000, 4, 0, 0x10, 900, 950, true}, {120000, 1, 1, 0x18, 1000, 1000, false}};
    const uint32_t mref = rdev->clock.mpll.reference_freq;
    ASSERT_NE(mref, 0u);
    for (uint32_t i = 0; i < 2; i++) {
        const mpll_case& c = mcases[i];
        SCOPED_TRACE(c.mclk);
        EXPECT_EQ(t.be32(memory(i, img::ML_MCLK)), c.mclk);
        EXPECT_EQ(t.be32(memory(i, img::ML_MIN_VDDC)), c.vddc * 4);
        EXPECT_EQ(t.be32(memory(i, img::ML_MIN_VDDCI)), c.vddci * 4);
        EXPECT_EQ(t.be32(memory(i, img::ML_MIN_MVDD)), 0u) << "no MVDD table";
        EXPECT_EQ(t.u8(memory(i, img::ML_STROBE_ENABLE)), c.strobe);
        EXPECT_EQ(t.u8(memory(i, img::ML_STUTTER_ENABLE)), c.strobe) << "stutter below the same 400 MHz";
        EXPECT_EQ(t.u8(memory(i, img::ML_EDC_READ_ENABLE)), !c.strobe);
        EXPECT_EQ(t.u8(memory(i, img::ML_EDC_WRITE_ENABLE)), !c.strobe);
        EXPECT_EQ(t.u8(memory(i, img::ML_DOWN_HYST)), 100u);
        // The lowest memory level gets its own activity threshold.
        EXPECT_EQ(t.be16(memory(i, img::ML_ACTIVITY_LEVEL)), i == 0 ? 0x1Fu : 10u);
        EXPECT_EQ(t.u8(memory(i, img::ML_ENABLED_FOR_ACTIVITY)), i == 0 ? 1u : 0u);
        EXPECT_EQ(t.u8(memory(i, img::ML_DISPLAY_WATERMARK)), i == 1 ? 1u : 0u);
        // The feedback divider over 2700 with a 12-bit fraction: 15000 * 4 gives 22 and 600 * 4096
        // / 2700 = 910; 120000 * 1 gives 44 and 1820.
        const uint32_t whole = c.mclk * c.post / 2700, frac = (c.mclk * c.post % 2700) * 4096 / 2700;
        // The DLL speed is the clock in steps of 5000: 3 for 15000 and 24 for 120000.
        const uint32_t yclk = c.strobe ? 0 : 1, dll_speed = (c.mclk / 5000) & 0x1F;
        const uint32_t w = img::ML_MPLL_FUNC_CNTL;
        EXPECT_EQ(t.be32(memory(i, w)), (MPLL[0] & ~0x0FF00000u) | c.bw << 20);
        EXPECT_EQ(t.be32(memory(i, w + 4)), (MPLL[1] & 0xF000000C) | c.vco | frac << 4 | whole << 16);
        EXPECT_EQ(t.be32(memory(i, w + 8)), MPLL[2]);
        EXPECT_EQ(t.be32(memory(i, w + 12)), (MPLL[3] & ~7u) | c.post);
        EXPECT_EQ(t.be32(memory(i, w + 16)), (MPLL[4] & ~0x17u) | yclk << 4 | c.post);
        const uint32_t dll_bits = c.strobe ? 0x300 : 0;   // strobe: MISC5's DLL bit; else the default (off)
        EXPECT_EQ(t.be32(memory(i, w + 20)), (MPLL[5] & ~0x31Fu) | dll_speed | dll_bits);
        EXPECT_EQ(t.be32(memory(i, w + 24)), MPLL[6]);
        // The post value acts as a shift here: 15000 * 2 << 4 and 120000 * 2 << 1 are both 480000,
        // so q is 177 for both levels. The 64-bit type leaves room for q * q times the factor.
        const uint64_t nominal = uint64_t(c.mclk) * 2 << c.post, q = nominal / mref;
        // The factor is truncated first, 131 * 25 * 30 / 100 = 982, then 177 * 177 * 982 / 480000
        // = 64. Regrouping the divisions would change the rounding.
        const uint32_t clk_v = uint32_t(q * q * (131 * MEM_SS_PERCENT * MEM_SS_RATE / 100) / nominal);
        EXPECT_EQ(t.be32(memory(i, w + 28)), (MPLL[7] & 0xFC000000) | clk_v);
        EXPECT_EQ(t.be32(memory(i, w + 32)), (MPLL[8] & ~0xFFFu) | (mref * 5 / MEM_SS_RATE));
    }

    // Link levels from the battery and performance ranges; BONAIRE's first
    // takes the power-saving maximum lanes.
    ASSERT_EQ(t.u8(img::LINK_COUNT), 6u);
    // Generation and encoded lane count, 16 lanes as 6 and 8 as 4. Even levels come from the
    // power-saving range and odd ones from the performance range; generations start at the minimum
    // and reach the maximum in the last two, and only level 1 uses the minimum lanes.
    const uint8_t links[6][2] = {{0, 6}, {1, 4}, {0, 6}, {1, 6}, {0, 6}, {2, 6}};
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t l = img::LINK_LEVELS + i * img::LINK_LEVEL_BYTES;
        EXPECT_EQ(t.u8(l + img::LL_PCIE_GEN), links[i][0]) << i;
        EXPECT_EQ(t.u8(l + img::LL_LANE_COUNT), links[i][1]) << i;
        EXPECT_EQ(t.u8(l + img::LL_ENABLED), 1u);
        EXPECT_EQ(t.be32(l + img::LL_DOWN_T), 5u);
        EXPECT_EQ(t.be32(l + img::LL_UP_T), 30u);
    }
    EXPECT_EQ(t.u8(img::PCIE_BOOT_LINK_LEVEL), 5u);

    // ACPI levels: the reference clock at the table's lowest VDDC.
    EXPECT_EQ(t.be32(img::ACPI_LEVEL + img::AL_SCLK), reference);
    EXPECT_EQ(t.be32(img::ACPI_LEVEL + img::AL_MIN_VDDC), 900u * 4);
    EXPECT_EQ(t.be32(img::ACPI_LEVEL + img::AL_MIN_VDDC_PHASES), 0u) << "phase shedding on";
    EXPECT_EQ(t.be32(img::ACPI_LEVEL + img::AL_SPLL_FUNC_CNTL), (SPLL[0] & ~3u) | 1);
    EXPECT_EQ(t.be32(img::ACPI_LEVEL + img::AL_SPLL_FUNC_CNTL + 4), (SPLL[1] & ~0x1FFu) | 4);
    // The ACPI memory level clears the two 0x300 bits in this word and sets 0x30000, and the next
    // word loses its 0x03000000 bits.
    EXPECT_EQ(t.be32(img::MEMORY_ACPI_LEVEL + img::ML_MPLL_FUNC_CNTL + 20), (MPLL[5] & ~0x300u) | 0x30000);
    EXPECT_EQ(t.be32(img::MEMORY_ACPI_LEVEL + img::ML_MPLL_FUNC_CNTL + 24), MPLL[6] & ~0x03000000u);
    EXPECT_EQ(t.be32(img::MEMORY_ACPI_LEVEL + img::ML_MIN_VDDCI), 0u) << "VDDCI not controlled";

    // Video levels: ACP in mV, the others in mV x 4; dividers as the BIOS reports them.
    ASSERT_EQ(t.u8(img::UVD_COUNT), 2u);
    // UVD levels are 16 bytes long, so this reads level 1.
    EXPECT_EQ(t.be32(img::UVD_LEVELS + 16 + img::UL_VCLK), 70000u);
    EXPECT_EQ(t.be32(img::UVD_LEVELS + 16 + img::UL_DCLK), 56000u);
    EXPECT_EQ(t.be16(img::UVD_LEVELS + 16 + img::UL_MIN_VDDC), 4000u);
    EXPECT_EQ(t.u8(img::UVD_LEVELS + 16 + img::UL_VCLK_DIV), reported_divider(70000));
    EXPECT_EQ(t.u8(img::UVD_LEVELS + 16 + img::UL_DCLK_DIV), reported_divider(56000));
    struct clock_level_case {
        uint32_t at, count_at, count, clock, voltage;
    };
    // VCE and ACP are read at their second level, 8 bytes in. SAMU has a single level, so its
    // first one is checked.
    const clock_level_case video[] = {{img::VCE_LEVELS + 8, img::VCE_COUNT, 2, 90000, 1050 * 4},
                                      {img::ACP_LEVELS + 8, img::ACP_COUNT, 2, 50000, 1000},
                                      {img::SAMU_LEVELS, img::SAMU_COUNT, 1, 20000, 950 * 4}};
    for (const clock_level_case& c : video) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(t.u8(c.count_at), c.count);
        EXPECT_EQ(t.be32(c.at + img::CL_CLOCK), c.clock);
        EXPECT_EQ(t.be16(c.at + img::CL_MIN_VOLTAGE), c.voltage);
        EXPECT_EQ(t.u8(c.at + img::CL_PHASES), 1u);
        EXPECT_EQ(t.u8(c.at + img::CL_DIVIDER), reported_divider(c.clock));
    }

    // ULV 50 mV below the lowest engine level, and its parameter.
    EXPECT_EQ(t.be16(img::ULV_VDDC_OFFSET), 50u);
    EXPECT_EQ(t.u8(img::ULV_VDDC_PHASE), 0u);
    EXPECT_EQ(smc_reg(ULV_PARAMETER_REG), 0x00040035u);

    // Boot levels: the boot state's first level (30000/15000) -> index 0;
    // boot voltages from the firmware info.
    EXPECT_EQ(t.u8(img::GRAPHICS_BOOT_LEVEL), 0u);
    EXPECT_EQ(t.u8(img::MEMORY_BOOT_LEVEL), 0u);
    EXPECT_EQ(t.be16(img::BOOT_VDDC), pi().vbios_boot_state.vddc_bootup_value * 4u);
    EXPECT_EQ(t.be16(img::BOOT_MVDD), pi().vbios_boot_state.mvdd_bootup_value * 4u);

    // PowerTune fields; the two TDP words low byte first.
    EXPECT_EQ(t.u8(img::DEFAULT_TDP), 0u);
    // The word is 150 * 256 stored low byte first: a 0 and then 150.
    EXPECT_EQ(t.u8(img::DEFAULT_TDP + 1), 150u);
    EXPECT_EQ(t.le16(img::TARGET_TDP), 120u * 256);
    // 0x2345 is 9029, and 9029 * 256 / 1000 = 2311; the bit above the low 16 must not take part.
    EXPECT_EQ(t.be16(img::PPM_PACKAGE_POWER_LIMIT), 0x2345u * 256 / 1000);
    EXPECT_EQ(t.be16(img::PPM_TEMPERATURE_LIMIT), 0xFFu * 256);
    // Temperatures are in 1/256 degree: 100 becomes 25600, and the lower limit of 99.5 becomes
    // 25472.
    EXPECT_EQ(t.be16(img::TEMPERATURE_LIMIT_HIGH), 100000u * 256 / 1000);
    EXPECT_EQ(t.be16(img::TEMPERATURE_LIMIT_LOW), 99500u * 256 / 1000);
    EXPECT_EQ(t.u8(img::GPU_TJ_MAX), 100u);
    EXPECT_EQ(t.u8(img::GPU_TJ_HYST), 8u);
    const ci_pt_defaults& pt = *pi().powertune_defaults;
    EXPECT_EQ(t.be16(img::BAPMTI_R + 2), pt.bapmti_r[1]);
    EXPECT_EQ(t.be16(img::BAPMTI_RC + 28), pt.bapmti_rc[14]);
    EXPECT_EQ(t.u8(img::DTE_AMBIENT_TEMP_BASE), pt.dte_ambient_temp_base);
    EXPECT_EQ(t.be32(img::BAPM_TEMP_GRADIENT), pt.bapm_temp_gradient);
    EXPECT_EQ(t.u8(img::VR_HOT_GPIO), 5u);
    EXPECT_EQ(t.u8(img::AC_DC_GPIO), 7u);
    EXPECT_EQ(t.u8(img::THERMAL_GPIO), 17u);
    EXPECT_EQ(t.be16(img::VDDC_VDDCI_DELTA), 4000u);
    EXPECT_EQ(t.be32(img::SCLK_STEP_SIZE), 0x4000u);

    // The arbiter table: the BIOS's timings for each engine and memory level.
    const sram_view a = arb();
    for (uint32_t i = 0; i < 3; i++)
        for (uint32_t j = 0; j < 2; j++) {
            // Each engine level has a row of six 12-byte entries however many memory levels are in
            // use, so level 1 with memory level 1 starts at 7 * 12 = 84.
            const uint32_t e = (i * 6 + j) * 12;
            EXPECT_EQ(a.be32(e), sclks[i]) << i << "," << j;
            EXPECT_EQ(a.be32(e + 4), mcases[j].mclk) << i << "," << j;
            EXPECT_EQ(a.u8(e + 8), mcases[j].mclk / 10000) << i << "," << j;
        }
    EXPECT_EQ(a.be32(3 * 12), 0u) << "entries past the memory levels stay clear";
}

TEST_F(CiDpmTable, DeepSleepDividerIsTheLargestKeepingTheClockAt8MHz)
{
    struct ds_case {
        uint32_t sclk;
        uint8_t id;
    };
    // The id is the largest shift that leaves at least 800 (8 MHz), capped at 5: 25600 >> 5 is
    // exactly 800, 1599 >> 1 is 799 and so stays at 0, and 100000 stops at the cap.
    const ds_case cases[] = {{25600, 5}, {1599, 0}, {1600, 1}, {799, 0}, {800, 0}, {3200, 2}, {100000, 5}};
    for (const ds_case& c : cases) {
        ci_dpm_single_table& s = pi().dpm_table.sclk_table;
        // Fills the driver's engine-clock table by hand with three levels at the same clock, so
        // any difference between the ids comes from the level index.
        s = {};
        s.count = 3;
        for (uint32_t i = 0; i < 3; i++)
            s.dpm_levels[i] = {i == 0, c.sclk, 0};
        ASSERT_EQ(ci_populate_all_graphic_levels(rdev), 0) << c.sclk;
        const sram_view t = table();
        EXPECT_EQ(t.u8(graphics(0, img::GL_DEEP_SLEEP_DIV_ID)), c.id) << c.sclk;
        EXPECT_EQ(t.u8(graphics(1, img::GL_DEEP_SLEEP_DIV_ID)), c.id) << c.sclk;
        EXPECT_EQ(t.u8(graphics(2, img::GL_DEEP_SLEEP_DIV_ID)), 0u) << c.sclk;
        EXPECT_EQ(t.be32(graphics(2, img::GL_SCLK)), c.sclk);
    }
}

TEST_F(CiDpmTable, SiddValuesComeFromTheLeakageEntryOfTheVoltageOrTheNextHigher)
{
    // Engine-clock voltages 900, 950, 1000, 1150; leakage entries 4.
    struct sidd_case {
        uint16_t v;
        uint32_t hi, lo;
    };
    // Engine-clock voltages 900, 950, 1000, 1150; leakage entries (900, 30),
    // (1000, 40), (1100, 45), (1150, 50), taken by the engine-clock index.
    const sidd_case cases[] = {
        {900, 30 * 4, 900 * 4},      // exact, index 0
        {950, 40 * 4, 1000 * 4},     // exact, index 1
        {980, 45 * 4, 1100 * 4},     // next higher: 1000, index 2
        {1150, 50 * 4, 1150 * 4},    // exact, last
        {1200, 1200 * 4, 1200 * 4},  // above every entry: the voltage itself
    };
    vazodu_cac_leakage_table& l = rdev->pm.dpm.dyn_state.cac_leakage_table;
    ASSERT_EQ(l.count, 4u);
    for (const sidd_case& c : cases) {
        uint8_t level[img::VOLTAGE_LEVEL_BYTES];
        // A filler that no expected value contains, so a field the call leaves unwritten is
        // noticed.
        std::memset(level, 0xEE, sizeof level);
        // SMIO bits of 3 are passed in together with false for the GPIO mode, and the SMIO byte
        // must still come out as 0.
        ci_populate_smc_voltage_level(rdev, {c.v, 0x3}, false, level);
        const sram_view v{{level, level + sizeof level}};
        EXPECT_EQ(v.be16(img::VL_VOLTAGE), c.v * 4u) << c.v;
        EXPECT_EQ(v.be16(img::VL_STD_HI_SIDD), c.hi) << c.v;
        EXPECT_EQ(v.be16(img::VL_STD_LO_SIDD), c.lo) << c.v;
        EXPECT_EQ(v.u8(img::VL_SMIO), 0u) << "not a GPIO rail";
    }
    // Fewer leakage entries than engine-clock entries: the last one serves.
    l.count = 2;
    uint8_t level[img::VOLTAGE_LEVEL_BYTES];
    // 1150 has index 3, past the two leakage entries left, so entry 1 with its leakage of 40 is
    // used.
    ci_populate_smc_voltage_level(rdev, {1150, 0}, true, level);
    EXPECT_EQ(sram_view({{level, level + sizeof level}}).be16(img::VL_STD_HI_SIDD), 40u * 4);
    l.count = 4;
}

TEST_F(CiDpmTable, CountsBeyondTheTablesAreRefusedWithNothingWritten)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    struct cap_case {
        const char* what;
        std::function<void()> spoil;
    };
    // The clocks in nine_sclk and seven_mclk are all distinct because equal ones fold into a
    // single level and would bring the count back into range. nine_v repeats one clock and varies
    // the voltage instead.
    std::vector<vazodu_clock_voltage_dependency_entry> nine_sclk, seven_mclk, nine_v;
    for (uint32_t i = 0; i < 9; i++) {
        nine_sclk.push_back({10000 * (i + 1), uint16_t(900 + i)});
        nine_v.push_back({15000, uint16_t(900 + i)});
    }
    for (uint32_t i = 0; i < 7; i++)
        seven_mclk.push_back({10000 * (i + 1), uint16_t(900 + i)});
    const cap_case cases[] = {
        {"nine engine clocks", [&] { set_clock_table(&d.vddc_dependency_on_sclk, nine_sclk); }},
        {"seven memory clocks", [&] { set_clock_table(&d.vddc_dependency_on_mclk, seven_mclk); }},
        {"nine VDDCI entries", [&] { set_clock_table(&d.vddci_dependency_on_mclk, nine_v); }},
        {"no engine-clock table", [&] { set_clock_table(&d.vddc_dependency_on_sclk, {}); }},
        {"empty VCE table", [&] { set_vce({}); }},
        {"empty ACP table", [&] { set_clock_table(&d.acp_clock_voltage_dependency_table, {}); }},
        {"empty SAMU table", [&] { set_clock_table(&d.samu_clock_voltage_dependency_table, {}); }},
        {"empty UVD table", [&] { set_uvd({}); }},
        {"nine UVD entries", [&] { set_uvd(std::vector<vazodu_uvd_clock_voltage_dependency_entry>(9, {40000, 30000, 900})); }},
        {"nine SAMU entries", [&] { set_clock_table(&d.samu_clock_voltage_dependency_table, nine_v); }},
        {"a memory clock of 0", [&] { set_clock_table(&d.vddc_dependency_on_mclk, {{0, 900}, {120000, 1000}}); }},
        {"an empty VDDCI table present", [&] {
             // The setter still allocates an element, so the driver sees a table that exists with
             // a count of 0, not one that is absent.
             set_clock_table(&d.vddci_dependency_on_mclk, {});
             d.vddci_dependency_on_mclk.count = 0;
         }},
    };
    rdev->pm.dpm.backbias_response_time = 850;
    set(space::smc, ULV_PARAMETER_REG, 0xDEAD);
    for (const cap_case& c : cases) {
        // Undoes the previous case's spoiling, so each refusal has a single cause.
        rebuild();
        // Makes the ULV register write due, so that the 0xDEAD still found there shows the build
        // was refused before any register was touched.
        pi().ulv.supported = true;
        c.spoil();
        // Taken after the rebuild and the spoiling, so the comparison covers the refused build
        // alone.
        const std::vector<uint8_t> before = all_sram();
        EXPECT_EQ(ci_init_smc_table(rdev), -22) << c.what;
        EXPECT_TRUE(all_sram() == before) << c.what;
        EXPECT_EQ(smc_reg(ULV_PARAMETER_REG), 0xDEADu) << c.what;
    }
}

TEST_F(CiDpmTable, HawaiiMemoryPatchAndArbiterIndex)
{
    vazodu_dpm_dynamic_state& d = rdev->pm.dpm.dyn_state;
    // One clock inside each patched range, 120000 and 130000, and one on either side, 15000 and
    // 140000, which must keep their timing.
    set_clock_table(&d.vddc_dependency_on_mclk, {{15000, 900}, {120000, 1000}, {130000, 1050}, {140000, 1100}});
    struct patch_case {
        uint16_t device;
        uint32_t misc0;
        bool patched;
    };
    // The timing patch needs both one of the two device ids and 0x300 in the register. The second
    // row shows that it does not depend on the GDDR5 bits.
    const patch_case cases[] = {{0x67B0, 5u << 28 | 0x300, true},
                                {0x67B1, 0x300, true},
                                {0x67B0, 0x200, false},
                                {0x6649, 0x300, false}};
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.device);
        rdev->pdev->device = c.device;
        set(space::mmio, 0x2A00, c.misc0);
        // Needed because the memory-clock table was replaced after the record was built; the
        // timing step works from the driver's levels.
        ASSERT_EQ(ci_setup_default_dpm_tables(rdev), 0);
        ASSERT_EQ(ci_program_memory_timing_parameters(rdev), 0);
        const sram_view a = arb();
        const uint32_t sclks[] = {30000, 60000, 80000}, mclks[] = {15000, 120000, 130000, 140000};
        for (uint32_t i = 0; i < 3; i++)
            for (uint32_t j = 0; j < 4; j++) {
                const uint32_t sclk = sclks[i], mclk = mclks[j];
                uint32_t timing2 = mclk;
                // For 30000/120000, 49 * 30000 / 125000 = 11, less 1 is 10, which replaces bits 16
                // to 23: 0x01D4C0 becomes 0x0AD4C0. The second range works the same way with 54
                // and 137500.
                if (c.patched && mclk > 100000 && mclk <= 125000)
                    timing2 = (timing2 & ~0xFF0000u) | ((49 * sclk / 125000 - 1) & 0xFF) << 16;
                else if (c.patched && mclk > 125000 && mclk <= 137500)
                    timing2 = (timing2 & ~0xFF0000u) | ((54 * sclk / 137500 - 1) & 0xFF) << 16;
                EXPECT_EQ(a.be32((i * 6 + j) * 12 + 4), timing2) << sclk << "/" << mclk;
            }
        // The first memory level's voltage carries over to the second on
        // the patched boards.
        ASSERT_EQ(ci_populate_all_memory_levels(rdev), 0);
        const sram_view t = table();
        // Decided by the device id alone: the third case has no timing patch and still expects 900
        // on the second level.
        const bool hawaii = c.device == 0x67B0 || c.device == 0x67B1;
        EXPECT_EQ(t.be32(memory(1, img::ML_MIN_VDDC)), (hawaii ? 900u : 1000u) * 4);
        EXPECT_EQ(t.be32(memory(3, img::ML_MIN_VDDC)), 1100u * 4);
    }
    const sram_view before = arb();
    // Changes nothing but the first byte of the arbiter table, which is the top byte of the first
    // big-endian timing word; the comparison below covers the rest.
    ASSERT_EQ(ci_init_arb_table_index(rdev), 0);
    const sram_view after = arb();
    EXPECT_EQ(after.u8(0), 0x0Bu);
    EXPECT_TRUE(std::equal(before.b.begin() + 1, before.b.end(), after.b.begin() + 1));
}

// Steps of 6.25 mV down from 1550: 900 gives 650 * 4 / 25 = 104. From 1550 up the result is 0,
// which the tests count as no VID.
uint8_t vid(uint32_t mv) { return mv >= 1550 ? 0 : uint8_t((1550 - mv) * 4 / 25); }

TEST_F(CiDpmTable, FuseTableFromLeakageTdpAndTheSmcsOwnWord)
{
    // The fuse table's address is itself read from a word in SRAM, once the microcode is loaded.
    const uint32_t fuse_at = sram_view{smc->sram(0x2004C, 4)}.be32(0);
    ASSERT_NE(fuse_at, 0u);
    // Read before the first build, because building replaces one byte of this word.
    const uint32_t kept = sram_view{smc->sram(0x2006C, 4)}.be32(0);
    // With 0x8000 in the record the build is expected to fall back to the default, 4836, in the
    // fuse table and in the record.
    rdev->pm.dpm.fan.fan_output_sensitivity = 0x8000;
    rdev->pm.dpm.fan.default_fan_output_sensitivity = 4836;
    const ci_pt_defaults& pt = *pi().powertune_defaults;
    vazodu_cac_leakage_table& l = rdev->pm.dpm.dyn_state.cac_leakage_table;

    struct fuse_case {
        const char* what;
        bool evv;
        uint16_t hi[4], lo[4], hi2[4];
    };
    // The EVV case must come last, since its capability bit and the rewritten leakage entries stay
    // in place. Its 1600 turns into VID 0, an unused slot in the middle of the list.
    const fuse_case cases[] = {
        {"profiling", false, {30, 40, 45, 50}, {900, 1000, 1100, 1150}, {}},
        {"evv", true, {1000, 1050, 1600, 1200}, {950, 1000, 1100, 1150}, {1020, 1070, 1120, 1170}},
    };
    for (const fuse_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.evv) {
            rdev->pm.dpm.platform_caps |= 0x800000;
            for (uint32_t i = 0; i < 4; i++) {
                // Cleared first so that nothing from the leakage and voltage form of the entry
                // remains beside the three voltages.
                l.entries[i] = {};
                l.entries[i].vddc1 = c.lo[i];
                l.entries[i].vddc2 = c.hi[i];
                l.entries[i].vddc3 = c.hi2[i];
            }
        }
        ASSERT_EQ(ci_populate_pm_base(rdev), 0);
        const sram_view f{smc->sram(fuse_at, img::FUSE_TABLE_BYTES)};
        uint8_t lo = 0xFF, hi = 0;
        for (uint32_t i = 0; i < 8; i++) {
            const uint8_t h = i < 4 ? vid(c.hi[i]) : 0, o = i < 4 ? vid(c.lo[i]) : 0;
            const uint8_t h2 = i < 4 && c.evv ? vid(c.hi2[i]) : 0;
            EXPECT_EQ(f.u8(img::FUSE_BAPM_VDDC_VID_HI_SIDD + i), h) << i;
            EXPECT_EQ(f.u8(img::FUSE_BAPM_VDDC_VID_LO_SIDD + i), o) << i;
            EXPECT_EQ(f.u8(img::FUSE_BAPM_VDDC_VID_HI_SIDD_2 + i), h2) << i;
            // The expected range passes over zero VIDs, otherwise the empty slots would pull the
            // minimum to 0. In the EVV case the high values give 88, 80, 0, 56 and the low ones
            // 96, 88, 72, 64, so the range is 56 to 96.
            for (uint8_t v : {h, o})
                if (v) {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        }
        EXPECT_EQ(f.u8(img::FUSE_GNB_LPML_MAX_VID), hi);
        EXPECT_EQ(f.u8(img::FUSE_GNB_LPML_MIN_VID), lo);
        EXPECT_EQ(f.u8(img::FUSE_SVI_LOAD_LINE_EN), pt.svi_load_line_en);
        EXPECT_EQ(f.u8(img::FUSE_SVI_LOAD_LINE_VDDC), pt.svi_load_line_vddc);
        EXPECT_EQ(f.u8(img::FUSE_SVI_LOAD_LINE_TRIM), 3u);
        EXPECT_EQ(f.be16(img::FUSE_TDC_VDDC_PKG_LIMIT), 90u * 256);
        EXPECT_EQ(f.u8(img::FUSE_TDC_THROTTLE_RELEASE), pt.tdc_vddc_throttle_release_limit_perc);
        EXPECT_EQ(f.u8(img::FUSE_TDC_MAWT), pt.tdc_mawt);
        EXPECT_EQ(f.u8(img::FUSE_TDC_WATERFALL_CTL), pt.tdc_waterfall_ctl);
        // Byte 0 is the driver's value; bytes 1 to 3 are the SMC's word taken from its low end
        // upwards, bits 8 to 15 first.
        EXPECT_EQ(f.u8(img::FUSE_TDC_WATERFALL_CTL + 1), (kept >> 8) & 0xFF);
        EXPECT_EQ(f.u8(img::FUSE_TDC_WATERFALL_CTL + 2), (kept >> 16) & 0xFF);
        EXPECT_EQ(f.u8(img::FUSE_TDC_WATERFALL_CTL + 3), kept >> 24);
        EXPECT_EQ(f.be16(img::FUSE_FUZZY_FAN_SENSITIVITY), 4836u);
        EXPECT_EQ(f.be16(img::FUSE_BAPM_BASE_LEAKAGE_HI_SIDD), 30u * 256);
        EXPECT_EQ(f.be16(img::FUSE_BAPM_BASE_LEAKAGE_LO_SIDD), 20u * 256);
    }
    EXPECT_EQ(rdev->pm.dpm.fan.fan_output_sensitivity, 4836) << "the default kept in the record";

    // Refused, nothing written: leakage and engine-clock counts differ, no
    // TDP table, no VID at all.
    const std::vector<uint8_t> before = all_sram();
    l.count = 3;
    EXPECT_EQ(ci_populate_pm_base(rdev), -22);
    l.count = 4;
    // The pointer is kept and put back, so the table still belongs to the record when that is torn
    // down.
    vazodu_cac_tdp_table* tdp = rdev->pm.dpm.dyn_state.cac_tdp_table;
    rdev->pm.dpm.dyn_state.cac_tdp_table = nullptr;
    EXPECT_EQ(ci_populate_pm_base(rdev), -22);
    rdev->pm.dpm.dyn_state.cac_tdp_table = tdp;
    // EVV is still selected from the last case, so these are the fields being read. 1600 mV
    // converts to 0 in every slot, leaving no range to report.
    for (uint32_t i = 0; i < 4; i++)
        l.entries[i].vddc1 = l.entries[i].vddc2 = l.entries[i].vddc3 = 1600;
    EXPECT_EQ(ci_populate_pm_base(rdev), -22);
    EXPECT_TRUE(all_sram() == before);
}

TEST_F(CiDpmTable, DriverTablesTakeOneLevelPerDistinctClockAndTheKnownPcieRanges)
{
    ci_power_info& p = pi();
    ASSERT_EQ(ci_setup_default_dpm_tables(rdev), 0);
    const ci_dpm_table& t = p.dpm_table;
    // Compare with the VDDC table below, which keeps all four entries because voltages are not
    // folded.
    ASSERT_EQ(t.sclk_table.count, 3u) << "30000 twice";
    EXPECT_EQ(t.sclk_table.dpm_levels[1].value, 60000u);
    EXPECT_TRUE(t.sclk_table.dpm_levels[0].enabled);
    EXPECT_FALSE(t.sclk_table.dpm_levels[1].enabled || t.sclk_table.dpm_levels[2].enabled);
    ASSERT_EQ(t.vddc_table.count, 4u);
    EXPECT_EQ(t.vddc_table.dpm_levels[1].value, 950u);
    EXPECT_EQ(t.vddc_table.dpm_levels[3].param1, 50u) << "the leakage of the same index";
    EXPECT_EQ(t.vddci_table.count, 2u);
    EXPECT_EQ(t.mvdd_table.count, 0u);

    struct pcie_case {
        const char* what;
        bool performance, powersaving;
        uint32_t count, level1_gen, level1_lanes;
    };
    // Level 1 tells the sources apart: 1 and 8 are the performance minimums, 0 and 4 the
    // power-saving ones. When one set is missing, the other stands in for both.
    const pcie_case cases[] = {
        {"neither", false, false, 0, 0, 0},
        {"performance only: copied", true, false, 6, 1, 8},
        {"power saving only: copied", false, true, 6, 0, 4},
        {"both", true, true, 6, 1, 8},
    };
    for (const pcie_case& c : cases) {
        p.use_pcie_performance_levels = c.performance;
        p.use_pcie_powersaving_levels = c.powersaving;
        // A range no state has contributed to has its maximum below its minimum, the starting
        // point from which states widen it.
        p.pcie_gen_performance = c.performance ? ci_pcie_range{2, 1} : ci_pcie_range{0, 2};
        p.pcie_lane_performance = c.performance ? ci_pcie_range{16, 8} : ci_pcie_range{0, 16};
        p.pcie_gen_powersaving = c.powersaving ? ci_pcie_range{0, 0} : ci_pcie_range{0, 2};
        p.pcie_lane_powersaving = c.powersaving ? ci_pcie_range{16, 4} : ci_pcie_range{0, 16};
        ASSERT_EQ(ci_setup_default_dpm_tables(rdev), 0) << c.what;
        const ci_dpm_single_table& pcie = p.dpm_table.pcie_speed_table;
        ASSERT_EQ(pcie.count, c.count) << c.what;
        if (!c.count)
            continue;
        EXPECT_EQ(pcie.dpm_levels[1].value, c.level1_gen) << c.what;
        EXPECT_EQ(pcie.dpm_levels[1].param1, c.level1_lanes) << c.what;
        EXPECT_EQ(pcie.dpm_levels[5].param1, 16u) << c.what;
    }
}

TEST_F(CiDpmTable, UlvOffsetInMillivoltsOrSvi2Steps)
{
    struct ulv_case {
        uint32_t control, ulv_mv;
        bool supported;
        uint32_t offset, vid;
    };
    // The lowest engine level runs at 900 mV.
    const ulv_case cases[] = {
        {CI_VOLTAGE_CONTROL_BY_GPIO, 850, true, 50, 0},
        {CI_VOLTAGE_CONTROL_BY_SVID2, 850, true, 0, 50 * 100 / 625},
        {CI_VOLTAGE_CONTROL_BY_SVID2, 950, true, 0, 0},
        {CI_VOLTAGE_CONTROL_BY_GPIO, 0, false, 0, 0},
    };
    for (const ulv_case& c : cases) {
        SCOPED_TRACE(c.ulv_mv);
        rebuild();
        set(space::smc, ULV_PARAMETER_REG, 0xDEAD);
        pi().voltage_control = c.control;
        pi().ulv.supported = true;
        pi().ulv.cg_ulv_parameter = 0x00040035;
        rdev->pm.dpm.backbias_response_time = c.ulv_mv;
        // Run again because rebuild() made the voltage tables for the mode the BIOS gave, before
        // voltage_control was changed.
        ASSERT_EQ(ci_construct_voltage_tables(rdev), 0);
        ASSERT_EQ(ci_init_smc_table(rdev), 0);
        const sram_view t = table();
        EXPECT_EQ(pi().ulv.supported, c.supported);
        EXPECT_EQ(t.be16(img::ULV_VDDC_OFFSET), c.offset);
        EXPECT_EQ(t.u8(img::ULV_VDDC_OFFSET_VID), c.vid);
        EXPECT_EQ(t.u8(img::SVI2_ENABLE), c.control == CI_VOLTAGE_CONTROL_BY_SVID2 ? 1u : 0u);
        // Written for a board that had ULV when the build began, as the SMC
        // reads it only once ULV is enabled.
        EXPECT_EQ(smc_reg(ULV_PARAMETER_REG), 0x00040035u);
        if (c.control == CI_VOLTAGE_CONTROL_BY_SVID2) {
            // An SVI2 rail's levels are the memory-clock dependency voltages, no GPIO bits.
            ASSERT_EQ(t.be32(img::VDDC_LEVEL_COUNT), 2u);
            // The second level, 8 bytes in, holds the second memory-clock voltage and not the GPIO
            // rail's 1100.
            EXPECT_EQ(t.be16(img::VDDC_LEVELS + 8 + img::VL_VOLTAGE), 1000u * 4);
            EXPECT_EQ(t.u8(img::VDDC_LEVELS + 8 + img::VL_SMIO), 0u);
        }
    }
}

// Spread spectrum that would divide by zero is left out: a rate of 0 in the
// BIOS, or a reference clock of 0 (clk_s 0, no memory reference).
void expect_saved_spread(CiDpmTable& f, vazodu_device* rdev, uint32_t reference)
{
    // Builds both sets of levels and expects the spread words exactly as they were planted in the
    // registers, with neither an enable bit nor a step added.
    SCOPED_TRACE(reference);
    ASSERT_EQ(ci_setup_default_dpm_tables(rdev), 0);
    // Set on the device after the driver's tables are made and before the levels that divide by it
    // are built.
    rdev->clock.spll.reference_freq = rdev->clock.mpll.reference_freq = reference;
    ASSERT_EQ(ci_populate_all_graphic_levels(rdev), 0);
    ASSERT_EQ(ci_populate_all_memory_levels(rdev), 0);
    const sram_view t = f.dpm_table();
    EXPECT_EQ(t.be32(graphics(0, img::GL_SPLL_SS)), SPLL[4]);
    EXPECT_EQ(t.be32(graphics(0, img::GL_SPLL_SS_2)), SPLL[5]);
    EXPECT_EQ(t.be32(memory(1, img::ML_MPLL_FUNC_CNTL + 28)), MPLL[7]);
    EXPECT_EQ(t.be32(memory(1, img::ML_MPLL_FUNC_CNTL + 32)), MPLL[8]);
}

TEST_F(CiDpmTable, ZeroReferenceClockKeepsTheSavedSpreadWords)
{
    expect_saved_spread(*this, rdev, 0);
}

// Repeats the fixture with the BIOS's spread-spectrum rates at 0; the whole bring-up runs again
// with the replaced table.
class CiDpmTableZeroRate : public CiDpmTable {
protected:
    void change_rom(atom_rom& rom) override { rom.data_table(atom::DATA_ASIC_INTERNAL_SS_INFO, ss_table(true)); }
};

TEST_F(CiDpmTableZeroRate, ZeroRateKeepsTheSavedSpreadWords)
{
    // Keeps the normal 27 MHz reference, so the zero rate is the single reason for leaving the
    // spread words alone.
    expect_saved_spread(*this, rdev, 2700);
}

}  // namespace
