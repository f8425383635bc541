// The per-output readers of the ATOM BIOS: spread spectrum, sideport memory,
// the LCD panel and its record list (with the BIOS's EDID), TMDS PLL
// settings, TV standard and timings, DAC adjustments.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/vazodu.h"
#include "display/atom/output_info.h"
#include "host/lib/heap.h"
#include "sim/bios/atom_builder.h"
#include "sim/monitor/edid_eeprom.h"
#include "tests/display/atom_reader_fixture.h"

namespace {

using namespace sim::bios;

using AtomOutputInfo = atom_test::atom_reader_fixture;

// The reader finds its entry by id, not by position, and clears the caller's struct before it
// searches.
TEST_F(AtomOutputInfo, PixelPllSpreadSpectrum)
{
    table_bytes t(1, 1);
    // percentage, type, step, delay, id, reference divider, range
    t.add16(250).add8(1).add8(2).add8(3).add8(7).add8(4).add8(5);
    // The decoy entry has id 8 and 9 or 300 in its other fields, so a value taken from the wrong
    // entry can't match the expectations.
    t.add16(300).add8(9).add8(9).add8(9).add8(8).add8(9).add8(9);
    use(atom::DATA_PPLL_SS_INFO, t);
    vazodu_ss_info ss;
    ASSERT_TRUE(vazodu_atom_get_ppll_ss_info(rdev.get(), &ss, 7));
    EXPECT_EQ(ss.percentage, 250);
    EXPECT_EQ(ss.type, 1);
    EXPECT_EQ(ss.step, 2);
    EXPECT_EQ(ss.delay, 3);
    EXPECT_EQ(ss.refdiv, 4);
    EXPECT_EQ(ss.range, 5);
    EXPECT_EQ(ss.percentage_divider, 0);
    // No entry has id 3, but 3 is the delay of the first one, so a reader that compared the wrong
    // byte would succeed here. The struct still holds the values of the call above, which is why a
    // zero percentage proves the clearing.
    EXPECT_FALSE(vazodu_atom_get_ppll_ss_info(rdev.get(), &ss, 3));
    EXPECT_EQ(ss.percentage, 0) << "no match leaves the output zeroed";
}

// Builds one table layout for every format: a 12-byte entry per row, with two bytes of padding at
// its end. Format and content revision only change how the reader interprets the same bytes. Each
// row must have five values, since they are indexed unchecked, and those past the first are cut to
// their field's width.
table_bytes asic_ss(uint8_t frev, uint8_t crev, std::vector<std::vector<uint32_t>> entries)
{
    table_bytes t(frev, crev);
    for (const auto& e : entries)   // range, percentage, rate, id, mode
        t.add32(e[0]).add16(uint16_t(e[1])).add16(uint16_t(e[2])).add8(uint8_t(e[3])).add8(uint8_t(e[4])).add16(0);
    return t;
}

TEST_F(AtomOutputInfo, InternalSpreadSpectrumByFormat)
{
    struct ss_case {
        const char* name;
        uint8_t frev, crev;
        int id;
        uint32_t clock;
        bool found;
        uint16_t percentage, divider, rate;
        uint8_t type;
    };
    // Id 2 has two ranges, so the clock decides between them: 30000 fits under 40000 and takes the
    // first entry, 60000 takes the second, and 85000 is above both although the entry of id 7
    // would hold it.
    const std::vector<std::vector<uint32_t>> entries = {
        {40000, 100, 5000, 2, 0x01}, {80000, 200, 6000, 2, 0x11}, {90000, 50, 3000, 7, 0x11}};
    // The scaled rates are the table's divided by 100: 5000 becomes 50 and 6000 becomes 60. Mode
    // 0x11 gives divider 1000 in format 3 but leaves it at 100 in format 1, so the mode bit counts
    // only together with the format.
    const ss_case cases[] = {
        {"format 1: the first range that holds the clock", 1, 1, 2, 60000, true, 200, 100, 6000, 0x11},
        {"format 2 content 2 scales the engine rate", 2, 2, 2, 30000, true, 100, 100, 50, 0x01},
        {"format 2 content 1 does not", 2, 1, 2, 30000, true, 100, 100, 5000, 0x01},
        {"format 3 mode 0x11: divider 1000", 3, 1, 2, 60000, true, 200, 1000, 60, 0x11},
        {"format 3 keeps the DP rate", 3, 1, 7, 60000, true, 50, 1000, 3000, 0x11},
        {"no range holds the clock", 1, 1, 2, 85000, false, 0, 0, 0, 0},
        {"unknown format", 4, 1, 2, 30000, false, 0, 0, 0, 0},
    };
    for (const ss_case& c : cases) {
        use(atom::DATA_ASIC_INTERNAL_SS_INFO, asic_ss(c.frev, c.crev, entries));
        // 0x18 includes bit 0x10. The refusal after the loop uses 0x8, which differs only by that
        // bit.
        rdev->mode_info.firmware_flags = 0x18;
        vazodu_ss_info ss{};
        ASSERT_EQ(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, c.id, c.clock), c.found) << c.name;
        EXPECT_EQ(ss.percentage, c.percentage) << c.name;
        EXPECT_EQ(ss.percentage_divider, c.divider) << c.name;
        EXPECT_EQ(ss.rate, c.rate) << c.name;
        EXPECT_EQ(ss.type, c.type) << c.name;
    }
    // Memory and engine spread spectrum need the firmware's permission.
    rdev->mode_info.firmware_flags = 0x8;
    vazodu_ss_info ss{};
    // A non-zero marker separates an untouched struct from a cleared one, which a zeroed struct
    // could not do.
    ss.percentage = 77;
    EXPECT_FALSE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, 2, 30000));
    EXPECT_EQ(ss.percentage, 77) << "refused before the table is read";

    // An IGP's own table overrides the display outputs'.
    table_bytes igp(1, 7, 300);
    // Offset 276 holds the percentage and 278 the rate. The matching entry of the general table
    // gives 50 and 3000; 33 replaces the 50, and the zero leaves 3000 in place.
    igp.u16(276, 33).u16(278, 0);
    use(atom_rom()
            .data_table(atom::DATA_ASIC_INTERNAL_SS_INFO, asic_ss(3, 1, {{90000, 50, 3000, 6, 0x01}}))
            .data_table(atom::DATA_INTEGRATED_SYSTEM_INFO, igp),
        CHIP_SUMO, VAZODU_IS_IGP);
    ASSERT_TRUE(vazodu_atom_get_asic_ss_info(rdev.get(), &ss, ASIC_INTERNAL_SS_ON_LVDS, 60000));
    EXPECT_EQ(ss.percentage, 33);
    EXPECT_EQ(ss.rate, 3000) << "a zero in the IGP table keeps the found value";
}

