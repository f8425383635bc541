// What the legacy BIOS says about its outputs besides the connectors: the
// hard-coded EDID, the TV standard and the internal TMDS transmitter's PLL
// settings (with the family's built-in ones).
#include "device/vazodu.h"
#include "display/atom/output_info.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"
#include "display/outputs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/edid/drm_edid.h"
#include "host/lib/heap.h"
#include "host/memory.h"

namespace {

using namespace combios;

// Reads three unrelated BIOS facts, each through a bounded reader on its own table. The EDID is
// validated once and kept in rdev->mode_info, which owns it; later requests get copies. The TV
// standard always has an answer, with NTSC as the fallback. TMDS PLL pairs come from the DFP
// table, and the built-in ones need a separate call, since the table reader does not fall back by
// itself.
constexpr uint32_t EDID_BLOCK = 128;
constexpr uint32_t EDID_EXTENSIONS_AT = 126;
constexpr uint32_t TV_SIGNATURE_AT = 6;
constexpr uint8_t TV_SIGNATURE = 'T';
constexpr uint32_t TV_STANDARD_AT = 7;
constexpr uint32_t TMDS_PAIRS = 4;
constexpr uint32_t TMDS_MAX_FREQ = 0xFFFFFFFF;

vazodu_device* device_of(vazodu_encoder* encoder)
{
    return static_cast<vazodu_device*>(encoder->base.dev->dev_private);
}

// The family's built-in TMDS PLL pairs {frequency, value}; "max" covers all
// higher clocks, the rest are 0.
struct tmds_defaults {
    // Slots that a row leaves out are zero.
    vazodu_tmds_pll pll[TMDS_PAIRS];
};
constexpr uint32_t MAX = TMDS_MAX_FREQ;
constexpr tmds_defaults DEFAULT_TMDS[] = {
    /* 0 */ {{{12000, 0xA1B}, {MAX, 0xA3F}}},
    /* 1 */ {{{12000, 0xA1B}, {MAX, 0xA3F}}},
    /* 2 */ {},
    /* 3 */ {{{15000, 0xA1B}, {MAX, 0xA3F}}},
    /* 4 */ {{{12000, 0xA1B}, {MAX, 0xA3F}}},
    /* 5 */ {{{15000, 0xA1B}, {MAX, 0xA3F}}},
    /* 6 */ {{{15500, 0x81B}, {MAX, 0x83F}}},
    /* 7 */ {},
    /* 8 */ {{{13000, 0x400F4}, {15000, 0x400F7}, {MAX, 0x40111}}},
    /* 9 */ {{{MAX, 0xB01CB}}},
    /* 10 */ {{{MAX, 0xB01CB}}},
    /* 11 */ {{{15000, 0xB0155}, {MAX, 0xB01CB}}},
    /* 12 */ {{{15000, 0xB0155}, {MAX, 0xB01CB}}},
    /* 13 */ {{{MAX, 0xB01CB}}},
    /* 14 */ {{{MAX, 0xB01CB}}},
    /* 15 */ {{{MAX, 0xB01CB}}},
    /* 16 */ {},
    /* 17 */ {},
};
// The family number is the raw index, so the build stops if the row count and the last family
// drift apart.
static_assert(sizeof DEFAULT_TMDS / sizeof DEFAULT_TMDS[0] == CHIP_RS480 + 1);

}  // namespace

bool vazodu_combios_read_hardcoded_edid(vazodu_device* rdev)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, HARDCODED_EDID));
    if (!t.has(EDID_EXTENSIONS_AT))
        return false;
    // The EDID is taken only when all the blocks it announces lie in the image.
    const uint64_t size = (uint64_t(t.u8(EDID_EXTENSIONS_AT)) + 1) * EDID_BLOCK;
    // Byte 126 counts the extension blocks, so a value of 1 asks for 256 bytes; the pointer is
    // null if they do not all fit.
    const uint8_t* bytes = t.ptr(0, size);
    if (!bytes)
        return false;
    // Validation runs on this copy, which is freed again if it fails.
    void* copy = dup_memory(bytes, static_cast<size_t>(size));
    if (!copy)
        return false;
    if (!drm_edid_is_valid(edid_view(copy, static_cast<size_t>(size)))) {
        kfree(copy);
        return false;
    }
    vazodu_display_info& info = rdev->mode_info;
    // The old EDID is released only once the new one has passed, so a failed read leaves the
    // stored one in place.
    kfree(info.bios_hardcoded_edid);
    info.bios_hardcoded_edid = static_cast<uint8_t*>(copy);
    info.bios_hardcoded_edid_size = static_cast<uint32_t>(size);
    return true;
}

