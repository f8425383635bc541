#include "sim/bios/crtc_tables.h"

#include <functional>
#include <span>
#include <vector>

#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/dig_regs.h"
#include "display/dp_mst_regs.h"
#include "display/pll_regs.h"

namespace sim::bios {

namespace {

using namespace atom;

// The first display with DIG blocks (RV620).
constexpr uint32_t FIRST_R600_FAMILY = 27;
constexpr uint32_t FIRST_DIG_FAMILY = 31;
constexpr uint32_t FIRST_DCE4_FAMILY = 39;
constexpr uint32_t FIRST_DCE6_FAMILY = 51;
constexpr uint32_t FIRST_DCE8_FAMILY = 57;

// Table numbers as the driver runs them.
enum : uint8_t {
    TABLE_MEMORY_REQUESTS = 6,
    TABLE_SET_PIXEL_CLOCK = 12,
    TABLE_POWER_GATING = 13,
    TABLE_ADJUST_PIXEL_CLOCK = 17,
    TABLE_ENABLE_SCALER = 33,
    TABLE_BLANK_CRTC = 34,
    TABLE_ENABLE_CRTC = 35,
    TABLE_SET_CRTC_TIMING = 39,
    TABLE_SET_CRTC_OVERSCAN = 40,
    TABLE_SELECT_CRTC_SOURCE = 42,
    TABLE_LOCK_CRTC = 44,
    TABLE_SET_CRTC_DTD_TIMING = 49,
    TABLE_SPREAD_SPECTRUM = 65,
};

operand r_(reg32 r) { return reg(reg_number(r)); }

operand ps_word(uint32_t n)
{
    constexpr arg_align ALIGNS[] = {ALIGN_WORD0, ALIGN_WORD8, ALIGN_WORD16};
    return ps(static_cast<uint8_t>(n / 4), ALIGNS[n % 4]);
}
operand ps_dword(uint32_t n) { return ps(static_cast<uint8_t>(n / 4)); }

// ws(i) = a byte or word of the parameter block.
void load_byte(atom_code& c, uint8_t i, uint32_t n) { c.clear(ws(i)).move(ws(i, ALIGN_BYTE0), ps_byte(n)); }
void load_word(atom_code& c, uint8_t i, uint32_t n) { c.clear(ws(i)).move(ws(i, ALIGN_WORD0), ps_word(n)); }
operand quotient() { return ws(WS_QUOTIENT); }

// The registers of the CRTC blocks of a generation.
struct crtc_layout {
    std::span<const uint32_t> offsets;
    reg32 control, blank, lock, interlace, h_total, h_blank, v_total, v_blank, pixel_clock;
    reg32 overscan_lr, overscan_tb, scaler, power_gate;
    std::span<const reg32> vga_control;
    std::span<const reg32> pixclk_source;
};

crtc_layout layout(uint32_t family)
{
    if (family >= FIRST_DCE4_FAMILY) {
        using namespace dce4;
        return {CRTC_OFFSETS, CRTC_CONTROL, CRTC_BLANK_CONTROL, CRTC_UPDATE_LOCK, CRTC_INTERLACE_CONTROL,
                CRTC_H_TOTAL, CRTC_H_BLANK_START_END, CRTC_V_TOTAL, CRTC_V_BLANK_START_END, CRTC_PIXEL_CLOCK,
                CRTC_OVERSCAN_LEFT_RIGHT, CRTC_OVERSCAN_TOP_BOTTOM, SCL_MODE, CRTC_POWER_GATE, VGA_CONTROL,
                pll_regs::dce4::CRTC_PIXCLK_SOURCE};
    }
    using namespace avivo;
    return {CRTC_OFFSETS, CRTC_CONTROL, CRTC_BLANK_CONTROL, CRTC_UPDATE_LOCK, CRTC_INTERLACE_CONTROL,
            CRTC_H_TOTAL, CRTC_H_BLANK_START_END, CRTC_V_TOTAL, CRTC_V_BLANK_START_END, CRTC_PIXEL_CLOCK,
            CRTC_OVERSCAN_LEFT_RIGHT, CRTC_OVERSCAN_TOP_BOTTOM, SCL_MODE, reg32{0}, VGA_CONTROL,
            pll_regs::avivo::CRTC_PIXCLK_SOURCE};
}

// Runs `body` with the register block of the CRTC named by `crtc` (an
// unknown CRTC does nothing): `before(n)` runs first with block 0, for
// registers outside the CRTC blocks. The block is back at 0 at the end.
void per_crtc(atom_code& c, const crtc_layout& l, operand crtc, const std::function<void(uint32_t)>& before,
              const std::function<void()>& body)
{
    const auto common = c.new_label(), out = c.new_label();
    std::vector<atom_code::case_entry> cases;
    for (uint32_t n = 0; n < l.offsets.size(); ++n)
        cases.push_back({n, c.new_label()});
    c.switch_(crtc, cases);
    c.jump(OP_JUMP, out);
    for (uint32_t n = 0; n < l.offsets.size(); ++n) {
        c.bind(cases[n].target);
        if (before)
            before(n);
        c.set_reg_block(static_cast<uint16_t>(l.offsets[n] / 4)).jump(OP_JUMP, common);
    }
    c.bind(common);
    body();
    c.bind(out).set_reg_block(0);
}

// Sets or clears `bits` of a register as byte `n` of the block is non-zero.
void set_by_byte(atom_code& c, uint32_t n, reg32 r, uint32_t bits, bool invert = false)
{
    const auto clear = c.new_label(), done = c.new_label();
    c.compare(ps_byte(n), imm(0, ALIGN_BYTE0)).jump(invert ? OP_JUMP_NOT_EQUAL : OP_JUMP_EQUAL, clear);
    c.or_(r_(r), imm(bits)).jump(OP_JUMP, done);
    c.bind(clear).and_(r_(r), imm(~bits));
    c.bind(done);
}

command_table finish(atom_code& c, uint8_t ps_bytes, uint8_t ws_words = 0, uint8_t crev = 1)
{
    c.eot();
    return {1, crev, ws_words, ps_bytes, c.finish()};
}

// ---- two-byte tables: crtc id, switch ----

command_table switch_table(uint32_t family, reg32 crtc_layout::*reg, uint32_t bits, bool invert)
{
    const crtc_layout l = layout(family);
    atom_code c;
    per_crtc(c, l, ps_byte(0), nullptr, [&] { set_by_byte(c, 1, l.*reg, bits, invert); });
    return finish(c, 4);
}

// The DCE8 BIOS blanks only a CRTC whose VGA mode bit is set.
command_table blank_table(uint32_t family)
{
    const crtc_layout l = layout(family);
    const bool dce8 = family >= FIRST_DCE8_FAMILY;
    atom_code c;
    const auto skip = c.new_label();
    per_crtc(
        c, l, ps_byte(0),
        [&](uint32_t n) {
            if (dce8)
                c.test(r_(l.vga_control[n]), imm(crtc_regs::VGA_MODE_ENABLE.mask())).jump(OP_JUMP_EQUAL, skip);
        },
        [&] { set_by_byte(c, 1, l.blank, crtc_regs::BLANK_DATA_EN.mask()); });
    c.bind(skip).set_reg_block(0);
    return finish(c, 4);
}

// ---- timing ----

// Writes the raster from ws(0) h display, ws(1) h total, ws(2) v display,
// ws(3) v total and the interlace bit of the flags word at `flags`.
void write_raster(atom_code& c, const crtc_layout& l, uint32_t flags)
{
    c.move(ws(4), ws(1)).sub(ws(4), imm(1)).move(r_(l.h_total), ws(4));
    c.move(ws(4), ws(3)).sub(ws(4), imm(1)).move(r_(l.v_total), ws(4));
    // Active from line and pixel 0 up to the display size.
    c.move(r_(l.h_blank), ws(0)).move(r_(l.v_blank), ws(2));
    const auto progressive = c.new_label(), done = c.new_label();
    c.test(ps_byte(flags), imm(0x80, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, progressive);
    c.or_(r_(l.interlace), imm(crtc_regs::INTERLACE_ENABLE.mask())).jump(OP_JUMP, done);
    c.bind(progressive).and_(r_(l.interlace), imm(~crtc_regs::INTERLACE_ENABLE.mask()));
    c.bind(done);
}

// Block: 0 h total, 2 h display, 4 h sync start, 6 h sync width, 8 v total,
// 10 v display, 12 v sync start, 14 v sync width, 16 flags, 18 crtc, 19-22
// borders.
command_table timing_table(uint32_t family)
{
    const crtc_layout l = layout(family);
    atom_code c;
    load_word(c, 0, 2);
    load_word(c, 1, 0);
    load_word(c, 2, 10);
    load_word(c, 3, 8);
    per_crtc(c, l, ps_byte(18), nullptr, [&] { write_raster(c, l, 16); });
    return finish(c, 24, 5);
}

// Block: 0 h size, 2 h blanking, 4 v size, 6 v blanking, 8-14 sync, 16
// flags, 18 h border, 19 v border, 20 crtc. The borders are inside the
// display.
command_table dtd_timing_table(uint32_t family)
{
    const crtc_layout l = layout(family);
    atom_code c;
    load_word(c, 0, 0);
    load_word(c, 1, 2);
    c.add(ws(1), ws(0));
    load_byte(c, 4, 18);
    c.add(ws(0), ws(4)).add(ws(0), ws(4));
    load_word(c, 2, 4);
    load_word(c, 3, 6);
    c.add(ws(3), ws(2));
    load_byte(c, 4, 19);
    c.add(ws(2), ws(4)).add(ws(2), ws(4));
    per_crtc(c, l, ps_byte(20), nullptr, [&] { write_raster(c, l, 16); });
    return finish(c, 24, 5);
}

// Block: 0 right, 2 left, 4 bottom, 6 top, 8 crtc.
command_table overscan_table(uint32_t family)
{
    const crtc_layout l = layout(family);
    atom_code c;
    auto pair = [&c](uint32_t first, uint32_t second) {
        load_word(c, 0, first);
        c.shift_left(ws(0), uint8_t(crtc_regs::OVERSCAN_FIRST.shift));
        load_word(c, 1, second);
        c.or_(ws(0), ws(1));
    };
    per_crtc(c, l, ps_byte(8), nullptr, [&] {
        pair(2, 0);
        c.move(r_(l.overscan_lr), ws(0));
        pair(6, 4);
        c.move(r_(l.overscan_tb), ws(0));
    });
    return finish(c, 12, 2);
}

// Block: 0 crtc, 1 mode, 2 TV standard.
command_table scaler_table(uint32_t family)
{
    const crtc_layout l = layout(family);
    atom_code c;
    load_byte(c, 0, 1);
    c.and_(ws(0), imm(crtc_regs::SCL_SCALER_MODE.mask()));
    load_byte(c, 1, 2);
    c.and_(ws(1), imm(0xF)).shift_left(ws(1), uint8_t(crtc_regs::SCL_TV_STANDARD.shift)).or_(ws(0), ws(1));
    per_crtc(c, l, ps_byte(0), nullptr, [&] { c.move(r_(l.scaler), ws(0)); });
    return finish(c, 4, 2);
}

// ---- pixel clock ----

struct pixel_block {
    uint32_t crtc = 0;
    bool crtc_in_misc = false;      // revision 3: misc bit 2 picks CRTC 1
    uint32_t clock = 0;             // word, or the low 24 bits of dword 0
    bool clock24 = false;
    uint32_t ref_div, fb_div, post_div, frac, pll, encoder_id, mode, misc;
    bool ref_div_word = false;
    bool frac_tenths = false;       // a byte of tenths, else a dword of millionths
};

pixel_block block_of(uint8_t crev)
{
    switch (crev) {
    case 3: return {0, true, 0, false, 2, 4, 6, 7, 8, 9, 10, 11, true, true};
    case 5: return {0, false, 2, false, 7, 4, 6, 12, 8, 9, 10, 11, false, false};
    default: return {3, false, 0, true, 7, 4, 6, 12, 8, 9, 10, 11, false, false};
    }
}

std::vector<pll_regs::ppll_block> plls_of(uint32_t family)
{
    if (family >= FIRST_DCE4_FAMILY)
        return {pll_regs::dce4::PPLL1, pll_regs::dce4::PPLL2, pll_regs::dce4::PPLL0};
    return {pll_regs::avivo::PPLL1, pll_regs::avivo::PPLL2};
}

}  // namespace

uint8_t pixel_clock_revision(uint32_t family)
{
    return family >= FIRST_DCE6_FAMILY ? 6 : family >= FIRST_DCE4_FAMILY ? 5 : 3;
}

// Work words: 0 clock (10 kHz), 1 deep-colour ratio field, 2 crtc, 3 the
// PLL's counter, 4 scratch.
command_table pixel_clock_table(uint32_t family, uint8_t crev)
{
    using namespace pll_regs;
    const crtc_layout l = layout(family);
    const pixel_block b = block_of(crev);
    atom_code c;
    const auto out = c.new_label(), dispclk = c.new_label(), routed = c.new_label(), counted = c.new_label();

    if (b.clock24) {
        c.move(ws(0), ps_dword(0)).and_(ws(0), imm(0xFFFFFF));
        c.clear(ws(2)).move(ws(2, ALIGN_BYTE0), ps_byte(3));
    } else {
        load_word(c, 0, b.clock);
        if (b.crtc_in_misc) {
            c.clear(ws(2));
            const auto first = c.new_label();
            c.test(ps_byte(b.misc), imm(0x04, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, first);
            c.move(ws(2), imm(1));
            c.bind(first);
        } else {
            load_byte(c, 2, b.crtc);
        }
    }

    // The display-engine clock: CRTC 255 (revision 5), or on revision 6 the
    // external PLL or a clock asked for no encoder.
    if (family >= FIRST_DCE4_FAMILY) {
        if (crev == 5) {
            c.compare(ws(2), imm(0xFF)).jump(OP_JUMP_EQUAL, dispclk);
        } else {
            // (A PLL switched off names no encoder either, but asks for no clock.)
            const auto pixel = c.new_label();
            c.compare(ps_byte(b.pll), imm(8, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, dispclk);
            c.compare(ps_byte(b.encoder_id), imm(0, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, pixel);
            c.compare(ws(0), imm(0)).jump(OP_JUMP_NOT_EQUAL, dispclk);
            c.bind(pixel);
        }
    }

    // The deep-colour ratio from the misc byte (HDMI only).
    c.clear(ws(1));
    if (crev == 5 || crev == 6) {
        const auto no_deep = c.new_label();
        c.compare(ps_byte(b.mode), imm(3, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, no_deep);
        load_byte(c, 1, b.misc);
        c.shift_right(ws(1), 2).and_(ws(1), imm(3));
        if (crev == 5) {
            // 0x08 is 10 bpc and 0x04 12 bpc here: swap the two.
            const auto keep = c.new_label(), done = c.new_label();
            c.compare(ws(1), imm(1)).jump(OP_JUMP_NOT_EQUAL, keep);
            c.move(ws(1), imm(2)).jump(OP_JUMP, done);
            c.bind(keep).compare(ws(1), imm(2)).jump(OP_JUMP_NOT_EQUAL, done);
            c.move(ws(1), imm(1));
            c.bind(done);
        }
        c.bind(no_deep);
    }

    // Program the PLL named in the block; 255 (none) programs nothing.
    const std::vector<ppll_block> plls = plls_of(family);
    std::vector<atom_code::case_entry> cases;
    for (uint32_t n = 0; n < plls.size(); ++n)
        cases.push_back({n, c.new_label()});
    c.switch_(ps_byte(b.pll), cases);
    c.jump(OP_JUMP, out);
    for (uint32_t n = 0; n < plls.size(); ++n) {
        const ppll_block& p = plls[n];
        const auto on = c.new_label();
        c.bind(cases[n].target);
        c.compare(ws(0), imm(0)).jump(OP_JUMP_NOT_EQUAL, on);
        c.or_(r_(p.control), imm(PLL_RESET.mask())).jump(OP_JUMP, out);
        c.bind(on);
        if (b.ref_div_word)
            load_word(c, 4, b.ref_div);
        else
            load_byte(c, 4, b.ref_div);
        c.move(r_(p.ref_div), ws(4));
        load_word(c, 4, b.fb_div);
        c.shift_left(ws(4), uint8_t(FB_DIV.shift)).move(r_(p.fb_div), ws(4));
        if (b.frac_tenths) {
            load_byte(c, 4, b.frac);
            c.mul(ws(4), imm(100000)).move(ws(4), quotient());
        } else {
            c.move(ws(4), ps_dword(b.frac));
        }
        c.move(r_(p.fb_frac), ws(4));
        load_byte(c, 4, b.post_div);
        c.move(r_(p.post_div), ws(4));
        c.move(ws(4), ws(1)).shift_left(ws(4), uint8_t(PLL_DEEP_COLOR.shift)).move(r_(p.control), ws(4));
        c.move(ws(3), r_(p.freq_counter)).jump(OP_JUMP, counted);
    }
    c.bind(counted);

    // The CRTC takes its clock from this PLL.
    std::vector<atom_code::case_entry> crtcs;
    for (uint32_t n = 0; n < l.pixclk_source.size(); ++n)
        crtcs.push_back({n, c.new_label()});
    c.switch_(ws(2), crtcs);
    c.jump(OP_JUMP, out);
    for (uint32_t n = 0; n < l.pixclk_source.size(); ++n) {
        c.bind(crtcs[n].target);
        c.clear(ws(4)).move(ws(4, ALIGN_BYTE0), ps_byte(b.pll)).move(r_(l.pixclk_source[n]), ws(4));
        c.jump(OP_JUMP, routed);
    }
    c.bind(routed);

    // A DisplayPort stream is clocked by its encoder; the PLL drives the link.
    c.compare(ps_byte(b.mode), imm(0, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, out);
    c.compare(ps_byte(b.mode), imm(5, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, out);
    // Pixels run at the PLL's clock divided by the deep-colour ratio
    // (8/8, 10/8, 12/8, 16/8).
    c.move(ws(4), ws(1)).shift_left(ws(4), 1).add(ws(4), imm(8));
    const auto not16 = c.new_label();
    c.compare(ws(1), imm(3)).jump(OP_JUMP_NOT_EQUAL, not16).move(ws(4), imm(16));
    c.bind(not16);
    c.mul(ws(3), imm(8)).move(ws(3), quotient()).div(ws(3), ws(4)).move(ws(3), quotient());
    per_crtc(c, l, ws(2), nullptr, [&] { c.move(r_(l.pixel_clock), ws(3)); });
    c.jump(OP_JUMP, out);

    c.bind(dispclk);
    if (family >= FIRST_DCE4_FAMILY)
        c.move(r_(pll_regs::dce4::DISPLAY_ENGINE_CLOCK), ws(0));
    c.bind(out).set_reg_block(0);
    return finish(c, 16, 5, crev);
}

namespace {

// Block on DCE4 and later: 0 percentage (DCE4) or amount fraction, 2 type
// (bit 0 centre, bits 2-3 the PLL: 0 PPLL1, 1 PPLL2, 2 DCPLL), 3 enable, 4
// amount, 6 step. DCE3: 0 percentage, 2 type, 3 step, 4 enable, 5 delay, 6
// range, 7 PLL. Before it the spread runs on PPLL1.
command_table spread_spectrum_table(uint32_t family)
{
    using namespace pll_regs;
    const bool dce4 = family >= FIRST_DCE4_FAMILY;
    const std::vector<ppll_block> plls = plls_of(family);
    const field enable_bit = dce4 ? DCE4_SS_EN : AVIVO_SS_EN;
    atom_code c;
    const auto out = c.new_label();
    if (dce4) {
        load_byte(c, 0, 2);
        c.shift_right(ws(0), 2).and_(ws(0), imm(3));
    } else if (family >= 31) {
        load_byte(c, 0, 7);
    } else {
        c.clear(ws(0));
    }
    const uint32_t enable_byte = dce4 ? 3 : 4;
    std::vector<atom_code::case_entry> cases;
    for (uint32_t n = 0; n < plls.size(); ++n)
        cases.push_back({n, c.new_label()});
    c.switch_(ws(0), cases);
    c.jump(OP_JUMP, out);
    for (uint32_t n = 0; n < plls.size(); ++n) {
        const ppll_block& p = plls[n];
        c.bind(cases[n].target);
        const auto on = c.new_label();
        c.compare(ps_byte(enable_byte), imm(0, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, on);
        c.and_(r_(p.ss_control), imm(~enable_bit.mask())).jump(OP_JUMP, out);
        c.bind(on);
        if (dce4) {
            load_word(c, 1, 4);
            c.move(r_(p.ss_amount), ws(1));
            load_word(c, 1, 6);
            c.move(r_(p.ss_step), ws(1));
        } else {
            load_byte(c, 1, 3);
            c.move(r_(p.ss_step), ws(1));
        }
        load_byte(c, 1, 2);
        c.and_(ws(1), imm(1)).shift_left(ws(1), uint8_t(SS_CENTRE.shift)).or_(ws(1), imm(enable_bit.mask()));
        c.move(r_(p.ss_control), ws(1)).jump(OP_JUMP, out);
    }
    c.bind(out);
    return finish(c, 8, 2);
}

// Content 3: in: 0 clock / 10, 2 encoder, 3 mode, 4 config, 5 external
// transmitter; out: dword 0 the clock / 10, 4 reference divider, 5 post
// divider (0: the driver's choice). The PLLs here take any clock the search
// finds, so the clock comes back as it went in and no divider is imposed.
command_table adjust_pixel_clock_table()
{
    atom_code c;
    load_word(c, 0, 0);
    c.move(ps_dword(0), ws(0)).move(ps_dword(4), imm(0));
    return finish(c, 8, 1, 3);
}

// Block: 0 crtc, 1 the encoder's code, 2 encoder mode (content 2). The
// code names what takes its raster from the CRTC: DAC A (0) or B (4), the
// TMDS encoder of the displays without DIG blocks (3), or a DIG front end
// (3, then 9 to 14 for front ends 1 to 6; two of them before DCE4). The
// displays with DIG blocks need content 2: content 1 has no code for them.
// Before R600 the codes are content 1's devices and each picks its block's
// own source select: DAC A (CRT1, 0), DAC B (CRT2, 4), TMDSA (DFP1, 3),
// LVTMA (LCD1 1, DFP3 9) and the DVO port or DDI output (DFP2, 7).
command_table crtc_source_table(uint32_t family, bool ddi)
{
    const bool dig_blocks = family >= FIRST_DIG_FAMILY;
    const uint32_t front_ends = family >= FIRST_DCE4_FAMILY ? dp_mst::DIG_FE_COUNT : 2;
    atom_code c;
    const auto out = c.new_label();
    load_byte(c, 0, 0);
    c.and_(ws(0), imm(dig::FE_SOURCE_SELECT.mask()));
    std::vector<atom_code::case_entry> cases;
    std::vector<std::function<void()>> bodies;
    auto route = [&](uint32_t code, reg32 r, field f) {
        cases.push_back({code, c.new_label()});
        bodies.push_back([&c, r, f, out] {
            c.mask(r_(r), ~f.mask(), ws(0)).jump(OP_JUMP, out);
        });
    };
    if (family < FIRST_R600_FAMILY) {
        using namespace avivo_out;
        c.and_(ws(0), imm(SOURCE_CRTC.mask()));
        route(0, dac_reg(DAC_SOURCE_SELECT, 0), SOURCE_CRTC);
        route(4, dac_reg(DAC_SOURCE_SELECT, 1), SOURCE_CRTC);
        route(3, TMDS_SOURCE_SELECT.at(TMDSA), SOURCE_CRTC);
        route(1, TMDS_SOURCE_SELECT.at(LVTMA), SOURCE_CRTC);
        route(9, TMDS_SOURCE_SELECT.at(LVTMA), SOURCE_CRTC);
        route(7, PORT_SOURCE_SELECT.at(ddi ? DDIA : DVOA), SOURCE_CRTC);
    } else {
        route(0, dig::dac_reg(dig::DAC_SOURCE_SELECT, 0), dig::FE_SOURCE_SELECT);
        route(4, dig::dac_reg(dig::DAC_SOURCE_SELECT, 1), dig::FE_SOURCE_SELECT);
    }
    if (family >= FIRST_R600_FAMILY && !dig_blocks)
        route(3, dig::TMDSA_SOURCE_SELECT, dig::FE_SOURCE_SELECT);
    if (dig_blocks) {
        constexpr uint32_t FE_CODES[dp_mst::DIG_FE_COUNT] = {3, 9, 10, 11, 12, 13, 14};
        for (uint32_t fe = 0; fe < front_ends; ++fe)
            route(FE_CODES[fe], dp_mst::DIG_FE_CNTL.at(dp_mst::DIG_FE_OFFSETS[fe]), dig::FE_SOURCE_SELECT);
    }
    c.switch_(ps_byte(1), cases);
    c.jump(OP_JUMP, out);
    for (size_t i = 0; i < cases.size(); ++i) {
        c.bind(cases[i].target);
        bodies[i]();
    }
    c.bind(out);
    return finish(c, 4, 1, dig_blocks ? 2 : 1);
}

}  // namespace

void add_crtc_tables(atom_rom& rom, uint32_t family, bool ddi)
{
    using namespace crtc_regs;
    rom.command_table(TABLE_ENABLE_CRTC, switch_table(family, &crtc_layout::control, MASTER_EN.mask(), false));
    rom.command_table(TABLE_BLANK_CRTC, blank_table(family));
    rom.command_table(TABLE_LOCK_CRTC, switch_table(family, &crtc_layout::lock, UPDATE_LOCK.mask(), false));
    rom.command_table(TABLE_MEMORY_REQUESTS,
                      switch_table(family, &crtc_layout::control, READ_REQUESTS_DISABLE.mask(), true));
    if (family >= FIRST_DCE6_FAMILY)
        rom.command_table(TABLE_POWER_GATING, switch_table(family, &crtc_layout::power_gate, POWER_GATED.mask(), false));
    rom.command_table(TABLE_SET_CRTC_TIMING, timing_table(family));
    rom.command_table(TABLE_SET_CRTC_DTD_TIMING, dtd_timing_table(family));
    rom.command_table(TABLE_SET_CRTC_OVERSCAN, overscan_table(family));
    rom.command_table(TABLE_ENABLE_SCALER, scaler_table(family));
    rom.command_table(TABLE_SET_PIXEL_CLOCK, pixel_clock_table(family, pixel_clock_revision(family)));
    rom.command_table(TABLE_SPREAD_SPECTRUM, spread_spectrum_table(family));
    rom.command_table(TABLE_SELECT_CRTC_SOURCE, crtc_source_table(family, ddi));
    if (family >= FIRST_DCE4_FAMILY)
        rom.command_table(TABLE_ADJUST_PIXEL_CLOCK, adjust_pixel_clock_table());
}

}  // namespace sim::bios