// The four tables carry the same value, 1 at offset 8, so the answers differ only through the
// content revision and the chip family.
TEST_F(AtomOutputInfo, SideportMemory)
{
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 1, 24).u32(8, 1), CHIP_RS780);
    EXPECT_TRUE(vazodu_atom_sideport_present(rdev.get()));
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 2, 24).u32(8, 1), CHIP_RS780);
    EXPECT_FALSE(vazodu_atom_sideport_present(rdev.get())) << "content 2 keeps it at 20";
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 1, 24).u32(8, 1), CHIP_RS600);
    EXPECT_FALSE(vazodu_atom_sideport_present(rdev.get()));
    use(atom::DATA_INTEGRATED_SYSTEM_INFO, table_bytes(1, 3, 24).u32(8, 1), CHIP_RS780);
    EXPECT_FALSE(vazodu_atom_sideport_present(rdev.get()));
}

// A 1024x768 panel: 65 MHz, blanking 320/38, sync 24+136 and 3+6.
table_bytes panel(uint8_t crev, uint16_t records_at)
{
    // The fixed part is 48 bytes long, so a caller that passes 48 as `records_at` can append its
    // records directly behind it.
    table_bytes t(1, crev, 48);
    // The clock is stored in units of 10 kHz, so 6500 reads back as 65000. Blanking is added to
    // the active size to get the totals: 1024 + 320 = 1344 and 768 + 38 = 806.
    t.u16(4, 6500).u16(6, 1024).u16(8, 320).u16(10, 768).u16(12, 38);
    // Sync offsets count from the end of the active area: 1024 + 24 = 1048 starts the horizontal
    // sync and 136 more ends it at 1184; vertically 768 + 3 + 6 = 777. The last two values are the
    // panel size in millimetres, used unless a record replaces it.
    t.u16(14, 24).u16(16, 136).u16(18, 3).u16(20, 6).u16(22, 300).u16(24, 200);
    t.u16(28, 0x6).u16(32, records_at).u16(36, 250).u8(40, 0x21).u8(43, 4);
    return t;
}

