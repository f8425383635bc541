// TV out through the TV encoder of families 0 to 17. A TV always runs one
// fixed 800x600 timing per standard and reference clock: the CRTC timing and
// pixel PLL are replaced by the TV's, and the encoder's scaler, filters,
// restart position and code tables are computed here.
#include <span>

#include "device/asic.h"
#include "device/vazodu.h"
#include "display/legacy_display_regs.h"
#include "display/legacy_encoders.h"
#include "display/vazodu_mode.h"
#include "host/time.h"

using namespace legacy_disp;

namespace {

// Any other reference clock selects the second pair of MODES rows and the pll_other value of the
// standard.
constexpr uint16_t REF_27MHZ = 2700;   // 10 kHz units

// Row order is fixed by the index in vazodu_legacy_tv_get_std_mode: bit 0 for the PAL type, plus 2
// when the reference is not 27 MHz. The PLL columns match the totals: in row 0, 27 MHz * 592 / 91
// / 4 is about 43.91 MHz, which scans 990 x 740 dots about 59.94 times a second.
constexpr vazodu_tv_mode_constants MODES[] = {
    {800, 600, 0, 990, 740, 813, 824, 632, 625592, 592, 91, 4, 1022},
    {800, 600, 1, 1144, 706, 812, 824, 669, 696700, 1382, 231, 4, 759},
    {800, 600, 0, 1018, 727, 813, 840, 633, 630627, 347, 14, 8, 1022},
    {800, 600, 1, 1131, 742, 813, 840, 633, 708369, 211, 9, 8, 759},
};

// In all four code tables the closing 0 ends the upload, so no earlier entry may be 0. Two entries
// are packed 14 bits apart into one word, so each must stay below 0x4000. Entries 6 and 8 of the
// horizontal tables are replaced in compute.
constexpr uint16_t HOR_TIMING_NTSC[] = {0x0007, 0x003F, 0x0263, 0x0A24, 0x2A6B, 0x0A36, 0x126D, 0x1BFE, 0x1A8F,
                                        0x1EC7, 0x3863, 0x1BFE, 0x1BFE, 0x1A2A, 0x1E95, 0x0E31, 0x201B, 0};
constexpr uint16_t VERT_TIMING_NTSC[] = {0x2001, 0x200D, 0x1006, 0x0C06, 0x1006, 0x1818, 0x21E3,
                                         0x1006, 0x0C06, 0x1006, 0x1817, 0x21D4, 0x0002, 0};
constexpr uint16_t HOR_TIMING_PAL[] = {0x0007, 0x0058, 0x027C, 0x0A31, 0x2A77, 0x0A95, 0x124F, 0x1BFE, 0x1B22,
                                       0x1EF9, 0x387C, 0x1BFE, 0x1BFE, 0x1B31, 0x1EB5, 0x0E43, 0x201B, 0};
constexpr uint16_t VERT_TIMING_PAL[] = {0x2001, 0x200C, 0x1005, 0x0C05, 0x1005, 0x1401, 0x1821, 0x2240,
                                        0x1005, 0x0C05, 0x1005, 0x1401, 0x1822, 0x2230, 0x0002, 0};
// The two position entries of the horizontal table the restart rewrites.
constexpr int H_POS_ENTRY_1 = 6, H_POS_ENTRY_2 = 8;

// The slope scales the saw tooth as well as the fall and rise values; the two coefficient members
// go into the fall register only.
struct vert_filter {
    uint32_t slope, y_coeff_enable, y_coeff;
};
// Rows for flicker values 6, 5, 4 and 3.
constexpr vert_filter FILTERS[] = {{1, 1, 2}, {2, 1, 2}, {2, 0, 0}, {4, 1, 4}};

// What differs between the standards.
struct tv_standard {
    bool pal_row;             // the PAL-type mode rows (1 and 3)
    uint32_t lines;           // 525 or 625
    bool pal_tables;          // the PAL code tables, frame total 3
    uint32_t restart_frames;  // the frame restart's modulus
    bool pal_position;        // position bases 0x124F/0x1B22, offset 0
    bool pal_h_inc;
    uint32_t mod1, mod2;
    bool pal_dac;
    uint32_t pll_27, pll_other;
};
constexpr uint32_t MOD1_NTSC = 0x60C63B8C, MOD2_NTSC = 0x191;
constexpr uint32_t MOD1_PAL = 0x60BB3BCC, MOD2_PAL = 0x3E01B2;
constexpr uint32_t PLL_NTSC_27 = 0x0500AF16, PLL_NTSC = 0x0720B521;
constexpr uint32_t PLL_PAL_27 = 0x03209C71, PLL_PAL = 0x05016113;
// Indexed directly by tv_std, so the order must match the TV_STD values. The flags are separate
// because some standards mix both kinds: PAL-M takes NTSC timing with PAL modulator and PLL
// values, and PAL-60 takes PAL mode rows and positions with 525 lines and the NTSC code tables.
constexpr tv_standard STANDARDS[] = {
    {false, 525, false, 2, false, false, MOD1_NTSC, MOD2_NTSC, false, PLL_NTSC_27, PLL_NTSC},   // NTSC
    {true, 625, true, 4, true, true, MOD1_PAL, MOD2_PAL, true, PLL_PAL_27, PLL_PAL},             // PAL
    {false, 525, false, 2, false, false, MOD1_PAL, MOD2_PAL, false, PLL_PAL_27, PLL_PAL},       // PAL-M
    {true, 525, false, 2, true, true, MOD1_PAL, MOD2_PAL, false, PLL_PAL_27, PLL_PAL},           // PAL-60
    {false, 525, false, 2, false, false, MOD1_NTSC, MOD2_NTSC, false, PLL_NTSC_27, PLL_NTSC},   // NTSC-J
    {true, 625, true, 4, true, true, 0x608000CC, 0, true, PLL_PAL_27, PLL_PAL},                  // SCART-PAL
    {true, 625, true, 4, true, true, MOD1_PAL, MOD2_PAL, true, PLL_PAL_27, PLL_PAL},             // SECAM
    {true, 625, true, 4, true, true, MOD1_PAL, MOD2_PAL, true, PLL_PAL_27, PLL_PAL},             // PAL-CN
};

constexpr uint32_t FIFO_ACK_POLLS = 10000;
constexpr uint32_t UV_ADR = 0xC8;
// Twice this is the length of the code arrays in vazodu_tv_regs; a larger value would make the
// upload loops read past them.
constexpr uint32_t MAX_CODE_PAIRS = 16;

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

vazodu_encoder_tv_dac_legacy* tv_of(drm_encoder* encoder)
{
    return static_cast<vazodu_encoder_tv_dac_legacy*>(to_vazodu_encoder(encoder)->enc_priv);
}

// The common gate: a missing record or a standard outside the table gives NULL, which the row
// lookup passes on, so the CRTC, PLL and mode set steps then leave everything as it was.
const tv_standard* standard_of(const vazodu_encoder_tv_dac_legacy* tv)
{
    if (!tv || tv->dac.tv_std < 0 || size_t(tv->dac.tv_std) >= sizeof STANDARDS / sizeof STANDARDS[0])
        return nullptr;
    return &STANDARDS[tv->dac.tv_std];
}

// The codes do not follow the divider's size: 3 gives 4, while 4 gives 2. The MODES rows use only
// 4 and 8, codes 2 and 3; a divider not listed gets 5.
uint32_t tv_post_div_code(uint32_t divider)
{
    switch (divider) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 4;
    case 4: return 2;
    case 6: return 6;
    case 8: return 3;
    case 12: return 7;
    default: return 5;
    }
}

