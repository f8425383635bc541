/*
 * Fills the driver's spread-spectrum, panel, TMDS, TV and DAC settings from BIOS data tables. The
 * functions locate a table with atom_data_table and read it at offsets that may depend on its
 * revision; the panel, TMDS, TV timing and DAC readers hand their result to the caller only after
 * the reads have succeeded. Spread spectrum for internal clocks also depends on
 * mode_info.firmware_flags, which must be set beforehand, and on an IGP can be overridden from a
 * second table. The panel reader goes on from its table into a record list in the whole image, and
 * may replace the EDID stored in rdev->mode_info.
 */
#include "display/atom/output_info.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "display/atom/clock_info.h"
#include "display/atom/data_table.h"
#include "display/atom/igp_info_layout.h"
#include "framework/drm/edid/drm_edid.h"
#include "host/lib/heap.h"
#include "host/log.h"

namespace {

// Pixel-PLL spread spectrum: 8-byte entries after the header.
constexpr uint32_t PPLL_SS_ENTRY = 8;
// Internal spread spectrum: 12-byte entries after the header.
constexpr uint32_t ASIC_SS_ENTRY = 12;
// When set in an entry's mode byte, the percentage is divided by 1000 instead of 100.
constexpr uint8_t SS_MODE_PERCENTAGE_DIV_1000 = 0x10;

// IGP overrides of the display outputs' spread spectrum (content 6 to 8):
// the (percentage, rate) pair of each output.
struct igp_ss_override {
    uint8_t id;
    // Byte offsets into the integrated system info, not the settings themselves.
    uint32_t percentage, rate;
};
constexpr igp_ss_override IGP_SS[] = {
    {ASIC_INTERNAL_SS_ON_TMDS, 284, 286},
    {ASIC_INTERNAL_SS_ON_HDMI, 280, 282},
    {ASIC_INTERNAL_SS_ON_LVDS, 276, 278},
};

// LCD info.
constexpr reg16 LCD_PIXEL_CLOCK{4};
constexpr reg16 LCD_H_ACTIVE{6};
constexpr reg16 LCD_H_BLANK{8};
constexpr reg16 LCD_V_ACTIVE{10};
constexpr reg16 LCD_V_BLANK{12};
constexpr reg16 LCD_H_SYNC_OFFSET{14};
constexpr reg16 LCD_H_SYNC_WIDTH{16};
constexpr reg16 LCD_V_SYNC_OFFSET{18};
constexpr reg16 LCD_V_SYNC_WIDTH{20};
constexpr reg16 LCD_IMAGE_WIDTH_MM{22};
constexpr reg16 LCD_IMAGE_HEIGHT_MM{24};
constexpr reg16 LCD_MODE_MISC{28};
constexpr reg16 LCD_RECORDS{32};
constexpr reg16 LCD_POWER_OFF_DELAY{36};
constexpr reg8 LCD_MISC{40};
constexpr reg8 LCD_SS_ID{43};
// The first byte of an LCD record. Apart from the EDID record, which has a length byte, a record's
// size follows from its type alone.
enum : uint8_t {
    LCD_MODE_PATCH = 1,
    LCD_RTS_RECORD = 2,
    LCD_CAP_RECORD = 3,
    LCD_FAKE_EDID = 4,
    LCD_PANEL_RESOLUTION = 5,
    LCD_RECORD_END = 255,
};

// TMDS info: four 6-byte entries.
constexpr reg16 TMDS_MAX_FREQUENCY{4};
constexpr uint32_t TMDS_ENTRIES = 6;
constexpr uint32_t TMDS_ENTRY = 6;

// Analog TV info.
constexpr reg8 TV_BOOT_STANDARD{5};
constexpr uint32_t TV_TIMINGS = 8;
constexpr uint32_t TV_V1_ENTRY = 32;
constexpr uint32_t TV_V2_ENTRY = 28;

// Mode misc bits to mode flags; composite sync has no name among the flags.
constexpr uint32_t MODE_FLAG_CSYNC = 0x40;
struct misc_flag {
    uint16_t misc;
    uint32_t flag;
};
constexpr misc_flag MODE_MISC[] = {
    {0x2, DRM_MODE_FLAG_NHSYNC}, {0x4, DRM_MODE_FLAG_NVSYNC}, {0x40, MODE_FLAG_CSYNC},
    {0x80, DRM_MODE_FLAG_INTERLACE}, {0x100, DRM_MODE_FLAG_DBLSCAN},
};

// Bits without a row in MODE_MISC are dropped. For example, 0x86 gives negative hsync, negative
// vsync and interlace.
uint32_t mode_flags(uint16_t misc)
{
    uint32_t flags = 0;
    for (const misc_flag& m : MODE_MISC)
        if (misc & m.misc)
            flags |= m.flag;
    return flags;
}

// The IGP's own setting for a display output's spread spectrum, where it has one.
void igp_override(vazodu_device* rdev, vazodu_ss_info* ss, int id)
{
    atom_data_view igp;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_INTEGRATED_SYSTEM_INFO, &igp))
        return;
    // The offsets in IGP_SS hold for these content revisions only; for others *ss keeps what the
    // caller's table gave.
    if (igp.crev < 6 || igp.crev > 8) {
        print_log("DRM Error Unsupported IGP table: %d %d\n", igp.frev, igp.crev);
        return;
    }
    for (const igp_ss_override& o : IGP_SS) {
        if (o.id != id)
            continue;
        const uint16_t percentage = igp.table.le16(o.percentage), rate = igp.table.le16(o.rate);
        // Both words are read before this check, so a table too short for the pair changes neither
        // setting.
        if (!igp.table.ok())
            return;
        // Zero means the IGP has no setting of its own, and the value already in *ss stays.
        if (percentage)
            ss->percentage = percentage;
        if (rate)
            ss->rate = rate;
    }
}

