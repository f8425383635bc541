// The legacy BIOS's tables by id, and what the readers take from each table
// revision: clocks, TV standard, TMDS pairs, the hard-coded EDID, the DVI
// link, the MONID pads and the power states.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "host/lib/byte_reader.h"
#include "host/lib/heap.h"
#include "sim/bios/combios_builder.h"
#include "sim/bios/combios_tables.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/combios_fixture.h"

namespace {

using namespace combios;
using namespace sim::bios;

// Checks the legacy BIOS readers table by table: first that a table id leads to the right offset
// or to 0, then what each reader takes from the various table revisions, and what it falls back to
// when a table is absent. A test describes an image with combios_rom, use boots a model with it,
// and the reader's result is compared in the device record or in a record passed to it. Several
// rounds in one test need a TearDown between boots. The EDID and the power states are allocated by
// the readers, and the tests free them before the device goes.
class CombiosTables : public model_test::combios_fixture {
protected:
    // The r100 model with `rom`'s image as its BIOS.
    combios_image use(const combios_rom& rom, const char* board = "r100", uint32_t flags = 0)
    {
        // boot_legacy installs the board's own image first, which set_image then frees and
        // replaces. The built image is returned because its at[] offsets are what lookups are
        // compared with.
        boot_legacy(board, flags);
        combios_image img = rom.build();
        set_image(img.bytes);
        return img;
    }
    // Points the shared encoder at the current device. It is not cleared, so whatever a reader
    // stores in it lasts until the test ends.
    vazodu_encoder* encoder()
    {
        enc.base.dev = &ddev;
        return &enc;
    }
    vazodu_encoder enc{};
};

// An image whose misc table has the given revision, plus the four tables reached through it. Their
// scripts are empty, since only whether they are found matters.
combios_rom with_misc(uint8_t revision)
{
    combios_rom rom(0x5144);
    rom.table(MISC_INFO, misc_info_table(revision));
    for (const uint8_t id : {ASIC_INIT_3, ASIC_INIT_4, DETECTED_MEM, ASIC_INIT_5})
        rom.table(id, mmio_script().bytes());
    return rom;
}

TEST_F(CombiosTables, EveryPlacedTableIsFoundWhereTheImagePutIt)
{
    const sim::boards::board& b = *sim::boards::find_board("rv350m");
    const combios_image img = use(board_combios_rom(b), "rv350m");
    // at[] is 0 for a table the image does not hold, so this loop also checks that absent tables
    // are reported as 0.
    for (uint8_t id = 0; id <= LAST_TABLE; ++id)
        EXPECT_EQ(vazodu_combios_get_table_offset(rdev.get(), id), img.at[id]) << "id " << int(id);
    // Without this, a RAM reset missing from the image would pass the loop as 0 == 0.
    EXPECT_NE(img.at[RAM_RESET], 0) << "the board posts through a RAM reset";
    EXPECT_EQ(vazodu_combios_get_table_offset(rdev.get(), LAST_TABLE + 1), 0);
}

TEST_F(CombiosTables, TablesThatAreAbsent)
{
    struct absent_case {
        const char* name;
        combios_rom rom;
        std::vector<uint8_t> absent, present;
    };
    // An offset of 0 means absent, whatever the cause: a revision too old for the pointer, a
    // header that ends too early, a pointer outside the image, or a missing parent table. In the
    // header case PLL_INFO must still be found, since its word lies before the cut.
    const std::vector<absent_case> cases = {
        {"misc byte 0 of 0 hides its pointers", with_misc(0), {ASIC_INIT_3, ASIC_INIT_4, DETECTED_MEM, ASIC_INIT_5},
         {MISC_INFO}},
        {"misc byte 0 of 1 hides id 37 only", with_misc(1), {ASIC_INIT_5}, {ASIC_INIT_3, ASIC_INIT_4, DETECTED_MEM}},
        {"misc byte 0 of 2 shows all four", with_misc(2), {}, {ASIC_INIT_3, ASIC_INIT_4, DETECTED_MEM, ASIC_INIT_5}},
        // The header ends before the word of id 18 (offset 0x50).
        {"a word at the header length is absent",
         combios_rom(0x5144).table(CONNECTOR_INFO, {1, 2, 3}).table(PLL_INFO, {9}).header_length(0x50),
         {CONNECTOR_INFO},
         {PLL_INFO}},
        {"a word pointing past the image", combios_rom(0x5144).table(PLL_INFO, {9}).slot(PLL_INFO, 0xFFF0), {PLL_INFO},
         {}},
        {"a sub-table without its parent", combios_rom(0x5144).table(LCD_DDC_INFO, {1, 2, 3}), {LCD_DDC_INFO}, {}},
        {"a RAM reset without a memory configuration", combios_rom(0x5144), {RAM_RESET}, {}},
    };
    for (const absent_case& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.rom);
        for (const uint8_t id : c.absent)
            EXPECT_EQ(vazodu_combios_get_table_offset(rdev.get(), id), 0) << "id " << int(id);
        for (const uint8_t id : c.present)
            EXPECT_NE(vazodu_combios_get_table_offset(rdev.get(), id), 0) << "id " << int(id);
        TearDown();
    }
}