const vazodu_tv_mode_constants* row_of(drm_encoder* encoder)
{
    return vazodu_legacy_tv_get_std_mode(to_vazodu_encoder(encoder), nullptr);
}

// Data and address are in place before the request bit is raised. The wait is bounded by a read
// count, not by time, and when it runs out the function simply goes on; the closing 0 drops the
// request for the next word.
void write_fifo(vazodu_device* rdev, uint16_t address, uint32_t value)
{
    wreg(rdev, TV_HOST_WRITE_DATA, value);
    wreg(rdev, TV_HOST_RD_WT_CNTL, address);
    wreg(rdev, TV_HOST_RD_WT_CNTL, address | TV_HOST_WT_REQ);
    for (uint32_t i = 0; i < FIFO_ACK_POLLS; ++i)
        if (!(rreg(rdev, TV_HOST_RD_WT_CNTL) & TV_HOST_WT_ACK))
            break;
    wreg(rdev, TV_HOST_RD_WT_CNTL, 0);
}

// The TV PLL's lock test: a counter in the PLL data register's top byte
// that runs up while the PLL holds lock.
void wait_pll_lock(vazodu_device* rdev, uint32_t tests, uint32_t loops, uint32_t threshold)
{
    // Bits 8 to 12 and bit 15 are cleared and bit 8 is set for the test. The last line of the
    // function clears bits 8 to 12 again, while bit 15 stays clear.
    wreg(rdev, TV_PLL_FINE_CNTL, (rreg(rdev, TV_PLL_FINE_CNTL) & 0xFFFF60FF) | 0x100);
    const uint32_t save = rreg_pll(rdev, PLL_TEST_CNTL);
    wreg_pll(rdev, PLL_TEST_CNTL, save & ~PLL_TEST_MASK_READ);
    // Points the PLL index at the test register so that the byte accesses below reach its data. A
    // PLL-space access inside the loops would move the index and break them.
    wreg_byte(rdev, CLOCK_CNTL_INDEX.offset, uint8_t(PLL_TEST_CNTL));
    // The break leaves only the inner loop, so all tests run even after a good one. Each restarts
    // the counter at 0 and reads it up to loops times; 200 tests of 800 loops make at most 160000
    // reads. A test that never reaches the threshold is not reported.
    for (uint32_t t = 0; t < tests; ++t) {
        wreg_byte(rdev, PLL_LOCK_BYTE, 0);
        for (uint32_t i = 0; i < loops; ++i)
            if (rreg_byte(rdev, PLL_LOCK_BYTE) >= threshold)
                break;
    }
    wreg_pll(rdev, PLL_TEST_CNTL, save);
    wreg(rdev, TV_PLL_FINE_CNTL, rreg(rdev, TV_PLL_FINE_CNTL) & 0xFFFFE0FF);
}