// The LCD records: panel size and the BIOS's EDID for the panel.
void lcd_records(vazodu_device* rdev, const byte_reader& image, uint64_t at, atom_panel_info* panel)
{
    // The walk ends at the end record, at an unknown type or at a refused read. The other cases
    // move forward by at least 2 bytes, so it cannot stall.
    for (;;) {
        const uint8_t type = image.u8(at);
        if (!image.ok())
            return;
        switch (type) {
        case LCD_RECORD_END:
            return;
        case LCD_MODE_PATCH:
            at += 5;
            break;
        case LCD_RTS_RECORD:
            at += 2;
            break;
        case LCD_CAP_RECORD:
            at += 3;
            break;
        case LCD_FAKE_EDID: {
            const uint8_t n = image.u8(at + 1);
            // An empty EDID record still takes 3 bytes, one more than its type and length.
            if (n == 0) {
                at += 3;
                break;
            }
            // The whole range is checked before anything is allocated, so the return below leaks
            // nothing.
            const byte_reader bytes = image.sub(at + 2, n);
            if (!image.ok())
                return;
            // The buffer holds at least one full EDID block for the validity check. With n = 100
            // it is 128 bytes, the last 28 left zero by kzalloc.
            const uint32_t size = n < EDID_LENGTH ? EDID_LENGTH : n;
            auto* edid = static_cast<uint8_t*>(kzalloc(size));
            if (edid) {
                for (uint32_t i = 0; i < n; ++i)
                    edid[i] = bytes.u8(i);
                // A valid EDID passes to mode_info, which owns it from here on, and the one it
                // replaces is freed. A later valid record therefore wins over an earlier one.
                if (drm_edid_is_valid(edid_view(edid, size))) {
                    kfree(rdev->mode_info.bios_hardcoded_edid);
                    rdev->mode_info.bios_hardcoded_edid = edid;
                    rdev->mode_info.bios_hardcoded_edid_size = size;
                } else {
                    kfree(edid);
                }
            }
            // Type byte, length byte and data: 128 bytes of EDID advance by 130. This happens even
            // if the allocation failed or the EDID was rejected, so the later records are still
            // read.
            at += uint64_t(n) + 2;
            break;
        }
        case LCD_PANEL_RESOLUTION: {
            const uint16_t width = image.le16(at + 1), height = image.le16(at + 3);
            if (!image.ok())
                return;
            // Replaces the image size taken from the table's fixed fields.
            panel->native_mode.width_mm = width;
            panel->native_mode.height_mm = height;
            at += 5;
            break;
        }
        // The length of an unknown record is not known, so the records after it cannot be found.
        default:
            print_log("DRM Error Bad LCD record %d\n", type);
            return;
        }
    }
}

}  // namespace

