#include "sim/bios/encoder_tables.h"

#include <vector>

#include "display/atom/bios_scratch_regs.h"
#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/dig_regs.h"
#include "display/dp_mst_regs.h"
#include "sim/boards/board.h"

namespace sim::bios {

namespace {

using namespace atom;

constexpr uint32_t FIRST_AVIVO_FAMILY = 18;
constexpr uint32_t FIRST_R600_FAMILY = 27;
constexpr uint32_t FIRST_DIG_FAMILY = 31;      // RV620: DIG blocks and UNIPHY transmitters
constexpr uint32_t FIRST_DCE32_FAMILY = 36;    // RV730: a DIG per CRTC
constexpr uint32_t FIRST_DCE4_FAMILY = 39;
constexpr uint32_t FIRST_DCE5_FAMILY = 47;   // BARTS
constexpr uint32_t FIRST_DCE6_FAMILY = 51;
constexpr uint32_t ENCODER_MODE_DP = 0, ENCODER_MODE_DP_MST = 5;


// Jumps to `target` when ws(i) equals `value`.
void on(atom_code& c, uint8_t i, uint32_t value, atom_code::label target)
{
    c.compare(ws(i), imm(value)).jump(OP_JUMP_EQUAL, target);
}

// Loads byte `n` of the block into ws(i).
void load_byte(atom_code& c, uint8_t i, uint32_t n)
{
    c.clear(ws(i)).move(ws(i, ALIGN_BYTE0), ps_byte(n));
}

// Switches on ws(i) to set the register block of one of `bases` (byte
// offsets), then continues at `common`; another value goes to `out`.
void select_block(atom_code& c, uint8_t i, const std::vector<uint32_t>& bases, atom_code::label common,
                  atom_code::label out)
{
    std::vector<atom_code::case_entry> cases;
    std::vector<atom_code::label> labels;
    for (uint32_t n = 0; n < bases.size(); ++n) {
        labels.push_back(c.new_label());
        cases.push_back({n, labels.back()});
    }
    c.switch_(ws(i), cases).jump(OP_JUMP, out);
    for (uint32_t n = 0; n < bases.size(); ++n)
        c.bind(labels[n]).set_reg_block(static_cast<uint16_t>(bases[n] / 4)).jump(OP_JUMP, common);
}

// Block: u16 pixel clock, 2 config (link rate in bits 0-1, DIG select in
// bits 4-6), 3 action, 4 encoder or panel mode, 5 lanes, 6 bpc code, 7 hpd.
enum : uint32_t { DIG_CONFIG = 2, DIG_ACTION = 3, DIG_MODE = 4, DIG_LANES = 5, DIG_BPC = 6 };

// Block (revisions 3 and 4): u16 pixel field, 2 config (bit 2 link B,
// bit 3 DIG bit 0, bits 6-7 UNIPHY pair), 3 action, 4 lanes; for the
// voltage set-up byte 1 is the lane set.
enum : uint32_t { TX_LANE_SET_BYTE = 1, TX_CONFIG_BYTE = 2, TX_ACTION_BYTE = 3, TX_LANES_BYTE = 4 };

// DIG control and transmitter revisions: 1 on DCE3.0, 2 on DCE3.2, 3 on
// DCE4 and 5, 4 from DCE6.
uint8_t dig_revision(uint32_t family)
{
    return family >= FIRST_DCE6_FAMILY ? 4 : family >= FIRST_DCE4_FAMILY ? 3 : family >= FIRST_DCE32_FAMILY ? 2 : 1;
}

// Block: 0 action (1 on, 0 off; the others, such as a panel's backlight,
// do nothing here): an output table, its two bodies given.
template <class On, class Off>
command_table output_table(uint8_t ws_words, On on_body, Off off_body)
{
    atom_code c;
    const auto off = c.new_label(), out = c.new_label();
    load_byte(c, 0, 0);
    on(c, 0, 0, off);
    c.compare(ws(0), imm(1)).jump(OP_JUMP_NOT_EQUAL, out);
    on_body(c);
    c.jump(OP_JUMP, out);
    c.bind(off);
    off_body(c);
    c.bind(out).eot();
    return {1, 1, ws_words, 4, c.finish()};
}

}  // namespace

command_table dig_encoder_table(uint32_t family, int front_end)
{
    using namespace dig;
    atom_code c;
    const auto common = c.new_label(), out = c.new_label(), setup = c.new_label(), disable = c.new_label();
    const auto video_on = c.new_label(), video_off = c.new_label();
    const auto dp_clock = c.new_label(), dp = c.new_label(), crtc_clock = c.new_label();
    const auto tp0 = c.new_label(), tp1 = c.new_label(), tp2 = c.new_label(), tp3 = c.new_label();
    const operand config = reg(reg_number(DIG_FE_CONFIG));

    load_byte(c, 0, DIG_CONFIG);
    if (front_end >= 0) {
        c.set_reg_block(uint16_t(dp_mst::DIG_FE_OFFSETS[front_end] / 4));
    } else {
        c.move(ws(1), ws(0)).shift_right(ws(1), 4).and_(ws(1), imm(7));
        select_block(c, 1,
                     std::vector<uint32_t>(std::begin(dp_mst::DIG_FE_OFFSETS), std::end(dp_mst::DIG_FE_OFFSETS)),
                     common, out);
    }

    c.bind(common);
    load_byte(c, 2, DIG_ACTION);
    on(c, 2, 0, disable);
    on(c, 2, 1, setup);
    on(c, 2, 15, setup);
    on(c, 2, 8, tp0);
    on(c, 2, 9, tp1);
    on(c, 2, 10, tp2);
    on(c, 2, 19, tp3);
    on(c, 2, 11, tp0);
    on(c, 2, 12, video_off);
    on(c, 2, 13, video_on);
    c.jump(OP_JUMP, out);

    c.bind(setup);
    load_byte(c, 3, DIG_MODE);
    c.shift_left(ws(3), uint8_t(FE_MODE.shift)).or_(ws(3), imm(FE_ENABLE.mask()));
    load_byte(c, 4, DIG_LANES);
    c.shift_left(ws(4), uint8_t(FE_LANES.shift)).or_(ws(3), ws(4));
    c.move(ws(4), ws(0)).and_(ws(4), imm(3)).shift_left(ws(4), uint8_t(FE_LINK_RATE.shift)).or_(ws(3), ws(4));
    load_byte(c, 4, DIG_BPC);
    c.shift_left(ws(4), uint8_t(FE_BPC.shift)).or_(ws(3), ws(4));
    c.move(config, ws(3)).jump(OP_JUMP, dp_clock);

    c.bind(disable).move(config, imm(0)).jump(OP_JUMP, out);
    c.bind(video_on).or_(config, imm(FE_VIDEO_ON.mask()));

    // A DisplayPort front end's PLL runs at the link rate: the BIOS gives
    // the source CRTC the pixel clock the front end sends.
    c.bind(dp_clock);
    if (family < FIRST_DCE4_FAMILY)
        c.jump(OP_JUMP, out);   // no DisplayPort before DCE4 here
    load_byte(c, 3, DIG_MODE);
    c.compare(ws(3), imm(ENCODER_MODE_DP)).jump(OP_JUMP_EQUAL, dp);
    c.compare(ws(3), imm(ENCODER_MODE_DP_MST)).jump(OP_JUMP_NOT_EQUAL, out);
    c.bind(dp);
    c.move(ws(5), reg(reg_number(dp_mst::DIG_FE_CNTL))).and_(ws(5), imm(FE_SOURCE_SELECT.mask()));
    c.clear(ws(6)).move(ws(6, ALIGN_WORD0), ps(0, ALIGN_WORD0));
    select_block(c, 5, std::vector<uint32_t>(std::begin(::dce4::CRTC_OFFSETS), std::end(::dce4::CRTC_OFFSETS)),
                 crtc_clock, out);
    c.bind(crtc_clock).move(reg(reg_number(::dce4::CRTC_PIXEL_CLOCK)), ws(6)).jump(OP_JUMP, out);
    c.bind(video_off).and_(config, imm(~FE_VIDEO_ON.mask())).jump(OP_JUMP, out);
    const atom_code::label tps[] = {tp0, tp1, tp2, tp3};
    for (uint32_t p = 0; p < 4; ++p)
        c.bind(tps[p]).mask(config, ~FE_TRAINING.mask(), imm(FE_TRAINING.make(p))).jump(OP_JUMP, out);

    c.bind(out).set_reg_block(0).eot();
    return {1, dig_revision(family), 7, 8, c.finish()};
}

command_table transmitter_table(uint32_t family)
{
    using namespace dig;
    atom_code c;
    const auto common = c.new_label(), out = c.new_label(), init = c.new_label(), enable = c.new_label();
    const auto disable = c.new_label(), vsemph = c.new_label(), bl_on = c.new_label(), bl_off = c.new_label();
    const auto power_on = c.new_label(), power_off = c.new_label();
    const operand control = reg(reg_number(TX_CONTROL));

    // ws(1): the PHY (pair * 2 + link B); ws(2): the front end it carries.
    // Revision 1 has one UNIPHY, and bits 6-7 name an IGP's lane group.
    const uint8_t revision = dig_revision(family);
    load_byte(c, 0, TX_CONFIG_BYTE);
    if (revision >= 2)
        c.move(ws(1), ws(0)).shift_right(ws(1), 6).and_(ws(1), imm(3)).shift_left(ws(1), 1);
    else
        c.clear(ws(1));
    c.move(ws(2), ws(1));
    c.move(ws(3), ws(0)).shift_right(ws(3), 2).and_(ws(3), imm(1)).or_(ws(1), ws(3));
    c.move(ws(3), ws(0)).shift_right(ws(3), 3).and_(ws(3), imm(1)).or_(ws(2), ws(3));
    std::vector<uint32_t> bases;
    for (uint32_t phy = 0; phy < TX_TMDSA; ++phy)
        bases.push_back(phy * TX_STRIDE);
    select_block(c, 1, bases, common, out);

    c.bind(common);
    load_byte(c, 4, TX_ACTION_BYTE);
    on(c, 4, 7, init);
    on(c, 4, 1, enable);
    on(c, 4, 0, disable);
    on(c, 4, 11, vsemph);
    on(c, 4, 2, bl_off);
    on(c, 4, 3, bl_on);
    on(c, 4, 12, power_on);
    on(c, 4, 13, power_off);
    c.jump(OP_JUMP, out);

    c.bind(init).or_(control, imm(TX_ENABLE.mask())).jump(OP_JUMP, out);
    c.bind(enable);
    if (revision >= 3) {
        load_byte(c, 5, TX_LANES_BYTE);
    } else {
        // Four lanes, eight on a dual link (config bit 0).
        c.move(ws(5), ws(0)).and_(ws(5), imm(1)).add(ws(5), imm(1)).shift_left(ws(5), 2);
    }
    c.shift_left(ws(5), uint8_t(TX_LANES.shift)).or_(ws(5), imm(TX_ENABLE.mask() | TX_OUTPUT.mask()));
    c.shift_left(ws(2), uint8_t(TX_FE.shift)).or_(ws(5), ws(2));
    c.mask(control, ~(TX_LANES.mask() | TX_FE.mask() | TX_ENABLE.mask() | TX_OUTPUT.mask()), ws(5));
    c.clear(ws(6)).move(ws(6, ALIGN_WORD0), ps(0, ALIGN_WORD0)).move(reg(reg_number(TX_SYMBOL_CLOCK)), ws(6));
    c.jump(OP_JUMP, out);
    c.bind(disable).and_(control, imm(~TX_OUTPUT.mask())).jump(OP_JUMP, out);
    c.bind(vsemph);
    load_byte(c, 6, TX_LANE_SET_BYTE);
    c.mul(ws(6), imm(0x01010101));
    c.move(reg(reg_number(TX_LANE_SET)), ws(WS_QUOTIENT)).jump(OP_JUMP, out);   // the product
    c.bind(bl_off).and_(control, imm(~TX_BACKLIGHT.mask())).jump(OP_JUMP, out);
    c.bind(bl_on).or_(control, imm(TX_BACKLIGHT.mask())).jump(OP_JUMP, out);
    c.bind(power_on).or_(control, imm(TX_PANEL_POWER.mask())).jump(OP_JUMP, out);
    c.bind(power_off).and_(control, imm(~TX_PANEL_POWER.mask())).jump(OP_JUMP, out);

    c.bind(out).set_reg_block(0).eot();
    return {1, revision, 8, 12, c.finish()};
}

// Block: 0 enable, 1 CRTC. The CRTC sends YUV (for a TV encoder) or RGB.
command_table yuv_table()
{
    using namespace dig;
    atom_code c;
    const auto off = c.new_label(), out = c.new_label();
    const operand yuv = reg(reg_number(CRTC_YUV_OUTPUT));
    load_byte(c, 1, 1);
    c.move(ws(2), imm(1));
    c.compare(ws(1), imm(0)).jump(OP_JUMP_EQUAL, off);
    c.shift_left(ws(2), 1);
    c.bind(off);
    load_byte(c, 0, 0);
    const auto clear = c.new_label();
    c.compare(ws(0), imm(0)).jump(OP_JUMP_EQUAL, clear);
    c.or_(yuv, ws(2)).jump(OP_JUMP, out);
    c.bind(clear).xor_(ws(2), imm(0xFFFFFFFF)).and_(yuv, ws(2));
    c.bind(out).eot();
    return {1, 1, 3, 4, c.finish()};
}

// Block: u16 pixel clock, 2 standard, 3 action. From DCE5 on, DAC A's table
// drives its pins too: the encoder's power goes through it alone there.
command_table dac_encoder_table(uint32_t dac, bool drives_output)
{
    using namespace dig;
    atom_code c;
    const operand enable = reg(reg_number(dac_reg(DAC_ENABLE, dac)));
    uint32_t kept = DAC_ON.mask() | DAC_STANDARD.mask();
    load_byte(c, 0, 3);
    c.and_(ws(0), imm(1));
    if (drives_output) {
        c.move(ws(1), ws(0)).shift_left(ws(1), uint8_t(DAC_OUTPUT.shift)).or_(ws(0), ws(1));
        kept |= DAC_OUTPUT.mask();
    }
    load_byte(c, 1, 2);
    c.shift_left(ws(1), uint8_t(DAC_STANDARD.shift)).or_(ws(0), ws(1));
    c.mask(enable, ~kept, ws(0)).eot();
    return {1, 1, 2, 4, c.finish()};
}

// Block: 0 action (1 on, 0 off; 2 and 3 are a panel's backlight).
command_table dac_output_table(uint32_t dac)
{
    using namespace dig;
    const operand enable = reg(reg_number(dac_reg(DAC_ENABLE, dac)));
    return output_table(
        1, [&](atom_code& c) { c.or_(enable, imm(DAC_OUTPUT.mask())); },
        [&](atom_code& c) { c.and_(enable, imm(~DAC_OUTPUT.mask())); });
}

namespace {

// The DAC's comparator, as a display generation wires it: the stride from
// DAC A to DAC B, the register that switches it on and the one it reports in.
struct comparator {
    uint32_t stride;
    reg32 enable, output;
    uint32_t sensed;
};

// Block: u16 device (CRT1 or CRT2), 2 DAC, 3 misc. The DAC's comparator
// goes into the device's bits of scratch 0.
command_table load_detection_table(uint32_t family, const comparator& k)
{
    atom_code c;
    const auto common = c.new_label(), out = c.new_label(), crt2 = c.new_label(), apply = c.new_label();
    const reg32 s0 = family >= FIRST_R600_FAMILY ? bios_scratch_regs::BIOS_SCRATCH_R600[0]
                                                 : bios_scratch_regs::BIOS_SCRATCH_LEGACY[0];
    load_byte(c, 0, 2);
    select_block(c, 0, {0, k.stride}, common, out);
    c.bind(common);
    c.move(reg(reg_number(k.enable)), imm(1));
    c.move(ws(1), reg(reg_number(k.output))).and_(ws(1), imm(k.sensed));
    c.move(reg(reg_number(k.enable)), imm(0));
    c.set_reg_block(0);
    // ws(2): the device's bits in scratch 0, ws(3): the one set on a load.
    c.clear(ws(4)).move(ws(4, ALIGN_WORD0), ps(0, ALIGN_WORD0));
    c.move(ws(2), imm(0x3)).move(ws(3), imm(0x1));
    c.compare(ws(4), imm(0x10)).jump(OP_JUMP_EQUAL, crt2);
    c.compare(ws(4), imm(0x1)).jump(OP_JUMP_EQUAL, apply).jump(OP_JUMP, out);
    c.bind(crt2).move(ws(2), imm(0x300)).move(ws(3), imm(0x100));
    c.bind(apply);
    c.xor_(ws(2), imm(0xFFFFFFFF)).and_(reg(reg_number(s0)), ws(2));
    c.compare(ws(1), imm(0)).jump(OP_JUMP_EQUAL, out);
    c.or_(reg(reg_number(s0)), ws(3));
    c.bind(out).set_reg_block(0).eot();
    return {1, 3, 5, 4, c.finish()};
}

}  // namespace

command_table dac_load_detection_table(uint32_t family)
{
    if (family < FIRST_R600_FAMILY) {
        namespace a = avivo_out;
        return load_detection_table(family, {a::DAC_STRIDE, a::DAC_AUTODETECT_CONTROL, a::DAC_AUTODETECT_STATUS,
                                             a::DAC_SENSE_BLUE.mask() | a::DAC_SENSE_GREEN.mask() | a::DAC_SENSE_RED.mask()});
    }
    return load_detection_table(family, {dig::DAC_STRIDE, dig::DAC_COMPARATOR_ENABLE, dig::DAC_COMPARATOR_OUTPUT,
                                         dig::DAC_LOAD_SENSED.mask()});
}

// Block: u16 pixel clock, 2 misc, 3 action.
command_table tmds_encoder_table()
{
    using namespace dig;
    atom_code c;
    const auto off = c.new_label(), out = c.new_label();
    const operand control = reg(reg_number(tx_reg(TX_CONTROL, TX_TMDSA)));
    load_byte(c, 0, 3);
    on(c, 0, 0, off);
    c.or_(control, imm(TX_ENABLE.mask() | TX_LANES.make(4)));
    c.clear(ws(1)).move(ws(1, ALIGN_WORD0), ps(0, ALIGN_WORD0));
    c.move(reg(reg_number(tx_reg(TX_SYMBOL_CLOCK, TX_TMDSA))), ws(1)).jump(OP_JUMP, out);
    c.bind(off).and_(control, imm(~(TX_ENABLE.mask() | TX_OUTPUT.mask())));
    c.bind(out).eot();
    return {1, 1, 2, 8, c.finish()};
}

command_table tmds_output_table()
{
    using namespace dig;
    const operand control = reg(reg_number(tx_reg(TX_CONTROL, TX_TMDSA)));
    return output_table(
        1, [&](atom_code& c) { c.or_(control, imm(TX_OUTPUT.mask())); },
        [&](atom_code& c) { c.and_(control, imm(~TX_OUTPUT.mask())); });
}

// ---- the output blocks of the AVIVO displays before the DIG blocks ----

namespace {

constexpr uint8_t ENCODER_DDI = 0x19;

// Block: u16 pixel clock, 2 standard, 3 action: the DAC's encoder on or off.
command_table avivo_dac_encoder_table(uint32_t dac)
{
    using namespace avivo_out;
    atom_code c;
    load_byte(c, 0, 3);
    c.and_(ws(0), imm(DAC_ON.mask()));
    c.mask(reg(reg_number(dac_reg(DAC_ENABLE, dac))), ~DAC_ON.mask(), ws(0)).eot();
    return {1, 1, 2, 4, c.finish()};
}

// Block: 0 action (1 on, 0 off): the colour lines' drivers powered up or down.
command_table avivo_dac_output_table(uint32_t dac)
{
    using namespace avivo_out;
    const operand powerdown = reg(reg_number(dac_reg(DAC_POWERDOWN, dac)));
    return output_table(
        1, [&](atom_code& c) { c.move(powerdown, imm(0)); },
        [&](atom_code& c) { c.move(powerdown, imm(DAC_POWERDOWN_ALL)); });
}

// An encoder table: off when the action byte is 0, else on.
template <class On, class Off>
command_table encoder_table(uint8_t crev, uint8_t ws_words, uint8_t ps_bytes, uint32_t action_byte, On on_body,
                            Off off_body)
{
    atom_code c;
    const auto off = c.new_label(), out = c.new_label();
    load_byte(c, 0, action_byte);
    on(c, 0, 0, off);
    on_body(c);
    c.jump(OP_JUMP, out);
    c.bind(off);
    off_body(c);
    c.bind(out).eot();
    return {1, crev, ws_words, ps_bytes, c.finish()};
}

// Block: u16 pixel clock, 2 misc (bit 0 dual link, bit 3 HDMI), 3 action:
// the TMDSA or LVTMA encoder and its transmitter's PLL; `lvds` for the
// panel's table on LVTMA.
command_table avivo_tmds_encoder_table(uint32_t block, bool lvds)
{
    using namespace avivo_out;
    const operand cntl = reg(reg_number(TMDS_CNTL.at(block)));
    const operand pll = reg(reg_number(TMDS_TRANSMITTER_CONTROL.at(block)));
    return encoder_table(
        1, 3, 4, 3,
        [&](atom_code& c) {
            load_byte(c, 1, 2);
            c.move(ws(2), ws(1)).and_(ws(2), imm(1)).shift_left(ws(2), uint8_t(TMDS_DUAL_LINK.shift));
            c.and_(ws(1), imm(8)).shift_left(ws(1), uint8_t(TMDS_HDMI.shift - 3)).or_(ws(1), ws(2));
            c.or_(ws(1), imm(TMDS_ENABLE.mask() | (lvds ? TMDS_LVDS.mask() : 0)));
            c.move(cntl, ws(1)).or_(pll, imm(TMDS_PLL_ENABLE.mask()));
        },
        [&](atom_code& c) { c.move(cntl, imm(0)).and_(pll, imm(~TMDS_PLL_ENABLE.mask())); });
}

// Block: 0 action (1 on, 0 off; 2 and 3 are a panel's backlight): the
// transmitter's lanes, both links' on a dual link.
command_table avivo_tmds_output_table(uint32_t block)
{
    using namespace avivo_out;
    const operand lanes = reg(reg_number(TMDS_TRANSMITTER_ENABLE.at(block)));
    return output_table(
        2,
        [&](atom_code& c) {
            c.move(ws(1), reg(reg_number(TMDS_CNTL.at(block)))).shift_right(ws(1), uint8_t(TMDS_DUAL_LINK.shift));
            c.and_(ws(1), imm(1)).mul(ws(1), imm(TMDS_LINK1_LANES));
            c.move(ws(1), ws(WS_QUOTIENT)).or_(ws(1), imm(TMDS_LINK0_LANES));
            c.move(lanes, ws(1));
        },
        [&](atom_code& c) { c.move(lanes, imm(0)); });
}

// Block (revision 1.2): u16 pixel clock, 4 device, 5 action, 6 dual link:
// the DVO port's or the DDI output's encoder.
command_table avivo_port_encoder_table(uint32_t block)
{
    using namespace avivo_out;
    const operand enable = reg(reg_number(PORT_ENABLE.at(block)));
    return encoder_table(
        2, 2, 8, 5,
        [&](atom_code& c) {
            load_byte(c, 1, 6);
            c.and_(ws(1), imm(1)).shift_left(ws(1), uint8_t(PORT_DUAL_LINK.shift)).or_(ws(1), imm(PORT_ON.mask()));
            c.mask(enable, ~(PORT_ON.mask() | PORT_DUAL_LINK.mask()), ws(1));
        },
        [&](atom_code& c) { c.and_(enable, imm(~(PORT_ON.mask() | PORT_OUTPUT.mask()))); });
}

// Block: 0 action (1 on, 0 off): the port's pins.
command_table avivo_port_output_table(uint32_t block)
{
    using namespace avivo_out;
    const operand enable = reg(reg_number(PORT_ENABLE.at(block)));
    return output_table(
        1, [&](atom_code& c) { c.or_(enable, imm(PORT_OUTPUT.mask())); },
        [&](atom_code& c) { c.and_(enable, imm(~PORT_OUTPUT.mask())); });
}

}  // namespace

bool board_has_ddi(const boards::board& b)
{
    for (const boards::board_output& o : b.outputs)
        if ((o.encoder_id & 0xFF) == ENCODER_DDI)
            return true;
    return false;
}

// Block of the DP encoder service: u16 link clock, 2 config (bit 0 the
// second DIG), 3 action, 4 status, 5 the pattern (0: 1, 1: 2). Before DCE4
// the service starts training (pattern 1), selects the pattern and
// completes it (video again) on the DIG front end.
void dp_training_actions(atom_code& c, uint32_t family, atom_code::label out)
{
    using namespace dig;
    if (family < FIRST_DIG_FAMILY || family >= FIRST_DCE4_FAMILY)
        return;
    const auto start = c.new_label(), select = c.new_label(), complete = c.new_label(), set = c.new_label();
    const auto common = c.new_label(), next = c.new_label();
    load_byte(c, 0, 3);
    on(c, 0, 2, start);
    on(c, 0, 4, select);
    on(c, 0, 3, complete);
    c.jump(OP_JUMP, next);
    c.bind(start).move(ws(1), imm(FE_TRAINING.make(1))).jump(OP_JUMP, set);
    c.bind(select);
    load_byte(c, 1, 5);
    c.and_(ws(1), imm(1)).add(ws(1), imm(1)).shift_left(ws(1), uint8_t(FE_TRAINING.shift)).jump(OP_JUMP, set);
    c.bind(complete).move(ws(1), imm(0));
    c.bind(set);
    load_byte(c, 0, 2);
    c.and_(ws(0), imm(1));
    select_block(c, 0, {dp_mst::DIG_FE_OFFSETS[0], dp_mst::DIG_FE_OFFSETS[1]}, common, out);
    c.bind(common).mask(reg(reg_number(DIG_FE_CONFIG)), ~FE_TRAINING.mask(), ws(1)).set_reg_block(0).jump(OP_JUMP, out);
    c.bind(next);
}

void add_encoder_tables(atom_rom& rom, const boards::board& b)
{
    if (b.family < FIRST_AVIVO_FAMILY)
        return;
    if (b.family < FIRST_R600_FAMILY) {
        using namespace avivo_out;
        const uint32_t port = board_has_ddi(b) ? DDIA : DVOA;
        rom.command_table(CMD_DAC1_ENCODER_CONTROL, avivo_dac_encoder_table(0));
        rom.command_table(CMD_DAC2_ENCODER_CONTROL, avivo_dac_encoder_table(1));
        rom.command_table(CMD_CRT1_OUTPUT_CONTROL, avivo_dac_output_table(0));
        rom.command_table(CMD_CRT2_OUTPUT_CONTROL, avivo_dac_output_table(1));
        rom.command_table(CMD_DAC_LOAD_DETECTION, dac_load_detection_table(b.family));
        rom.command_table(CMD_TMDS1_ENCODER_CONTROL, avivo_tmds_encoder_table(TMDSA, false));
        rom.command_table(CMD_DFP1_OUTPUT_CONTROL, avivo_tmds_output_table(TMDSA));
        rom.command_table(CMD_TMDS2_ENCODER_CONTROL, avivo_tmds_encoder_table(LVTMA, false));
        rom.command_table(CMD_LVDS_ENCODER_CONTROL, avivo_tmds_encoder_table(LVTMA, true));
        rom.command_table(CMD_DFP2_OUTPUT_CONTROL, avivo_tmds_output_table(LVTMA));
        rom.command_table(CMD_LCD1_OUTPUT_CONTROL, avivo_tmds_output_table(LVTMA));
        rom.command_table(CMD_DVO_ENCODER_CONTROL, avivo_port_encoder_table(port));
        rom.command_table(CMD_DVO_OUTPUT_CONTROL, avivo_port_output_table(port));
        rom.command_table(CMD_ENABLE_YUV, yuv_table());
        return;
    }
    rom.command_table(CMD_DAC1_ENCODER_CONTROL, dac_encoder_table(0, b.family >= FIRST_DCE5_FAMILY));
    rom.command_table(CMD_DAC2_ENCODER_CONTROL, dac_encoder_table(1, false));
    rom.command_table(CMD_CRT1_OUTPUT_CONTROL, dac_output_table(0));
    rom.command_table(CMD_CRT2_OUTPUT_CONTROL, dac_output_table(1));
    rom.command_table(CMD_DAC_LOAD_DETECTION, dac_load_detection_table(b.family));
    if (b.family >= FIRST_DCE4_FAMILY) {
        // Slot 4 holds the DIG control from this display on.
        rom.command_table(CMD_SET_CLOCKS_RATIO, dig_encoder_table(b.family));
        rom.command_table(CMD_DIG1_TRANSMITTER_CONTROL, transmitter_table(b.family));
        return;
    }
    rom.command_table(CMD_ENABLE_YUV, yuv_table());
    if (b.family >= FIRST_DIG_FAMILY) {
        rom.command_table(CMD_DIG1_ENCODER_CONTROL, dig_encoder_table(b.family, 0));
        rom.command_table(CMD_DIG2_ENCODER_CONTROL, dig_encoder_table(b.family, 1));
        rom.command_table(CMD_DIG1_TRANSMITTER_CONTROL, transmitter_table(b.family));
    } else {
        rom.command_table(CMD_TMDS1_ENCODER_CONTROL, tmds_encoder_table());
        rom.command_table(CMD_DFP1_OUTPUT_CONTROL, tmds_output_table());
    }
}

}  // namespace sim::bios