// Start address of the horizontal codes, which the upload writes downwards from here: with select
// 0 the nine pairs of a table land at 511 down to 503.
uint32_t h_table_address(uint32_t uv_adr)
{
    switch (TV_HCODE_TABLE_SEL.get(uv_adr)) {
    case 0: return 511;
    case 1: return ((uv_adr >> 8) & 0xFF) * 2;
    case 2: return ((uv_adr >> 16) & 0xFF) * 2;
    default: return 0;
    }
}

// Start address of the vertical codes, which grow upwards. With select 0 and UV_ADR's 0xC8 it is
// 0xC8 * 2 + 1 = 401, so the eight PAL pairs end at 408, well below the horizontal codes.
uint32_t v_table_address(uint32_t uv_adr)
{
    switch (TV_VCODE_TABLE_SEL.get(uv_adr)) {
    case 0: return (uv_adr & 0xFF) * 2 + 1;
    case 1: return ((uv_adr >> 8) & 0xFF) * 2 + 1;
    case 2: return ((uv_adr >> 16) & 0xFF) * 2 + 1;
    default: return 0;
    }
}

}  // namespace

const vazodu_tv_mode_constants* vazodu_legacy_tv_get_std_mode(vazodu_encoder* encoder, uint16_t* pll_ref_freq)
{
    vazodu_device* rdev = vazodu_get_device(encoder->base.dev);
    const tv_standard* std = standard_of(static_cast<const vazodu_encoder_tv_dac_legacy*>(encoder->enc_priv));
    if (!std)
        return nullptr;
    drm_crtc* crtc = encoder->base.crtc;
    const bool crtc2 = crtc && to_vazodu_crtc(crtc)->crtc_id == 1;
    // An encoder without a CRTC is treated as if on the first one. The frequency is handed out
    // only when a standard was found; otherwise the caller's variable keeps its value.
    const uint16_t ref = uint16_t((crtc2 ? rdev->clock.p2pll : rdev->clock.p1pll).reference_freq);
    if (pll_ref_freq)
        *pll_ref_freq = ref;
    // For example, PAL at 27 MHz gives 1 + 0 = row 1, and NTSC at another reference 0 + 2 = row 2.
    return &MODES[(std->pal_row ? 1 : 0) + (ref == REF_27MHZ ? 0 : 2)];
}