TEST_F(AtomOutputInfo, LcdPanelAndItsRecords)
{
    std::vector<uint8_t> edid = sim::make_test_edid();
    table_bytes t = panel(2, 48);
    // Each record starts with its type, which fixes its length: types 1, 2 and 3 take 5, 2 and 3
    // bytes. Type 4 is an EDID with a length byte, first empty and then real. Type 5 is the panel
    // size, 0x0140 by 0x00F0, or 320 by 240. One wrong step would misread all that follows, so
    // finding the EDID checks every length before it.
    t.bytes(48, {1, 0, 0, 0, 0, 2, 0, 3, 0, 0, 4, 0, 0, 5, 0x40, 0x01, 0xF0, 0x00, 4, uint8_t(edid.size())});
    t.bytes(t.size(), edid).add8(255);
    use(atom::DATA_LCD_INFO, t);
    atom_panel_info p{};
    ASSERT_TRUE(vazodu_atom_get_lvds_info(rdev.get(), 0x2114, &p));
    const drm_display_mode& m = p.native_mode;
    EXPECT_EQ(m.clock, 65000);
    EXPECT_EQ(m.hsync_start, 1048);
    EXPECT_EQ(m.hsync_end, 1184);
    EXPECT_EQ(m.htotal, 1344);
    EXPECT_EQ(m.vsync_end, 777);
    EXPECT_EQ(m.vtotal, 806);
    EXPECT_EQ(m.crtc_vtotal, 806);
    EXPECT_EQ(m.flags, uint32_t(DRM_MODE_FLAG_NHSYNC | DRM_MODE_FLAG_NVSYNC));
    EXPECT_EQ(m.width_mm, 320) << "the panel-size record replaces the table's";
    EXPECT_EQ(m.height_mm, 240);
    EXPECT_EQ(p.panel_pwr_delay, 250u);
    EXPECT_EQ(p.lcd_misc, 0x21u);
    EXPECT_EQ(p.lcd_ss_id, 4);
    EXPECT_FALSE(p.linkb);
    ASSERT_NE(rdev->mode_info.bios_hardcoded_edid, nullptr) << "a zero-length EDID record steps 3 bytes";
    EXPECT_EQ(rdev->mode_info.bios_hardcoded_edid_size, 128u);
    EXPECT_EQ(std::vector<uint8_t>(rdev->mode_info.bios_hardcoded_edid, rdev->mode_info.bios_hardcoded_edid + 128),
              edid);
    ASSERT_TRUE(vazodu_atom_get_lvds_info(rdev.get(), 0x0214, &p));
    EXPECT_TRUE(p.linkb);
}

// A list that can't be walked to its end costs only the records not yet read: the call still
// succeeds and the timings from the fixed part stay.
TEST_F(AtomOutputInfo, LcdRecordListsThatEndEarly)
{
    struct record_case {
        const char* name;
        uint8_t crev;
        std::vector<uint8_t> records;
        bool edid;
        int height_mm;
    };
    // An EDID starts with a fixed 8-byte header and comes in 128-byte blocks, so these 100 bytes
    // fail on both counts, while the record's own length is consistent.
    std::vector<uint8_t> bad_edid(100, 0x11);
    std::vector<uint8_t> long_record = {4, 100};
    long_record.insert(long_record.end(), bad_edid.begin(), bad_edid.end());
    long_record.push_back(255);
    // In the first row the size record sets the height to 2, type 6 stops the walk, and the second
    // size record with 9 is not reached. The other rows have no size record and keep the table's
    // 200.
    const record_case cases[] = {
        {"an unknown record ends the walk", 2, {5, 1, 0, 2, 0, 6, 5, 9, 0, 9, 0, 255}, false, 2},
        {"an invalid EDID is dropped", 2, long_record, false, 200},
        {"an EDID record longer than the table", 2, {1, 0, 0, 0, 0, 4, 200, 1, 2, 3}, false, 200},
        {"no end marker", 2, {2, 0, 2, 0, 2, 0}, false, 200},
    };
    for (const record_case& c : cases) {
        table_bytes t = panel(c.crev, 48);
        t.bytes(48, c.records);
        use(atom::DATA_LCD_INFO, t);
        atom_panel_info p{};
        ASSERT_TRUE(vazodu_atom_get_lvds_info(rdev.get(), 0, &p)) << c.name;
        EXPECT_EQ(rdev->mode_info.bios_hardcoded_edid != nullptr, c.edid) << c.name;
        EXPECT_EQ(p.native_mode.height_mm, c.height_mm) << c.name;
        EXPECT_EQ(p.native_mode.hdisplay, 1024) << c.name << ": what was read before stays";
    }
    atom_panel_info p{};
    use(atom::DATA_LCD_INFO, panel(2, 0xFFF0));
    ASSERT_TRUE(vazodu_atom_get_lvds_info(rdev.get(), 0, &p)) << "a record list beyond the image is not read";
    EXPECT_EQ(rdev->mode_info.bios_hardcoded_edid, nullptr);
    // 30 bytes end before the record offset at 32 and the power delay at 36, so here the whole
    // call fails.
    use(atom::DATA_LCD_INFO, table_bytes(1, 2, 30));
    EXPECT_FALSE(vazodu_atom_get_lvds_info(rdev.get(), 0, &p)) << "a table too short for the panel";
}