TEST_F(CombiosTables, ClockInfoByRevision)
{
    struct clock_case {
        int8_t revision;
        uint32_t p1_in_min, spll_in_min;
    };
    // The table holds 30 and 25 as the lowest PLL input, but older revisions do not carry them and
    // the reader puts 40 there. Revision 10 adds the pixel PLL's value and revision 11 the system
    // PLL's as well.
    for (const clock_case c : {clock_case{9, 40, 40}, clock_case{10, 30, 40}, clock_case{11, 30, 25}}) {
        SCOPED_TRACE(int(c.revision));
        combios_pll_info info;
        info.revision = c.revision;
        // The order is reference frequency, reference divider, output minimum and maximum, then
        // input minimum and maximum.
        info.p1pll = {2700, 12, 20000, 40000, 30, 600};
        info.spll = {2700, 10, 10000, 30000, 25, 400};
        info.mpll = {1430, 11, 11000, 31000, 25, 400};
        info.default_sclk = 0;
        info.default_mclk = 18000;
        use(combios_rom(0x5144).table(PLL_INFO, pll_info_table(info)));
        ASSERT_TRUE(vazodu_combios_get_clock_info(rdev.get()));
        const vazodu_clock& clk = rdev->clock;
        EXPECT_EQ(clk.p1pll.reference_freq, 2700u);
        EXPECT_EQ(clk.p1pll.pll_out_max, 40000u);
        EXPECT_EQ(clk.p1pll.lcd_pll_out_max, 40000u);
        // The table describes one pixel PLL, and the second takes the same limits.
        EXPECT_EQ(clk.p2pll.pll_out_min, 20000u);
        EXPECT_EQ(clk.p1pll.pll_in_min, c.p1_in_min);
        EXPECT_EQ(clk.spll.pll_in_min, c.spll_in_min);
        EXPECT_EQ(clk.mpll.reference_freq, 1430u);
        EXPECT_EQ(clk.default_sclk, 20000u) << "0 takes the default";
        EXPECT_EQ(clk.default_mclk, 18000u);
        EXPECT_EQ(clk.max_pixel_clock, 40000u);
        TearDown();
    }
    // Without a PLL table the reader reports failure instead of making up clocks.
    use(combios_rom(0x5144));
    EXPECT_FALSE(vazodu_combios_get_clock_info(rdev.get()));
}

