// The display buses of the GPU model: the DDC lines with their GPIO pads, the
// chip's i2c engines on those lines, and the DisplayPort AUX engines.
//
// A DDC line is an open-drain SCL/SDA wire. Its slaves (a monitor's EEPROM, an
// i2c router, and whatever a router's mux selects) see every edge; the wire
// reads low when any driver pulls it. The pads drive it while software owns
// them (MASK bits set): a set EN bit pulls its pin low. With the MASK bits
// clear the pins belong to the hardware, and the i2c engines move whole
// transactions on the line at byte level. With PAD_AUX_MODE set the pads
// serve the line's AUX transceiver and reach neither the wire nor Y.
//
// The engines run a transaction to completion inside the register write
// that starts it; the driver's polls then see it done. Register layouts and
// how to drive the engines are in display/ddc_regs.h, hw_i2c_regs.h and
// dp_aux_regs.h.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "display/ddc_regs.h"
#include "display/dp_aux_regs.h"
#include "display/hw_i2c_regs.h"
#include "sim/gpu/device.h"
#include "sim/monitor/dp_sink.h"
#include "sim/monitor/i2c_router.h"
#include "sim/monitor/i2c_slave.h"

namespace sim::gpu {

// Where a line's two pins sit in its pad registers: one bit per pin in each.
struct pad_pins {
    uint32_t mask_clk, mask_data;
    uint32_t a_clk, a_data;
    uint32_t en_clk, en_data;
    uint32_t y_clk, y_data;
    uint32_t aux_mode;   // the MASK bit that hands the pins to an AUX transceiver; 0: none
};
// The pads of families 18 on: bit 0 and 8 of four registers.
inline constexpr pad_pins DDC_PINS{ddc::PAD_CLK.mask(),  ddc::PAD_DATA.mask(), ddc::PAD_CLK.mask(),
                                   ddc::PAD_DATA.mask(), ddc::PAD_CLK.mask(),  ddc::PAD_DATA.mask(),
                                   ddc::PAD_CLK.mask(),  ddc::PAD_DATA.mask(), ddc::PAD_AUX_MODE.mask()};
// A legacy line in one GPIO register (0x60 to 0x6C).
inline constexpr pad_pins LEGACY_LINE_PINS{
    ddc::LEGACY_LINE_MASK_CLK.mask(), ddc::LEGACY_LINE_MASK_DATA.mask(), ddc::LEGACY_LINE_A_CLK.mask(),
    ddc::LEGACY_LINE_A_DATA.mask(),   ddc::LEGACY_LINE_EN_CLK.mask(),    ddc::LEGACY_LINE_EN_DATA.mask(),
    ddc::LEGACY_LINE_Y_CLK.mask(),    ddc::LEGACY_LINE_Y_DATA.mask(),    0};
// A line on a legacy pad set (the panel's or the multimedia GPIO's), on the
// bits a BIOS means when it names none.
inline constexpr pad_pins LEGACY_PAD_PINS{
    ddc::LEGACY_PAD_CLK.mask(), ddc::LEGACY_PAD_DATA.mask(), ddc::LEGACY_PAD_CLK.mask(), ddc::LEGACY_PAD_DATA.mask(),
    ddc::LEGACY_PAD_CLK.mask(), ddc::LEGACY_PAD_DATA.mask(), ddc::LEGACY_PAD_CLK.mask(), ddc::LEGACY_PAD_DATA.mask(),
    0};

// The lines of the legacy display, in the order the board catalogue numbers
// its sockets' DDC lines: the four GPIO registers, then the two pad sets.
inline constexpr ddc::pad_regs LEGACY_LINES[] = {
    {ddc::LEGACY_GPIO_VGA_DDC, ddc::LEGACY_GPIO_VGA_DDC, ddc::LEGACY_GPIO_VGA_DDC, ddc::LEGACY_GPIO_VGA_DDC},
    {ddc::LEGACY_GPIO_DVI_DDC, ddc::LEGACY_GPIO_DVI_DDC, ddc::LEGACY_GPIO_DVI_DDC, ddc::LEGACY_GPIO_DVI_DDC},
    {ddc::LEGACY_GPIO_MONID, ddc::LEGACY_GPIO_MONID, ddc::LEGACY_GPIO_MONID, ddc::LEGACY_GPIO_MONID},
    {ddc::LEGACY_GPIO_CRT2_DDC, ddc::LEGACY_GPIO_CRT2_DDC, ddc::LEGACY_GPIO_CRT2_DDC, ddc::LEGACY_GPIO_CRT2_DDC},
};
inline constexpr size_t LEGACY_LCD_PAD_LINE = 4;
inline constexpr size_t LEGACY_MDGPIO_LINE = 5;

class ddc_line {
public:
    // A slave on the wire for good; a router's selected paths join it while
    // they are selected (the router itself sits on whichever line its own
    // bus is).
    void attach(i2c_slave& slave) { slaves_.push_back(&slave); }
    void attach_mux(const i2c_router& router) { muxes_.push_back(&router); }
    std::vector<i2c_slave*> slaves() const;

    // ---- pin level: the levels the master side drives (1 releases) ----
    void drive(bool scl, bool sda);
    bool scl() const;
    bool sda() const;
    // A read of the clock level as a master polls it (a stretching slave
    // counts its polls).
    bool poll_scl();

    // ---- byte level, for the engines: the first slave that acknowledges
    // the address takes the transaction ----
    bool start(uint8_t addr7, bool read);
    bool write_byte(uint8_t byte);
    uint8_t read_byte();
    void stop();

