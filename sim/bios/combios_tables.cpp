/*
 * Encodes legacy video BIOS tables as byte vectors and assembles them into complete option ROM
 * images for the simulated boards. The encoders at the top are independent of each other: each
 * turns a description into fields at fixed offsets, often with a layout that depends on the
 * revision. The board half picks the tables and their values from a board's family, outputs and
 * memory size, and hands them to one combios_rom keyed by table id. board_combios_rom returns that
 * description still editable, and board_combios builds it and keeps the bytes alone.
 */
#include "sim/bios/combios_tables.h"

#include <algorithm>
#include <cstring>

#include "display/combios/combios_regs.h"
#include "display/ddc_regs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/byte_reader.h"
#include "sim/bios/atom_builder.h"
#include "sim/boards/board.h"

namespace sim::bios {

namespace {

using namespace combios;

// These family numbers are compared by order as well as by equality, for example `family >=
// FAMILY_R300` when choosing the DFP revision, so their values must follow the catalogue's
// numbering.
constexpr uint32_t LAST_LEGACY_FAMILY = 17;
constexpr uint32_t FAMILY_R100 = 0;
constexpr uint32_t FAMILY_R200 = 5;
constexpr uint32_t FAMILY_RS300 = 7;
constexpr uint32_t FAMILY_R300 = 9;
constexpr uint32_t FAMILY_RS400 = 16;
constexpr uint32_t FAMILY_RS480 = 17;
constexpr uint8_t MONID_PADS_ENTRY = 0x88;   // the i2c info table's entry of the monitor-id pads
constexpr uint32_t FAMILY_RV350 = 11;
constexpr uint32_t MiB = 1u << 20;
constexpr uint8_t TV_SIGNATURE = 'T';
// Offset in the panel table of the u16 mode pointers; the mode entries start right after them.
constexpr size_t LCD_MODE_POINTERS = 64;
constexpr size_t LCD_MAX_MODES = 32;
// Stride of one mode entry. The last field written is the u16 at +28, so an entry fills exactly 30
// bytes.
constexpr size_t LCD_MODE_BYTES = 30;
constexpr uint8_t MAPPING_UNDOUBLED = 0x25;

// A legacy table has no header of its own: the ATOM table writer's bytes
// from offset 0.
table_bytes bytes_at(size_t size)
{
    return table_bytes(0, 0, size);
}

// Packs bias into the low nibble and level into the high one: bias 7 and level 9 give 0x97. Only
// the low four bits of each survive.
uint8_t nibbles(dac_adjust a)
{
    return static_cast<uint8_t>((a.bias & 0xF) | (a.level & 0xF) << 4);
}

}  // namespace

std::vector<uint8_t> pll_info_table(const combios_pll_info& info)
{
    // The size comes from the last field: mpll's input limits are two u32 values at 90, ending at
    // 98.
    table_bytes t = bytes_at(98);
    t.u8(0, static_cast<uint8_t>(info.revision));
    t.u16(8, info.default_mclk).u16(10, info.default_sclk);
    // Each PLL is split over two places: `at` holds its 12-byte block of reference and output
    // limits, `in` its pair of input limits. The blocks run 14..25, 26..37 and 38..49, while the
    // input limits sit apart at 54, 72 and 90.
    struct place {
        const combios_pll& pll;
        size_t at, in;
    };
    for (const place& p : {place{info.p1pll, 14, 54}, place{info.spll, 26, 72}, place{info.mpll, 38, 90}}) {
        t.u16(p.at, p.pll.reference_freq).u16(p.at + 2, p.pll.reference_div);
        t.u32(p.at + 4, p.pll.pll_out_min).u32(p.at + 8, p.pll.pll_out_max);
        // Written whatever the revision; the revision byte tells the reader whether to use them.
        t.u32(p.in, p.pll.pll_in_min).u32(p.in + 4, p.pll.pll_in_max);
    }
    return t.data();
}

std::vector<uint8_t> crt_info_table(uint8_t revision, dac_adjust primary, dac_adjust tv_dac)
{
    table_bytes t = bytes_at(6);
    t.u8(0, revision);
    // Only the two low bits choose the layout, so revision 4 counts as 0 and takes the nibble
    // form, while 2, 3 and 6 take separate bytes.
    if ((revision & 3) >= 2) {
        t.u8(2, primary.bias).u8(3, primary.level).u8(4, tv_dac.bias).u8(5, tv_dac.level);
    } else {
        t.u8(2, nibbles(primary)).u8(3, nibbles(tv_dac));
    }
    return t.data();
}

std::vector<uint8_t> tv_info_table(const combios_tv_info& info)
{
    table_bytes t = bytes_at(18);
    t.u8(3, info.revision).u8(6, info.signature ? TV_SIGNATURE : 0).u8(7, info.standard);
    // The same three adjustments take bytes 12..17 in the wide form but only 12..14 in the nibble
    // form. The table is 18 bytes long either way.
    if (info.revision >= 5) {
        t.u8(12, info.ps2.bias).u8(13, info.ps2.level);
        t.u8(14, info.pal.bias).u8(15, info.pal.level);
        t.u8(16, info.ntsc.bias).u8(17, info.ntsc.level);
    } else {
        t.u8(12, nibbles(info.ps2)).u8(13, nibbles(info.pal)).u8(14, nibbles(info.ntsc));
    }
    return t.data();
}

std::vector<uint8_t> dfp_info_table(uint8_t revision, std::span<const tmds_pll_entry> pairs)
{
    table_bytes t = bytes_at(8);
    // Byte 5 is the index of the last pair, not the count: two pairs store 1. An empty list also
    // stores 0, the same as a single pair.
    t.u8(0, revision).u8(5, static_cast<uint8_t>(pairs.empty() ? 0 : pairs.size() - 1));
    size_t step = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Pairs must be written in ascending order because revision 4 entries overlap. There the
        // steps are 0, 10, 16: the second pair has its frequency at 26, and the third pair's value
        // at 24..27 then overwrites it. Revision 3 steps 0, 10, 20 and keeps every frequency.
        t.u32(step + 8, pairs[i].value).u16(step + 16, pairs[i].freq);
        step += (revision == 4 && i > 0) ? 6 : 10;
    }
    return t.data();
}