// Looks up the first entry whose byte 5 equals id. *ss is cleared first, so it is all zero when
// the result is false.
bool vazodu_atom_get_ppll_ss_info(vazodu_device* rdev, vazodu_ss_info* ss, int id)
{
    *ss = {};
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_PPLL_SS_INFO, &v))
        return false;
    const byte_reader& t = v.table;
    const uint32_t count = (uint32_t(t.size()) - atom::TABLE_HEADER_SIZE) / PPLL_SS_ENTRY;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = atom::TABLE_HEADER_SIZE + uint64_t(PPLL_SS_ENTRY) * i;
        if (t.u8(e + 5) != id)
            continue;
        ss->percentage = t.le16(e);
        ss->type = t.u8(e + 2);
        ss->step = t.u8(e + 3);
        ss->delay = t.u8(e + 4);
        ss->range = t.u8(e + 7);
        ss->refdiv = t.u8(e + 6);
        return true;
    }
    return false;
}

// Returns the first entry in table order that has this id and a clock limit not below clock. With
// limits 10000 and 20000 for one id, a clock of 15000 takes the second entry, so the result
// depends on the table listing lower limits first.
bool vazodu_atom_get_asic_ss_info(vazodu_device* rdev, vazodu_ss_info* ss, int id, uint32_t clock)
{
    const uint16_t flags = rdev->mode_info.firmware_flags;
    // Memory and engine clocks need their firmware flag; other ids are not gated. This return
    // comes before *ss is cleared, so the caller's contents survive it.
    if ((id == ASIC_INTERNAL_MEMORY_SS && !(flags & ATOM_FIRMWARE_MEMORY_CLOCK_SS)) ||
        (id == ASIC_INTERNAL_ENGINE_SS && !(flags & ATOM_FIRMWARE_ENGINE_CLOCK_SS)))
        return false;
    *ss = {};
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_ASIC_INTERNAL_SS_INFO, &v))
        return false;
    if (v.frev < 1 || v.frev > 3) {
        print_log("DRM Error Unsupported ASIC_InternalSS_Info table: %d %d\n", v.frev, v.crev);
        return false;
    }
    const byte_reader& t = v.table;
    const bool engine_or_memory = id == ASIC_INTERNAL_MEMORY_SS || id == ASIC_INTERNAL_ENGINE_SS;
    const uint32_t count = (uint32_t(t.size()) - atom::TABLE_HEADER_SIZE) / ASIC_SS_ENTRY;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = atom::TABLE_HEADER_SIZE + uint64_t(ASIC_SS_ENTRY) * i;
        if (t.u8(e + 8) != id || clock > t.le32(e))
            continue;
        const uint8_t mode = t.u8(e + 9);
        ss->percentage = t.le16(e + 4);
        ss->type = mode;
        ss->rate = t.le16(e + 6);
        ss->percentage_divider = 100;
        // These tables hold the engine and memory rates 100 times larger than the other rates:
        // 3000 becomes 30.
        if (v.frev == 2 && v.crev == 2 && engine_or_memory)
            ss->rate /= 100;
        if (v.frev == 3) {
            if (mode & SS_MODE_PERCENTAGE_DIV_1000)
                ss->percentage_divider = 1000;
            if (engine_or_memory)
                ss->rate /= 100;
            // Comes last so that the IGP's values replace the entry's. The percentage divider
            // chosen above stays in force for an overridden percentage.
            if (vazodu_is_igp(rdev))
                igp_override(rdev, ss, id);
        }
        return true;
    }
    return false;
}

bool vazodu_atom_sideport_present(vazodu_device* rdev)
{
    if (rdev->family == CHIP_RS600)
        return false;
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_INTEGRATED_SYSTEM_INFO, &v))
        return false;
    // Each revision keeps the sideport clock at its own place, and a nonzero clock is what counts
    // as present.
    switch (v.crev) {
    case 1:
        return v.table.le(igp_info::V1_SIDEPORT_CLOCK) != 0;
    case 2:
        return v.table.le(igp_info::V2_SIDEPORT_CLOCK) != 0;
    default:
        print_log("DRM Error Unsupported IGP table: %d %d\n", v.frev, v.crev);
        return false;
    }
}

