#include "sim/bios/display_tables.h"

#include <algorithm>
#include <bit>
#include <span>

#include "display/ddc_regs.h"
#include "display/dp_aux_regs.h"
#include "display/hpd_regs.h"
#include "display/hw_i2c_regs.h"
#include "framework/drm/modeset/drm_connector.h"
#include "sim/bios/atom_objects.h"
#include "sim/bios/crtc_tables.h"
#include "sim/bios/encoder_tables.h"
#include "sim/boards/board.h"

namespace sim::bios {

namespace {

using namespace atom;

constexpr uint32_t FIRST_AVIVO_FAMILY = 18;
constexpr uint32_t FIRST_DCE4_FAMILY = 39;
constexpr uint32_t LAST_AVIVO_FAMILY = 38;
constexpr uint32_t LAST_DCE4_GPIO_FAMILY = 50;


std::span<const ddc::pad_regs> pads_of(uint32_t family)
{
    if (family >= FIRST_DCE4_FAMILY)
        return ddc::DCE4_PADS;
    return ddc::AVIVO_PADS;
}

// The register the BIOS's GPIO pins of the hot-plug sense name, and the bit
// of each pin in it.
uint32_t hpd_gpio_reg(uint32_t family)
{
    return family <= LAST_AVIVO_FAMILY ? 0x7E94 : family <= LAST_DCE4_GPIO_FAMILY ? 0x64B4 : 0x65B4;
}
constexpr uint32_t HPD_GPIO_MASK[] = {0x1, 0x100, 0x10000, 0x1000000, 0x4000000, 0x10000000};

// ---- the data tables ----

table_bytes object_table(const boards::board& b)
{
    object_info info;
    std::vector<uint16_t> encoders;
    auto add_path = [&](uint16_t device_bit, uint16_t connector, uint16_t encoder) {
        info.device_support |= device_bit;
        info.paths.push_back({device_bit, connector, {encoder}});
        if (std::find(encoders.begin(), encoders.end(), encoder) == encoders.end())
            encoders.push_back(encoder);
    };
    for (const boards::board_output& o : b.outputs) {
        add_path(o.device_bit, o.connector_id, o.encoder_id);
        // A DVI-I connector is reached from its DAC too: a second path to the
        // same connector object.
        if (o.dac_encoder_id)
            add_path(o.dac_device_bit, o.connector_id, o.dac_encoder_id);
        graph_object c{o.connector_id, {}, {}, {}};
        if (o.ddc_line != boards::NONE)
            c.records.push_back(i2c_record(ddc_i2c_id(o.ddc_line)));
        if (o.hpd_pin != boards::NONE)
            c.records.push_back(hpd_record(hpd_gpio_id(o.hpd_pin)));
        info.connectors.push_back(c);
    }
    for (uint16_t e : encoders)
        info.encoders.push_back({e, {}, {}, {}});
    return object_header_table(2, info);
}

table_bytes gpio_i2c(uint32_t family)
{
    std::vector<gpio_i2c_line> lines;
    int n = 0;
    for (const ddc::pad_regs& p : pads_of(family)) {
        gpio_i2c_line l;
        l.clk_mask_reg = l.data_mask_reg = reg_number(p.mask);
        l.clk_a_reg = l.data_a_reg = reg_number(p.a);
        l.clk_en_reg = l.data_en_reg = reg_number(p.en);
        l.clk_y_reg = l.data_y_reg = reg_number(p.y);
        l.clk_mask_shift = l.clk_a_shift = l.clk_en_shift = l.clk_y_shift = uint8_t(ddc::PAD_CLK.shift);
        l.data_mask_shift = l.data_a_shift = l.data_en_shift = l.data_y_shift = uint8_t(ddc::PAD_DATA.shift);
        l.i2c_id = ddc_i2c_id(n++);
        lines.push_back(l);
    }
    return gpio_i2c_table(lines);
}

// The legacy chips' DDC lines 0 to 3: one GPIO register each, its clock and
// data bits side by side in every field.
table_bytes legacy_gpio_i2c()
{
    constexpr uint32_t LINES[] = {0x60, 0x64, 0x68, 0x6C};
    std::vector<gpio_i2c_line> lines;
    int n = 0;
    for (const uint32_t reg : LINES) {
        gpio_i2c_line l;
        l.clk_mask_reg = l.data_mask_reg = l.clk_a_reg = l.data_a_reg = uint16_t(reg / 4);
        l.clk_en_reg = l.data_en_reg = l.clk_y_reg = l.data_y_reg = uint16_t(reg / 4);
        l.clk_mask_shift = 25, l.data_mask_shift = 24;
        l.clk_a_shift = 1, l.data_a_shift = 0;
        l.clk_en_shift = 17, l.data_en_shift = 16;
        l.clk_y_shift = 9, l.data_y_shift = 8;
        l.i2c_id = ddc_i2c_id(n++);
        lines.push_back(l);
    }
    return gpio_i2c_table(lines);
}

table_bytes gpio_pins(uint32_t family, const std::vector<gpio_pin>& extra)
{
    std::vector<gpio_pin> pins;
    for (int p = 0; p < int(std::size(HPD_GPIO_MASK)); ++p)
        pins.push_back({uint16_t(hpd_gpio_reg(family) / 4), uint8_t(std::countr_zero(HPD_GPIO_MASK[p])),
                        hpd_gpio_id(p)});
    pins.insert(pins.end(), extra.begin(), extra.end());
    return gpio_pin_table(pins);
}

// ---- command table 54 ----

// Parameter block: byte 0 speed, 1 first write byte (out: status, 1 =
// success), 2-3 the next write bytes, 4 write flag, 5 count (write: bytes
// after the first; read: bytes to read), 6 address << 1, 7 the i2c id.
enum : uint32_t { I2C_STATUS = 1, I2C_DATA1 = 2, I2C_DATA2 = 3, I2C_WRITE = 4, I2C_COUNT = 5, I2C_ADDR = 6, I2C_ID = 7 };
constexpr uint32_t I2C_PRESCALE = 0x7F;       // the engine's clock divider at the BIOS's speed
constexpr uint32_t I2C_TIME_LIMIT = 48;
constexpr uint32_t I2C_POLLS = 200;
constexpr uint8_t I2C_POLL_US = 10;

// Waits for the engine to finish; a NACK, a halt or no end jumps to `fail`.
void i2c_wait(atom_code& c, atom_code::label fail)
{
    using namespace hw_i2c;
    const auto poll = c.new_label(), idle = c.new_label();
    c.clear(ws(7));
    c.bind(poll).test(reg(reg_number(DC_I2C_STATUS)), imm(DC_I2C_GO.mask())).jump(OP_JUMP_EQUAL, idle);
    c.delay_us(I2C_POLL_US).add(ws(7), imm(1)).compare(ws(7), imm(I2C_POLLS)).jump(OP_JUMP_BELOW, poll);
    c.jump(OP_JUMP, fail);
    c.bind(idle).test(reg(reg_number(DC_I2C_STATUS)), imm(DC_I2C_NACK.mask() | DC_I2C_HALT.mask()));
    c.jump(OP_JUMP_NOT_EQUAL, fail);
    c.test(reg(reg_number(DC_I2C_STATUS)), imm(DC_I2C_DONE.mask())).jump(OP_JUMP_EQUAL, fail);
}

// Clears the status and the FIFO and queues the address byte (ws(8)).
void i2c_start(atom_code& c)
{
    using namespace hw_i2c;
    c.move(reg(reg_number(DC_I2C_STATUS)), imm(DC_I2C_DONE.mask() | DC_I2C_NACK.mask() | DC_I2C_HALT.mask()));
    c.move(reg(reg_number(DC_I2C_RESET)), imm(DC_I2C_SOFT_RESET.mask())).move(reg(reg_number(DC_I2C_RESET)), imm(0));
    c.move(reg(reg_number(DC_I2C_DATA)), ws(8));
}

// Queues parameter byte n (a write's data byte). The FIFO pops on a read, so
// the byte goes through a work word rather than a partial register write.
void i2c_queue(atom_code& c, uint32_t n)
{
    c.clear(ws(7)).move(ws(7, ALIGN_BYTE0), ps_byte(n)).move(reg(reg_number(hw_i2c::DC_I2C_DATA)), ws(7));
}

// Starts a transaction of ws(2) data bytes with control ws(0) and waits.
void i2c_go(atom_code& c, atom_code::label fail, bool read)
{
    using namespace hw_i2c;
    c.move(reg(reg_number(DC_I2C_CONTROL3)), imm(DC_I2C_TIME_LIMIT.make(I2C_TIME_LIMIT)));
    c.move(ws(3), ws(2)).shift_left(ws(3), uint8_t(DC_I2C_DATA_COUNT.shift));
    c.or_(ws(3), imm(DC_I2C_PRESCALE.make(I2C_PRESCALE) | DC_I2C_ADDR_COUNT.make(1)));
    c.move(reg(reg_number(DC_I2C_CONTROL2)), ws(3));
    c.move(ws(3), ws(0));
    if (read)
        c.or_(ws(3), imm(DC_I2C_RECEIVE.mask()));
    c.move(reg(reg_number(DC_I2C_CONTROL1)), ws(3));
    c.move(reg(reg_number(DC_I2C_STATUS)), imm(DC_I2C_GO.mask()));
    i2c_wait(c, fail);
}

}  // namespace

command_table i2c_transaction_table(uint32_t family)
{
    using namespace hw_i2c;
    atom_code c;
    const auto fail = c.new_label(), success = c.new_label(), read = c.new_label(), chunk = c.new_label();
    const auto sized = c.new_label(), bytes = c.new_label(), flush = c.new_label(), out = c.new_label();
    const auto write_go = c.new_label(), lines_done = c.new_label();

    // The line's pads go to the engine: their software and AUX bits clear.
    std::vector<atom_code::case_entry> lines;
    std::vector<atom_code::label> line_labels;
    for (size_t n = 0; n < pads_of(family).size(); ++n) {
        line_labels.push_back(c.new_label());
        lines.push_back({ddc_i2c_id(int(n)), line_labels.back()});
    }
    c.switch_(ps_byte(I2C_ID), lines);
    c.jump(OP_JUMP, fail);
    for (size_t n = 0; n < lines.size(); ++n) {
        c.bind(line_labels[n]);
        c.and_(reg(reg_number(pads_of(family)[n].mask)),
               imm(~(ddc::PAD_CLK.mask() | ddc::PAD_DATA.mask() | ddc::PAD_AUX_MODE.mask())));
        c.jump(OP_JUMP, lines_done);
    }
    c.bind(lines_done);

    // Claim the engine and its pads.
    c.move(reg(reg_number(DC_I2C_ARBITRATION)), imm(DC_I2C_SW_WANTS.mask()));
    c.test(reg(reg_number(DC_I2C_ARBITRATION)), imm(DC_I2C_SW_CAN_USE.mask())).jump(OP_JUMP_EQUAL, fail);
    c.or_(reg(reg_number(DC_I2C_PAD_OWNER)), imm(DC_I2C_PAD_OWNER_ENGINE.mask()));

    // ws(0): control 1 with the pin select (the line in the id's low bits).
    c.clear(ws(0)).move(ws(0, ALIGN_BYTE0), ps_byte(I2C_ID)).and_(ws(0), imm(0xF));
    c.shift_left(ws(0), uint8_t(DC_I2C_PIN_SELECT.shift));
    c.or_(ws(0), imm(DC_I2C_EN.mask() | DC_I2C_START.mask() | DC_I2C_STOP.mask()));
    // ws(8): the address byte.
    c.clear(ws(8)).move(ws(8, ALIGN_BYTE0), ps_byte(I2C_ADDR));
    c.compare(ps_byte(I2C_WRITE), imm(0, ALIGN_BYTE0)).jump(OP_JUMP_EQUAL, read);

    // Write: the first byte and up to two more.
    i2c_start(c);
    i2c_queue(c, I2C_STATUS);
    c.clear(ws(2)).move(ws(2, ALIGN_BYTE0), ps_byte(I2C_COUNT)).add(ws(2), imm(1));
    c.compare(ws(2), imm(1)).jump(OP_JUMP_EQUAL, write_go);
    i2c_queue(c, I2C_DATA1);
    c.compare(ws(2), imm(2)).jump(OP_JUMP_EQUAL, write_go);
    i2c_queue(c, I2C_DATA2);
    c.compare(ws(2), imm(3)).jump(OP_JUMP_ABOVE, fail);
    c.bind(write_go);
    i2c_go(c, fail, false);
    c.jump(OP_JUMP, success);

    // Read: chunks of up to 15 bytes, each its own transaction, into the
    // scratch buffer from its start, a dword at a time (ws(6) collects the
    // bytes, ws(5) counts them, ws(4) is the dword's offset).
    c.bind(read);
    c.or_(ws(8), imm(1));
    c.clear(ws(1)).move(ws(1, ALIGN_BYTE0), ps_byte(I2C_COUNT));
    c.clear(ws(4)).set_fb_base(ws(4)).clear(ws(5)).clear(ws(6));
    c.bind(chunk).compare(ws(1), imm(0)).jump(OP_JUMP_EQUAL, flush);
    c.move(ws(2), ws(1)).compare(ws(2), imm(DC_I2C_MAX_BYTES)).jump(OP_JUMP_BELOW_OR_EQUAL, sized);
    c.move(ws(2), imm(DC_I2C_MAX_BYTES));
    c.bind(sized);
    i2c_start(c);
    i2c_go(c, fail, true);
    c.sub(ws(1), ws(2));
    c.bind(bytes).compare(ws(2), imm(0)).jump(OP_JUMP_EQUAL, chunk);
    c.move(ws(7), reg(reg_number(DC_I2C_DATA))).and_(ws(7), imm(0xFF));
    c.move(ws(3), ws(5)).shift_left(ws(3), 3).shl(ws(7), ws(3)).or_(ws(6), ws(7));
    c.add(ws(5), imm(1)).sub(ws(2), imm(1));
    c.compare(ws(5), imm(4)).jump(OP_JUMP_NOT_EQUAL, bytes);
    c.move(fb(0), ws(6)).clear(ws(6)).clear(ws(5)).add(ws(4), imm(4)).set_fb_base(ws(4));
    c.jump(OP_JUMP, bytes);
    c.bind(flush).compare(ws(5), imm(0)).jump(OP_JUMP_EQUAL, success);
    c.move(fb(0), ws(6));

    c.bind(success).move(ps_byte(I2C_STATUS), imm(1, ALIGN_BYTE0)).jump(OP_JUMP, out);
    c.bind(fail).move(ps_byte(I2C_STATUS), imm(0, ALIGN_BYTE0));
    c.move(reg(reg_number(DC_I2C_RESET)), imm(DC_I2C_ABORT.mask()));
    c.bind(out).clear(ws(4)).set_fb_base(ws(4));
    c.move(reg(reg_number(DC_I2C_ARBITRATION)), imm(DC_I2C_SW_DONE.mask())).eot();
    return {1, 1, 9, 8, c.finish()};
}

// ---- command table 78 ----

// Parameter block: u16 request offset (4), u16 reply offset (20), 4 the
// channel's i2c id, 5 reply status out, 6 reply length out, 7 hot-plug id.
// The request is the AUX header as the driver lays it out (address bits
// 0-7, 8-15, request << 4 | bits 16-19, size - 1 with the number of bytes to
// send in the high nibble, 0 meaning 16) and the payload.
enum : uint32_t { AUX_CHANNEL = 4, AUX_STATUS = 5, AUX_REPLY_LENGTH = 6, AUX_HPD = 7 };
constexpr uint32_t AUX_REQUEST = 4, AUX_REPLY = 20;
constexpr uint32_t AUX_MAX_PAYLOAD = 12, AUX_MAX_REPLY = 16;
constexpr uint32_t AUX_POLLS = 100;
constexpr uint8_t AUX_POLL_US = 10;
constexpr uint8_t AUX_STATUS_TIMEOUT = 1, AUX_STATUS_ERROR = 2;

command_table aux_transaction_table()
{
    using namespace dp_aux;
    atom_code c;
    const auto common = c.new_label(), error = c.new_label(), timeout = c.new_label(), kick = c.new_label();
    const auto done = c.new_label(), poll = c.new_label(), out = c.new_label(), ack = c.new_label();
    const auto sized = c.new_label(), capped = c.new_label();

    // The instance of the channel: its pads go over to AUX and its registers
    // are addressed from its block.
    std::vector<atom_code::case_entry> cases;
    std::vector<atom_code::label> labels;
    for (uint32_t n = 0; n < INSTANCES; ++n) {
        labels.push_back(c.new_label());
        cases.push_back({n, labels.back()});
    }
    c.clear(ws(0)).move(ws(0, ALIGN_BYTE0), ps_byte(AUX_CHANNEL)).and_(ws(0), imm(0xF));
    c.switch_(ws(0), cases);
    c.jump(OP_JUMP, error);
    for (uint32_t n = 0; n < INSTANCES; ++n) {
        c.bind(labels[n]).set_reg_block(0);
        c.or_(reg(reg_number(ddc::DCE4_PADS[n].mask)), imm(ddc::PAD_AUX_MODE.mask()));
        c.set_reg_block(static_cast<uint16_t>(INSTANCE_OFFSET[n] / 4)).jump(OP_JUMP, common);
    }

    c.bind(common);
    c.clear(ws(1)).move(ws(1, ALIGN_BYTE0), ps_byte(AUX_HPD)).shift_left(ws(1), uint8_t(AUX_HPD_SEL.shift));
    c.or_(ws(1), imm(AUX_CONTROL_ENABLE)).move(reg(reg_number(AUX_CONTROL)), ws(1));
    // ws(2): the bytes to send.
    c.clear(ws(2)).move(ws(2, ALIGN_BYTE0), fb_byte(AUX_REQUEST + 3)).shift_right(ws(2), 4);
    c.compare(ws(2), imm(0)).jump(OP_JUMP_NOT_EQUAL, sized).move(ws(2), imm(16));
    c.bind(sized);
    c.move(ws(3), ws(2)).shift_left(ws(3), uint8_t(AUX_SW_WR_BYTES.shift)).move(reg(reg_number(AUX_SW_CONTROL)), ws(3));

    // The engine takes the header as it goes on the wire.
    auto send = [&c](operand byte, bool first) {
        c.clear(ws(4)).move(ws(4, ALIGN_BYTE8), byte);
        if (first)
            c.or_(ws(4), imm(AUX_SW_INDEX_WRITE.mask()));
        c.move(reg(reg_number(AUX_SW_DATA)), ws(4));
    };
    send(fb_byte(AUX_REQUEST + 2), true);
    send(fb_byte(AUX_REQUEST + 1), false);
    send(fb_byte(AUX_REQUEST + 0), false);
    c.compare(ws(2), imm(3)).jump(OP_JUMP_BELOW_OR_EQUAL, kick);
    c.clear(ws(4)).move(ws(4, ALIGN_BYTE8), fb_byte(AUX_REQUEST + 3)).and_(ws(4), imm(0x0F00));
    c.move(reg(reg_number(AUX_SW_DATA)), ws(4));
    for (uint32_t k = 0; k < AUX_MAX_PAYLOAD; ++k) {
        c.compare(ws(2), imm(4 + k)).jump(OP_JUMP_BELOW_OR_EQUAL, kick);
        send(fb_byte(AUX_REQUEST + 4 + k), false);
    }

    c.bind(kick);
    c.move(reg(reg_number(AUX_SW_INTERRUPT_CONTROL)), imm(AUX_SW_DONE_ACK.mask()));
    c.or_(ws(3), imm(AUX_SW_GO.mask())).move(reg(reg_number(AUX_SW_CONTROL)), ws(3));
    c.clear(ws(5));
    c.bind(poll).test(reg(reg_number(AUX_SW_STATUS)), imm(AUX_SW_DONE.mask())).jump(OP_JUMP_NOT_EQUAL, done);
    c.delay_us(AUX_POLL_US).add(ws(5), imm(1)).compare(ws(5), imm(AUX_POLLS)).jump(OP_JUMP_BELOW, poll);
    c.jump(OP_JUMP, timeout);

    c.bind(done).move(ws(6), reg(reg_number(AUX_SW_STATUS)));
    c.test(ws(6), imm(AUX_SW_RX_TIMEOUT.mask())).jump(OP_JUMP_NOT_EQUAL, timeout);
    c.test(ws(6), imm(AUX_SW_RX_ERRORS)).jump(OP_JUMP_NOT_EQUAL, error);
    c.move(ws(7), ws(6)).shift_right(ws(7), uint8_t(AUX_SW_REPLY_BYTE_COUNT.shift)).and_(ws(7), imm(0x1F));
    c.compare(ws(7), imm(0)).jump(OP_JUMP_EQUAL, error);
    // The reply header is the status the driver reads the reply code from;
    // the data follow it.
    c.move(reg(reg_number(AUX_SW_DATA)), imm(AUX_SW_INDEX_WRITE.mask() | AUX_SW_DATA_READ.mask()));
    c.move(ws(4), reg(reg_number(AUX_SW_DATA))).move(ps_byte(AUX_STATUS), ws(4, ALIGN_BYTE8));
    c.sub(ws(7), imm(1)).compare(ws(7), imm(AUX_MAX_REPLY)).jump(OP_JUMP_BELOW_OR_EQUAL, capped);
    c.move(ws(7), imm(AUX_MAX_REPLY));
    c.bind(capped).move(ps_byte(AUX_REPLY_LENGTH), ws(7, ALIGN_BYTE0));
    for (uint32_t k = 0; k < AUX_MAX_REPLY; ++k) {
        c.compare(ws(7), imm(k)).jump(OP_JUMP_BELOW_OR_EQUAL, ack);
        c.move(ws(4), reg(reg_number(AUX_SW_DATA))).move(fb_byte(AUX_REPLY + k), ws(4, ALIGN_BYTE8));
    }
    c.jump(OP_JUMP, ack);

    c.bind(timeout).move(ps_byte(AUX_STATUS), imm(AUX_STATUS_TIMEOUT, ALIGN_BYTE0)).jump(OP_JUMP, ack);
    c.bind(error).move(ps_byte(AUX_STATUS), imm(AUX_STATUS_ERROR, ALIGN_BYTE0));
    c.move(ps_byte(AUX_REPLY_LENGTH), imm(0, ALIGN_BYTE0));
    c.bind(ack).move(reg(reg_number(AUX_SW_INTERRUPT_CONTROL)), imm(AUX_SW_DONE_ACK.mask()));
    c.bind(out).set_reg_block(0).eot();
    return {1, 2, 8, 8, c.finish()};
}

// ---- command table 79, action 1 ----

// Parameter block: u16 link clock, 2 config (the channel's i2c id for
// action 1), 3 action, 4 status out (the sink type), 5 lane count.
command_table dp_encoder_service_table(const boards::board& b)
{
    constexpr uint8_t ACTION_GET_SINK_TYPE = 1;
    constexpr uint8_t SINK_DP = 19, SINK_EDP = 20;
    atom_code c;
    const auto out = c.new_label();
    c.move(ps_byte(4), imm(0, ALIGN_BYTE0));
    dp_training_actions(c, b.family, out);
    c.compare(ps_byte(3), imm(ACTION_GET_SINK_TYPE, ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, out);
    if (b.family >= FIRST_DCE4_FAMILY) {
        for (const boards::board_output& o : b.outputs) {
            const bool dp = o.connector_type == DRM_MODE_CONNECTOR_DisplayPort;
            const bool edp = o.connector_type == DRM_MODE_CONNECTOR_eDP;
            if ((!dp && !edp) || o.ddc_line == boards::NONE || o.hpd_pin == boards::NONE)
                continue;
            const auto next = c.new_label();
            c.compare(ps_byte(2), imm(ddc_i2c_id(o.ddc_line), ALIGN_BYTE0)).jump(OP_JUMP_NOT_EQUAL, next);
            // A sink is there when the output's hot-plug pin senses one.
            c.test(reg(reg_number(hpd::DCE4_PINS[o.hpd_pin].status)), imm(hpd::SENSE.mask()));
            c.jump(OP_JUMP_EQUAL, out);
            c.move(ps_byte(4), imm(edp ? SINK_EDP : SINK_DP, ALIGN_BYTE0)).jump(OP_JUMP, out);
            c.bind(next);
        }
    }
    c.bind(out).eot();
    return {1, 1, 2, 8, c.finish()};
}

void add_display_tables(atom_rom& rom, const boards::board& b, const std::vector<gpio_pin>& more_pins)
{
    // The ATOM BIOS of a legacy chip lists its outputs by device.
    if (b.family < FIRST_AVIVO_FAMILY) {
        rom.data_table(DATA_SUPPORTED_DEVICES, board_supported_devices(b));
        rom.data_table(DATA_GPIO_I2C_INFO, legacy_gpio_i2c());
        return;
    }
    rom.data_table(DATA_OBJECT_HEADER, object_table(b));
    rom.data_table(DATA_GPIO_I2C_INFO, gpio_i2c(b.family));
    rom.data_table(DATA_GPIO_PIN_LUT, gpio_pins(b.family, more_pins));
    rom.data_table(DATA_XTMDS_INFO, xtmds_table(false));
    rom.command_table(CMD_READ_EDID_FROM_HW_ASSISTED_I2C, i2c_transaction_table(b.family));
    if (b.family >= FIRST_DCE4_FAMILY)
        rom.command_table(CMD_PROCESS_AUX_CHANNEL_TRANSACTION, aux_transaction_table());
    rom.command_table(CMD_DP_ENCODER_SERVICE, dp_encoder_service_table(b));
    add_crtc_tables(rom, b.family, board_has_ddi(b));
}

table_bytes board_supported_devices(const boards::board& b)
{
    auto device_index = [](uint16_t device_bit) { return uint8_t(std::countr_zero(uint32_t(device_bit))); };
    // Connector type codes of the supported-devices table by framework type.
    auto code = [](uint32_t type) -> uint8_t {
        switch (type) {
        case DRM_MODE_CONNECTOR_VGA: return 1;
        case DRM_MODE_CONNECTOR_DVII: return 2;
        case DRM_MODE_CONNECTOR_DVID: return 3;
        case DRM_MODE_CONNECTOR_HDMIA: return 10;
        case DRM_MODE_CONNECTOR_DisplayPort: return 15;
        default: return 0;
        }
    };
    std::vector<supported_device> devices;
    for (const boards::board_output& o : b.outputs) {
        const uint8_t hpd_source = o.hpd_pin == 0 ? 0x4 : o.hpd_pin == 1 ? 0xA : 0;
        const uint8_t i2c_id = o.ddc_line == boards::NONE ? uint8_t(0) : ddc_i2c_id(o.ddc_line);
        devices.push_back({device_index(o.device_bit), code(o.connector_type), 1, i2c_id, hpd_source});
        // A DVI-I socket's CRT device shares the DFP's DDC line: the reader
        // makes the two one DVI-I connector.
        if (o.dac_encoder_id)
            devices.push_back({device_index(o.dac_device_bit), code(o.connector_type), 1, i2c_id, 0});
    }
    return supported_devices_table(2, 2, devices);
}

}  // namespace sim::bios