// Replaces totals and display sizes whole but only the start bits of the sync words, so the sync
// widths of the caller's mode remain. Row 0 gives a horizontal total of 990 / 8 - 1 = 122
// characters; the 6 pixels lost in that division are supplied by the PLL steps through hor_total &
// 7.
void vazodu_legacy_tv_adjust_crtc_reg(drm_encoder* encoder, uint32_t* h_total_disp, uint32_t* h_sync_strt_wid,
                                      uint32_t* v_total_disp, uint32_t* v_sync_strt_wid)
{
    const vazodu_tv_mode_constants* m = row_of(encoder);
    if (!m)
        return;
    *h_total_disp = uint32_t(m->hor_total / 8 - 1) | uint32_t(m->hor_resolution / 8 - 1) << 16;
    *h_sync_strt_wid = (*h_sync_strt_wid & ~0x1FFFu) | (uint32_t(m->hor_sync_start - 8) & 0x1FFF);
    *v_total_disp = uint32_t(m->ver_total - 1) | uint32_t(m->ver_resolution - 1) << 16;
    *v_sync_strt_wid = (*v_sync_strt_wid & ~0x7FFu) | (uint32_t(m->ver_sync_start - 1) & 0x7FF);
}

// For a TV on the first pixel PLL. Row 0 gives a reference divider of 91 and a feedback word of
// 592 | 2 << 16 = 0x20250. The TV source bit is cleared here, whereas the second PLL's variant
// sets it.
void vazodu_legacy_tv_adjust_pll1(drm_encoder* encoder, uint32_t* htotal_cntl, uint32_t* ppll_ref_div,
                                  uint32_t* ppll_div_3, uint32_t* pixclks_cntl)
{
    const vazodu_tv_mode_constants* m = row_of(encoder);
    if (!m)
        return;
    *htotal_cntl = (m->hor_total & 7) | 0x10000000;
    *ppll_ref_div = m->crtc_pll_m;
    *ppll_div_3 = (m->crtc_pll_n & 0x7FF) | tv_post_div_code(m->crtc_pll_post_div) << 16;
    *pixclks_cntl = (*pixclks_cntl & ~(PIX2CLK_SRC_SEL.mask() | PIXCLK_TV_SRC_SEL)) | PIX2CLK_SRC_SEL.make(3);
}

void vazodu_legacy_tv_adjust_pll2(drm_encoder* encoder, uint32_t* htotal2_cntl, uint32_t* p2pll_ref_div,
                                  uint32_t* p2pll_div_0, uint32_t* pixclks_cntl)
{
    const vazodu_tv_mode_constants* m = row_of(encoder);
    if (!m)
        return;
    *htotal2_cntl = m->hor_total & 7;
    *p2pll_ref_div = m->crtc_pll_m;
    *p2pll_div_0 = (m->crtc_pll_n & 0x7FF) | tv_post_div_code(m->crtc_pll_post_div) << 16;
    *pixclks_cntl |= PIX2CLK_SRC_SEL.make(3) | PIXCLK_TV_SRC_SEL;
}

