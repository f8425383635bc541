// The legacy encoders' records from the BIOS, or from the family's built-in
// values (so each reader gives a record): the primary and TV DAC adjustments, the LVDS panel (from the LCD
// table, or from what the panel's set-up left in the registers), and the
// external TMDS transmitter with its init tables and built-in set-up.
#include <initializer_list>

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/combios/combios_regs.h"
#include "display/combios/image.h"
#include "display/i2c.h"
#include "display/legacy_bios.h"
#include "display/legacy_encoders.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

using namespace combios;
using namespace combios_regs;

// Fills the encoder records by taking a table offset from vazodu_combios_get_table_offset,
// wrapping it in a bounded byte_reader and testing lengths with has() before reading. The DAC
// readers fall back to family_dacs, and the LVDS reader falls back to the live registers. External
// TMDS works in stages: a get or default call supplies the i2c bus and slave address, then
// vazodu_combios_run_ext_tmds_init plays a BIOS table and vazodu_ext_tmds_setup writes a fixed
// register list. Both later stages read the record from enc_priv, so it must be attached there
// first; without it they do nothing.
constexpr uint32_t MAX_VCC_DELAY = 2000;
constexpr uint32_t REGISTER_PANEL_DELAY = 200;
constexpr int MIN_PANEL_WIDTH = 640, MIN_PANEL_HEIGHT = 480;
// Pixels from the end of the active width to the sync start, used when the offset computed from a
// mode entry is out of range.
constexpr int DEFAULT_SYNC_OFFSET = 72;
// Byte offset in the LCD table where the list of 16-bit mode entry offsets begins; the fixed
// fields all lie below it.
constexpr uint32_t LCD_MODE_POINTERS = 64;
constexpr uint32_t LCD_MAX_MODES = 32;
constexpr uint8_t EXT_TMDS_SLAVE = 0x38;
constexpr uint16_t EXT_TMDS_END = 0xFFFF;
constexpr uint32_t EXT_TMDS_RECORDS = 10;
constexpr uint32_t TMDS_POWER_RECORDS = 4;
// A record's 16-bit id holds the operation in its top three bits and a register index in the low
// 13. Id 0x40A0 is op 2 on index 0xA0, which register_record turns into byte address 0x280.
constexpr uint16_t RECORD_SHIFT = 13;
constexpr uint16_t RECORD_REGISTER = 0x1FFF;

// The family's built-in DAC adjustments.
struct dac_defaults {
    uint32_t primary, tv;
};
// Indexed directly by rdev->family, so the rows must stay in the order of the family numbers.
constexpr dac_defaults DEFAULT_DACS[] = {
    {0x808, 0},        {0x808, 0x280000}, {0x808, 0},        {0x808, 0x880000}, {0x808, 0},
    {0x808, 0},        {0x808, 0x770000}, {0, 0x290000},     {0x808, 0x560000}, {0x808, 0x780000},
    {0x808, 0x770000}, {0x808, 0x780000}, {0x808, 0x780000}, {0x808, 0x1080000}, {0x808, 0x1080000},
    {0x808, 0x1080000}, {0, 0x780000},    {0, 0x780000},
};
constexpr uint32_t MOBILE_RV250_TV_DAC = 0x880000;

vazodu_device* device_of(vazodu_encoder* encoder)
{
    return static_cast<vazodu_device*>(encoder->base.dev->dev_private);
}

// A family past the last row gets zeros for both words rather than an out-of-range read. The
// mobile RV250 shares its row's primary value and replaces only the TV one.
dac_defaults family_dacs(const vazodu_device* rdev)
{
    constexpr uint32_t count = sizeof DEFAULT_DACS / sizeof DEFAULT_DACS[0];
    dac_defaults d = rdev->family < count ? DEFAULT_DACS[rdev->family] : dac_defaults{};
    if (rdev->family == CHIP_RV250 && (rdev->flags & VAZODU_IS_MOBILITY))
        d.tv = MOBILE_RV250_TV_DAC;
    return d;
}

// Puts the bias in bits 16 to 19 and the level in bits 20 to 23. Only the low nibble of each
// argument counts, so callers may pass a whole packed byte as the bias: 0x53 with 0x53 >> 4 gives
// 0x530000.
uint32_t tv_dac_word(uint32_t bias, uint32_t level)
{
    return (bias & 0xF) << 16 | (level & 0xF) << 20;
}