std::vector<uint8_t> ext_tmds_table(const combios_ext_tmds& e)
{
    table_bytes t = bytes_at(10);
    // The 7-bit slave address is stored in its 8-bit form, so 0x38 becomes 0x70.
    t.u8(0, e.revision).u8(6, static_cast<uint8_t>(e.slave << 1)).u8(7, e.ddc_kind).u8(9, e.dual_link ? 1 : 0);
    std::vector<uint8_t> v = t.data();
    // The records go in verbatim right after the 10 fixed bytes. No end mark is added here, so the
    // caller's list must already carry one.
    v.insert(v.end(), e.records.begin(), e.records.end());
    return v;
}

pointing_table lcd_info_table(const combios_lcd_info& info)
{
    pointing_table out;
    // Modes past the thirty-second are dropped without an error.
    const size_t count = std::min(info.modes.size(), LCD_MAX_MODES);
    // Reserves one pointer slot more than there are modes, and the loop leaves that last slot
    // unfilled. With two modes the entries start at 64 + 2 * 3 = 70, the second is at 100 and the
    // table ends at 130.
    const size_t modes_at = LCD_MODE_POINTERS + 2 * (count + 1);
    table_bytes t = bytes_at(modes_at + count * LCD_MODE_BYTES);
    t.u16(25, info.panel_width).u16(27, info.panel_height);
    t.u8(36, info.power_delay).u16(44, info.vcc_delay);
    t.u16(46, info.reference_div).u8(48, info.post_div).u16(49, info.feedback_div);
    // The two delays share a byte, digon low and blon high: the defaults 3 and 4 give 0x43.
    t.u8(56, static_cast<uint8_t>((info.digon_delay & 0xF) | info.blon_delay << 4));
    t.u32(57, info.lvds_control);
    for (size_t i = 0; i < count; ++i) {
        const panel_timing& m = info.modes[i];
        const size_t at = modes_at + i * LCD_MODE_BYTES;
        // Horizontal values in characters from a base, vertical in lines.
        const uint16_t hbase = static_cast<uint16_t>(m.hdisplay / 8);
        const uint16_t vbase = m.vdisplay;
        // The pointer is stored relative to the table's start, and its position goes into
        // `pointers` so that placing the table can turn it into an image offset. A slot written
        // but not listed would keep the relative value.
        t.u16(LCD_MODE_POINTERS + 2 * i, static_cast<uint16_t>(at));
        out.pointers.push_back(static_cast<uint16_t>(LCD_MODE_POINTERS + 2 * i));
        t.u16(at + 0, m.hdisplay).u16(at + 2, m.vdisplay);
        // The clock is stored in units of 10 kHz, so 65000 kHz becomes 6500.
        t.u16(at + 9, static_cast<uint16_t>(m.clock_khz / 10));
        // Horizontal distances are divided by 8 and lose any remainder, so timings should be
        // multiples of 8 pixels. For 1024 pixels with sync 1048..1184 and total 1344, the base is
        // 128, the total 128 + 40 = 168, the sync start 128 + 3 + 1 = 132 and the sync width 17.
        t.u16(at + 17, static_cast<uint16_t>(hbase + (m.htotal - m.hdisplay) / 8));
        t.u16(at + 19, hbase);
        t.u16(at + 21, static_cast<uint16_t>(hbase + (m.hsync_start - m.hdisplay) / 8 + 1));
        t.u8(at + 23, static_cast<uint8_t>((m.hsync_end - m.hsync_start) / 8));
        t.u16(at + 24, static_cast<uint16_t>(vbase + (m.vtotal - m.vdisplay)));
        t.u16(at + 26, vbase);
        // Sync start takes the low 11 bits and sync width the top 5, so a width over 31 lines does
        // not fit. Start 771 and end 777 give 0x303 | 6 << 11 = 0x3303.
        t.u16(at + 28, static_cast<uint16_t>(((vbase + m.vsync_start - m.vdisplay) & 0x7FF) |
                                             (m.vsync_end - m.vsync_start) << 11));
    }
    out.bytes = t.data();
    return out;
}