// The table holds a maximum frequency at offset 4, then 6-byte entries. The entry whose frequency
// equals the maximum gets 0xFFFFFFFF as an open upper limit and ends the walk.
TEST_F(AtomOutputInfo, TmdsPllSettings)
{
    table_bytes t(1, 1);
    t.u16(4, 16500);
    const uint16_t freqs[] = {5000, 10000, 16500, 16500};
    for (int i = 0; i < 4; ++i)   // frequency, charge pump, duty cycle, VCO gain, voltage swing
        t.u16(6 + 6 * i, freqs[i]).u8(8 + 6 * i, 0x41).u8(9 + 6 * i, 0x12).u8(10 + 6 * i, 0x7F).u8(11 + 6 * i, 0x13);
    use(atom::DATA_TMDS_INFO, t);
    vazodu_encoder_tmds_int tmds{};
    // Marks the last slot: the table has a fourth entry with valid data, but the third already
    // reaches 16500, so the marker must survive.
    tmds.tmds_pll[3] = {1234, 5678};
    ASSERT_TRUE(vazodu_atom_get_tmds_info(rdev.get(), &tmds));
    EXPECT_EQ(tmds.tmds_pll[0].freq, 5000u);
    EXPECT_EQ(tmds.tmds_pll[1].freq, 10000u);
    EXPECT_EQ(tmds.tmds_pll[2].freq, 0xFFFFFFFFu);
    // The bytes have bits set above their fields, so a missing mask would show: 0x41 is cut to
    // 0x01, 0x7F to 0x3F, 0x12 to 0x2 and 0x13 to 0x3. The VCO gain is packed below the duty
    // cycle, unlike their order in the table.
    EXPECT_EQ(tmds.tmds_pll[0].value, 0x01u | 0x3Fu << 6 | 0x2u << 12 | 0x3u << 16);
    EXPECT_EQ(tmds.tmds_pll[3].freq, 1234u) << "entry 3 is not written";
}