TEST_F(CombiosTables, TvStandardAndTmdsPairs)
{
    struct tv_case {
        uint8_t code;
        bool signature;
        int standard;
    };
    // Code 9 is no known standard and falls back to NTSC. So does the last case, where the code is
    // a valid PAL but the table's signature is missing.
    for (const tv_case c : {tv_case{2, true, TV_STD_PAL}, tv_case{6, true, TV_STD_SCART_PAL},
                            tv_case{9, true, TV_STD_NTSC}, tv_case{2, false, TV_STD_NTSC}}) {
        use(combios_rom(0x5144).table(TV_INFO, tv_info_table({.standard = c.code, .signature = c.signature})));
        EXPECT_EQ(vazodu_combios_get_tv_std(rdev.get()), c.standard) << int(c.code) << " " << c.signature;
        TearDown();
    }

    // Revision 4's later pairs step 6 bytes (a third pair would overlap the
    // second's frequency), so it carries two here.
    const tmds_pll_entry pairs[] = {{0x111, 1000}, {0x222, 2000}, {0x333, 3000}, {0x444, 4000}, {0x555, 5000}};
    struct tmds_case {
        uint8_t revision;
        size_t pairs, read;
    };
    // The record has room for four pairs, so of the five in the revision 3 table the last must be
    // dropped.
    for (const tmds_case c : {tmds_case{3, 5, 4}, tmds_case{4, 2, 2}}) {
        use(combios_rom(0x5144).table(DFP_INFO, dfp_info_table(c.revision, std::span(pairs, c.pairs))));
        vazodu_encoder_tmds_int tmds{};
        ASSERT_TRUE(vazodu_combios_get_tmds_info(encoder(), &tmds));
        for (uint32_t i = 0; i < 4; ++i) {
            // Pairs beyond those read must stay zero, as the record was cleared before the call.
            const tmds_pll_entry want = i < c.read ? pairs[i] : tmds_pll_entry{0, 0};
            EXPECT_EQ(tmds.tmds_pll[i].value, want.value) << "revision " << int(c.revision) << " pair " << i;
            EXPECT_EQ(tmds.tmds_pll[i].freq, want.freq) << "revision " << int(c.revision) << " pair " << i;
        }
        TearDown();
    }
    // With no DFP table the reader fails, and the defaults then fill the same record, this time
    // from the chip's family.
    use(combios_rom(0x5144));
    vazodu_encoder_tmds_int tmds{};
    EXPECT_FALSE(vazodu_combios_get_tmds_info(encoder(), &tmds));
    ASSERT_TRUE(vazodu_combios_default_tmds_info(encoder(), &tmds));
    EXPECT_EQ(tmds.tmds_pll[0].freq, 12000u);
    EXPECT_EQ(tmds.tmds_pll[1].freq, 0xFFFFFFFFu);
    EXPECT_EQ(tmds.tmds_pll[1].value, 0xA3Fu);
}

TEST_F(CombiosTables, HardcodedEdidOnlyWhenItsBlocksLieInTheImage)
{
    const std::vector<uint8_t> edid = sim::make_test_edid(1);   // two blocks
    use(combios_rom(0x5144).table(HARDCODED_EDID, edid));
    ASSERT_TRUE(vazodu_combios_read_hardcoded_edid(rdev.get()));
    EXPECT_EQ(rdev->mode_info.bios_hardcoded_edid_size, 256u);
    // The reader hands over an allocated copy and the fixture frees just the BIOS image, so the
    // test frees the EDID and clears the pointer before the next boot.
    kfree(rdev->mode_info.bios_hardcoded_edid);
    rdev->mode_info.bios_hardcoded_edid = nullptr;
    TearDown();

    // The same EDID as the image's last bytes, its extension cut off.
    combios_image img = combios_rom(0x5144).build();
    std::vector<uint8_t> bytes = img.bytes;
    // The EDID will start where the old image ended, and the header word is pointed there. Its
    // first block still announces an extension, so 256 bytes are needed where 128 remain, and the
    // reader must refuse the whole EDID rather than keep one block.
    const uint16_t at = static_cast<uint16_t>(bytes.size());
    bytes.insert(bytes.end(), edid.begin(), edid.begin() + 128);
    store_le16(&bytes[img.header + HEADER_SLOT[HARDCODED_EDID]], at);
    boot_legacy("r100");
    set_image(bytes);
    EXPECT_FALSE(vazodu_combios_read_hardcoded_edid(rdev.get()));
    EXPECT_EQ(rdev->mode_info.bios_hardcoded_edid, nullptr);
}