std::vector<uint8_t> lcd_ddc_table(uint8_t kind, uint32_t clock_mask, uint32_t data_mask)
{
    table_bytes t = bytes_at(11);
    t.u8(2, kind).u32(3, clock_mask).u32(7, data_mask);
    return t.data();
}

std::vector<uint8_t> mobile_info_table()
{
    // All zero, so the pointer of a sub-table that is never placed reads as none.
    return std::vector<uint8_t>(25, 0);
}

uint16_t connector_entry(legacy_connector type, ddc_kind ddc, bool tmds_select, bool dac_select)
{
    // The type and DDC kind are shifted in without masking, so each must fit its field or it would
    // spill into the neighbouring bits.
    return static_cast<uint16_t>(type << CONNECTOR_TYPE_SHIFT | ddc << CONNECTOR_DDC_SHIFT |
                                 (tmds_select ? CONNECTOR_TMDS_SELECT : 0) | (dac_select ? CONNECTOR_DAC_SELECT : 0));
}

std::vector<uint8_t> connector_table(std::span<const uint16_t> entries)
{
    table_bytes t = bytes_at(CONNECTOR_TABLE_ENTRIES);
    t.u8(0, static_cast<uint8_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        t.u16(CONNECTOR_TABLE_ENTRIES + 2 * i, entries[i]);
    // A short list ends at a zero entry.
    if (entries.size() < CONNECTOR_TABLE_MAX)
        t.u16(CONNECTOR_TABLE_ENTRIES + 2 * entries.size(), 0);
    return t.data();
}

std::vector<uint8_t> i2c_info_table(std::span<const i2c_info_entry> entries)
{
    table_bytes t = bytes_at(3);
    // Entries start at byte 3 and are 5 bytes apart, with the id at +0, the clock bit at +3 and
    // the data bit at +4. The second entry therefore starts at byte 8.
    t.u8(2, static_cast<uint8_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        t.u8(3 + 5 * i, entries[i].id).u8(3 + 5 * i + 3, entries[i].clock_bit).u8(3 + 5 * i + 4, entries[i].data_bit);
    return t.data();
}

std::vector<uint8_t> memory_config_table(std::span<const std::pair<uint8_t, uint8_t>> pairs)
{
    std::vector<uint8_t> v;
    for (const auto& [ram, mapping] : pairs) {
        v.push_back(ram);
        v.push_back(mapping);
    }
    // This zero ends the list and also anchors the RAM reset table, which is placed relative to
    // the first zero byte. A pair holding a zero would move that anchor forward.
    v.push_back(0);
    return v;
}

std::vector<uint8_t> memory_size_table(uint8_t mib)
{
    // The trailing zero gives the RAM reset table its anchor here too, as long as the size itself
    // is not 0.
    return {mib, 0};
}

std::vector<uint8_t> misc_info_table(uint8_t revision)
{
    table_bytes t = bytes_at(11);
    t.u8(0, revision);
    return t.data();
}

std::vector<uint8_t> detected_memory_table(uint8_t revision, uint32_t mem_cntl, uint16_t mib)
{
    // The fields are packed without alignment: the u32 is at 1 and the u16 at 5.
    table_bytes t = bytes_at(7);
    t.u8(0, revision).u32(1, mem_cntl).u16(5, mib);
    return t.data();
}

std::vector<uint8_t> powerplay_table(const combios_powerplay& p)
{
    table_bytes t = bytes_at(22);
    t.u8(0, p.revision).u16(5, p.misc).u32(7, p.mclk).u32(11, p.sclk);
    // From revision 6 the GPIO sits in a table of its own named by an image
    // offset: a test that wants one writes it into the built image.
    if (p.revision < 6)
        t.u16(16, p.gpio_register).u8(18, p.gpio_bit);
    t.u16(19, p.misc2).u8(21, p.pcie_lanes);
    return t.data();
}

std::vector<uint8_t> overdrive_table(const combios_overdrive& o)
{
    table_bytes t = bytes_at(12);
    t.u8(0, o.revision);
    // Revision 0 has its three fields at bytes 3..5, the later ones at 4..6.
    const size_t at = o.revision == 0 ? 3 : 4;
    t.u8(at, o.chip_type).u8(at + 1, o.ddc_kind).u8(at + 2, o.address);
    if (o.revision == 2)
        t.u8(10, o.clock_bit).u8(11, o.data_bit);
    return t.data();
}

std::vector<uint8_t> integrated_system_table(uint16_t sideport)
{
    table_bytes t = bytes_at(6);
    t.u16(4, sideport);
    return t.data();
}

// ---- the catalogue's boards ----

combios::ddc_kind legacy_ddc_kind(int8_t ddc_line)
{
    // Indexed by the board's DDC line, so the order of the entries is the mapping itself.
    constexpr combios::ddc_kind by_line[] = {DDC_VGA, DDC_DVI, DDC_MONID, DDC_CRT2, DDC_LCD, DDC_GPIO};
    // A negative line, or one past the table, yields the "none" kind instead of an out-of-range
    // read.
    if (ddc_line < 0 || static_cast<size_t>(ddc_line) >= std::size(by_line))
        return DDC_NONE_DETECTED;
    return by_line[ddc_line];
}

namespace {

// The integrated chips with a legacy BIOS (RS300, RS400, RS480).
bool integrated(const boards::board& b)
{
    return b.family == FAMILY_RS300 || b.family == FAMILY_RS400 || b.family == FAMILY_RS480;
}

// A panel output is what makes a board mobile. add_memory and add_outputs both use this test, so a
// board gets the mobile memory tables and the panel tables together.
bool mobile(const boards::board& b)
{
    return std::any_of(b.outputs.begin(), b.outputs.end(),
                       [](const boards::board_output& o) { return o.connector_type == DRM_MODE_CONNECTOR_LVDS; });
}

bool tv_output(const boards::board_output& o)
{
    return o.connector_type == DRM_MODE_CONNECTOR_SVIDEO || o.connector_type == DRM_MODE_CONNECTOR_Composite;
}

// The connector table's entry of an output; 0 for the outputs other tables
// describe (the panel; a TV where the TV table adds it).
uint16_t output_entry(const boards::board& b, const boards::board_output& o)
{
    // Only the low byte of the encoder id is compared with the ENCODER_ constants; higher bits are
    // ignored.
    const uint8_t encoder = static_cast<uint8_t>(o.encoder_id & 0xFF);
    // The integrated chips have no primary DAC: their BIOS names the TV DAC,
    // which drives their VGA socket, the first DAC.
    const bool second_dac = encoder == boards::ENCODER_DAC2 && !integrated(b);
    // The TMDS select names the external transmitter and its hot-plug pin.
    const bool external_tmds = encoder != boards::ENCODER_TMDS1;
    switch (o.connector_type) {
    case DRM_MODE_CONNECTOR_VGA:
        return connector_entry(LEGACY_CONNECTOR_CRT, legacy_ddc_kind(o.ddc_line), false, second_dac);
    case DRM_MODE_CONNECTOR_DVII:
        return connector_entry(LEGACY_CONNECTOR_DVI_I, legacy_ddc_kind(o.ddc_line), external_tmds, second_dac);
    case DRM_MODE_CONNECTOR_DVID:
        return connector_entry(LEGACY_CONNECTOR_DVI_D, legacy_ddc_kind(o.ddc_line), external_tmds);
    case DRM_MODE_CONNECTOR_SVIDEO:
    case DRM_MODE_CONNECTOR_Composite:
        if (b.family != FAMILY_R100 && b.family != FAMILY_R200)
            return 0;
        return connector_entry(o.connector_type == DRM_MODE_CONNECTOR_SVIDEO ? LEGACY_CONNECTOR_STV
                                                                             : LEGACY_CONNECTOR_CTV,
                               DDC_NONE_DETECTED);
    default:
        return 0;
    }
}

// The memory as the board's posting finds it. Up to family 4 the memory
// configuration lists candidate sizes the probe tries from the largest; later
// families name the size, in the detected-memory table on the mobile chips.
void add_memory(combios_rom& rom, const boards::board& b)
{
    const uint32_t mib = b.vram_bytes / MiB;
    // The reader doubles both sizes. For a 64 MiB board the pairs hold 64 and 32, so the probe
    // first tries 128, fails, and then settles on 64.
    if (b.family <= 4) {
        const std::pair<uint8_t, uint8_t> pairs[] = {
            {static_cast<uint8_t>(mib), 0x31},        // twice the board's memory: the probe misses
            {static_cast<uint8_t>(mib / 2), 0x21},
        };
        rom.table(MEM_CONFIG, memory_config_table(pairs));
    } else {
        // The size has one byte, so it is capped at 255; without the cap 256 MiB would be stored
        // as 0. On mobile boards the detected-memory table below carries the size in 16 bits.
        rom.table(MEM_CONFIG, memory_size_table(static_cast<uint8_t>(std::min<uint32_t>(mib, 0xFF))));
    }
    // An integrated chip's memory is the system's alone: no sideport.
    if (integrated(b))
        rom.table(INTEGRATED_SYSTEM_INFO, integrated_system_table(0));
    if (mobile(b)) {
        rom.table(MISC_INFO, misc_info_table(1));
        rom.table(DETECTED_MEM, detected_memory_table(1, 0, static_cast<uint16_t>(mib)));
        rom.table(ASIC_INIT_3, mmio_script().write(combios_regs::MEM_INIT_LATENCY_TIMER.offset, 0x00440022).bytes());
        // The all-ones and-mask keeps the register as it is, so this record only sets bit 0.
        rom.table(ASIC_INIT_4, mmio_script().mask(combios_regs::MEM_CNTL.offset, ~0u, 0x1).bytes());
    }
    const uint8_t mode_top = 0x62;   // a mode-register load with the reset strobe
    // Needs the memory configuration placed above, whose zero byte fixes where this table lands.
    // The two mode loads differ only in bit 8 of the low half, first set and then clear, with a
    // wait for ready memory before and after the pair.
    rom.ram_reset(ram_reset_script().wait().mode(mode_top, 0x0132).mode(mode_top, 0x0032).wait().bytes());
}

// Posting: the memory controller set up and waited on, the clocks locked.
void add_posting(combios_rom& rom, const boards::board& b)
{
    rom.table(ASIC_INIT_1, mmio_script()
                               .write(combios_regs::MEM_CNTL.offset, 0x00000001)
                               .delay(10)
                               .skip()
                               .write(combios_regs::MEM_INIT_LATENCY_TIMER.offset, 0x00220011)
                               .bytes());
    // The masked write touches byte 2 alone and clears its bit 0, which is bit 16 of the whole
    // register.
    rom.table(PLL_INIT, pll_script()
                            .wait(PLL_WAIT_150US)
                            .mask(combios_regs::CLK_PWRMGT_CNTL, 2, 0xFE, 0x00)
                            .wait(PLL_WAIT_CLK_IDLE)
                            .wait(PLL_WAIT_1MS)
                            .bytes());
    rom.table(ASIC_INIT_2, mmio_script().poll(MMIO_POLL_MEM_READY, 100).bytes());
    rom.table(DYN_CLK_1, pll_script().wait(PLL_WAIT_CLK_IDLE).bytes());
    (void)b;
}

void add_outputs(combios_rom& rom, const boards::board& b)
{
    std::vector<uint16_t> entries;
    // Zero entries must be left out, because a zero ends the connector list and would hide the
    // outputs after it. Outputs beyond the table's maximum are dropped.
    for (const boards::board_output& o : b.outputs)
        if (const uint16_t e = output_entry(b, o); e && entries.size() < CONNECTOR_TABLE_MAX)
            entries.push_back(e);
    rom.table(CONNECTOR_INFO, connector_table(entries));

    // Every board states its DAC adjustments (r100's in the older layout).
    rom.table(CRT_INFO, b.family == FAMILY_R100 ? crt_info_table(1, {8, 8}, {0, 0}) : crt_info_table(2, {7, 9}, {6, 8}));
    // Revision 9 makes the reader ignore the PLL input limits, while revision 11 has it use them
    // for all three PLLs.
    rom.table(PLL_INFO, pll_info_table({.revision = static_cast<int8_t>(b.family == FAMILY_R100 ? 9 : 11)}));

    // The integrated chips' monitor-id bus is the LCD pad set: the bits its
    // clock and data use there (a DVO transmitter listens on it).
    if (integrated(b)) {
        const i2c_info_entry monid[] = {{MONID_PADS_ENTRY, static_cast<uint8_t>(ddc::LEGACY_PAD_CLK.shift),
                                         static_cast<uint8_t>(ddc::LEGACY_PAD_DATA.shift)}};
        rom.table(I2C_INFO, i2c_info_table(monid));
    }
    const bool dfp = std::any_of(b.outputs.begin(), b.outputs.end(), [](const boards::board_output& o) {
        return o.connector_type == DRM_MODE_CONNECTOR_DVII || o.connector_type == DRM_MODE_CONNECTOR_DVID;
    });
    if (dfp) {
        // Frequencies are in 10 kHz, so the first pair stands at 120 MHz and the second at the
        // largest value a u16 holds.
        const tmds_pll_entry pairs[] = {{0x00000A1B, 12000}, {0x00000A3F, 0xFFFF}};
        // With just two pairs both revisions produce the same layout, since the step only shortens
        // after the second pair; the revision byte is the sole difference.
        rom.table(DFP_INFO, dfp_info_table(b.family >= FAMILY_R300 ? 4 : 3, pairs));
    }
    if (std::any_of(b.outputs.begin(), b.outputs.end(), tv_output))
        rom.table(TV_INFO, tv_info_table({}));

    if (mobile(b)) {
        combios_lcd_info lcd;
        // Fields run display, sync start, sync end, total, first horizontal and then vertical,
        // with the clock in kHz last. The panel size is left at its default of 1024 by 768, which
        // matches the second mode.
        lcd.modes = {{800, 840, 968, 1056, 600, 601, 605, 628, 40000},
                     {1024, 1048, 1184, 1344, 768, 771, 777, 806, 65000}};
        lcd.lvds_control = 0x10;   // bit 4: 24-bit panel
        rom.table(LCD_INFO, lcd_info_table(lcd));
        // A panel with an EDID: the table names its pads and their bits.
        for (const boards::board_output& o : b.outputs)
            if (o.connector_type == DRM_MODE_CONNECTOR_LVDS && o.ddc_line >= 0)
                rom.table(LCD_DDC_INFO, lcd_ddc_table(legacy_ddc_kind(o.ddc_line), ddc::LEGACY_PAD_CLK.mask(),
                                                      ddc::LEGACY_PAD_DATA.mask()));
        rom.table(MOBILE_INFO, mobile_info_table());
        // Both clocks are 100 MHz and non-zero, which the reader needs to make a battery state;
        // `misc` 0 means no GPIO voltage.
        rom.table(POWERPLAY_INFO, powerplay_table({.revision = 4, .misc = 0, .mclk = 10000, .sclk = 10000}));
    }
}

}  // namespace

bool has_combios(const boards::board& b)
{
    return b.family <= LAST_LEGACY_FAMILY;
}

// Does not check the family itself, so ask has_combios first: a later family would still get a
// legacy image. Placing a table again under the same id afterwards is how a test changes one.
combios_rom board_combios_rom(const boards::board& b)
{
    combios_rom rom(b.device_id);
    add_posting(rom, b);
    add_memory(rom, b);
    add_outputs(rom, b);
    return rom;
}

std::vector<uint8_t> board_combios(const boards::board& b)
{
    // Drops the header offset and the table positions; a caller that needs them should build from
    // board_combios_rom instead.
    return board_combios_rom(b).build().bytes;
}

}  // namespace sim::bios