TEST_F(AtomOutputInfo, TvStandardAndTimings)
{
    for (auto [byte, standard] : {std::pair<uint8_t, int>{1, TV_STD_NTSC}, {2, TV_STD_NTSC_J}, {8, TV_STD_SECAM},
                                  {9, TV_STD_NTSC}}) {
        use(atom::DATA_ANALOG_TV_INFO, table_bytes(1, 1, 8).u8(5, byte));
        EXPECT_EQ(vazodu_atom_get_tv_std(rdev.get()), standard) << int(byte);
    }
    // Content 1 has 32-byte entries that store totals and sync positions directly. Both entries
    // are identical, so any difference between index 0 and 1 comes from the reader. The sync end
    // is start plus width, 656 + 96 = 752, and 2518 becomes 25180.
    table_bytes v1(1, 1, 8 + 2 * 32);
    for (int i = 0; i < 2; ++i)
        v1.u16(8 + 32 * i, 800).u16(10 + 32 * i, 640).u16(12 + 32 * i, 656).u16(14 + 32 * i, 96)
            .u16(16 + 32 * i, 525).u16(18 + 32 * i, 480).u16(20 + 32 * i, 490).u16(22 + 32 * i, 2)
            .u16(24 + 32 * i, 2518).u16(26 + 32 * i, 0x80);
    use(atom::DATA_ANALOG_TV_INFO, v1);
    drm_display_mode m{};
    ASSERT_TRUE(vazodu_atom_get_tv_timings(rdev.get(), 0, &m));
    EXPECT_EQ(m.crtc_htotal, 800);
    EXPECT_EQ(m.crtc_hsync_end, 752);
    EXPECT_EQ(m.crtc_vsync_end, 492);
    EXPECT_EQ(m.clock, 25180);
    EXPECT_EQ(m.flags, uint32_t(DRM_MODE_FLAG_INTERLACE));
    ASSERT_TRUE(vazodu_atom_get_tv_timings(rdev.get(), 1, &m));
    EXPECT_EQ(m.crtc_htotal, 799) << "index 1 totals are one smaller";
    EXPECT_EQ(m.crtc_vtotal, 524);
    EXPECT_FALSE(vazodu_atom_get_tv_timings(rdev.get(), 2, &m));

    // Content 2 has 28-byte entries that store blanking and sync offsets instead, so index 2
    // starts at 8 + 56. The totals are sums, 640 + 160 = 800 and 480 + 45 = 525, and the sync
    // positions count from the active size: 640 + 16 = 656, 480 + 10 + 2 = 492.
    table_bytes v2(1, 2, 8 + 3 * 28);
    v2.u16(8 + 56, 2518).u16(10 + 56, 640).u16(12 + 56, 160).u16(14 + 56, 480).u16(16 + 56, 45);
    v2.u16(18 + 56, 16).u16(20 + 56, 96).u16(22 + 56, 10).u16(24 + 56, 2);
    use(atom::DATA_ANALOG_TV_INFO, v2);
    ASSERT_TRUE(vazodu_atom_get_tv_timings(rdev.get(), 2, &m));
    EXPECT_EQ(m.crtc_htotal, 800);
    EXPECT_EQ(m.crtc_hsync_start, 656);
    EXPECT_EQ(m.crtc_vtotal, 525);
    EXPECT_EQ(m.crtc_vsync_end, 492);
    // Index 3 would start at 8 + 84 = 92, exactly where the table ends.
    EXPECT_FALSE(vazodu_atom_get_tv_timings(rdev.get(), 3, &m));
    use(atom::DATA_ANALOG_TV_INFO, table_bytes(1, 2, 20));
    EXPECT_FALSE(vazodu_atom_get_tv_timings(rdev.get(), 2, &m)) << "an entry beyond the table";
}

TEST_F(AtomOutputInfo, DacAdjustments)
{
    table_bytes t(1, 1, 32);
    // The primary DAC's first byte becomes the high one, giving 0x1234. Each TV pair is packed the
    // other way round, first byte at bit 16 and second at bit 20, so 1 and 2 give 0x210000.
    t.u8(4, 0x12).u8(5, 0x34).u8(8, 1).u8(9, 2).u8(15, 3).u8(16, 4).u8(29, 5).u8(30, 6);
    // The TV DAC reader also reports the TV standard, which comes from the analog TV table; 3 in
    // its byte 5 means PAL.
    use(atom_rom().data_table(atom::DATA_COMPASSIONATE, t).data_table(atom::DATA_ANALOG_TV_INFO,
                                                                         table_bytes(1, 1, 8).u8(5, 3)));
    vazodu_encoder_primary_dac primary{};
    ASSERT_TRUE(vazodu_atom_get_primary_dac_info(rdev.get(), &primary));
    EXPECT_EQ(primary.ps2_pdac_adj, 0x1234u);
    vazodu_encoder_tv_dac tv{};
    ASSERT_TRUE(vazodu_atom_get_tv_dac_info(rdev.get(), &tv));
    EXPECT_EQ(tv.ps2_tvdac_adj, 0x210000u);
    EXPECT_EQ(tv.pal_tvdac_adj, 0x430000u);
    EXPECT_EQ(tv.ntsc_tvdac_adj, 0x650000u);
    EXPECT_EQ(tv.tv_std, TV_STD_PAL);
    use(atom_rom());
    EXPECT_FALSE(vazodu_atom_get_primary_dac_info(rdev.get(), &primary));
}

}  // namespace