// Whichever BIOS reader stored it (the ATOM panel records store theirs too).
edid_view vazodu_combios_get_hardcoded_edid(vazodu_device* rdev)
{
    const vazodu_display_info& info = rdev->mode_info;
    if (!info.bios_hardcoded_edid || !info.bios_hardcoded_edid_size)
        return {};
    // The caller owns this copy, and the stored EDID stays with the device. A failed allocation
    // looks the same as having no EDID.
    void* copy = dup_memory(info.bios_hardcoded_edid, info.bios_hardcoded_edid_size);
    return copy ? edid_view(copy, info.bios_hardcoded_edid_size) : edid_view();
}

int vazodu_combios_get_tv_std(vazodu_device* rdev)
{
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, TV_INFO));
    if (!t.has(TV_STANDARD_AT) || t.u8(TV_SIGNATURE_AT) != TV_SIGNATURE)
        return TV_STD_NTSC;
    // Only the low nibble selects the standard, so 0x13 reads as 3, PAL-M; values not listed mean
    // NTSC.
    switch (t.u8(TV_STANDARD_AT) & 0xF) {
    case 2:
        return TV_STD_PAL;
    case 3:
        return TV_STD_PAL_M;
    case 4:
        return TV_STD_PAL_60;
    case 5:
        return TV_STD_NTSC_J;
    case 6:
        return TV_STD_SCART_PAL;
    default:
        return TV_STD_NTSC;
    }
}

bool vazodu_combios_get_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_int* tmds)
{
    vazodu_device* rdev = device_of(encoder);
    const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, DFP_INFO));
    if (!t.has(0))
        return false;
    const uint8_t revision = t.u8(0);
    constexpr uint8_t TEN_BYTE_STEPS = 3, SHORT_STEPS = 4;
    // Another revision reports true but leaves the caller's record untouched.
    if (revision != TEN_BYTE_STEPS && revision != SHORT_STEPS)
        return true;
    if (!t.has(5))
        return false;
    // The table stores the pair count minus one; anything above four is cut to the record's size.
    uint32_t n = uint32_t(t.u8(5)) + 1;
    if (n > TMDS_PAIRS)
        n = TMDS_PAIRS;
    uint64_t step = 0;
    // Pairs are gathered in a local record, so a failed read never leaves the caller with half of
    // them.
    vazodu_encoder_tmds_int read{};
    for (uint32_t i = 0; i < n; ++i) {
        read.tmds_pll[i].value = t.le32(step + 8);
        read.tmds_pll[i].freq = t.le16(step + 16);
        // Revision 3 places pairs 10 bytes apart. Revision 4 does so only after the first and then
        // uses 6, so its steps are 0, 10, 16 and 22, with values at 8, 18, 24 and 30.
        step += (revision == SHORT_STEPS && i > 0) ? 6 : 10;
    }
    // Pairs cut short by the image's end are not the board's.
    if (!t.ok())
        return false;
    *tmds = read;
    return true;
}

// Overwrites all four pairs, zeros included; a family beyond the table returns false and changes
// nothing.
bool vazodu_combios_default_tmds_info(vazodu_encoder* encoder, vazodu_encoder_tmds_int* tmds)
{
    const uint32_t family = device_of(encoder)->family;
    if (family >= sizeof DEFAULT_TMDS / sizeof DEFAULT_TMDS[0])
        return false;
    for (uint32_t i = 0; i < TMDS_PAIRS; ++i)
        tmds->tmds_pll[i] = DEFAULT_TMDS[family].pll[i];
    return true;
}
