// The display controllers of ATOM BIOS boards: each step of a mode set (CRTC
// on/off, blank, lock, timing, overscan, scaler, memory requests, power
// gating) is one BIOS command table; the scan-out surface is written to the
// display registers. The pixel PLLs and spread spectrum that mode_fixup and
// mode_set choose and program are in display/atombios_pll.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct drm_crtc;
struct drm_display_mode;
struct drm_framebuffer;
struct drm_encoder;
struct vazodu_device;
struct vazodu_crtc;
struct vazodu_ss_info;

// A command table's parameter block: zeroed, filled little-endian by byte
// offset, run as it is (and read back where the table answers in it).
template <size_t N>
struct atom_param_block {
    uint8_t b[N] = {};
    void u8(size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v); }
    void u16(size_t at, uint32_t v)
    {
        u8(at, v);
        u8(at + 1, v >> 8);
    }
    void u32(size_t at, uint32_t v)
    {
        u16(at, v);
        u16(at + 2, v >> 16);
    }
    uint32_t get16(size_t at) const { return b[at] | uint32_t(b[at + 1]) << 8; }
    uint32_t get32(size_t at) const { return get16(at) | get16(at + 2) << 16; }
};

// Command tables of the CRTC and PLL code.
enum : int {
    ATOM_TABLE_MEMORY_REQUESTS = 6,
    ATOM_TABLE_SET_PIXEL_CLOCK = 12,
    ATOM_TABLE_POWER_GATING = 13,
    ATOM_TABLE_ADJUST_DISPLAY_PLL = 17,
    ATOM_TABLE_ENABLE_SCALER = 33,
    ATOM_TABLE_BLANK_CRTC = 34,
    ATOM_TABLE_ENABLE_CRTC = 35,
    ATOM_TABLE_SET_CRTC_TIMING = 39,
    ATOM_TABLE_SET_CRTC_OVERSCAN = 40,
    ATOM_TABLE_UPDATE_CRTC_DOUBLE_BUFFER = 44,
    ATOM_TABLE_SET_CRTC_DTD_TIMING = 49,
    ATOM_TABLE_ENABLE_SPREAD_SPECTRUM = 65,
};

// Modes of the scaler table.
enum : uint8_t {
    ATOM_SCALER_DISABLE = 0,
    ATOM_SCALER_CENTER = 1,
    ATOM_SCALER_EXPANSION = 2,
    ATOM_SCALER_MULTI_TAP = 3,
};

// The mode flags word of the timing tables.
enum : uint16_t {
    ATOM_HSYNC_POLARITY = 0x02,
    ATOM_VSYNC_POLARITY = 0x04,
    ATOM_H_REPLICATION_BY2 = 0x10,
    ATOM_V_REPLICATION_BY2 = 0x20,
    ATOM_COMPOSITESYNC = 0x40,
    ATOM_INTERLACE = 0x80,
    ATOM_DOUBLE_CLOCK_MODE = 0x100,
};

void atombios_crtc_init(vazodu_device* rdev, vazodu_crtc* crtc);

// One table run each; the run's result.
int atombios_crtc_enable(drm_crtc* crtc, int state);
int atombios_crtc_blank(drm_crtc* crtc, int state);
int atombios_crtc_lock(drm_crtc* crtc, int lock);
int atombios_crtc_memory_requests(drm_crtc* crtc, int state);
int atombios_crtc_power_gate(drm_crtc* crtc, int gate);
int atombios_crtc_set_timing(drm_crtc* crtc, const drm_display_mode* mode);
int atombios_crtc_set_dtd_timing(drm_crtc* crtc, const drm_display_mode* mode);

// The helper steps.
void atombios_crtc_dpms(drm_crtc* crtc, int mode);
void atombios_crtc_prepare(drm_crtc* crtc);
void atombios_crtc_commit(drm_crtc* crtc);
int atombios_crtc_mode_set(drm_crtc* crtc, drm_display_mode* mode, drm_display_mode* adjusted_mode, int x, int y,
                           drm_framebuffer* old_fb);
int atombios_crtc_set_base(drm_crtc* crtc, int x, int y, drm_framebuffer* old_fb);
int atombios_crtc_set_base_atomic(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int enter);
void atombios_crtc_disable(drm_crtc* crtc);

// The scan-out surface: 0, or -EINVAL (nothing written) for a buffer that
// will not pin, a format the generation does not scan out, or an impossible
// tile split.
int atombios_crtc_set_base_dce4(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic);
int atombios_crtc_set_base_rs600(drm_crtc* crtc, drm_framebuffer* fb, int x, int y, int atomic);

// ---- pixel clock and PLLs (display/atombios_pll.cpp) ----

// PLL ids of the pixel-clock table.
enum : int {
    ATOM_PPLL1 = 0,
    ATOM_PPLL2 = 1,
    ATOM_DCPLL = 2,
    ATOM_PPLL0 = 2,
    ATOM_EXT_PLL1 = 8,
};

bool atombios_crtc_mode_fixup(drm_crtc* crtc, const drm_display_mode* mode, drm_display_mode* adjusted_mode);
// Searches the dividers for the CRTC's adjusted clock and programs its PLL
// with spread spectrum around it.
void atombios_crtc_set_pll(drm_crtc* crtc, drm_display_mode* mode);
void atombios_crtc_program_pll(drm_crtc* crtc, int crtc_id, int pll_id, uint32_t encoder_mode, uint32_t encoder_id,
                               uint32_t clock, uint32_t ref_div, uint32_t fb_div, uint32_t frac_fb_div,
                               uint32_t post_div, int bpc, bool ss_enabled, const vazodu_ss_info* ss);
void atombios_crtc_program_ss(vazodu_device* rdev, int enable, int pll_id, int crtc_id, const vazodu_ss_info* ss);
void atombios_pll_ss_off(vazodu_device* rdev, int pll_id);
int atombios_crtc_find_dp_pll(drm_crtc* crtc);
int atombios_crtc_find_shared_pll(drm_crtc* crtc);
// The PLL for the CRTC's encoder, or ATOM_PPLL_INVALID.
int atombios_crtc_pll_choice(drm_crtc* crtc);
// Spread-spectrum amount and step for a DCE4-and-later PLL; false (nothing
// written) when the BIOS's percentage divider or reference frequency is 0.
bool atombios_ss_amount_step(const vazodu_ss_info* ss, uint32_t fb_div, uint32_t frac_fb_div, uint32_t ref_div,
                             uint32_t reference_freq, uint32_t* amount, uint32_t* step);
void atombios_set_display_engine_clock(vazodu_device* rdev, uint32_t clock);

// The RV515 class's fixed TV scaler settings and filter coefficients, loaded
// into the CRTC's scaler after the BIOS's scaler set-up for a TV (defined
// with the family, asic/r100).
void rv515_force_tv_scaler(vazodu_device* rdev, vazodu_crtc* crtc);

// The encoder mode the ATOM tables take for an encoder (the encoder code's).
int atombios_get_encoder_mode(drm_encoder* encoder);