// All three ids must match, which keeps a quirk to one board instead of every card with the same
// chip.
bool subsystem(const vazodu_device* rdev, uint16_t device, uint16_t vendor, uint16_t sub_device)
{
    const pci_device* p = rdev->pdev;
    return p->device == device && p->subsystem_vendor == vendor && p->subsystem_device == sub_device;
}

// The panel mode a mode-table entry describes, false when it does not lie in
// the image.
bool panel_mode(const byte_reader& bios, uint64_t m, int width, int height, drm_display_mode* mode)
{
    // The last field read is the 16-bit word at +28, so this one check covers every read below.
    if (!bios.has(m, 30))
        return false;
    // Horizontal positions count 8-pixel characters and vertical ones count lines. Only their
    // distance from the entry's own base is used, then added to the panel size: with width 1024,
    // total 168 and base 128, htotal is 1024 + 40 * 8 = 1344.
    const int h_chars = bios.le16(m + 17), h_base = bios.le16(m + 19), h_sync = bios.le16(m + 21);
    const int v_total = bios.le16(m + 24), v_base = bios.le16(m + 26);
    const uint16_t v_sync = bios.le16(m + 28);
    // With a sync position of 132 and a base of 128 this is (132 - 128 - 1) * 8 = 24 pixels, so
    // hsync_start becomes 1048 on a 1024 panel.
    int hss = (h_sync - h_base - 1) * 8;
    // An offset outside the active width is not the panel's.
    if (hss > width || hss < 0)
        hss = DEFAULT_SYNC_OFFSET;
    *mode = {};
    mode->hdisplay = width;
    mode->vdisplay = height;
    mode->htotal = width + (h_chars - h_base) * 8;
    mode->hsync_start = width + hss;
    mode->hsync_end = mode->hsync_start + bios.u8(m + 23) * 8;
    mode->vtotal = height + (v_total - v_base);
    mode->vsync_start = height + ((v_sync & 0x7FF) - v_base);
    mode->vsync_end = mode->vsync_start + (v_sync >> 11);
    // The entry stores the clock in units of 10 kHz while the DRM mode wants kHz, so 6500 becomes
    // 65000.
    mode->clock = bios.le16(m + 9) * 10;
    mode->flags = 0;
    // Derives the mode's crtc_ timings from the fields set above, so it has to come after them.
    drm_mode_set_crtcinfo(mode, CRTC_INTERLACE_HALVE_V);
    return true;
}

// Translates the LCD table's 32-bit flag word into a value for LVDS_GEN_CNTL. Single flags move to
// new positions and the top four bits pass through unchanged. For example, 0x00010111 gives 0x8,
// 0x4, 0x10 and 0x100000 on top of the base 0xFF00, in total 0x10FF1C.
uint32_t lvds_control(uint32_t s)
{
    uint32_t c = 0xFF00;
    if (s & 1u << 0)
        c |= 0x8;
    if (s & 1u << 4)
        c |= 0x4;
    // A three-bit selector rather than separate flags; values other than 1 and 2 add no bits.
    const uint32_t format = (s >> 8) & 7;
    if (format == 1)
        c |= 0x10;
    else if (format == 2)
        c |= 0x20;
    struct bit_pair {
        uint32_t from, to;
    };
    for (const bit_pair b : {bit_pair{16, 0x100000}, bit_pair{17, 0x200000}, bit_pair{18, 0x400000},
                             bit_pair{23, 0x20000}})
        if (s & 1u << b.from)
            c |= b.to;
    return c | (s & 0xF0000000);
}