    // The line's pads, when it has any, and where its pins sit in them.
    std::optional<ddc::pad_regs> pads;
    pad_pins pins = DDC_PINS;

private:
    std::vector<i2c_slave*> slaves_;
    std::vector<const i2c_router*> muxes_;
    bool master_scl_ = true;
    bool master_sda_ = true;
    i2c_slave* current_ = nullptr;
};

// What a transaction of an i2c engine looked like on the wire.
struct i2c_engine_record {
    uint32_t transactions = 0;      // kicks
    uint32_t naks = 0;              // transactions that ended without an acknowledge
    uint32_t prescale = 0;          // of the last kick
    uint32_t last_bytes = 0;        // data bytes the last transaction moved
};

// AUX engine knobs: how the next transactions end (until set back to none).
enum class aux_fault {
    none,
    receive_error,   // the reply arrives damaged: a receive-error bit, done
    timeout,         // no reply: the receive time-out bit, done
    never_done,      // the engine never signals completion
};

struct aux_record {
    uint32_t transactions = 0;
    std::vector<uint8_t> last_request;   // the bytes the last transaction sent
};

class display_buses : public part {
public:
    static constexpr const char* PART = "display buses";

    // A line with the given pads (none: a bus only an engine reaches).
    ddc_line& add_line(std::optional<ddc::pad_regs> pads, const pad_pins& pins = DDC_PINS);
    ddc_line& line(size_t index) { return *lines_.at(index); }
    size_t line_count() const { return lines_.size(); }

    // An R100-class engine at `regs`; by_pin_select[n] is the line its pin
    // select n reaches (NULL: none). The multimedia engine reaches its one
    // line whatever the select.
    void add_r100_engine(const hw_i2c::r100_engine& regs, std::array<ddc_line*, 4> by_pin_select);
    // The display-controller engine; by_pin_select[n] is the line of pin select n.
    void add_dc_engine(std::vector<ddc_line*> by_pin_select);
    // The six AUX engines.
    void add_aux_engines();
    // The sink an AUX instance talks to, and the line whose pads carry it
    // (NULL: the transceiver needs no pad switch).
    void connect_aux(uint32_t instance, dp_sink* sink, ddc_line* pads);

    // Keeps a slave (monitor, router) alive as long as the device.
    template <typename T>
    T& keep(std::unique_ptr<T> slave)
    {
        T& ref = *slave;
        kept_.push_back(std::move(slave));
        return ref;
    }

    // ---- knobs ----
    void set_aux_fault(uint32_t instance, aux_fault f);
    // Another master (the BIOS) holds the display-controller engine.
    void hold_dc_arbitration(bool held);

    // ---- inspection ----
    i2c_engine_record r100_record(size_t engine) const;
    i2c_engine_record dc_record() const;
    aux_record aux(uint32_t instance) const;

    void install(device& d) override;

    // A read of the pad register `y` as the wire makes it: the pins' Y bits
    // are the levels of the line whose pads read there, the other bits as
    // stored. For a block that answers some reads of a line's register
    // itself (its own read handler, installed before the buses, stays).
    uint32_t read_pads(reg32 y);

private:
    struct r100_state {
        hw_i2c::r100_engine regs;
        std::array<ddc_line*, 4> lines;
        std::deque<uint8_t> fifo;
        i2c_engine_record record;
    };
    struct dc_state {
        // Declared, so clang takes the record as default-constructible inside
        // the class that holds it in an optional.
        dc_state() {}
        std::vector<ddc_line*> lines;
        std::deque<uint8_t> fifo;
        bool held = false;
        i2c_engine_record record;
    };
    struct aux_state {
        dp_sink* sink = nullptr;
        ddc_line* pads = nullptr;
        aux_fault fault = aux_fault::none;
        std::array<uint8_t, dp_aux::AUX_BUFFER_BYTES> tx{};
        std::array<uint8_t, dp_aux::AUX_BUFFER_BYTES> rx{};
        uint32_t index = 0;
        uint32_t status = 0;
        aux_record record;
    };

    // The device's lock once the part is on a device.
    std::unique_lock<std::recursive_mutex> model_lock() const;
    void install_pads(ddc_line& l);
    uint32_t read_y(ddc_line& l);
    void install_r100(r100_state& e);
    void install_dc();
    void install_aux(uint32_t instance);
    // A transaction on the line: the address byte, then `count` data bytes
    // out of (or into) the FIFO. False when a byte was not acknowledged.
    static bool transact(ddc_line* l, std::deque<uint8_t>& fifo, uint32_t count, bool start, bool stop,
                         i2c_engine_record& record);
    // The line's pads are the hardware's (no software or AUX use).
    bool hardware_owns(const ddc_line* l) const;
    void aux_go(aux_state& a);

    device* dev_ = nullptr;
    std::vector<std::unique_ptr<ddc_line>> lines_;
    std::deque<r100_state> r100_;   // handlers keep references: no reallocation
    std::optional<dc_state> dc_;
    std::vector<aux_state> aux_;    // sized once
    std::vector<std::shared_ptr<void>> kept_;
};

// The buses of the family's display: the pads of its DDC lines (families 0
// to 17: LEGACY_LINES and the two legacy pad sets; 18 to 38:
// ddc::AVIVO_PADS; 39 on: ddc::DCE4_PADS), the display-controller
// engine on them (21 on), the AUX engines (39 on), and for families 0 to 17
// and 21 to 26 the R100-class engines (the DVI engine on four lines of their
// own, the multimedia engine on a line of its own). The device keeps it as a part;
// the board puts its sockets' monitors on the lines and AUX engines.
display_buses& install_display_buses(device& d);

}  // namespace sim::gpu