namespace {

// What the mode set writes besides the record's state.
struct tv_setting {
    // Values ready to be written by the mode set; std points into STANDARDS and is never NULL
    // after compute.
    uint32_t master, rgb, vscaler1, vscaler2, y_saw_tooth, y_fall, y_rise, dac, pll, frame_total;
    const tv_standard* std;
};

// Writes no register: restarts, timing control and code tables go into the encoder's record, the
// rest is returned. The scaler registers' current values are passed in because some of their bits
// are kept. The encoder must have a valid standard, since the result of standard_of is used
// unchecked.
tv_setting compute(vazodu_encoder* encoder, const vazodu_tv_mode_constants& m, uint16_t ref, uint32_t vscaler1_reg,
                   uint32_t vscaler2_reg)
{
    vazodu_device* rdev = vazodu_get_device(encoder->base.dev);
    auto* tv = static_cast<vazodu_encoder_tv_dac_legacy*>(encoder->enc_priv);
    const tv_standard& std = *standard_of(tv);
    const int std_id = tv->dac.tv_std;
    const bool ntsc_signal = std_id == TV_STD_NTSC || std_id == TV_STD_NTSC_J;
    tv_setting s{};
    s.std = &std;
    s.master = (rdev->family >= CHIP_R300 && rdev->family <= CHIP_RS480 ? 0x80000620u : 0xC0000620u) |
               (ntsc_signal ? TV_RESTART_PHASE_FIX : 0);

    drm_crtc* crtc = encoder->base.crtc;
    // The three values differ in bits 8 and 9 only: bit 9 for CRTC 2, bit 8 for the first CRTC
    // with its scaler on, neither for the plain case or no CRTC.
    if (crtc && to_vazodu_crtc(crtc)->crtc_id == 1)
        s.rgb = 0xC77B0220;
    else if (crtc && to_vazodu_crtc(crtc)->rmx_type != RMX_OFF)
        s.rgb = 0xC77B0120;
    else
        s.rgb = 0xC77B0020;

    const uint32_t vert_space = std.lines == 525 ? uint32_t(m.ver_total) * 20000 / 525 : uint32_t(m.ver_total) * 32;
    const uint32_t uv_inc = vert_space * 16384 / 10000;
    s.vscaler1 = (vscaler1_reg & 0xE3FF0000) | uv_inc | (ref == REF_27MHZ ? 0x20000000 : 0) |
                 (m.hor_resolution == 1024 ? 0x10000000 : 0x08000000);

    // The same ratio rounded to a whole number: 740 on 525 gives (2819 + 500) / 1000 = 3. A
    // 706-line PAL frame gives 2 and is raised to 3, which also keeps the index 6 - flicker inside
    // FILTERS.
    uint32_t flicker = (uint32_t(m.ver_total) * 2000 / std.lines + 500) / 1000;
    if (flicker < 3)
        flicker = 3;
    if (flicker <= 6) {
        const vert_filter& f = FILTERS[6 - flicker];
        // With flicker 3 the slope is 4 and base is 3 * 1024 - 272 = 2800, so y_rise is 11200 |
        // 0x10000 = 0x12BC0 and y_fall is 0x80030440.
        const uint32_t base = flicker * 1024 - 272;
        s.y_saw_tooth = uint32_t((uint64_t(vert_space) * 8192 * f.slope + 5001) / 80000) | f.slope << 26;
        s.y_fall = f.y_coeff_enable << 17 | f.slope * 272 | 0x10000 | f.y_coeff << 29;
        s.y_rise = ((base * f.slope) & 0x3FFFF0) | 0x10000;
    } else {
        s.y_saw_tooth = 0;
        s.y_fall = 0x10000;
        s.y_rise = 0x10000;
    }
    s.vscaler2 = (vscaler2_reg & 0x00FFFFF0) | 0x1000000F;

    // The scaler's increment is never 0 (it is at least 525 lines' worth).
    const uint32_t inc = s.vscaler1 & 0xFFFF;
    // Rounds 4194304 / inc to the nearest integer by working in tenths: 46186 gives (908 + 5) / 10
    // = 91 for the top byte. The low half is left 0 for the horizontal increment added at the end.
    tv->tv.timing_cntl = (inc ? (0x2800000 / inc + 5) / 10 : 0) << 24 | 0x000B0000;

    // The NTSC flag applies only to the NTSC adjustment: PAL-M and PAL-60 use that adjustment too,
    // but without the flag.
    const uint32_t adj = std.pal_dac ? tv->dac.pal_tvdac_adj : tv->dac.ntsc_tvdac_adj | (ntsc_signal ? TV_DAC_STD_NTSC : 0);
    s.dac = adj | TV_DAC_NBLANK | TV_DAC_NHOLD;
    s.pll = ref == REF_27MHZ ? std.pll_27 : std.pll_other;
    tv->tv.tv_uv_adr = UV_ADR;
    s.frame_total = std.pal_tables ? 3 : 1;

    const std::span<const uint16_t> h = std.pal_tables ? std::span<const uint16_t>(HOR_TIMING_PAL)
                                                       : std::span<const uint16_t>(HOR_TIMING_NTSC);
    const std::span<const uint16_t> v = std.pal_tables ? std::span<const uint16_t>(VERT_TIMING_PAL)
                                                       : std::span<const uint16_t>(VERT_TIMING_NTSC);
    // Starting from the constant tables each time keeps an earlier position shift from adding up,
    // and the zero padding marks the end for the upload.
    for (size_t i = 0; i < VAZODU_TV_CODE_WORDS; ++i) {
        tv->tv.h_code_timing[i] = i < h.size() ? h[i] : 0;
        tv->tv.v_code_timing[i] = i < v.size() ? v[i] : 0;
    }

    // These equal entries 6 and 8 of the PAL and NTSC tables. They follow pal_position rather than
    // pal_tables, so PAL-60 puts the PAL bases into the NTSC table.
    const int32_t base1 = std.pal_position ? 0x124F : 0x126D;
    const int32_t base2 = std.pal_position ? 0x1B22 : 0x1A8F;
    // Positions and size come from the BIOS or a property: 64-bit arithmetic
    // keeps any int from wrapping.
    int64_t h_offset = int64_t(tv->h_pos) * 10 + (std.pal_position ? 0 : -50);
    // One entry grows by what the other loses, so their sum stays the same while the picture
    // moves. NTSC at h_pos 0 has offset -50: 4717 becomes 4667 and 6799 becomes 6849.
    tv->tv.h_code_timing[H_POS_ENTRY_1] = uint16_t(base1 + h_offset);
    tv->tv.h_code_timing[H_POS_ENTRY_2] = uint16_t(base2 - h_offset);
    h_offset = h_offset * int64_t(m.pix_to_tv) / 1000;
    // One step of v_pos is one TV line counted in CRTC pixels: 990 * 740 * 2 / 525, or 2790 after
    // truncation.
    const int64_t v_offset = int64_t(m.hor_total) * m.ver_total * 2 * tv->v_pos / int64_t(std.lines);
    uint32_t r = m.def_restart - uint32_t(v_offset + h_offset);
    tv->tv.hrestart = r % m.hor_total;
    r /= m.hor_total;
    tv->tv.vrestart = r % m.ver_total;
    r /= m.ver_total;
    tv->tv.frestart = r % std.restart_frames;

    // Neither divisor has an integer root, so neither is ever 0.
    const int64_t h_inc = std.pal_h_inc ? int64_t(m.hor_resolution) * 4096 * 188 / (int64_t(tv->h_size) * 9360 + 473200)
                                        : int64_t(m.hor_resolution) * 4096 * 233 / (int64_t(tv->h_size) * 9478 + 479166);
    // NTSC at h_size 0 gives 763494400 / 479166 = 1593, or 0x639, which makes the whole register
    // 0x5B0B0639 with the 91 computed above.
    tv->tv.timing_cntl = (tv->tv.timing_cntl & 0xFFFFF000) | (uint32_t(h_inc) & 0xFFFF);
    return s;
}

}  // namespace