// Returns false before touching the record when the fixed part of the table is not there, which
// sends the caller to lvds_from_registers. A table without a matching mode entry still counts as
// success.
bool lvds_from_table(vazodu_device* rdev, vazodu_encoder_lvds* lvds)
{
    const uint16_t offset = vazodu_combios_get_table_offset(rdev, LCD_INFO);
    const byte_reader t = table(rdev, offset);
    // Covers all the fixed fields below, of which the 32-bit word at 57 reaches furthest.
    if (!t.has(0, LCD_MODE_POINTERS))
        return false;
    const int width = t.le16(25), height = t.le16(27);
    // Limits the delay to 2000, so a stored 5000 is cut to 2000.
    const uint32_t vcc = t.le16(44);
    lvds->panel_vcc_delay = static_cast<uint16_t>(vcc < MAX_VCC_DELAY ? vcc : MAX_VCC_DELAY);
    lvds->panel_pwr_delay = t.u8(36);
    // One byte carries two delays: 0x42 means 2 for digon and 4 for blon.
    lvds->panel_digon_delay = t.u8(56) & 0xF;
    lvds->panel_blon_delay = t.u8(56) >> 4;
    lvds->panel_ref_divider = t.le16(46);
    lvds->panel_post_divider = t.u8(48);
    lvds->panel_fb_divider = t.le16(49);
    // The dividers count as usable only with a nonzero reference divider and a feedback divider of
    // at least 4.
    lvds->use_bios_dividers = lvds->panel_ref_divider != 0 && lvds->panel_fb_divider > 3;
    lvds->lvds_gen_cntl = lvds_control(t.le32(57));

    // The size is set before the search, so a panel with no matching entry still reports its width
    // and height, with all timings zero.
    lvds->native_mode = {};
    lvds->native_mode.hdisplay = width;
    lvds->native_mode.vdisplay = height;
    // The listed mode offsets count from the start of the image, not of the LCD table, so they
    // need a reader over the whole image.
    const byte_reader bios = image(rdev);
    for (uint32_t i = 0; i < LCD_MAX_MODES; ++i) {
        const uint64_t at = LCD_MODE_POINTERS + 2 * uint64_t(i);
        if (!t.has(at, 2))
            break;
        // A zero offset ends the list early; otherwise it stops after 32 entries or at the end of
        // the image.
        const uint16_t m = t.le16(at);
        if (m == 0)
            break;
        // An entry starts with its width and height. One of another size, or one outside the
        // image, is passed over without ending the search.
        if (!bios.has(m, 4) || bios.le16(m) != width || bios.le16(m + 2u) != height)
            continue;
        // A later entry of the panel's size overrides an earlier one.
        drm_display_mode mode;
        if (panel_mode(bios, m, width, height, &mode))
            lvds->native_mode = mode;
    }
    return true;
}

void lvds_from_registers(vazodu_device* rdev, vazodu_encoder_lvds* lvds)
{
    const uint32_t pll_cntl = rreg(rdev, LVDS_PLL_CNTL);
    lvds->panel_pwr_delay = REGISTER_PANEL_DELAY;
    lvds->panel_digon_delay = static_cast<uint8_t>(LVDS_PLL_DIGON_DELAY.get(pll_cntl));
    lvds->panel_blon_delay = static_cast<uint8_t>(LVDS_PLL_BLON_DELAY.get(pll_cntl));
    lvds->lvds_gen_cntl = rreg(rdev, LVDS_GEN_CNTL);

    const uint32_t vert = rreg(rdev, FP_VERT_STRETCH);
    const uint32_t horz = rreg(rdev, FP_HORZ_STRETCH);
    // With stretching on, the CRTC may be scanning a smaller mode than the panel, so the size
    // comes from the stretch register; otherwise the active CRTC size stands in for it. Fields
    // hold the size minus one, horizontally in 8-pixel characters: 127 gives (127 + 1) * 8 = 1024.
    int height = FP_STRETCH_ENABLE.get(vert) ? int(FP_VERT_PANEL_SIZE.get(vert)) + 1
                                             : int(CRTC_V_DISP.get(rreg(rdev, CRTC_V_TOTAL_DISP))) + 1;
    int width = FP_STRETCH_ENABLE.get(horz) ? (int(FP_HORZ_PANEL_SIZE.get(horz)) + 1) * 8
                                            : (int(CRTC_H_DISP.get(rreg(rdev, CRTC_H_TOTAL_DISP))) + 1) * 8;
    // If either dimension is too small both are replaced, so 1024x300 becomes 640x480 and not a
    // mix.
    if (width < MIN_PANEL_WIDTH || height < MIN_PANEL_HEIGHT) {
        width = MIN_PANEL_WIDTH;
        height = MIN_PANEL_HEIGHT;
    }
    lvds->native_mode = {};
    lvds->native_mode.hdisplay = width;
    lvds->native_mode.vdisplay = height;

    // The pixel PLL has several divider registers; the clock index register tells which one is in
    // use, and that one is read.
    const uint32_t select = CLOCK_CNTL_PPLL_SELECT.get(rreg(rdev, CLOCK_CNTL_INDEX));
    const uint32_t div = rreg_pll(rdev, PPLL_DIV_0 + select);
    // A divider still at its unprogrammed pattern tells nothing about the panel, so the divider
    // fields are left as they were and only the flag is cleared.
    if ((div & PPLL_UNPROGRAMMED_MASK) == PPLL_UNPROGRAMMED) {
        lvds->use_bios_dividers = false;
    } else {
        lvds->panel_ref_divider = static_cast<uint16_t>(rreg_pll(rdev, PPLL_REF_DIV) & PPLL_REF_DIV_MASK);
        lvds->panel_post_divider = static_cast<uint8_t>(PPLL_POST_DIV.get(div));
        lvds->panel_fb_divider = static_cast<uint16_t>(PPLL_FB_DIV.get(div));
        lvds->use_bios_dividers = lvds->panel_ref_divider != 0 && lvds->panel_fb_divider > 3;
    }
    lvds->panel_vcc_delay = REGISTER_PANEL_DELAY;
}