bool vazodu_atom_get_lvds_info(vazodu_device* rdev, uint32_t encoder_object_id, atom_panel_info* panel)
{
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_LCD_INFO, &v))
        return false;
    const byte_reader& t = v.table;
    // Built in a local, so a false return leaves *panel untouched.
    atom_panel_info p{};
    drm_display_mode& m = p.native_mode;
    // The table counts in 10 kHz, DRM in kHz: 6500 becomes 65000, or 65 MHz.
    m.clock = t.le(LCD_PIXEL_CLOCK) * 10;
    m.hdisplay = t.le(LCD_H_ACTIVE);
    // Sync offset and blanking are relative to the active size. With 1024 active, offset 24, width
    // 136 and blank 320, sync runs from 1048 to 1184 and the total is 1344.
    m.hsync_start = m.hdisplay + t.le(LCD_H_SYNC_OFFSET);
    m.hsync_end = m.hsync_start + t.le(LCD_H_SYNC_WIDTH);
    m.htotal = m.hdisplay + t.le(LCD_H_BLANK);
    m.vdisplay = t.le(LCD_V_ACTIVE);
    m.vsync_start = m.vdisplay + t.le(LCD_V_SYNC_OFFSET);
    m.vsync_end = m.vsync_start + t.le(LCD_V_SYNC_WIDTH);
    m.vtotal = m.vdisplay + t.le(LCD_V_BLANK);
    m.flags = mode_flags(t.le(LCD_MODE_MISC));
    m.width_mm = t.le(LCD_IMAGE_WIDTH_MM);
    m.height_mm = t.le(LCD_IMAGE_HEIGHT_MM);
    p.panel_pwr_delay = t.le(LCD_POWER_OFF_DELAY);
    p.lcd_misc = t.le(LCD_MISC);
    p.lcd_ss_id = t.le(LCD_SS_ID);
    const uint16_t records = t.le(LCD_RECORDS);
    // A table too short for the panel's fields describes no panel.
    if (!t.ok())
        return false;
    // Derives the crtc_ timings from the fields above, so it must follow them and the flags;
    // interlaced modes get their vertical values halved.
    drm_mode_set_crtcinfo(&m, CRTC_INTERLACE_HALVE_V);
    // Bits 8-10 are the object's enum id, and 2 selects link B: 0x2220 gives true, 0x2120 false.
    p.linkb = ((encoder_object_id >> 8) & 7) == 2;
    if (records) {
        // The oldest layout counts the list from the image's start.
        uint16_t start = 0, size;
        atom_parse_data_header(atom_context_of(rdev), atom::DATA_LCD_INFO, &size, nullptr, nullptr, &start);
        const uint64_t base = v.frev == 1 && v.crev < 2 ? 0 : start;
        // The walk needs the whole image because its offsets are image-based. It reports no
        // failure: a list that breaks off leaves the panel valid with what was read so far.
        lcd_records(rdev, atom_image(atom_context_of(rdev)), base + records, &p);
    }
    *panel = p;
    return true;
}

bool vazodu_atom_get_tmds_info(vazodu_device* rdev, vazodu_encoder_tmds_int* tmds)
{
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_TMDS_INFO, &v))
        return false;
    const byte_reader& t = v.table;
    const uint16_t max = t.le(TMDS_MAX_FREQUENCY);
    // Starting from the caller's values keeps the entries after an early break, and a failed read
    // changes nothing.
    vazodu_encoder_tmds_int out = *tmds;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint64_t e = TMDS_ENTRIES + uint64_t(TMDS_ENTRY) * i;
        const uint16_t freq = t.le16(e);
        // The fields are not packed in byte order. Bytes 1, 2, 3, 4 at e + 2 to e + 5 give 1 | 3
        // << 6 | 2 << 12 | 4 << 16 = 0x420C1.
        out.tmds_pll[i].value = (t.u8(e + 2) & 0x3Fu) | (t.u8(e + 4) & 0x3Fu) << 6 | (t.u8(e + 3) & 0xFu) << 12 |
                                (t.u8(e + 5) & 0xFu) << 16;
        // The entry at the table's maximum frequency is the last one in use; its limit becomes the
        // largest 32-bit value so that it covers all higher clocks.
        if (freq == max) {
            out.tmds_pll[i].freq = 0xFFFFFFFF;
            break;
        }
        out.tmds_pll[i].freq = freq;
    }
    if (!t.ok())
        return false;
    *tmds = out;
    return true;
}

int vazodu_atom_get_tv_std(vazodu_device* rdev)
{
    // The BIOS's boot-up standard numbers, from 2 on.
    constexpr int BY_BIOS[] = {TV_STD_NTSC_J, TV_STD_PAL, TV_STD_PAL_M, TV_STD_PAL_CN,
                               TV_STD_PAL_N, TV_STD_PAL_60, TV_STD_SECAM};
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_ANALOG_TV_INFO, &v))
        return TV_STD_NTSC;
    const uint8_t standard = v.table.le(TV_BOOT_STANDARD);
    // Numbers 2 to 8 map to the array, so 2 is NTSC-J and 8 is SECAM. Others, like a missing or
    // short table, fall back to NTSC.
    if (!v.table.ok() || standard < 2 || standard >= 2 + sizeof BY_BIOS / sizeof BY_BIOS[0])
        return TV_STD_NTSC;
    return BY_BIOS[standard - 2];
}

