// The legacy encoders' records: DAC adjustments by table layout with the
// family's values as the fallback, the LVDS panel from the LCD table or from
// the registers, and the external TMDS transmitter's bus and init tables.
#include <gtest/gtest.h>

#include <vector>

#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/legacy_bios.h"
#include "display/legacy_encoders.h"
#include "display/vazodu_mode.h"
#include "sim/bios/combios_tables.h"
#include "tests/display/combios_fixture.h"

namespace {

using namespace combios;
using namespace sim::bios;

// Checks what the BIOS readers put into the legacy encoders' private records. Each test builds an
// image with the tables it needs, use boots a model with that image and clears the shared encoder,
// and a reader then fills a zeroed record that is compared field by field. The init scripts are
// judged by the registers they leave on the simulated GPU instead. A test that calls use more than
// once calls TearDown between the boots. No I2C buses exist by default; the test that needs them
// creates and releases them.
class CombiosEncoders : public model_test::combios_fixture {
protected:
    void use(const combios_rom& rom, const char* board = "r100", uint32_t flags = 0)
    {
        boot_legacy(board, flags);
        set_image(rom.build().bytes);
        // Drops what an earlier round left in the encoder, such as enc_priv or the native mode.
        // The device pointer has to be set again afterwards, since readers reach the BIOS through
        // it.
        enc = {};
        enc.base.dev = &ddev;
    }
    vazodu_encoder enc{};
};

TEST_F(CombiosEncoders, PrimaryDacAdjustment)
{
    struct dac_case {
        const char* name;
        bool table;
        uint8_t revision;
        dac_adjust adjust;
        uint16_t subsystem_vendor, subsystem_device;
        uint32_t word;
    };
    // The word is bias << 8 | adjustment, so {7, 9} gives 0x709 whether the table keeps the two in
    // separate bytes or in the nibbles of one. A bias of 0 discards the table's 9 as well: the
    // result is 0x808, not 0x009.
    const dac_case cases[] = {
        {"separate bytes", true, 2, {7, 9}, 0, 0, 0x709},
        {"one byte's nibbles", true, 1, {7, 9}, 0, 0, 0x709},
        {"a bias of 0 takes the family's", true, 2, {0, 9}, 0, 0, 0x808},
        {"no table", false, 0, {}, 0, 0, 0x808},
    };
    for (const dac_case& c : cases) {
        combios_rom rom(0x5144);
        if (c.table)
            rom.table(CRT_INFO, crt_info_table(c.revision, c.adjust, {}));
        use(rom);
        vazodu_encoder_primary_dac dac{};
        // The reader succeeds even without a table, because the family's value fills the record.
        EXPECT_TRUE(vazodu_combios_get_primary_dac_info(&enc, &dac)) << c.name;
        EXPECT_EQ(dac.ps2_pdac_adj, c.word) << c.name;
        TearDown();
    }
    // This board's BIOS value does not suit its DAC.
    use(combios_rom(0x5159).table(CRT_INFO, crt_info_table(2, {7, 9}, {})));
    // These ids must follow use, as boot_legacy writes the model board's own. The table alone
    // would give 0x709; the match on device and subsystem brings back the family's 0x808.
    pdev.device = 0x5159;
    pdev.subsystem_vendor = 0x174B;
    pdev.subsystem_device = 0x7C28;
    vazodu_encoder_primary_dac dac{};
    vazodu_combios_get_primary_dac_info(&enc, &dac);
    EXPECT_EQ(dac.ps2_pdac_adj, 0x808u);
}

TEST_F(CombiosEncoders, TvDacAdjustments)
{
    struct tv_case {
        const char* name;
        combios_rom rom;
        uint32_t ps2, pal, ntsc;
        int standard;
    };
    // Each pair is packed as first << 16 | second << 20, so {1, 2} gives 0x210000 and {6, 8} gives
    // 0x860000. The TV table has a pair for each of PS2, PAL and NTSC. The CRT table has a single
    // TV DAC pair, its second one, which then serves all three; in the third case this replaces
    // even the PAL pair {3, 4} that the TV table does hold.
    const std::vector<tv_case> cases = {
        {"TV table revision 5",
         combios_rom(0x4E50).table(TV_INFO, tv_info_table({.revision = 5, .standard = 2, .ps2 = {1, 2},
                                                            .pal = {3, 4}, .ntsc = {5, 6}})),
         0x210000, 0x430000, 0x650000, TV_STD_PAL},
        {"TV table revision 3",
         combios_rom(0x4E50).table(TV_INFO, tv_info_table({.revision = 3, .ps2 = {1, 2}, .pal = {3, 4},
                                                            .ntsc = {5, 6}})),
         0x210000, 0x430000, 0x650000, TV_STD_NTSC},
        {"a zero PS2 word falls back to the CRT table",
         combios_rom(0x4E50)
             .table(TV_INFO, tv_info_table({.revision = 5, .pal = {3, 4}}))
             .table(CRT_INFO, crt_info_table(2, {7, 9}, {6, 8})),
         0x860000, 0x860000, 0x860000, TV_STD_NTSC},
        {"the CRT table's nibbles", combios_rom(0x4E50).table(CRT_INFO, crt_info_table(1, {7, 9}, {6, 8})), 0x860000,
         0x860000, 0x860000, TV_STD_NTSC},
        {"the family's", combios_rom(0x4E50), 0x780000, 0x780000, 0x780000, TV_STD_NTSC},
    };
    for (const tv_case& c : cases) {
        use(c.rom, "rv350m");
        vazodu_encoder_tv_dac_legacy tv{};
        vazodu_combios_get_tv_dac_info(&enc, &tv);
        EXPECT_EQ(tv.dac.ps2_tvdac_adj, c.ps2) << c.name;
        EXPECT_EQ(tv.dac.pal_tvdac_adj, c.pal) << c.name;
        EXPECT_EQ(tv.dac.ntsc_tvdac_adj, c.ntsc) << c.name;
        EXPECT_EQ(tv.dac.tv_std, c.standard) << c.name;
        TearDown();
    }
}

TEST_F(CombiosEncoders, PanelFromTheLcdTable)
{
    combios_lcd_info lcd;
    lcd.vcc_delay = 2500;   // beyond the 2000 ms a panel may take
    lcd.reference_div = 12;
    lcd.post_div = 2;
    lcd.feedback_div = 150;
    lcd.lvds_control = 0x10000111;   // dual channel, 24-bit, format 1, top nibble kept
    // Each row is active, sync start, sync end and total across, the same four down, then the
    // clock in kHz. The 800x600 row must be passed over because its size is not the panel's.
    lcd.modes = {{1024, 1040, 1100, 1300, 768, 770, 775, 800, 50000},
                 {800, 840, 968, 1056, 600, 601, 605, 628, 40000},
                 {1024, 1048, 1184, 1344, 768, 771, 777, 806, 65000}};
    use(combios_rom(0x4E50).table(LCD_INFO, lcd_info_table(lcd)), "rv350m", VAZODU_IS_MOBILITY);
    vazodu_encoder_lvds lvds{};
    ASSERT_TRUE(vazodu_combios_get_lvds_info(&enc, &lvds));
    EXPECT_EQ(lvds.panel_vcc_delay, 2000);
    EXPECT_EQ(lvds.panel_pwr_delay, 8);
    EXPECT_EQ(lvds.panel_digon_delay, 3);
    EXPECT_EQ(lvds.panel_blon_delay, 4);
    EXPECT_TRUE(lvds.use_bios_dividers);
    EXPECT_EQ(lvds.panel_fb_divider, 150);
    // The control word's three 1s, at bits 0, 4 and 8, become bits 2, 3 and 4, which make 0x1C.
    // The top nibble passes through as 0x10000000, and the reader adds 0xFF00 itself.
    EXPECT_EQ(lvds.lvds_gen_cntl, 0x1000FF1Cu);
    // The later of the two entries of the panel's size.
    const drm_display_mode& m = lvds.native_mode;
    EXPECT_EQ(m.hdisplay, 1024);
    EXPECT_EQ(m.hsync_start, 1048);
    EXPECT_EQ(m.hsync_end, 1184);
    EXPECT_EQ(m.htotal, 1344);
    EXPECT_EQ(m.vsync_start, 771);
    EXPECT_EQ(m.vsync_end, 777);
    EXPECT_EQ(m.vtotal, 806);
    EXPECT_EQ(m.clock, 65000);
    // The crtc_ timings must be filled in too, not just the plain ones.
    EXPECT_EQ(m.crtc_vtotal, 806);
    EXPECT_EQ(enc.native_mode.htotal, 1344) << "the encoder keeps the native mode";
}

TEST_F(CombiosEncoders, PanelFromTheRegisters)
{
    // An image without an LCD table sends the reader to the registers the BIOS would have
    // programmed.
    use(combios_rom(0x4E50), "rv350m", VAZODU_IS_MOBILITY);
    // The width is stored in units of 8 pixels less one: 1280 / 8 - 1 = 159, read back as (159 +
    // 1) * 8. The height in the next register is in lines less one. Bit 25 is set in both here;
    // with both registers cleared further down, the size comes from the CRTC instead.
    gpu->set(reg32{0x028C}, 1u << 25 | (1280 / 8 - 1) << 16);   // panel width in the stretch control
    gpu->set(reg32{0x0290}, 1u << 25 | (1024 - 1) << 12);
    // The digon delay sits from bit 16 and the blon delay from bit 20.
    gpu->set(reg32{0x02EC}, 5u << 16 | 6u << 20);
    gpu->set(reg32{0x02D0}, 0x12345678);
    set_pll(0x03, 12);
    // The post divider sits from bit 16 with the feedback divider in the low bits, giving 3 and
    // 200.
    set_pll(0x04, 3u << 16 | 200);
    vazodu_encoder_lvds lvds{};
    EXPECT_TRUE(vazodu_combios_get_lvds_info(&enc, &lvds));
    EXPECT_EQ(lvds.native_mode.hdisplay, 1280);
    EXPECT_EQ(lvds.native_mode.vdisplay, 1024);
    EXPECT_EQ(lvds.panel_digon_delay, 5);
    EXPECT_EQ(lvds.panel_blon_delay, 6);
    EXPECT_EQ(lvds.panel_pwr_delay, 200);
    EXPECT_EQ(lvds.lvds_gen_cntl, 0x12345678u);
    EXPECT_TRUE(lvds.use_bios_dividers);
    EXPECT_EQ(lvds.panel_post_divider, 3);
    EXPECT_EQ(lvds.panel_fb_divider, 200);

    // A panel smaller than 640x480 from the CRTC: the smallest size instead;
    // dividers a BIOS never set are not used.
    gpu->set(reg32{0x028C}, 0);
    gpu->set(reg32{0x0290}, 0);
    gpu->set(reg32{0x0200}, (320 / 8 - 1) << 16);
    gpu->set(reg32{0x0208}, (200 - 1) << 16);
    // PLL 0x03 keeps the reference divider of 12 from above, so the new value here is what turns
    // the BIOS dividers off.
    set_pll(0x04, 0x1BB);
    lvds = {};
    vazodu_combios_get_lvds_info(&enc, &lvds);
    EXPECT_EQ(lvds.native_mode.hdisplay, 640);
    EXPECT_EQ(lvds.native_mode.vdisplay, 480);
    EXPECT_FALSE(lvds.use_bios_dividers);
}

TEST_F(CombiosEncoders, ExternalTmdsInitTables)
{
    // Register records, a masked write, a PLL record, an unknown op, the end.
    std::vector<uint8_t> records;
    // Both helpers append to records in little-endian order, the low half first. They hold it by
    // reference, so they serve the second table too once records is cleared.
    auto u16 = [&](uint16_t v) { records.insert(records.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); };
    // The top three bits of a record's first word are the op and the rest is the index. A register
    // index counts 32-bit words, so 4 is register 0x10 and 5 is 0x14; a PLL index is used as it
    // stands. 0x4005 is therefore op 2 on 0x14, and 0xA030 is op 5 on PLL 0x30.
    u16(0x0004); u32(0xCAFE0001);                        // register 0x10
    u16(0x4005); u32(0xFFFF0000); u32(0x00000022);       // masked write of 0x14
    u16(0xA030); u32(0x0000FFFF); u32(0x00550000);       // PLL 0x30
    u16(0x2000);                                         // op 1: unknown
    u16(0xFFFF);
    u16(0x0004); u32(0xDEAD);                            // after the end: not run
    combios_ext_tmds ext{.revision = 1, .slave = 0x38, .ddc_kind = DDC_DVI, .records = records};
    use(combios_rom(0x4E44).table(EXT_TMDS_INFO, ext_tmds_table(ext)), "r300");
    gpu->set(reg32{0x14}, 0x12345678);
    set_pll(0x30, 0x11112222);
    vazodu_encoder_tmds_ext tmds{};
    enc.enc_priv = &tmds;
    ASSERT_TRUE(vazodu_combios_run_ext_tmds_init(&enc));
    EXPECT_EQ(gpu->get(reg32{0x10}), 0xCAFE0001u);
    // The first operand of a masked write is the bits to keep and the second is ORed in:
    // 0x12345678 & 0xFFFF0000 | 0x22 = 0x12340022. The PLL record works alike: 0x11112222 & 0xFFFF
    // | 0x00550000 = 0x00552222.
    EXPECT_EQ(gpu->get(reg32{0x14}), 0x12340022u);
    EXPECT_EQ(pll(0x30), 0x00552222u);
    EXPECT_NE(m->board().find("DRM Error Unknown id 1\n"), std::string::npos) << m->board();

    enc.enc_priv = nullptr;
    EXPECT_FALSE(vazodu_combios_run_ext_tmds_init(&enc)) << "nothing without the record";
    TearDown();

    // An integrated chip's power-on table counts its records.
    std::vector<uint8_t> on = {2, 0, 0, 2};
    records.clear();
    u16(0x0005); u32(0xBEEF);   // register 0x14
    u16(0x6001); u16(5);        // wait 5 us
    u16(0x0004); u32(0xF00D);   // past the count: not run
    on.insert(on.end(), records.begin(), records.end());
    combios_rom igp(0x5A41);
    igp.table(MOBILE_INFO, mobile_info_table()).table(TMDS_POWER, std::vector<uint8_t>(6, 2)).table(TMDS_POWER_ON, on);
    use(igp, "r300", VAZODU_IS_IGP);
    vazodu_encoder_tmds_ext igp_tmds{};
    enc.enc_priv = &igp_tmds;
    ASSERT_TRUE(vazodu_combios_run_ext_tmds_init(&enc));
    EXPECT_EQ(gpu->get(reg32{0x14}), 0xBEEFu);
    // The second boot brought a new model, so this register no longer holds the first half's
    // 0xCAFE0001.
    EXPECT_EQ(gpu->get(reg32{0x10}), 0u);
}

TEST_F(CombiosEncoders, ExternalTmdsBus)
{
    combios_ext_tmds ext{.revision = 1, .slave = 0x3A, .ddc_kind = DDC_VGA, .records = {0xFF, 0xFF}};
    use(combios_rom(0x4E44).table(EXT_TMDS_INFO, ext_tmds_table(ext)), "r300");
    // The readers look the bus up among the device's I2C buses, so these must exist before the
    // call, and the image must be in place before them.
    vazodu_combios_i2c_init(rdev.get());
    vazodu_encoder_tmds_ext tmds{};
    ASSERT_TRUE(vazodu_combios_get_ext_tmds_info(&enc, &tmds));
    EXPECT_EQ(tmds.slave_addr, 0x3A);
    ASSERT_NE(tmds.i2c_bus, nullptr);
    EXPECT_EQ(tmds.i2c_bus->rec.mask_clk_reg, 0x60u);

    // The defaults: the MONID line (0x64 on R300) at 0x38.
    tmds = {};
    ASSERT_TRUE(vazodu_combios_default_ext_tmds_info(&enc, &tmds));
    EXPECT_EQ(tmds.slave_addr, 0x38);
    EXPECT_EQ(tmds.i2c_bus->rec.mask_clk_reg, 0x64u);
    // This fixture's TearDown does not release the buses, so the test does it while the device is
    // still there.
    vazodu_i2c_fini(rdev.get());
}

}  // namespace