TEST_F(CombiosTables, DviLinkAndMonidPads)
{
    struct link_case {
        const char* name;
        combios_ext_tmds ext;
        bool table, igp;
        uint16_t dvi_i, dvi_d;
    };
    // Results are connector object ids: 1 or 2 for single or dual link DVI-I, 3 or 4 for DVI-D.
    // Revision 3 means dual link by itself, while revision 1 needs the flag. An integrated chip
    // stays at single link even with a revision 3 table.
    const link_case cases[] = {
        {"no table", {}, false, false, 1, 3},
        {"revision 1, single", {.revision = 1}, true, false, 1, 3},
        {"revision 3", {.revision = 3}, true, false, 2, 4},
        {"dual-link flag", {.revision = 1, .dual_link = true}, true, false, 2, 4},
        {"integrated chips are single", {.revision = 3}, true, true, 1, 3},
    };
    for (const link_case& c : cases) {
        combios_rom rom(0x5144);
        if (c.table)
            rom.table(EXT_TMDS_INFO, ext_tmds_table(c.ext));
        use(rom, "r100", c.igp ? VAZODU_IS_IGP : 0);
        EXPECT_EQ(vazodu_combios_check_dvi_link(rdev.get(), false), c.dvi_i) << c.name;
        EXPECT_EQ(vazodu_combios_check_dvi_link(rdev.get(), true), c.dvi_d) << c.name;
        TearDown();
    }

    // The reader must pass over the first entry and take the 0x88 one, whose clock bit 3 and data
    // bit 5 become the masks 1 << 3 and 1 << 5.
    const i2c_info_entry entries[] = {{0x10, 1, 2}, {0x88, 3, 5}};
    use(combios_rom(0x5144).table(I2C_INFO, i2c_info_table(entries)));
    rdev->family = CHIP_RS480;
    const vazodu_i2c_bus_record rec = vazodu_combios_monid_i2c_record(rdev.get());
    ASSERT_TRUE(rec.valid);
    EXPECT_EQ(rec.mask_clk_reg, 0x198u) << "the pad set on RS480";
    EXPECT_EQ(rec.y_clk_mask, 1u << 3);
    EXPECT_EQ(rec.y_data_mask, 1u << 5);
    // The masks are 32 bits wide, so bit 40 cannot be expressed and the record must come back
    // invalid.
    const i2c_info_entry far_bit[] = {{0x88, 40, 5}};
    TearDown();
    use(combios_rom(0x5144).table(I2C_INFO, i2c_info_table(far_bit)));
    EXPECT_FALSE(vazodu_combios_monid_i2c_record(rdev.get()).valid) << "bit 40 names no pad";
}

TEST_F(CombiosTables, DdcLinesByFamily)
{
    struct ddc_case {
        uint32_t family;
        uint8_t kind;
        uint32_t reg;
        uint8_t id;
        bool hw;
    };
    const ddc_case cases[] = {
        {CHIP_R100, DDC_DVI, 0x64, DDC_DVI, true},       {CHIP_R100, DDC_VGA, 0x60, DDC_VGA, false},
        {CHIP_R100, DDC_CRT2, 0x6C, DDC_CRT2, false},    {CHIP_R200, DDC_CRT2, 0x64, DDC_DVI, true},
        {CHIP_R300, DDC_MONID, 0x64, DDC_DVI, true},     {CHIP_RS480, DDC_MONID, 0x198, DDC_MONID, false},
        {CHIP_RS480, DDC_CRT2, 0x68, DDC_CRT2, false},   {CHIP_RV380, DDC_CRT2, 0x68, DDC_MONID, false},
        {CHIP_RV350, DDC_VGA, 0x60, DDC_VGA, true},      {CHIP_R100, DDC_GPIO, 0x1A8, DDC_GPIO, false},
        {CHIP_R100, DDC_NONE_DETECTED, 0, 0, false},
    };
    for (const ddc_case& c : cases) {
        // The family is passed in, so no device is booted for this test.
        const vazodu_i2c_bus_record rec = vazodu_combios_i2c_record_for_ddc(c.family, c.kind, 0, 0);
        SCOPED_TRACE(testing::Message() << "family " << c.family << " kind " << int(c.kind));
        EXPECT_EQ(rec.mask_clk_reg, c.reg);
        EXPECT_EQ(rec.valid, c.reg != 0);
        EXPECT_EQ(rec.i2c_id, c.id);
        EXPECT_EQ(rec.hw_capable, c.hw);
        // This holds for the invalid record too: no hot-plug pin is marked by VAZODU_HPD_NONE, not
        // left at whatever the record began with.
        EXPECT_EQ(rec.hpd, uint32_t(VAZODU_HPD_NONE));
    }
    const vazodu_i2c_bus_record line = vazodu_combios_i2c_record_for_ddc(CHIP_R100, DDC_VGA, 0, 0);
    // On a DDC line the mask, enable and input bits share one register: the clock's mask is bit
    // 25, the data's enable bit 16 and the clock's input bit 9.
    EXPECT_EQ(line.mask_clk_mask, 0x2000000u);
    EXPECT_EQ(line.en_data_mask, 0x10000u);
    EXPECT_EQ(line.y_clk_mask, 0x200u);
    EXPECT_EQ(line.y_data_reg, 0x60u) << "one register holds all four";
    // The LCD pads are spread over several registers instead, with clock on bit 13 and data on bit
    // 7.
    const vazodu_i2c_bus_record pads = vazodu_combios_i2c_record_for_ddc(CHIP_R100, DDC_LCD, 0, 0);
    EXPECT_EQ(pads.a_clk_reg, 0x19Cu);
    EXPECT_EQ(pads.y_data_reg, 0x1A4u);
    EXPECT_EQ(pads.en_clk_mask, 0x2000u);
    EXPECT_EQ(pads.y_data_mask, 0x80u);
}