// Refreshes the record without programming the encoder; the two scaler registers are only read.
// The caller must pass a row for an encoder whose standard is valid, as no check is made here.
void vazodu_legacy_tv_compute(vazodu_encoder* encoder, const vazodu_tv_mode_constants& row, uint16_t ref_freq)
{
    vazodu_device* rdev = vazodu_get_device(encoder->base.dev);
    compute(encoder, row, ref_freq, rreg(rdev, TV_VSCALER_CNTL1), rreg(rdev, TV_VSCALER_CNTL2));
}

void vazodu_legacy_tv_mode_set(drm_encoder* encoder, drm_display_mode*, drm_display_mode*)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);
    uint16_t ref = 0;
    const vazodu_tv_mode_constants* m = vazodu_legacy_tv_get_std_mode(re, &ref);
    if (!m)
        return;
    // Must run before the writes below: it fills the record that tv refers to.
    const tv_setting s = compute(re, *m, ref, rreg(rdev, TV_VSCALER_CNTL1), rreg(rdev, TV_VSCALER_CNTL2));
    const vazodu_tv_regs& tv = tv_of(encoder)->tv;

    // All three resets are raised first and then dropped in stages: the FIFO's before the code
    // upload, the CRT's after it, and the last once timing and modulator are set.
    wreg(rdev, TV_MASTER_CNTL, s.master | TV_ASYNC_RST | TV_CRT_ASYNC_RST | TV_FIFO_ASYNC_RST);
    wreg_mask(rdev, TV_DAC_CNTL, TV_DAC_NBLANK, TV_DAC_PDWN | TV_DAC_BGSLEEP);

    // The TV clock is taken off the TV PLL before its dividers change and goes back to it only
    // after the reset pulse and the lock waits.
    wreg_pll(rdev, TV_PLL_CNTL1, rreg_pll(rdev, TV_PLL_CNTL1) & ~TVCLK_SRC_SEL_TVPLL);
    wreg_pll(rdev, TV_PLL_CNTL, s.pll);
    wreg_pll(rdev, TV_PLL_CNTL1, rreg_pll(rdev, TV_PLL_CNTL1) | TVPLL_RESET);
    wait_pll_lock(rdev, 200, 800, 135);
    wreg_pll(rdev, TV_PLL_CNTL1, rreg_pll(rdev, TV_PLL_CNTL1) & ~TVPLL_RESET);
    wait_pll_lock(rdev, 300, 160, 27);
    wait_pll_lock(rdev, 200, 800, 135);
    uint32_t pll1 = rreg_pll(rdev, TV_PLL_CNTL1) & ~0xFu;
    pll1 |= TVCLK_SRC_SEL_TVPLL;
    pll1 = (pll1 & ~0xC000u) | 0x4000;
    pll1 &= ~0x8u;
    wreg_pll(rdev, TV_PLL_CNTL1, pll1);

    wreg(rdev, TV_RGB_CNTL, s.rgb);
    // Totals and display sizes are written as count minus one, but the start position as it
    // stands.
    wreg(rdev, TV_HTOTAL, m->hor_total - 1u);
    wreg(rdev, TV_HDISP, m->hor_resolution - 1u);
    wreg(rdev, TV_HSTART, m->hor_start);
    wreg(rdev, TV_VTOTAL, m->ver_total - 1u);
    wreg(rdev, TV_VDISP, m->ver_resolution - 1u);
    wreg(rdev, TV_FTOTAL, s.frame_total);
    wreg(rdev, TV_VSCALER_CNTL1, s.vscaler1);
    wreg(rdev, TV_VSCALER_CNTL2, s.vscaler2);
    wreg(rdev, TV_Y_FALL_CNTL, s.y_fall);
    wreg(rdev, TV_Y_RISE_CNTL, s.y_rise);
    wreg(rdev, TV_Y_SAW_TOOTH_CNTL, s.y_saw_tooth);

    wreg(rdev, TV_MASTER_CNTL, s.master | TV_ASYNC_RST | TV_CRT_ASYNC_RST);
    wreg(rdev, TV_FRESTART, tv.frestart);
    wreg(rdev, TV_HRESTART, tv.hrestart);
    wreg(rdev, TV_VRESTART, tv.vrestart);

    wreg(rdev, TV_UV_ADR, tv.tv_uv_adr);
    uint32_t h_addr = h_table_address(tv.tv_uv_adr), v_addr = v_table_address(tv.tv_uv_adr);
    // Each pair is written before it is tested, so the pair holding the end mark reaches the
    // encoder too. The first code goes into the upper half: 0x0007 and 0x003F make 0x1C03F.
    for (uint32_t i = 0; i < MAX_CODE_PAIRS * 2; i += 2, --h_addr) {
        const uint16_t a = tv.h_code_timing[i], b = tv.h_code_timing[i + 1];
        write_fifo(rdev, uint16_t(h_addr), uint32_t(a) << 14 | b);
        if (!a || !b)
            break;
    }
    // Here the first code is the lower half and the address counts up: 0x2001 and 0x200D make
    // 0x8036001.
    for (uint32_t i = 0; i < MAX_CODE_PAIRS * 2; i += 2, ++v_addr) {
        const uint16_t a = tv.v_code_timing[i], b = tv.v_code_timing[i + 1];
        write_fifo(rdev, uint16_t(v_addr), a | uint32_t(b) << 14);
        if (!a || !b)
            break;
    }

    wreg(rdev, TV_MASTER_CNTL, s.master | TV_ASYNC_RST);
    wreg(rdev, TV_SYNC_CNTL, 0x28);
    wreg(rdev, TV_TIMING_CNTL, tv.timing_cntl);
    wreg(rdev, TV_MODULATOR_CNTL1, s.std->mod1);
    wreg(rdev, TV_MODULATOR_CNTL2, s.std->mod2);
    wreg(rdev, TV_PRE_DAC_MUX_CNTL, 0xF);
    wreg(rdev, TV_CRC_CNTL, 0);
    wreg(rdev, TV_MASTER_CNTL, s.master);
    wreg(rdev, TV_UPSAMP_AND_GAIN_CNTL, 0x017F05FF);
    wreg(rdev, TV_GAIN_LIMIT_SETTINGS, 0x01000100);
    // The DAC gets its final setting last, when the encoder is already out of reset and fully
    // programmed.
    wreg(rdev, TV_DAC_CNTL, s.dac);
}
