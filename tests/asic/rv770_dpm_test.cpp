// RV7xx DPM on RV770, RV730 and RV740 chips of the test family's board:
// the SMC state table read back from SMC memory with this test's own
// big-endian decoder and held against the board's power table (decoded here
// from the driver's copy of the BIOS), the switch through the SMC, forced
// levels, and the power tables and SMCs the driver must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asic/evergreen/dpm.h"
#include "asic/rv770/dpm.h"
#include "asic/rv770/smc.h"
#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "display/atom/voltage.h"
#include "host/firmware.h"
#include "sim/bios/atom_builder.h"
#include "sim/gpu/rv770/smc.h"
#include "tests/device/test_family.h"

namespace {

// Runs the driver's DPM calls against a simulated board and compares three views of the result:
// the driver's parsed states, the bytes in SMC memory, and the state the simulated SMC says it
// runs. The fixture loads the device but leaves DPM off, so a test starts with init() or enable()
// and then moves on with switch_to(). Expected values come from a decode of the power table made
// once in SetUp. That decode keeps a pointer into the driver's BIOS copy, so a test can damage the
// table and have the next init() parse the damage; such tests put the bytes back themselves.
constexpr uint32_t REFERENCE_CLOCK = 2700;
uint32_t test_ref_clock(vazodu_device*) { return REFERENCE_CLOCK; }

// ---- the board's power table, little-endian, as the BIOS holds it ----
struct pp_level {
    uint32_t sclk, mclk;
    uint16_t vddc;
    uint32_t flags;
};
struct pp_state {
    // The low three bits are one number, the UI class; the bits above are independent flags. That
    // is why lookups treat the two parts differently.
    uint16_t classification;
    uint32_t caps;
    std::vector<pp_level> levels;
};
// Battery (1) and performance (5) share bit 0, so a plain bit test would take a performance state
// for a battery one. The UI class has to be masked out and compared as a value, while boot and
// ACPI are single bits that can be tested directly.
constexpr uint16_t CLASS_UI_MASK = 0x7, CLASS_BATTERY = 1, CLASS_PERFORMANCE = 5, CLASS_BOOT = 0x8,
                   CLASS_ACPI = 0x1000;

uint32_t le(const uint8_t* p, int n)
{
    // Starts at the last byte, so the first one ends up lowest: the bytes 34 12 give 0x1234. n may
    // be at most 4, the width of the result.
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Finds records through the table's own header: t[6], t[7] and t[8] are the sizes of a state
// entry, a clock record and a non-clock record, and the 16-bit values at 9, 11 and 13 are the
// offsets of the three arrays from the table's start. Editing those header bytes therefore moves
// what the accessors return.
struct power_table {
    uint8_t* t = nullptr;   // in the driver's copy of the BIOS
    std::vector<pp_state> states;

    // A state entry is a row of indices: byte 0 picks the non-clock record and each following byte
    // picks the clock record of one level. An entry of t[6] bytes thus has t[6] - 1 levels.
    uint8_t* state_entry(size_t i) const { return t + le(t + 9, 2) + i * t[6]; }
    uint8_t* non_clock(size_t i) const { return t + le(t + 13, 2) + state_entry(i)[0] * t[8]; }
    uint8_t* clock(size_t i, size_t j) const { return t + le(t + 11, 2) + state_entry(i)[1 + j] * t[7]; }
};

power_table decode(uint8_t* bios, uint32_t size)
{
    // An image without a power table gives a null t and no states, which the state count check in
    // SetUp turns into a failure.
    power_table p;
    const std::vector<uint8_t> image(bios, bios + size);
    const uint16_t at = sim::bios::atom_rom::data_table_offset(image, atom::DATA_POWERPLAY_INFO);
    if (!at)
        return p;
    // Points into the driver's buffer, not into the local image, which is gone on return. Tests
    // rely on this to change what the driver parses.
    p.t = bios + at;
    for (size_t i = 0; i < p.t[5]; ++i) {
        pp_state s;
        s.classification = uint16_t(le(p.non_clock(i), 2));
        s.caps = le(p.non_clock(i) + 4, 4);
        // Written as j + 1 < t[6] so that a size of 0 gives no levels; t[6] - 1 would be -1 there
        // and turn into a huge unsigned bound.
        for (size_t j = 0; j + 1 < p.t[6]; ++j) {
            const uint8_t* c = p.clock(i, j);
            // Clocks are 24 bits wide, a 16-bit low part and then a high byte: F8 24 01 is
            // 0x0124F8, or 75000. VDDC is at byte 6 and the flags are at byte 12; the bytes
            // between them are not compared by these tests.
            s.levels.push_back({le(c, 2) | uint32_t(c[2]) << 16, le(c + 3, 2) | uint32_t(c[5]) << 16,
                                uint16_t(le(c + 6, 2)), le(c + 12, 4)});
        }
        p.states.push_back(s);
    }
    return p;
}

// ---- the SMC's state table, big-endian, as SMC memory holds it ----
uint32_t be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Holds just the level fields the tests look at, already in host byte order, so they can be
// compared with pp_level directly.
struct smc_level_image {
    uint8_t arb, seq, pcie_gen2, gen2xsp;
    // a_t packs two 16-bit values. The high half governs lowering the level and the low half
    // raising it, which is why the tests check the halves separately.
    uint32_t a_t, b_sp, sclk, mclk;
    uint16_t vddc;
    uint8_t vddc_index;
    uint16_t mvdd;
};
struct smc_state_image {
    uint8_t flags;
    smc_level_image levels[3];
};
// The three states lie back to back: 184 + 280 = 464 and 464 + 280 = 744. The size is a 4-byte
// head plus three levels of 92 bytes.
constexpr uint32_t TABLE_INITIAL = 184, TABLE_ACPI = 464, TABLE_DRIVER = 744, STATE_BYTES = 280;

smc_state_image decode_state(const std::vector<uint8_t>& s, bool rv730_layout)
{
    smc_state_image out{};
    out.flags = s[0];
    for (int i = 0; i < 3; ++i) {
        // Levels start at bytes 4, 96 and 188, and the last one ends at 280, exactly STATE_BYTES.
        // A shorter buffer would be read past its end.
        const uint8_t* l = s.data() + 4 + 92 * i;
        // The memory clock is the one field whose place depends on the chip: byte 68 of the level
        // on RV730, byte 72 on the others. With the wrong layout flag only mclk would decode
        // wrongly.
        out.levels[i] = {l[0], l[1], l[3], l[4], be(l + 8, 4), be(l + 12, 4), be(l + 36, 4),
                         be(l + 40 + (rv730_layout ? 28 : 32), 4), uint16_t(be(l + 76, 2)), l[78],
                         uint16_t(be(l + 80, 2))};
    }
    return out;
}

struct chip {
    const char* name;
    uint32_t family;
    uint16_t device_id;
    const char* smc_image;
    bool rv730_layout;
};
constexpr chip CHIPS[] = {
    {"RV770", CHIP_RV770, 0x9440, "vazodu/RV770_smc.bin", false},
    {"RV730", CHIP_RV730, 0x9490, "vazodu/RV730_smc.bin", true},
    {"RV740", CHIP_RV740, 0x94B3, "vazodu/RV740_smc.bin", false},
};

class Rv770Dpm : public ::testing::TestWithParam<chip> {
protected:
    void SetUp() override
    {
        // The r600 board serves as a template. Family and device id are replaced before the board
        // object is built from it, so the driver meets the chip under test from its first probe.
        board_ = *sim::boards::find_board("r600");
        board_.family = GetParam().family;
        board_.device_id = GetParam().device_id;
        b = std::make_unique<test_family::board>(board_);
        rdev = b->load();
        ASSERT_NE(rdev, nullptr);
        ASSERT_EQ(load_firmware(&rdev->smc_fw, GetParam().smc_image, nullptr), 0);
        // The clocks a family's start-up reads from the BIOS (the boot
        // state's levels take them).
        ASSERT_TRUE(vazodu_atom_get_clock_info(rdev));
        // The whole ops table is saved before the first hook is replaced, because tests swap in
        // more hooks later and TearDown undoes them all with one assignment.
        saved_ = *rdev->asic;
        rdev->asic->get_ref_clock = test_ref_clock;
        table = decode(rdev->bios, rdev->bios_size);
        // The order matters too: the damage cases address states by position, with index 1 as the
        // boot state and index 2 as the performance state.
        ASSERT_EQ(table.states.size(), 5u) << "battery, boot, performance, UVD, ACPI";
        smc = b->gpu().find_part<sim::gpu::rv770_smc>();
        ASSERT_NE(smc, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the device may never
        // have been loaded.
        if (!rdev)
            return;
        // Tests that call init() in a loop have already ended with this call, so here it can run a
        // second time in a row.
        rv770_dpm_fini(rdev);
        *rdev->asic = saved_;
        free_firmware(rdev->smc_fw);
        // Cleared because the device outlives this function and would otherwise keep a pointer to
        // a released image.
        rdev->smc_fw = nullptr;
    }
    int init() { return rv770_dpm_init(rdev); }
    // As the power-management core starts the method.
    int enable()
    {
        // A failed parse ends the sequence here, so the SMC is never started on a refused table.
        if (int r = init())
            return r;
        // Both pointers start at the boot state, which makes it the state the first switch_to()
        // leaves.
        rdev->pm.dpm.current_ps = rdev->pm.dpm.requested_ps = rdev->pm.dpm.boot_ps;
        rv770_dpm_setup_asic(rdev);
        return rv770_dpm_enable(rdev);
    }
    // The driver's state that came from the table's state `classification`.
    vazodu_ps* parsed(uint16_t ui_or_class)
    {
        for (int i = 0; i < rdev->pm.dpm.num_ps; ++i) {
            const uint32_t c = rdev->pm.dpm.ps[i].class_;
            // Arguments up to 7 are compared with the UI field, larger ones tested as a flag.
            // CLASS_BOOT (8) can never equal the masked field and so falls through to the second
            // half. The first match wins; without a match the caller gets null.
            if ((c & CLASS_UI_MASK) == ui_or_class || (ui_or_class > CLASS_UI_MASK && (c & ui_or_class)))
                return &rdev->pm.dpm.ps[i];
        }
        return nullptr;
    }
    const pp_state& in_table(uint16_t ui_or_class) const
    {
        // Same matching rule as parsed(), but over the test's own decode, so an expectation never
        // comes from the driver's parser. It throws when nothing matches, since a reference cannot
        // be null.
        for (const pp_state& s : table.states)
            if ((s.classification & CLASS_UI_MASK) == ui_or_class ||
                (ui_or_class > CLASS_UI_MASK && (s.classification & ui_or_class)))
                return s;
        throw std::runtime_error("no such state");
    }
    // As the core switches: the requested state through the SMC.
    int switch_to(vazodu_ps* ps)
    {
        rdev->pm.dpm.requested_ps = ps;
        const int r = rv770_dpm_set_power_state(rdev);
        // The current state moves only on success. After a refused switch the next one still
        // starts from the last state that was accepted.
        if (r == 0)
            rdev->pm.dpm.current_ps = ps;
        return r;
    }
    smc_state_image smc_state(uint32_t offset) const
    {
        return decode_state(smc->sram(rv770_smc::STATE_TABLE_START + offset, STATE_BYTES), GetParam().rv730_layout);
    }
    // The SMC voltage index of a VDDC: how often the GPIO pattern the BIOS
    // gives changes over the board's rail steps (25 mV from 900 mV) below the
    // first step that reaches it.
    uint8_t vddc_index(uint16_t vddc)
    {
        // For 950 the loop compares 900 with 925 and 925 with 950, giving 2 if both patterns
        // differ and 1 if two steps share a pattern. A voltage of 900 or less gives 0, and 910
        // counts as 925, the first step that reaches it.
        uint8_t index = 0;
        uint32_t previous = 0;
        for (uint16_t step = 900; step < vddc; step += 25) {
            // Fresh zeros on each round, so a lookup that fills in nothing cannot inherit the
            // pattern of the round before.
            uint32_t value = 0, mask = 0, next_value = 0, next_mask = 0;
            (void)vazodu_atom_get_voltage_gpio_settings(rdev, step, ATOM_VOLTAGE_VDDC, &value, &mask);
            (void)vazodu_atom_get_voltage_gpio_settings(rdev, uint16_t(step + 25), ATOM_VOLTAGE_VDDC, &next_value,
                                                        &next_mask);
            // Only bits under the mask belong to the voltage pattern; comparing raw values could
            // count a change in an unrelated pin as a step.
            previous = value & mask;
            if ((next_value & next_mask) != previous)
                ++index;
        }
        return index;
    }
    // The register value expected as b_sp in every initial level and in levels 0 and 1 of a driver
    // state; level 2 takes pi->psp instead.
    uint32_t dsp() const { return b->gpu().read(reg32{0x6D0}); }

    sim::boards::board board_;
    std::unique_ptr<test_family::board> b;
    // Borrowed from the board object b, like smc below.
    vazodu_device* rdev = nullptr;
    vazodu_asic_ops saved_{};
    // The states are a snapshot of the intact table, while t stays live: edits through t do not
    // change the decoded expectations.
    power_table table;
    sim::gpu::rv770_smc* smc = nullptr;
};

TEST_P(Rv770Dpm, EnableLeavesTheInitialAndAcpiStatesInSmcMemory)
{
    ASSERT_EQ(enable(), 0) << b->log();
    EXPECT_TRUE(smc->executing());
    // The initial state repeats this single boot level three times, so the loop below holds all
    // three to the same values.
    const pp_level& boot = in_table(CLASS_BOOT).levels[0];
    const smc_state_image initial = smc_state(TABLE_INITIAL);
    EXPECT_EQ(initial.flags & 1, 1);
    for (const smc_level_image& l : initial.levels) {
        EXPECT_EQ(l.arb, 10);
        EXPECT_EQ(l.sclk, boot.sclk);
        EXPECT_EQ(l.mclk, boot.mclk);
        EXPECT_EQ(l.vddc, boot.vddc);
        EXPECT_EQ(l.vddc_index, vddc_index(boot.vddc));
        EXPECT_EQ(l.a_t, 0x0000FFFFu);
        EXPECT_EQ(l.b_sp, dsp());
        EXPECT_EQ(l.seq, (boot.flags & 0x20) ? 5 : 6);
    }
    const pp_level& acpi = in_table(CLASS_ACPI).levels[0];
    // The ACPI state stops both clocks and keeps only a voltage, hence the zero clocks next to a
    // real VDDC and index.
    const smc_state_image acpi_state = smc_state(TABLE_ACPI);
    EXPECT_EQ(acpi_state.flags & 1, 0);
    for (const smc_level_image& l : acpi_state.levels) {
        EXPECT_EQ(l.arb, 10);
        EXPECT_EQ(l.sclk, 0u);
        EXPECT_EQ(l.mclk, 0u);
        EXPECT_EQ(l.vddc, acpi.vddc);
        EXPECT_EQ(l.vddc_index, vddc_index(acpi.vddc));
    }
    // Before any switch the driver's slot is a byte-for-byte copy of the initial state, so it
    // never holds undefined contents. The SMC itself still runs from the initial slot.
    EXPECT_EQ(smc->sram(rv770_smc::STATE_TABLE_START + TABLE_DRIVER, STATE_BYTES),
              smc->sram(rv770_smc::STATE_TABLE_START + TABLE_INITIAL, STATE_BYTES));
    const sim::gpu::smc_state running = smc->running_state();
    ASSERT_TRUE(running.valid);
    EXPECT_EQ(running.table_offset, TABLE_INITIAL);
    EXPECT_EQ(running.levels[2].sclk, boot.sclk);
    // A second enable has to be turned away with -EINVAL while the SMC is already running.
    EXPECT_EQ(rv770_dpm_enable(rdev), -22) << "twice";
}

TEST_P(Rv770Dpm, EachSwitchUploadsTheDriverStateTheSmcRuns)
{
    ASSERT_EQ(enable(), 0) << b->log();
    const rv7xx_power_info* pi = rv770_get_pi(rdev);
    // Both states go through the same slot in SMC memory, so the second pass also proves that the
    // battery upload replaces every compared value the performance upload left.
    for (uint16_t ui : {CLASS_PERFORMANCE, CLASS_BATTERY}) {
        SCOPED_TRACE(ui == CLASS_PERFORMANCE ? "performance" : "battery");
        ASSERT_EQ(switch_to(parsed(ui)), 0) << b->log();
        const pp_state& want = in_table(ui);
        const smc_state_image driver = smc_state(TABLE_DRIVER);
        const sim::gpu::smc_state running = smc->running_state();
        EXPECT_EQ(running.table_offset, TABLE_DRIVER);
        // Bit 0 of the state's flags is the inverse of caps bit 0x4000: set when the table leaves
        // that bit clear.
        EXPECT_EQ(driver.flags & 1, (want.caps & 0x4000) ? 0 : 1);
        for (int i = 0; i < 3; ++i) {
            const smc_level_image& l = driver.levels[i];
            // Levels 0 to 2 use 11, 12 and 13. The value 10 stays with the initial and ACPI
            // states, so a driver state does not share it.
            EXPECT_EQ(l.arb, 11 + i);
            EXPECT_EQ(l.sclk, want.levels[i].sclk);
            EXPECT_EQ(l.mclk, want.levels[i].mclk);
            EXPECT_EQ(l.vddc, want.levels[i].vddc);
            EXPECT_EQ(l.vddc_index, vddc_index(want.levels[i].vddc));
            EXPECT_EQ(l.gen2xsp, want.levels[i].flags & 1);
            // Checked a second time through the model's own reading of the table, so an error in
            // this test's decoder cannot hide a wrong upload.
            EXPECT_EQ(running.levels[i].sclk, want.levels[i].sclk);
            EXPECT_EQ(running.levels[i].mclk, want.levels[i].mclk);
        }
        EXPECT_EQ(driver.levels[0].b_sp, dsp());
        EXPECT_EQ(driver.levels[1].b_sp, dsp());
        EXPECT_EQ(driver.levels[2].b_sp, pi->psp);
        EXPECT_EQ(driver.levels[0].a_t >> 16, 0u) << "level 0 never lowers";
        // Half of pbsp in integer arithmetic: a pbsp of 3001 would give 1500.
        EXPECT_EQ(driver.levels[2].a_t & 0xFFFF, 100 * pi->pbsp / 200) << "level 2 never raises";
    }
}

TEST_P(Rv770Dpm, ForcedLevelsShowInTheCurrentLevel)
{
    ASSERT_EQ(enable(), 0) << b->log();
    vazodu_ps* perf = parsed(CLASS_PERFORMANCE);
    ASSERT_EQ(switch_to(perf), 0);
    const rv7xx_ps* ps = rv770_get_ps(perf);
    // level is the argument to the force call, load is what the simulated hardware would pick when
    // left free, and the last two are the index and engine clock that must then be reported.
    struct force_case {
        int level;
        uint32_t load;
        uint32_t index;
        uint32_t sclk;
    };
    // Level 2 pins the top index although the load asks for 0, and level 1 pins the bottom
    // although it asks for 2. Level 0 releases the force, so the index follows the load. Index 3
    // has no level behind it and must read as a clock of 0 instead of some level's value.
    const force_case cases[] = {
        {2, 0, 2, ps->high.sclk},
        {1, 2, 0, ps->low.sclk},
        {0, 1, 1, ps->medium.sclk},
        {0, 3, 3, 0},   // an index the hardware should not report
    };
    for (const force_case& c : cases) {
        SCOPED_TRACE(c.level * 10 + c.load);
        smc->set_load_level(c.load);
        ASSERT_EQ(rv770_dpm_force_performance_level(rdev, c.level), 0);
        EXPECT_EQ(rdev->pm.dpm.forced_level, uint32_t(c.level));
        // The current level is in bits 4 to 7 of this register.
        EXPECT_EQ((b->gpu().read(reg32{0x66C}) >> 4) & 0xF, c.index);
        EXPECT_EQ(rv770_dpm_get_current_sclk(rdev), c.sclk);
    }
    smc->refuse(rv770_smc::SMC_MSG_ALL_LEVELS_ENABLED);
    // The model also logs messages it refuses, so exactly one more entry means the refused message
    // was sent and nothing came after it.
    const size_t before = smc->messages().size();
    EXPECT_EQ(rv770_dpm_force_performance_level(rdev, 2), -22);
    EXPECT_EQ(smc->messages().size(), before + 1) << "FORCE_HIGH not sent after a refusal";
}

TEST_P(Rv770Dpm, AnSmcThatNeverGoesInactiveGetsNoNewState)
{
    ASSERT_EQ(enable(), 0) << b->log();
    // At this point the slot holds the copy of the initial state, so a partial upload of the
    // performance state would show as a difference.
    const std::vector<uint8_t> before = smc->sram(rv770_smc::STATE_TABLE_START + TABLE_DRIVER, STATE_BYTES);
    smc->set_never_inactive(true);
    EXPECT_EQ(switch_to(parsed(CLASS_PERFORMANCE)), -22);
    EXPECT_NE(b->log().find("rv770_halt_smc failed"), std::string::npos);
    EXPECT_EQ(smc->sram(rv770_smc::STATE_TABLE_START + TABLE_DRIVER, STATE_BYTES), before);
}

TEST_P(Rv770Dpm, ClockRecordsNeedAReferenceClock)
{
    ASSERT_EQ(enable(), 0) << b->log();
    const std::vector<uint8_t> before = smc->sram(rv770_smc::STATE_TABLE_START + TABLE_DRIVER, STATE_BYTES);
    const uint32_t spll = rdev->clock.spll.reference_freq;
    rdev->clock.spll.reference_freq = 0;
    // Calls the upload step alone, without the halt and resume around it, so the -22 can only come
    // from building or writing the state.
    EXPECT_EQ(rv770_upload_sw_state(rdev, parsed(CLASS_PERFORMANCE)), -22);
    rdev->clock.spll.reference_freq = spll;
    EXPECT_EQ(smc->sram(rv770_smc::STATE_TABLE_START + TABLE_DRIVER, STATE_BYTES), before);
}

// What the parse keeps of a power table the test breaks in the driver's copy
// of the BIOS.
TEST_P(Rv770Dpm, MalformedPowerTablesAreRefused)
{
    // breaks edits the driver's BIOS copy through p.t. performance_kept is looked at only in rows
    // whose result is 0.
    struct table_case {
        const char* what;
        void (*breaks)(power_table& p);
        int result;
        bool performance_kept;
    };
    // Damage to structure (a missing boot state, a bad index, no levels, a bad offset) refuses the
    // whole table, while a zero clock drops only its own state. state_entry(2)[2] is the clock
    // index of level 1, since byte 0 is the non-clock index, and the last row sets the array
    // offset to 0xFFF0.
    const table_case cases[] = {
        {"intact", [](power_table&) {}, 0, true},
        {"no boot state", [](power_table& p) { p.non_clock(1)[0] &= ~CLASS_BOOT; }, -22, true},
        {"a clock index past the array", [](power_table& p) { p.state_entry(2)[2] = 0xFF; }, -22, true},
        {"a performance level at 0 MHz", [](power_table& p) { std::memset(p.clock(2, 1), 0, 3); }, 0, false},
        {"states without levels", [](power_table& p) { p.t[6] = 1; }, -22, false},
        {"a state array past the table", [](power_table& p) { p.t[9] = 0xF0; p.t[10] = 0xFF; }, -22, false},
    };
    const std::vector<uint8_t> pristine(rdev->bios, rdev->bios + rdev->bios_size);
    for (const table_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored in place, so table.t stays valid and each row carries only its own damage.
        std::memcpy(rdev->bios, pristine.data(), pristine.size());
        c.breaks(table);
        EXPECT_EQ(init(), c.result);
        for (int i = 0; i < rdev->pm.dpm.num_ps; ++i)
            EXPECT_NE(rdev->pm.dpm.ps[i].ps_priv, nullptr);
        if (c.result == 0) {
            EXPECT_EQ(parsed(CLASS_PERFORMANCE) != nullptr, c.performance_kept);
            ASSERT_NE(rdev->pm.dpm.boot_ps, nullptr);
        } else {
            // The core goes on to the enable whatever the init said: it must
            // find nothing to run.
            EXPECT_EQ(rdev->pm.dpm.num_ps, 0);
            EXPECT_EQ(rdev->pm.dpm.boot_ps, nullptr);
            // Calls the driver directly, since the fixture's enable() would run init() again and
            // stop at its error.
            EXPECT_EQ(rv770_dpm_enable(rdev), -22);
            EXPECT_FALSE(smc->executing());
        }
        rv770_dpm_fini(rdev);
    }
    std::memcpy(rdev->bios, pristine.data(), pristine.size());
}

// Bytes of the power table changed at random (a fixed seed): every parse
// ends, and what it keeps is usable (every state has its levels, a boot
// state is among them).
TEST_P(Rv770Dpm, ABoundedMutationRunOfThePowerTableAlwaysEnds)
{
    const std::vector<uint8_t> pristine(rdev->bios, rdev->bios + rdev->bios_size);
    // Read while the table is intact. The mutations may hit these two size bytes as well, and a
    // size read later could send writes outside the table.
    const uint32_t table_bytes = uint32_t(le(table.t, 2));   // the ATOM table header's size
    ASSERT_GT(table_bytes, 0u);
    // State of a xorshift generator, which must not start at 0 because it would then return 0
    // forever. The run number in the messages is enough to replay a failure.
    uint32_t x = 0x9E3779B9;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int run = 0; run < 150; ++run) {
        std::memcpy(rdev->bios, pristine.data(), pristine.size());
        for (int k = 0; k < 3; ++k)
            table.t[next() % table_bytes] = uint8_t(next());
        // A refusal is a valid outcome for a damaged table; only an accepted one has to meet the
        // conditions below.
        if (init() == 0) {
            ASSERT_NE(rdev->pm.dpm.boot_ps, nullptr) << run;
            for (int i = 0; i < rdev->pm.dpm.num_ps; ++i) {
                const rv7xx_ps* ps = rv770_get_ps(&rdev->pm.dpm.ps[i]);
                ASSERT_NE(ps, nullptr) << run;
                EXPECT_TRUE(ps->low.sclk && ps->medium.sclk && ps->high.sclk) << run;
            }
        }
        rv770_dpm_fini(rdev);
    }
    std::memcpy(rdev->bios, pristine.data(), pristine.size());
}

TEST_P(Rv770Dpm, VoltagesMustFitTheVoltageTable)
{
    ASSERT_EQ(enable(), 0) << b->log();
    ASSERT_TRUE(rv770_get_pi(rdev)->voltage_control);
    vazodu_ps* perf = parsed(CLASS_PERFORMANCE);
    rv7xx_ps* ps = rv770_get_ps(perf);
    const uint16_t vddc = ps->high.vddc;
    // Changes the driver's parsed state, not the BIOS, so the value gets past the parser and
    // reaches the lookup in the voltage table.
    ps->high.vddc = 1125;   // one step above the rail's top
    EXPECT_EQ(switch_to(perf), -22);
    EXPECT_NE(b->log().find("rv770_upload_sw_state failed"), std::string::npos);
    ps->high.vddc = vddc;
    rv770_get_pi(rdev)->voltage_control = false;
    ps->high.vddc = 5000;   // without voltage control any VDDC goes, at index 0
    ASSERT_EQ(switch_to(perf), 0);
    EXPECT_EQ(smc_state(TABLE_DRIVER).levels[2].vddc_index, 0);
}

// A rail whose BIOS gives no voltage step cannot be cut into steps.
TEST_P(Rv770Dpm, ARailWithoutStepsFailsTheEnable)
{
    const std::vector<uint8_t> image(rdev->bios, rdev->bios + rdev->bios_size);
    const uint16_t at = sim::bios::atom_rom::data_table_offset(image, atom::DATA_VOLTAGE_OBJECT_INFO);
    ASSERT_NE(at, 0);
    // The first voltage object follows the table's 4-byte header; the next line makes sure it is
    // the VDDC rail before its bytes are changed.
    uint8_t* vddc_object = rdev->bios + at + 4;
    ASSERT_EQ(vddc_object[0], ATOM_VOLTAGE_VDDC);
    vddc_object[20] = vddc_object[21] = 0;
    EXPECT_EQ(enable(), -22);
    // init() could also return -22, so the log entry is what proves the failure came from building
    // the voltage table.
    EXPECT_NE(b->log().find("rv770_construct_vddc_table failed"), std::string::npos);
    EXPECT_FALSE(smc->executing());
    std::memcpy(rdev->bios, image.data(), image.size());
}

// The UVD clocks change on the side of the switch where the engine clock is
// the higher one: before the SMC is halted when it falls, after the new
// state runs when it rises or stays.
std::vector<size_t> uvd_clock_calls;   // messages the SMC had seen at each call
// A global because the hook is a plain function pointer and gets no context of the test. It has to
// be set before the first switch that can call the hook.
sim::gpu::rv770_smc* uvd_test_smc = nullptr;
int record_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    uvd_clock_calls.push_back(uvd_test_smc->messages().size());
    return 0;
}

TEST_P(Rv770Dpm, UvdClocksChangeOnTheHigherEngineClocksSide)
{
    ASSERT_EQ(enable(), 0) << b->log();
    rdev->asic->pm.set_uvd_clocks = record_uvd_clocks;
    uvd_test_smc = smc;
    vazodu_ps* uvd = rdev->pm.dpm.uvd_ps;
    ASSERT_NE(uvd, nullptr);
    EXPECT_EQ(uvd->vclk, 53300u) << "a UVD state without clocks gets the defaults";
    EXPECT_EQ(uvd->dclk, 40000u);
    ASSERT_EQ(switch_to(parsed(CLASS_BATTERY)), 0);
    struct step {
        vazodu_ps* to;
        bool before_halt;
    };
    // Battery (top 2/3 of the boot clock) to UVD (the boot clock) rises;
    // UVD back to battery falls.
    for (const step& st : {step{uvd, false}, step{parsed(CLASS_BATTERY), true}}) {
        // Drops the calls made by the switch to battery above, by the previous step and by the
        // previous chip's run.
        uvd_clock_calls.clear();
        // Two further messages place the call just before HALT; five place it after
        // SWITCH_TO_SW_STATE.
        const size_t before = smc->messages().size();
        ASSERT_EQ(switch_to(st.to), 0);
        ASSERT_EQ(uvd_clock_calls.size(), 1u);
        // The switch sends NO_FORCED_LEVEL, LOWEST_LEVEL_ONLY, HALT, then
        // RESUME and SWITCH_TO_SW_STATE.
        EXPECT_EQ(uvd_clock_calls[0], before + (st.before_halt ? 2 : 5));
    }
    uvd_test_smc = nullptr;
}

// The register steps the later families' power management calls by name,
// each judged by the register the model holds afterwards; the Evergreen
// accessor reaches the same record.
TEST_P(Rv770Dpm, NamedRegisterStepsAsTheModelSeesThem)
{
    ASSERT_EQ(init(), 0) << b->log();
    rv7xx_power_info* pi = rv770_get_pi(rdev);
    ASSERT_NE(pi, nullptr);
    // The Evergreen record begins with the RV7xx one, so both accessors must give the same
    // address. Moving that member would break shared code that uses either type.
    EXPECT_EQ(static_cast<void*>(evergreen_get_pi(rdev)), static_cast<void*>(pi));
    EXPECT_EQ(&evergreen_get_pi(rdev)->rv7xx, pi);
    pi->vrc = 0x1234;
    sim::gpu::device& gpu = b->gpu();
    auto at = [&gpu](uint32_t offset) { return gpu.read(reg32{offset}); };

    // The mask limits the check to the bits a step owns, plus a neighbour where one is preset.
    // Voltage control off, for example, starts from bits 10 and 0 and must leave bit 0 set, which
    // a plain write of zero would fail.
    struct step_case {
        const char* name;
        void (*run)(vazodu_device*);
        uint32_t offset, mask, expected;
        uint32_t preset;   // what the register holds before the step
    };
    const step_case cases[] = {
        {"voltage control on", [](vazodu_device* d) { rv770_enable_voltage_control(d, true); }, 0x63C, 1u << 10,
         1u << 10, 0},
        {"voltage control off", [](vazodu_device* d) { rv770_enable_voltage_control(d, false); }, 0x63C,
         1u << 10 | 1, 1, 1u << 10 | 1},
        {"back-bias on", [](vazodu_device* d) { rv770_enable_backbias(d, true); }, 0x63C, 3u << 18, 1u << 18, 0},
        {"back-bias off", [](vazodu_device* d) { rv770_enable_backbias(d, false); }, 0x63C, 3u << 18 | 1, 1,
         3u << 18 | 1},
        {"sstp", rv770_program_sstp, 0x6D8, 0xFFFFFFFF, 0xABCD0200, 0xABCD0000},
        {"git", rv770_program_git, 0x640, 0xFFFFFFFF, 512, 0},
        {"tpc", rv770_program_tpc, 0x6E8, 0xFFFFFFFF, 200, 0},
        {"bit 5", rv770_enable_bit5_pwrmgt, 0x610, 0xFFFFFFFF, 0x21, 1},
        {"vc", rv770_program_vc, 0x690, 0xFFFFFFFF, 0x1234, 0},
        {"vc cleared", rv770_clear_vc, 0x690, 0xFFFFFFFF, 0, 0x1234},
        {"trend bit 5", rv770_program_tp, 0x644, 0xFFFFFFFF, 0x3, 0x23},
    };
    for (const step_case& c : cases) {
        // Several rows use the same register, so each one sets its own starting value and does not
        // depend on the row before.
        gpu.set(reg32{c.offset}, c.preset);
        c.run(rdev);
        EXPECT_EQ(at(c.offset) & c.mask, c.expected) << c.name;
    }
    // The trend counts: the first register's pair differs from the rest.
    EXPECT_NE(at(0x694), 0u);
    // Covers the 14 registers from 0x698 to 0x6CC, filled by the steps run in the loop above.
    for (uint32_t r = 0x698; r <= 0x6CC; r += 4)
        EXPECT_EQ(at(r), at(0x698)) << std::hex << r;
    EXPECT_NE(at(0x694), at(0x698));

    gpu.set(reg32{0x678}, 0x00C30005);
    rv770_read_voltage_smio_registers(rdev);
    EXPECT_EQ(pi->s0_vid_lower_smio_cntl, 0x00C30005u);
}

INSTANTIATE_TEST_SUITE_P(Chips, Rv770Dpm, ::testing::ValuesIn(CHIPS),
                         [](const ::testing::TestParamInfo<chip>& i) { return std::string(i.param.name); });

// The RV740 memory helpers' tables.
TEST(Rv740Dpm, DllSpeedStrobeRatioAndReferenceDivider)
{
    struct dll_case {
        bool gddr5;
        uint32_t mclk;
        uint8_t code;
    };
    // The same clock of 30000 gives 8 with GDDR5 and 1 without, so the memory type has to reach
    // the lookup. A clock of 0 gives 15, the same code as the fastest rows.
    for (const dll_case& c : {dll_case{true, 80000, 15}, dll_case{true, 79750, 15}, dll_case{false, 10500, 0},
                              dll_case{false, 30000, 1}, dll_case{false, 0, 15}, dll_case{true, 30000, 8}}) {
        SCOPED_TRACE(c.mclk);
        EXPECT_EQ(rv740_get_dll_speed(c.gddr5, c.mclk), c.code);
    }
    // Inside the range the values fit (mclk - 10000) / 2500: 30000 gives 8 and 47500 gives 15.
    // Just outside either end the result is 0.
    for (const auto& [mclk, ratio] : {std::pair{9999u, 0}, {10000u, 0}, {47500u, 15}, {47501u, 0}, {30000u, 8}})
        EXPECT_EQ(rv740_get_mclk_frequency_ratio(mclk), ratio) << mclk;
    // The encoded values are codes, not a scale: 16 means 2 while 19 to 21 mean 3 to 5. A code
    // without a divider, such as 1, gives 0.
    for (const auto& [encoded, divider] : {std::pair{0u, 1u}, {16u, 2u}, {19u, 3u}, {20u, 4u}, {21u, 5u}, {1u, 0u}})
        EXPECT_EQ(rv740_get_decoded_reference_divider(encoded), divider) << encoded;
}

}  // namespace