bool vazodu_atom_get_tv_timings(vazodu_device* rdev, int index, drm_display_mode* mode)
{
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_ANALOG_TV_INFO, &v))
        return false;
    const byte_reader& t = v.table;
    // Works on a copy, so fields the table does not describe keep the caller's values.
    drm_display_mode m = *mode;
    if (v.crev == 1) {
        if (index < 0 || index > 1)
            return false;
        // Entry 1 starts at 8 + 32 = 40. This layout stores totals and sync starts as absolute
        // positions, so only the sync widths are added.
        const uint64_t e = TV_TIMINGS + uint64_t(TV_V1_ENTRY) * index;
        m.crtc_htotal = t.le16(e);
        m.crtc_hdisplay = t.le16(e + 2);
        m.crtc_hsync_start = t.le16(e + 4);
        m.crtc_hsync_end = m.crtc_hsync_start + t.le16(e + 6);
        m.crtc_vtotal = t.le16(e + 8);
        m.crtc_vdisplay = t.le16(e + 10);
        m.crtc_vsync_start = t.le16(e + 12);
        m.crtc_vsync_end = m.crtc_vsync_start + t.le16(e + 14);
        m.clock = m.crtc_clock = t.le16(e + 16) * 10;
        m.flags = mode_flags(t.le16(e + 18));
        if (index == 1) {
            m.crtc_htotal -= 1;
            m.crtc_vtotal -= 1;
        }
    } else if (v.crev == 2) {
        if (index < 0 || index > 2)
            return false;
        // Entry 2 starts at 8 + 2 * 28 = 64. Here blanking and sync offsets are relative to the
        // displayed size, as in the LCD table.
        const uint64_t e = TV_TIMINGS + uint64_t(TV_V2_ENTRY) * index;
        m.clock = m.crtc_clock = t.le16(e) * 10;
        m.crtc_hdisplay = t.le16(e + 2);
        m.crtc_htotal = m.crtc_hdisplay + t.le16(e + 4);
        m.crtc_vdisplay = t.le16(e + 6);
        m.crtc_vtotal = m.crtc_vdisplay + t.le16(e + 8);
        m.crtc_hsync_start = m.crtc_hdisplay + t.le16(e + 10);
        m.crtc_hsync_end = m.crtc_hsync_start + t.le16(e + 12);
        m.crtc_vsync_start = m.crtc_vdisplay + t.le16(e + 14);
        m.crtc_vsync_end = m.crtc_vsync_start + t.le16(e + 16);
        m.flags = mode_flags(t.le16(e + 24));
    } else {
        // Other content revisions count as success with *mode unchanged, so true does not prove
        // that timings were found.
        return true;
    }
    if (!t.ok())
        return false;
    *mode = m;
    return true;
}

bool vazodu_atom_get_primary_dac_info(vazodu_device* rdev, vazodu_encoder_primary_dac* dac)
{
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_COMPASSIONATE, &v))
        return false;
    // The first byte is the high one: 0x01, 0x02 gives 0x0102.
    const uint32_t adj = uint32_t(v.table.u8(4)) << 8 | v.table.u8(5);
    if (!v.table.ok())
        return false;
    *dac = {adj};
    return true;
}

bool vazodu_atom_get_tv_dac_info(vazodu_device* rdev, vazodu_encoder_tv_dac* dac)
{
    atom_data_view v;
    if (!atom_data_table(atom_context_of(rdev), atom::DATA_COMPASSIONATE, &v))
        return false;
    const byte_reader& t = v.table;
    // The first byte lands at bit 16 and the second at bit 20: 0x08, 0x06 gives 0x680000.
    auto adjust = [&](uint32_t at) { return uint32_t(t.u8(at)) << 16 | uint32_t(t.u8(at + 1)) << 20; };
    // The TV standard comes from a different table with its own fallback, so the check below
    // judges only the three adjustments.
    const vazodu_encoder_tv_dac d{adjust(8), adjust(15), adjust(29), vazodu_atom_get_tv_std(rdev)};
    if (!t.ok())
        return false;
    *dac = d;
    return true;
}