void unknown_record(uint32_t op)
{
    print_log("DRM Error Unknown id %d\n", static_cast<int>(op));
}

// A register write (op 0) or masked write (op 2) of an init record at `at`:
// the bytes it took, 0 for another op, -1 when it runs past the table.
int register_record(vazodu_device* rdev, const byte_reader& t, uint64_t at, uint16_t id)
{
    const uint32_t reg = (id & RECORD_REGISTER) * 4u;
    switch (id >> RECORD_SHIFT) {
    case 0:
        if (!t.has(at + 2, 4))
            return -1;
        wreg(rdev, reg, t.le32(at + 2));
        return 6;
    case 2:
        if (!t.has(at + 2, 8))
            return -1;
        // Keeps the bits set in the first word, then sets those of the second. A register at
        // 0x12345678 with 0xFFFF00FF and 0x00001100 ends as 0x12341178.
        wreg(rdev, reg, (rreg(rdev, reg) & t.le32(at + 2)) | t.le32(at + 6));
        return 10;
    default:
        // The two tables give ops 4 and 6 different meanings, so the caller decodes everything but
        // the shared ops itself.
        return 0;
    }
}

// The TMDS power-on table of an integrated chip: `count` records from +4.
bool run_tmds_power_on(vazodu_device* rdev, const vazodu_encoder_tmds_ext* tmds)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, TMDS_POWER_ON));
    // Byte 0 must be above 1 and the record count at byte 3 must be present; otherwise nothing is
    // run and the result is false.
    if (!t.has(0) || t.u8(0) <= 1 || !t.has(3))
        return false;
    const uint32_t count = t.u8(3);
    uint64_t at = TMDS_POWER_RECORDS;
    for (uint32_t i = 0; i < count && t.has(at, 2); ++i) {
        const uint16_t id = t.le16(at);
        if (const int n = register_record(rdev, t, at, id)) {
            // A cut-off record ends the run. The ones before it have already taken effect, and the
            // result is still true.
            if (n < 0)
                return true;
            at += static_cast<uint32_t>(n);
            continue;
        }
        switch (id >> RECORD_SHIFT) {
        case 3:
            if (!t.has(at + 2, 2))
                return true;
            delay_us(t.le16(at + 2));
            at += 4;
            break;
        case 4:
            if (!t.has(at + 2, 2))
                return true;
            // Op 4 counts milliseconds in this table, while run_ext_tmds_table takes the same op
            // as microseconds.
            delay_us(uint32_t(t.le16(at + 2)) * 1000);
            at += 4;
            break;
        case 6:
            if (!t.has(at + 3, 2))
                return true;
            // The target address comes from the id's low byte in 8-bit form, and the shift makes
            // it 7-bit: 0x70 becomes 0x38. Without a bus the write is dropped, but the record is
            // still stepped over so that the next one stays aligned.
            if (tmds->i2c_bus)
                vazodu_i2c_put_byte(tmds->i2c_bus, static_cast<uint8_t>((id & 0xFF) >> 1), t.u8(at + 3),
                                    t.u8(at + 4));
            at += 5;
            break;
        default:
            unknown_record(id >> RECORD_SHIFT);
            at += 2;
            break;
        }
    }
    return true;
}