TEST_F(CombiosTables, PowerStates)
{
    // rv350m's BIOS has a battery state before the default one.
    boot_legacy("rv350m", VAZODU_IS_MOBILITY);
    // The clock reader is not run here, so the test supplies the boot clocks, which the default
    // state must take over.
    rdev->clock.default_sclk = 30000;
    rdev->clock.default_mclk = 20000;
    vazodu_combios_get_power_modes(rdev.get());
    ASSERT_EQ(rdev->pm.num_power_states, 2);
    const vazodu_power_state& battery = rdev->pm.power_state[0];
    EXPECT_EQ(battery.type, uint32_t(POWER_STATE_TYPE_BATTERY));
    EXPECT_EQ(battery.flags, uint32_t(VAZODU_PM_STATE_SINGLE_DISPLAY_ONLY));
    EXPECT_EQ(battery.clock_info[0].sclk, 10000u);
    const vazodu_power_state& def = rdev->pm.power_state[1];
    EXPECT_EQ(def.type, uint32_t(POWER_STATE_TYPE_DEFAULT));
    EXPECT_EQ(def.clock_info[0].sclk, 30000u);
    EXPECT_EQ(def.pcie_lanes, 16u);
    // The default state goes last, so its index follows the number of states read from the BIOS: 1
    // here, and 0 when there are none.
    EXPECT_EQ(rdev->pm.default_power_state_index, 1);
    EXPECT_EQ(rdev->pm.current_power_state_index, 1);
    vazodu_pm_free_power_states(rdev.get());
    TearDown();

    // A revision-5 table with a GPIO voltage: the default state shares it.
    combios_powerplay pp{.revision = 5, .misc = 0xC, .mclk = 5000, .sclk = 6000, .gpio_register = 0x18,
                         .gpio_bit = 3, .misc2 = 2 << 8};
    use(combios_rom(0x4E50).table(MOBILE_INFO, mobile_info_table()).table(POWERPLAY_INFO, powerplay_table(pp)),
        "rv350m", VAZODU_IS_MOBILITY);
    vazodu_combios_get_power_modes(rdev.get());
    ASSERT_EQ(rdev->pm.num_power_states, 2);
    const vazodu_voltage& v = rdev->pm.power_state[0].clock_info[0].voltage;
    EXPECT_EQ(v.type, uint32_t(VOLTAGE_GPIO));
    EXPECT_TRUE(v.active_high);
    EXPECT_EQ(v.gpio.reg, 0x60u);
    EXPECT_EQ(v.gpio.mask, 1u << 3);
    EXPECT_EQ(v.delay, 66u);
    // The default state has no table entry of its own, so its voltage control must be the one from
    // state 0.
    EXPECT_EQ(rdev->pm.power_state[1].clock_info[0].voltage.gpio.reg, 0x60u);
    vazodu_pm_free_power_states(rdev.get());
    TearDown();

    // Without a power-play table (or on a desktop chip) only the default.
    use(combios_rom(0x5144));
    vazodu_combios_get_power_modes(rdev.get());
    ASSERT_EQ(rdev->pm.num_power_states, 1);
    EXPECT_EQ(rdev->pm.power_state[0].type, uint32_t(POWER_STATE_TYPE_DEFAULT));
    EXPECT_EQ(rdev->pm.default_power_state_index, 0);
    vazodu_pm_free_power_states(rdev.get());
}

}  // namespace