// The external TMDS table's records from +10 to the 0xFFFF end.
bool run_ext_tmds_table(vazodu_device* rdev, const vazodu_encoder_tmds_ext* tmds)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, EXT_TMDS_INFO));
    if (t.empty())
        return false;
    for (uint64_t at = EXT_TMDS_RECORDS; t.has(at, 2);) {
        const uint16_t id = t.le16(at);
        // Has to be tested before decoding, since 0xFFFF would otherwise split into op 7 and be
        // reported as unknown.
        if (id == EXT_TMDS_END)
            break;
        if (const int n = register_record(rdev, t, at, id)) {
            if (n < 0)
                return true;
            at += static_cast<uint32_t>(n);
            continue;
        }
        switch (id >> RECORD_SHIFT) {
        case 4:
            if (!t.has(at + 2, 2))
                return true;
            delay_us(t.le16(at + 2));
            at += 4;
            break;
        case 5: {
            if (!t.has(at + 2, 8))
                return true;
            const uint32_t pll = id & RECORD_REGISTER;
            // The same mask-then-set update as op 2, but on a PLL register, whose index is used as
            // it is and not multiplied by four.
            wreg_pll(rdev, pll, (rreg_pll(rdev, pll) & t.le32(at + 2)) | t.le32(at + 6));
            at += 10;
            break;
        }
        case 6:
            if (!t.has(at + 2))
                return true;
            // Unlike in the power-on table, the address comes from the encoder's record and the
            // id's low byte is the chip register. Id 0xC008 followed by 0x30 writes 0x30 to
            // register 8.
            if (tmds->i2c_bus)
                vazodu_i2c_put_byte(tmds->i2c_bus, tmds->slave_addr, static_cast<uint8_t>(id & 0xFF), t.u8(at + 2));
            at += 3;
            break;
        default:
            unknown_record(id >> RECORD_SHIFT);
            at += 2;
            break;
        }
    }
    return true;
}

}  // namespace

bool vazodu_combios_get_primary_dac_info(vazodu_encoder* encoder, vazodu_encoder_primary_dac* dac)
{
    vazodu_device* rdev = device_of(encoder);
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, CRT_INFO));
    uint32_t bias = 0, level = 0;
    if (t.has(0, 4)) {
        bias = t.u8(2) & 0xF;
        // When the low two bits of byte 0 are 2 or 3 the level has its own byte; otherwise it
        // shares byte 2 with the bias. In the packed form 0x85 is bias 5 and level 8, giving an
        // adjustment of 0x508.
        level = (t.u8(0) & 3) >= 2 ? t.u8(3) & 0xF : t.u8(2) >> 4;
    }
    // Boards whose BIOS value does not suit their DAC.
    const bool quirk = subsystem(rdev, 0x5159, 0x174B, 0x7C28) || subsystem(rdev, 0x514D, 0x174B, 0x7149);
    // A zero in either half counts as no value, and the family's default then replaces the whole
    // word.
    const bool found = bias && level && !quirk;
    dac->ps2_pdac_adj = found ? bias << 8 | level : family_dacs(rdev).primary;
    return true;
}

// Tries the TV table, then the CRT table, then the family default, moving on while the PS2 word is
// zero. The TV standard is filled in whichever source wins.
bool vazodu_combios_get_tv_dac_info(vazodu_encoder* encoder, vazodu_encoder_tv_dac_legacy* out)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder_tv_dac& dac = out->dac;
    dac.tv_std = vazodu_combios_get_tv_std(rdev);
    bool found = false;

    const byte_reader tv = table(rdev, vazodu_combios_get_table_offset(rdev, TV_INFO));
    if (tv.has(3)) {
        const uint8_t revision = tv.u8(3);
        // From revision 5 each nibble has a byte of its own, six in all; revisions 2 to 4 pack
        // bias and level into one byte per standard.
        if (revision >= 5 && tv.has(12, 6)) {
            dac.ps2_tvdac_adj = tv_dac_word(tv.u8(12), tv.u8(13));
            dac.pal_tvdac_adj = tv_dac_word(tv.u8(14), tv.u8(15));
            dac.ntsc_tvdac_adj = tv_dac_word(tv.u8(16), tv.u8(17));
            found = dac.ps2_tvdac_adj != 0;
        } else if (revision >= 2 && revision < 5 && tv.has(12, 3)) {
            dac.ps2_tvdac_adj = tv_dac_word(tv.u8(12), tv.u8(12) >> 4);
            dac.pal_tvdac_adj = tv_dac_word(tv.u8(13), tv.u8(13) >> 4);
            dac.ntsc_tvdac_adj = tv_dac_word(tv.u8(14), tv.u8(14) >> 4);
            found = dac.ps2_tvdac_adj != 0;
        }
    }
    if (!found) {
        const byte_reader crt = table(rdev, vazodu_combios_get_table_offset(rdev, CRT_INFO));
        // The split layout needs bytes 4 and 5, while the packed one ends at byte 3, so a shorter
        // table is accepted only for the packed layout.
        if (crt.has(0, 6) || (crt.has(0, 4) && (crt.u8(0) & 3) < 2)) {
            const uint32_t word = (crt.u8(0) & 3) >= 2 ? tv_dac_word(crt.u8(4), crt.u8(5))
                                                       : tv_dac_word(crt.u8(3), crt.u8(3) >> 4);
            // The CRT table has a single adjustment, which serves all three standards and
            // overwrites whatever the TV table left.
            dac.ps2_tvdac_adj = dac.pal_tvdac_adj = dac.ntsc_tvdac_adj = word;
            found = word != 0;
        }
    }
    if (!found)
        dac.ps2_tvdac_adj = dac.pal_tvdac_adj = dac.ntsc_tvdac_adj = family_dacs(rdev).tv;
    return true;
}

bool vazodu_combios_get_lvds_info(vazodu_encoder* encoder, vazodu_encoder_lvds* lvds)
{
    vazodu_device* rdev = device_of(encoder);
    if (!lvds_from_table(rdev, lvds))
        lvds_from_registers(rdev, lvds);
    // The encoder keeps its own copy of the panel mode, so a later change to one does not reach
    // the other.
    encoder->native_mode = lvds->native_mode;
    return true;
}

bool vazodu_combios_default_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_ext* tmds)
{
    vazodu_device* rdev = device_of(encoder);
    // Zero masks ask for the line's standard clock and data bits.
    const vazodu_i2c_bus_record rec = vazodu_combios_i2c_record_for_ddc(rdev->family, DDC_MONID, 0, 0);
    tmds->i2c_bus = vazodu_i2c_lookup(rdev, &rec);
    tmds->slave_addr = EXT_TMDS_SLAVE;
    tmds->dvo_chip = 0;
    // False means no bus was found; the slave address and chip kind have been set even then.
    return tmds->i2c_bus != nullptr;
}

bool vazodu_combios_get_ext_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_ext* tmds)
{
    vazodu_device* rdev = device_of(encoder);
    // Integrated chips take the fixed address and MONID bus; their init records come from
    // TMDS_POWER_ON instead of this table.
    if (rdev->flags & VAZODU_IS_IGP)
        return vazodu_combios_default_ext_tmds_info(encoder, tmds);
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, EXT_TMDS_INFO));
    if (!t.has(6, 2))
        return false;
    tmds->slave_addr = t.u8(6) >> 1;
    const uint8_t kind = t.u8(7);
    // DDC_LCD stands for the MM i2c bus here, not for the LCD pads that line_for would choose.
    const vazodu_i2c_bus_record rec = kind == DDC_LCD ? vazodu_combios_mm_i2c_record()
                                                      : vazodu_combios_i2c_record_for_ddc(rdev->family, kind, 0, 0);
    tmds->i2c_bus = vazodu_i2c_lookup(rdev, &rec);
    tmds->dvo_chip = 0;
    return tmds->i2c_bus != nullptr;
}

bool vazodu_combios_run_ext_tmds_init(vazodu_encoder* encoder)
{
    const auto* tmds = static_cast<const vazodu_encoder_tmds_ext*>(encoder->enc_priv);
    if (!tmds)
        return false;
    vazodu_device* rdev = device_of(encoder);
    return rdev->flags & VAZODU_IS_IGP ? run_tmds_power_on(rdev, tmds) : run_ext_tmds_table(rdev, tmds);
}

void vazodu_ext_tmds_setup(drm_encoder* encoder)
{
    const auto* tmds = static_cast<const vazodu_encoder_tmds_ext*>(to_vazodu_encoder(encoder)->enc_priv);
    if (!tmds || tmds->dvo_chip != 0 || !tmds->i2c_bus)
        return;
    struct write {
        uint8_t reg, value;
    };
    // The order matters: register 8 is written first with 0x30 and again at the end with 0x3B,
    // after 9, 10 and 12 have been loaded.
    for (const write w : {write{8, 0x30}, write{9, 0x00}, write{10, 0x90}, write{12, 0x89}, write{8, 0x3B}})
        vazodu_i2c_put_byte(tmds->i2c_bus, tmds->slave_addr, w.reg, w.value);
}
