/*
 * Simulates the display side of a GPU: connectors with what is plugged into them, and an engine
 * that answers display register accesses with raster timing, interrupts and captured images.
 * install_display picks by chip family; a wiring table built for that family lists registers, bits
 * and interrupt sources, so one engine class serves both the AVIVO and the DCE4 and later layouts.
 * Register writes re-time a CRTC's raster, which schedules a host timer for its vblank; vblank and
 * hot-plug events set bits in shared status words and then go to the interrupt ring or the legacy
 * line. capture and signal work from the registers as they stand at the call, except for the
 * cursor, which comes from latched copies.
 */
#include "sim/gpu/display.h"

#include <algorithm>

#include "asic/r100/regs.h"
#include "asic/r100/rs600_regs.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/dce4.h"
#include "sim/gpu/legacy_display.h"
#include "sim/gpu/pll.h"
#include "sim/gpu/raster.h"
#include "sim/host/device_model.h"

namespace sim::gpu {

// ---- outputs ----

display_output::display_output(output_config c) : config_(std::move(c))
{
    // A DP output has no EEPROM: its EDID is served by the sink that plug makes, so eeprom_ stays
    // null and unplug has to test it.
    if (!config_.dp) {
        eeprom_ = std::make_unique<edid_eeprom>();
        eeprom_->attach(false);
    }
    // A load other than a monitor counts as plugged from the start even with no EDID, while a
    // monitor with an empty EDID starts unplugged.
    if (!config_.edid.empty() || config_.load != output_load::monitor)
        plug(config_.edid);
}

void display_output::plug(std::vector<uint8_t> edid)
{
    // Each plug builds a new sink, so no link state carries over from the display before. An
    // output that is neither DP nor a monitor load takes neither branch and its EDID is dropped.
    if (config_.dp) {
        dp_sink_config c;
        c.edid = std::move(edid);
        sink_ = std::make_unique<dp_sink>(c);
        // The handler is looked up when the pulse comes, so one set after the constructor has
        // already plugged the display is still called. The capture of this means the output must
        // stay at its address while the sink lives.
        sink_->on_hpd_pulse([this] {
            if (on_hpd_pulse_)
                on_hpd_pulse_(*this);
        });
    } else if (config_.load == output_load::monitor) {
        // The contents go in before the attach, so the EEPROM does not answer with the previous
        // display's data.
        eeprom_->set_contents(std::move(edid));
        eeprom_->attach(true);
    }
    // Set before changed() so that a listener asking the output for its state sees the new one;
    // unplug keeps the same order.
    plugged_ = true;
    changed();
}

void display_output::unplug()
{
    if (eeprom_)
        eeprom_->attach(false);
    sink_.reset();
    plugged_ = false;
    changed();
}

void display_output::changed()
{
    if (on_change_)
        on_change_(*this);
}

namespace {

using namespace crtc_regs;

// The clock register counts in steps of 10 kHz: 14850 stands for 148.5 MHz.
constexpr uint64_t PIXEL_CLOCK_UNIT_HZ = 10'000;
// Pixel clocks above this (2.6 GHz) are not a clock any display runs; the
// bound also keeps the raster's arithmetic inside 64 bits.
constexpr field PIXEL_CLOCK{0, 18};
constexpr const char* ENGINE = "display";

// One CRTC's registers (its block offset applied) and where it reports.
struct crtc_wiring {
    reg32 h_total, v_total, v_blank, control, status, position, frame_count, pixel_clock;
    reg32 grph_enable, grph_control, lut_sel, address, pitch, x_end, y_end, vp_start, vp_size;
    // Empty on chips without the register; address() then takes the upper 32 bits as zero.
    std::optional<reg32> address_high;
    reg32 cur_control, cur_address, cur_size, cur_position, cur_hot_spot;
    std::optional<reg32> cur_address_high;
    reg32 vblank_status;
    reg32 blank;
    reg32 interlace;
    // May be one register for several CRTCs, told apart by mask_bit (AVIVO), or one for each CRTC
    // (DCE4).
    reg32 mask;
    field mask_bit;
    // An index into wiring::words and the engine's status_, not a register offset. CRTCs and pins
    // may share a word as long as their bits differ.
    uint32_t word;      // display interrupt status word
    field word_bit;
    uint32_t source;    // interrupt-ring source of its vblank
    int lut;            // its LUT, or -1: the one GRPH_LUT_SEL picks
    reg32 cur_update{0};
};

// A LUT write port: DCE4 has one per CRTC, AVIVO one for both LUTs.
struct lut_port {
    // When present, the register's value modulo the number of LUTs picks the table that the port
    // reads and writes.
    std::optional<reg32> select;
    reg32 index, color, write_mask;
    int lut;            // when there is no select
};

struct pin_wiring {
    hpd::pin_regs regs;
    uint32_t word;
    field word_bit;
    uint32_t source, data;
};

struct wiring {
    std::vector<crtc_wiring> crtcs;
    std::vector<lut_port> ports;
    std::vector<pin_wiring> pins;
    // The position in this list is the word number that crtc_wiring and pin_wiring refer to, so
    // the order matters and each number used there must have an entry.
    std::vector<reg32> words;
    uint32_t luts;
    uint32_t vblank_data;
    // Before R600 the display reports through the legacy interrupt
    // controller (bit 0 of its status: a display status word is non-zero),
    // not the interrupt ring; families 18 to 20 add HDMI block 0's interrupt.
    bool ring = true;
    bool hdmi = false;
    // DCE8 counts an interlaced viewport in field lines of both fields: its
    // height is twice the frame's.
    bool interlaced_viewport_doubled = false;
};

constexpr uint32_t RV620_FIRST = 31;
constexpr uint32_t RV770_FIRST = 35;
constexpr uint32_t DCE4_FIRST = 39;
constexpr uint32_t DCE5_LAST = 51;
constexpr uint32_t DCE6_FIRST = 51;   // ARUBA: DCE6 fetch beside the DCE4 blocks
constexpr uint32_t DCE8_FIRST = 57;
constexpr uint32_t AVIVO_RING_FIRST = 27;   // the interrupt ring starts with R600
constexpr uint32_t AVIVO_HDMI_LAST_PRE_RING = 20;
constexpr size_t AVIVO_PRE_RING_PINS = 2;

wiring avivo_wiring(uint32_t family)
{
    using namespace avivo;
    wiring w;
    constexpr field mask_bits[CRTC_COUNT] = {D1_VBLANK_INTERRUPT_EN, D2_VBLANK_INTERRUPT_EN};
    constexpr field word_bits[CRTC_COUNT] = {D1_VBLANK_INTERRUPT, D2_VBLANK_INTERRUPT};
    constexpr uint32_t sources[CRTC_COUNT] = {IH_SRC_D1, IH_SRC_D2};
    for (uint32_t n = 0; n < CRTC_COUNT; ++n) {
        const uint32_t o = CRTC_OFFSETS[n];
        crtc_wiring c{CRTC_H_TOTAL.at(o), CRTC_V_TOTAL.at(o), CRTC_V_BLANK_START_END.at(o), CRTC_CONTROL.at(o),
                      CRTC_STATUS.at(o), CRTC_STATUS_POSITION.at(o), CRTC_FRAME_COUNT.at(o), CRTC_PIXEL_CLOCK.at(o),
                      GRPH_ENABLE.at(o), GRPH_CONTROL.at(o), GRPH_LUT_SEL.at(o), GRPH_PRIMARY_SURFACE_ADDRESS.at(o),
                      GRPH_PITCH.at(o), GRPH_X_END.at(o), GRPH_Y_END.at(o), VIEWPORT_START.at(o),
                      VIEWPORT_SIZE.at(o), std::nullopt, CUR_CONTROL.at(o), CUR_SURFACE_ADDRESS.at(o),
                      CUR_SIZE.at(o), CUR_POSITION.at(o), CUR_HOT_SPOT.at(o), std::nullopt,
                      CRTC_VBLANK_STATUS.at(o), CRTC_BLANK_CONTROL.at(o), CRTC_INTERLACE_CONTROL.at(o),
                      DISP_INTERRUPT_MASK, mask_bits[n], 0, word_bits[n], sources[n], -1};
        // From RV770 on, surface addresses pass 32 bits. Each CRTC has its own high register for
        // the surface, but both cursors share one, which is why the cursor latch walks all CRTCs.
        if (family >= RV770_FIRST) {
            c.address_high = GRPH_PRIMARY_SURFACE_ADDRESS_HIGH[n];
            c.cur_address_high = CUR_SURFACE_ADDRESS_HIGH_RV770;
        }
        c.cur_update = CUR_UPDATE.at(o);
        w.crtcs.push_back(c);
    }
    // A single port reaches both LUTs through the select register, so the trailing 0 is not used.
    w.ports.push_back({DC_LUT_RW_SELECT, DC_LUT_RW_INDEX, DC_LUT_30_COLOR, DC_LUT_WRITE_EN_MASK, 0});
    w.luts = 2;
    w.vblank_data = IH_DATA_VBLANK;
    // These families return early with one status word. Both CRTCs already report in word 0, so
    // only the pins need to be limited to what that word holds.
    if (family < AVIVO_RING_FIRST) {
        // One status word and two hot-plug pins.
        w.ring = false;
        w.hdmi = family <= AVIVO_HDMI_LAST_PRE_RING;
        w.words = {R600_INTERRUPT_STATUS.status};
        for (size_t i = 0; i < AVIVO_PRE_RING_PINS; ++i) {
            const hpd::avivo_pin_report& r = hpd::AVIVO_PIN_REPORTS[i];
            w.pins.push_back({hpd::R600_PINS[i], r.word, r.bit, IH_SRC_HPD, r.ih_data});
        }
        return w;
    }
    const interrupt_status_regs& s = family >= RV620_FIRST ? RV620_INTERRUPT_STATUS : R600_INTERRUPT_STATUS;
    w.words = {s.status, s.status_continue};
    // A zero offset marks a register set that has no third status word.
    if (s.status_continue2.offset)
        w.words.push_back(s.status_continue2);
    const std::span<const hpd::pin_regs> pins =
        family >= RV620_FIRST ? std::span<const hpd::pin_regs>(hpd::RV620_PINS) : std::span<const hpd::pin_regs>(hpd::R600_PINS);
    // Pins and reports are matched by position, so the report table must have at least as many
    // rows as the longer pin list.
    for (size_t i = 0; i < pins.size(); ++i) {
        const hpd::avivo_pin_report& r = hpd::AVIVO_PIN_REPORTS[i];
        w.pins.push_back({pins[i], r.word, r.bit, IH_SRC_HPD, r.ih_data});
    }
    w.vblank_data = IH_DATA_VBLANK;
    return w;
}

// The chips whose display engine has fewer than six CRTCs: the blocks of
// the others are not there (their registers keep what is written and scan
// nothing out).
struct crtc_count_row {
    uint32_t family, crtcs;
};
constexpr crtc_count_row CRTC_COUNTS[] = {
    {55, 2},   // OLAND
    {58, 4},   // KAVERI
    {59, 2},   // KABINI
    {61, 2},   // MULLINS
};

// Families not in the table get the full MAX_CRTCS, so a chip with fewer needs a row of its own.
uint32_t dce4_crtc_count(uint32_t family)
{
    for (const crtc_count_row& row : CRTC_COUNTS)
        if (row.family == family)
            return row.crtcs;
    return dce4::MAX_CRTCS;
}

wiring dce4_wiring(uint32_t family)
{
    using namespace dce4;
    const bool dce8 = family >= DCE8_FIRST;
    const uint32_t crtcs = dce4_crtc_count(family);
    wiring w;
    for (uint32_t n = 0; n < crtcs; ++n) {
        const uint32_t o = CRTC_OFFSETS[n];
        // CRTC n reports in status word n, with source IH_SRC_CRTC_FIRST + n, and looks colours up
        // in LUT n: CRTC 2 uses word 2, IH_SRC_CRTC_FIRST + 2 and LUT 2. DCE8 differs here only in
        // its vblank status and mask registers.
        crtc_wiring c{CRTC_H_TOTAL.at(o), CRTC_V_TOTAL.at(o), CRTC_V_BLANK_START_END.at(o), CRTC_CONTROL.at(o),
                      CRTC_STATUS.at(o), CRTC_STATUS_POSITION.at(o), CRTC_FRAME_COUNT.at(o), CRTC_PIXEL_CLOCK.at(o),
                      GRPH_ENABLE.at(o), GRPH_CONTROL.at(o), GRPH_LUT_SEL.at(o), GRPH_PRIMARY_SURFACE_ADDRESS.at(o),
                      GRPH_PITCH.at(o), GRPH_X_END.at(o), GRPH_Y_END.at(o), VIEWPORT_START.at(o),
                      VIEWPORT_SIZE.at(o), GRPH_PRIMARY_SURFACE_ADDRESS_HIGH.at(o), CUR_CONTROL.at(o),
                      CUR_SURFACE_ADDRESS.at(o), CUR_SIZE.at(o), CUR_POSITION.at(o), CUR_HOT_SPOT.at(o),
                      CUR_SURFACE_ADDRESS_HIGH.at(o),
                      (dce8 ? DCE8_CRTC_VBLANK_STATUS : CRTC_VBLANK_STATUS).at(o), CRTC_BLANK_CONTROL.at(o),
                      CRTC_INTERLACE_CONTROL.at(o), (dce8 ? DCE8_LB_INTERRUPT_MASK : LB_INTERRUPT_MASK).at(o), VBLANK_INTERRUPT_EN, n,
                      VBLANK_INTERRUPT, IH_SRC_CRTC_FIRST + n, static_cast<int>(n), CUR_UPDATE.at(o)};
        w.crtcs.push_back(c);
        w.ports.push_back({std::nullopt, DC_LUT_RW_INDEX.at(o), DC_LUT_30_COLOR.at(o), DC_LUT_WRITE_EN_MASK.at(o),
                           static_cast<int>(n)});
    }
    w.luts = crtcs;
    w.interlaced_viewport_doubled = dce8;
    // The whole set of words is wired even on a chip with two CRTCs, because hot-plug pin i
    // reports in word i whatever the number of CRTCs.
    w.words.assign(std::begin(DISP_INTERRUPT_STATUS), std::end(DISP_INTERRUPT_STATUS));
    for (uint32_t i = 0; i < std::size(hpd::DCE4_PINS); ++i)
        w.pins.push_back({hpd::DCE4_PINS[i], i, HPD_INTERRUPT, IH_SRC_HPD, i});
    w.vblank_data = IH_DATA_VBLANK;
    return w;
}

// What the cursor shows: its registers as they were when last unlocked. While
// CUR_UPDATE's lock bit is set, writes wait in the registers.
struct cursor_latch {
    // latch_unlocked_cursors fills these by position, so the order of the fields must match its
    // list.
    uint32_t control = 0, address = 0, address_high = 0, size = 0, position = 0, hot_spot = 0;
};

struct pin_state {
    // Remembered from one evaluation to the next, so that evaluate_pin can tell a new match from
    // one that already held.
    bool condition = false;     // sense matches polarity
    // Stays set until the pin's INT_ACK is written, even if the sense changes back meanwhile.
    bool latched = false;
};

class engine final : public display_engine {
public:
    engine(device& d, model_host& host, wiring w)
        : d_(d), host_(host), r_(d.regs()), w_(std::move(w)), rasters_(w_.crtcs.size()), pins_(w_.pins.size()),
          status_(w_.words.size()), luts_(w_.luts), port_index_(w_.ports.size()), cursors_(w_.crtcs.size())
    {
        for (size_t n = 0; n < w_.crtcs.size(); ++n)
            install_crtc(n);
        for (size_t i = 0; i < w_.ports.size(); ++i)
            install_port(i);
        // Reads come from status_ and not from the register file, so the words show events still
        // to be acknowledged whatever has been written to the register.
        for (size_t i = 0; i < w_.words.size(); ++i)
            r_.on_read(w_.words[i], [this, i]() { return status_[i]; });
        for (size_t i = 0; i < w_.pins.size(); ++i)
            install_pin(i);
        if (!w_.ring)
            install_legacy_interrupts();
    }

    // No timer outlives the engine: the machine drops a model's scheduled
    // callbacks before it resets the model (which replaces the engine) and
    // when it stops it, and the model goes only after it was stopped (when
    // the host is gone already, so nothing may be cancelled here).
    ~engine() override = default;

    // Call this after the output's state has changed: the sense is worked out afresh from the
    // outputs. Pins that the chip does not have are ignored.
    void sense_changed(uint32_t pin) override
    {
        if (pin < pins_.size())
            evaluate_pin(pin);
    }

    std::optional<scanout_image> capture() override;
    std::optional<crtc_signal> signal(uint32_t n) override;

private:
    void install_crtc(size_t n)
    {
        const crtc_wiring& c = w_.crtcs[n];
        // These registers shape the timing, so a write to one restarts the raster through retime.
        // Surface and viewport registers need no handler, as capture reads them when it runs.
        for (reg32 reg : {c.h_total, c.v_total, c.v_blank, c.control, c.pixel_clock, c.interlace})
            r_.on_write(reg, [this, reg, n](uint32_t v) {
                r_.set(reg, v);
                retime(n);
            });
        r_.on_write(c.mask, [this, reg = c.mask](uint32_t v) {
            r_.set(reg, v);
            // Two CRTCs may share this mask register, so the handler serves each CRTC wired to it
            // and not just the one it was installed for.
            for (size_t k = 0; k < rasters_.size(); ++k)
                if (w_.crtcs[k].mask == reg)
                    reschedule(k);
        });
        std::vector<reg32> cursor_regs = {c.cur_control, c.cur_address, c.cur_size, c.cur_position, c.cur_hot_spot,
                                          c.cur_update};
        if (c.cur_address_high)
            cursor_regs.push_back(*c.cur_address_high);
        // CUR_UPDATE is in the list itself, so the write that clears its lock bit also latches
        // whatever was written while it was set.
        for (reg32 reg : cursor_regs)
            r_.on_write(reg, [this, reg](uint32_t v) {
                r_.set(reg, v);
                latch_unlocked_cursors();
            });
        // Status, position and frame count are computed from the host's time at the read; no timer
        // has to advance them, and they move on even while the vblank interrupt is masked.
        r_.on_read(c.status, [this, n]() { return IN_VBLANK.make(in_vblank(n)); });
        r_.on_read(c.position, [this, n]() { return position(n); });
        r_.on_read(c.frame_count, [this, n]() { return rasters_[n].frames_at(host_.now()); });
        r_.on_read(c.vblank_status, [this, n]() { return VBLANK_OCCURRED.make(rasters_[n].vblank_pending); });
        r_.on_write(c.vblank_status, [this, n](uint32_t v) {
            // A write without the ack bit has no effect. The ack clears the pending flag and the
            // status word's bit together, then lets the legacy line fall if nothing else holds it.
            if (VBLANK_ACK.get(v)) {
                rasters_[n].vblank_pending = false;
                status_[w_.crtcs[n].word] &= ~w_.crtcs[n].word_bit.mask();
                update_line();
            }
        });
    }

    void install_port(size_t i)
    {
        const lut_port& p = w_.ports[i];
        // The three channels start out writable, so a LUT can be loaded before the mask is ever
        // written.
        r_.set(p.write_mask, LUT_WRITE_EN_RED.mask() | LUT_WRITE_EN_GREEN.mask() | LUT_WRITE_EN_BLUE.mask());
        r_.on_write(p.index, [this, i](uint32_t v) {
            r_.set(w_.ports[i].index, v);
            // The index belongs to the port, not to a table: with one port for two LUTs, changing
            // the select leaves the index where it was.
            port_index_[i] = v % LUT_ENTRIES;
        });
        r_.on_write(p.color, [this, i](uint32_t v) {
            const lut_port& p = w_.ports[i];
            const uint32_t enables = r_.get(p.write_mask);
            uint32_t keep = 0;
            if (!LUT_WRITE_EN_RED.get(enables))
                keep |= LUT_RED.mask();
            if (!LUT_WRITE_EN_GREEN.get(enables))
                keep |= LUT_GREEN.mask();
            if (!LUT_WRITE_EN_BLUE.get(enables))
                keep |= LUT_BLUE.mask();
            uint32_t& entry = port_entry(i);
            // Channels whose enable is off keep their old bits, and bits of v outside the three
            // channels are dropped.
            entry = (entry & keep) | (v & ~keep & (LUT_RED.mask() | LUT_GREEN.mask() | LUT_BLUE.mask()));
            port_index_[i] = (port_index_[i] + 1) % LUT_ENTRIES;
        });
        r_.on_read(p.color, [this, i]() {
            const uint32_t v = port_entry(i);
            // Reads advance the same index as writes, so reading an entry and then writing lands
            // on the entry after it.
            port_index_[i] = (port_index_[i] + 1) % LUT_ENTRIES;
            return v;
        });
    }

    void install_pin(size_t i)
    {
        const pin_wiring& p = w_.pins[i];
        // Takes the state at install as the starting point, so a match that already holds then
        // does not count as an edge.
        pins_[i].condition = condition(i);
        r_.on_read(p.regs.status, [this, i]() {
            return hpd::SENSE.make(sense(i)) | hpd::INT_STATUS.make(pins_[i].latched);
        });
        r_.on_write(p.regs.int_control, [this, i](uint32_t v) {
            const pin_wiring& p = w_.pins[i];
            // The ack bits act only at the write and are stored as zero, so reading the register
            // and writing it back does not acknowledge a later interrupt.
            r_.set(p.regs.int_control, hpd::INT_ACK.set(hpd::RX_INT_ACK.set(v, 0), 0));
            // The ack comes before evaluate_pin, so an edge caused by the same write survives. Say
            // polarity is 1 and the display has already gone: a write with INT_ACK and polarity 0
            // clears the plug interrupt, then finds sense 0 equal to polarity 0 and, if INT_EN is
            // set, latches the unplug.
            if (hpd::INT_ACK.get(v)) {
                pins_[i].latched = false;
                status_[p.word] &= ~p.word_bit.mask();
                update_line();
            }
            evaluate_pin(i);
        });
    }

    uint32_t& port_entry(size_t i)
    {
        const lut_port& p = w_.ports[i];
        const size_t lut = p.select ? r_.get(*p.select) % luts_.size() : static_cast<size_t>(p.lut);
        return luts_[lut][port_index_[i]];
    }

    // ---- interrupts ----
    void report(uint32_t source, uint32_t data)
    {
        if (w_.ring)
            d_.ih().push(source, data);
        else
            update_line();
    }

    // The legacy controller: the CP's software interrupt (a write of the
    // fire bit to the status) beside the display's summary bit, and HDMI
    // block 0's interrupt, acknowledged at its control.
    void install_legacy_interrupts()
    {
        using namespace r100;
        r_.on_write(GEN_INT_CNTL, [this](uint32_t v) {
            r_.set(GEN_INT_CNTL, v);
            update_line();
        });
        r_.on_read(GEN_INT_STATUS, [this]() { return general_status(); });
        r_.on_write(GEN_INT_STATUS, [this](uint32_t v) {
            // The ack is handled before the fire bit, so a write with both leaves the software
            // interrupt pending.
            if (INT_SW_INT.get(v))
                software_ = false;
            if (INT_SW_INT_FIRE.get(v))
                software_ = true;
            update_line();
        });
        if (!w_.hdmi)
            return;
        // Nothing in the model raises it (the pending bit reads as the
        // status register holds it).
        r_.on_write(rs600::HDMI0_AUDIO_PACKET_CONTROL, [this](uint32_t v) {
            if (rs600::HDMI0_INT_ACK.get(v))
                r_.set(rs600::HDMI0_STATUS, rs600::HDMI0_INT_PENDING.set(r_.get(rs600::HDMI0_STATUS), 0));
            r_.set(rs600::HDMI0_AUDIO_PACKET_CONTROL, rs600::HDMI0_INT_ACK.set(v, 0));
            update_line();
        });
    }

    bool display_pending() const
    {
        return std::any_of(status_.begin(), status_.end(), [](uint32_t w) { return w != 0; });
    }

    uint32_t general_status() const
    {
        return r100::INT_SW_INT.make(software_) | rs600::GEN_INT_DISPLAY.make(display_pending());
    }

    // Recomputes the legacy interrupt level from all its sources; call it after any change to one
    // of them. The display's bits need no enable test here, because vblank and pin events reach
    // the status words only when their own enables let them.
    void update_line()
    {
        if (w_.ring)
            return;
        const bool software = software_ && r100::INT_SW_INT.get(r_.get(r100::GEN_INT_CNTL));
        const bool hdmi = w_.hdmi && rs600::HDMI0_INT_PENDING.get(r_.get(rs600::HDMI0_STATUS))
                          && rs600::HDMI0_INT_EN.get(r_.get(rs600::HDMI0_AUDIO_PACKET_CONTROL));
        const bool high = software || display_pending() || hdmi;
        if (host_.msi_enabled()) {
            // An MSI marks the rise of the line, not its level: if CRTC 1's vblank arrives while
            // CRTC 0's is still pending, no second message goes out until everything has been
            // cleared and something rises again.
            if (high && !line_)
                host_.send_msi();
        } else if (high != line_) {
            // INTx follows the level, and the host is told only when it changes.
            host_.set_intx(high);
        }
        line_ = high;
    }

    // ---- raster ----
    void retime(size_t n)
    {
        const crtc_wiring& c = w_.crtcs[n];
        raster& r = rasters_[n];
        const uint64_t now = host_.now();
        // The frames counted so far must be taken under the old timing, before the origin and
        // totals below replace it; otherwise the frame counter would jump.
        r.frames = r.frames_at(now);
        // The raster starts again from here, even if the write stored the value the register
        // already had.
        r.origin = now;
        // The total registers hold the count less one: 2199 and 1124 give 2200 by 1125, which at
        // 148.5 MHz is 60 frames a second.
        r.htotal = TOTAL.get(r_.get(c.h_total)) + 1;
        r.vtotal = TOTAL.get(r_.get(c.v_total)) + 1;
        r.vblank_start = BLANK_START.get(r_.get(c.v_blank));
        r.vblank_end = BLANK_END.get(r_.get(c.v_blank));
        r.hz = PIXEL_CLOCK.get(r_.get(c.pixel_clock)) * PIXEL_CLOCK_UNIT_HZ;
        // A zero clock counts as stopped even with the CRTC enabled, since no line time follows
        // from it.
        r.running = MASTER_EN.get(r_.get(c.control)) && r.hz;
        // Works on the timing just filled in, so it comes after the assignments above and before
        // the timer is set from the result.
        if (interlaced(n))
            scan_fields(r);
        reschedule(n);
    }

    bool interlaced(size_t n) const { return INTERLACE_ENABLE.get(r_.get(w_.crtcs[n].interlace)); }

    // The frame's height the viewport shows.
    uint32_t viewport_height(size_t n, uint32_t size) const
    {
        const uint32_t height = VIEWPORT_Y.get(size);
        // With doubling, a register height of 2160 on an interlaced CRTC stands for a frame of
        // 1080 lines.
        return w_.interlaced_viewport_doubled && interlaced(n) ? height / 2 : height;
    }

    // Keeps at most one timer per CRTC, so it may be called after any change to the timing or the
    // mask.
    void reschedule(size_t n)
    {
        const crtc_wiring& c = w_.crtcs[n];
        raster& r = rasters_[n];
        if (r.timer)
            host_.cancel(r.timer);
        r.timer = 0;
        // A masked vblank gets no timer, and so sets neither the pending flag nor the status bit.
        if (!r.running || !r.reaches_vblank() || !c.mask_bit.get(r_.get(c.mask)))
            return;
        r.timer = host_.schedule_at(r.time_of(r.next_vblank(host_.now())), [this, n]() {
            // The timer that has just fired is forgotten first, so that reschedule does not try to
            // cancel it.
            rasters_[n].timer = 0;
            vblank(n);
            reschedule(n);
        });
    }

    void vblank(size_t n)
    {
        const crtc_wiring& c = w_.crtcs[n];
        rasters_[n].vblank_pending = true;
        // The bit is set before report, because the legacy path derives its level from it. With a
        // ring, each vblank pushes an entry even if the last one was not acknowledged.
        status_[c.word] |= c.word_bit.mask();
        report(c.source, w_.vblank_data);
    }

    // The line and pixel the raster is at; a stopped CRTC holds at 0.
    std::pair<uint64_t, uint64_t> line_pixel(size_t n) const
    {
        return rasters_[n].line_pixel(host_.now());
    }

    uint32_t position(size_t n) const
    {
        auto [line, pixel] = line_pixel(n);
        return POSITION_LINE.make(static_cast<uint32_t>(line)) | POSITION_PIXEL.make(static_cast<uint32_t>(pixel));
    }

    bool in_vblank(size_t n) const
    {
        const raster& r = rasters_[n];
        if (!r.running)
            return false;
        const uint64_t line = line_pixel(n).first;
        return !(line >= r.vblank_end && line < r.vblank_start);
    }

    // ---- hot-plug ----
    bool sense(size_t pin) const
    {
        // Outputs may share a pin, and one sensed output is enough to raise it. A negative hpd_pin
        // matches no pin.
        return std::any_of(d_.outputs().begin(), d_.outputs().end(), [pin](const std::unique_ptr<display_output>& o) {
            return o->config().hpd_pin == static_cast<int>(pin) && o->sensed();
        });
    }

    bool condition(size_t pin) const
    {
        // Polarity 1 waits for a display to appear and polarity 0 for it to go.
        return sense(pin) == static_cast<bool>(hpd::INT_POLARITY.get(r_.get(w_.pins[pin].regs.int_control)));
    }

    // The pin interrupts as its sense comes to match the polarity.
    void evaluate_pin(size_t i)
    {
        const pin_wiring& p = w_.pins[i];
        const bool now = condition(i);
        const bool rising = now && !pins_[i].condition;
        // Recorded even while the interrupt is disabled, so enabling it later does not report a
        // match that already held.
        pins_[i].condition = now;
        if (!rising || !hpd::INT_EN.get(r_.get(p.regs.int_control)))
            return;
        pins_[i].latched = true;
        status_[p.word] |= p.word_bit.mask();
        report(p.source, p.data);
    }

    // ---- cursor ----
    // A register may serve several CRTCs' cursors (the shared high address).
    void latch_unlocked_cursors()
    {
        for (size_t n = 0; n < cursors_.size(); ++n) {
            const crtc_wiring& c = w_.crtcs[n];
            // A locked cursor keeps its last latched values, even when the write that led here was
            // meant for another CRTC.
            if (CUR_UPDATE_LOCK.get(r_.get(c.cur_update)))
                continue;
            cursors_[n] = {r_.get(c.cur_control),  r_.get(c.cur_address),  c.cur_address_high ? r_.get(*c.cur_address_high) : 0,
                           r_.get(c.cur_size),     r_.get(c.cur_position), r_.get(c.cur_hot_spot)};
        }
    }

    // ---- capture ----
    uint64_t address(reg32 low, const std::optional<reg32>& high) const
    {
        return (high ? uint64_t(r_.get(*high)) << 32 : 0) | r_.get(low);
    }
    std::array<uint8_t, 3> surface_pixel(size_t n, const uint8_t* p, uint32_t depth, uint32_t format) const;
    void blend_cursor(size_t n, scanout_image& img);

    device& d_;
    model_host& host_;
    register_file& r_;
    // Must stay declared ahead of the vectors below: members are initialised in this order, and
    // their sizes are taken from w_.
    wiring w_;
    std::vector<raster> rasters_;
    std::vector<pin_state> pins_;
    std::vector<uint32_t> status_;
    std::vector<std::array<uint32_t, LUT_ENTRIES>> luts_;
    std::vector<uint32_t> port_index_;
    std::vector<cursor_latch> cursors_;
    bool software_ = false;
    bool line_ = false;
};

std::array<uint8_t, 3> engine::surface_pixel(size_t n, const uint8_t* p, uint32_t depth, uint32_t format) const
{
    const crtc_wiring& c = w_.crtcs[n];
    // A CRTC with its own LUT uses that one; otherwise the select field is reduced modulo the
    // number of tables, which keeps the index in range.
    const uint32_t sel = c.lut >= 0 ? static_cast<uint32_t>(c.lut) : LUT_SELECT.get(r_.get(c.lut_sel)) % luts_.size();
    const auto& lut = luts_[sel];
    const bool bypass = LUT_BYPASS.get(r_.get(c.lut_sel));
    // Takes 10-bit channels. The top 8 bits index the LUT, each channel on its own, and the 10-bit
    // result is cut to 8: a channel of 1023 reads entry 255. Bypass skips the lookup and keeps
    // just the cut.
    auto through = [&](uint32_t r10, uint32_t g10, uint32_t b10) -> std::array<uint8_t, 3> {
        if (bypass)
            return {uint8_t(r10 >> 2), uint8_t(g10 >> 2), uint8_t(b10 >> 2)};
        return {uint8_t(LUT_RED.get(lut[r10 >> 2]) >> 2), uint8_t(LUT_GREEN.get(lut[g10 >> 2]) >> 2),
                uint8_t(LUT_BLUE.get(lut[b10 >> 2]) >> 2)};
    };
    // Channels of fewer bits widen to 10 by replicating their top bits.
    auto widen = [](uint32_t v, uint32_t bits) {
        uint32_t out = 0;
        // The value is repeated downwards until 10 bits are full, so full scale stays full scale.
        // Five bits of 22 give 22 << 5 | 22 = 726; eight bits of 128 give 128 << 2 | 128 >> 6 =
        // 514.
        for (int shift = 10 - static_cast<int>(bits); shift > -static_cast<int>(bits); shift -= static_cast<int>(bits))
            out |= shift >= 0 ? v << shift : v >> -shift;
        return out & 0x3FF;
    };
    if (depth == DEPTH_8BPP && format == FORMAT_INDEXED) {
        // An indexed pixel takes all three channels from a single entry, and bypass does not
        // apply, since the byte is no colour by itself.
        const uint32_t e = lut[p[0]];
        return {uint8_t(LUT_RED.get(e) >> 2), uint8_t(LUT_GREEN.get(e) >> 2), uint8_t(LUT_BLUE.get(e) >> 2)};
    }
    if (depth == DEPTH_16BPP) {
        const uint32_t v = p[0] | p[1] << 8;
        switch (format) {
        case FORMAT_ARGB1555:
            return through(widen(v >> 10 & 31, 5), widen(v >> 5 & 31, 5), widen(v & 31, 5));
        case FORMAT_RGB565:
            return through(widen(v >> 11 & 31, 5), widen(v >> 5 & 63, 6), widen(v & 31, 5));
        case FORMAT_ARGB4444:
            return through(widen(v >> 8 & 15, 4), widen(v >> 4 & 15, 4), widen(v & 15, 4));
        // Here alpha sits in the lowest bit and blue at the top, so the shifts run the other way
        // from ARGB1555. Alpha is ignored in all the surface formats.
        case FORMAT_BGRA5551:
            return through(widen(v >> 1 & 31, 5), widen(v >> 6 & 31, 5), widen(v >> 11 & 31, 5));
        }
    }
    if (depth == DEPTH_32BPP) {
        // The top byte is cast before the shift, because a byte of 128 or more shifted by 24 would
        // not fit a signed int.
        const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        switch (format) {
        case FORMAT_ARGB8888:
            return through(widen(v >> 16 & 0xFF, 8), widen(v >> 8 & 0xFF, 8), widen(v & 0xFF, 8));
        case FORMAT_ARGB2101010:
            // These channels have 10 bits already and need no widening.
            return through(v >> 20 & 0x3FF, v >> 10 & 0x3FF, v & 0x3FF);
        case FORMAT_BGRA1010102:
            return through(v >> 2 & 0x3FF, v >> 12 & 0x3FF, v >> 22 & 0x3FF);
        }
    }
    return {0, 0, 0};   // a format the engine does not scan out shows black
}

std::optional<crtc_signal> engine::signal(uint32_t n)
{
    if (n >= w_.crtcs.size())
        return std::nullopt;
    const crtc_wiring& c = w_.crtcs[n];
    // The enable and a pixel clock are enough for a signal: a CRTC that is blanked or has no
    // surface still drives its display, though capture skips it.
    if (!MASTER_EN.get(r_.get(c.control)))
        return std::nullopt;
    const uint64_t htotal = TOTAL.get(r_.get(c.h_total)) + 1, vtotal = TOTAL.get(r_.get(c.v_total)) + 1;
    const uint64_t hz = PIXEL_CLOCK.get(r_.get(c.pixel_clock)) * PIXEL_CLOCK_UNIT_HZ;
    const uint32_t size = r_.get(c.vp_size);
    if (!hz)
        return std::nullopt;
    crtc_signal s;
    s.width = VIEWPORT_X.get(size);
    s.height = viewport_height(n, size);
    s.interlaced = interlaced(n);
    s.refresh = refresh_of(hz, htotal, vtotal, s.interlaced);
    return s;
}

std::optional<scanout_image> engine::capture()
{
    // The image comes from the lowest-numbered CRTC that is enabled, not blanked and has a surface
    // and a viewport; later ones are not looked at.
    for (size_t n = 0; n < w_.crtcs.size(); ++n) {
        const crtc_wiring& c = w_.crtcs[n];
        if (!MASTER_EN.get(r_.get(c.control)) || !SURFACE_ENABLE.get(r_.get(c.grph_enable)) ||
            BLANK_DATA_EN.get(r_.get(c.blank)))
            continue;
        const uint32_t size = r_.get(c.vp_size), start = r_.get(c.vp_start);
        scanout_image img;
        img.crtc = static_cast<uint32_t>(n);
        img.width = VIEWPORT_X.get(size);
        img.height = viewport_height(n, size);
        if (!img.width || !img.height)
            continue;   // a CRTC with no viewport shows nothing
        // The image starts out black, and what lies outside the surface or cannot be read stays
        // so.
        img.rgb.assign(size_t(img.width) * img.height * 3, 0);
        const uint32_t control = r_.get(c.grph_control);
        const uint32_t depth = GRPH_DEPTH.get(control), format = GRPH_FORMAT.get(control);
        // The depth code is the log2 of the bytes per pixel. Codes above DEPTH_32BPP are clamped
        // here to bound the shift, but surface_pixel gets the raw code and draws them black.
        const uint32_t bytes = 1u << std::min(depth, DEPTH_32BPP);
        // The pitch register counts pixels, so it is scaled to bytes, in 64 bits to keep the
        // address arithmetic from wrapping.
        const uint64_t pitch = uint64_t(r_.get(c.pitch)) * bytes;
        const uint32_t x0 = VIEWPORT_X.get(start), y0 = VIEWPORT_Y.get(start);
        const uint32_t x_end = r_.get(c.x_end), y_end = r_.get(c.y_end);
        const uint64_t base = address(c.address, c.address_high);
        std::vector<uint8_t> row(size_t(img.width) * bytes);
        for (uint32_t y = 0; y < img.height && y0 + y < y_end; ++y) {
            // The end is exclusive: a width of 1920 with x0 at 100 and x_end at 1600 shows 1500
            // pixels. The test guards the unsigned subtraction, which would wrap if x_end were
            // below x0.
            const uint32_t visible = x0 < x_end ? std::min(img.width, x_end - x0) : 0;
            // A failed read costs just this row; the rows after it are still tried.
            if (!visible || !d_.memory().read(ENGINE, base + (y0 + y) * pitch + uint64_t(x0) * bytes, row.data(),
                                              size_t(visible) * bytes))
                continue;
            for (uint32_t x = 0; x < visible; ++x) {
                const auto rgb = surface_pixel(n, &row[size_t(x) * bytes], depth, format);
                std::copy(rgb.begin(), rgb.end(), &img.rgb[(size_t(y) * img.width + x) * 3]);
            }
        }
        // The cursor goes on last, over the finished picture, because blending needs the pixels
        // beneath it.
        blend_cursor(n, img);
        return img;
    }
    return std::nullopt;
}

void engine::blend_cursor(size_t n, scanout_image& img)
{
    const cursor_latch& c = cursors_[n];
    const uint32_t control = c.control;
    // Cursors in other modes are left out of the image.
    if (!CUR_EN.get(control) || CUR_MODE.get(control) != CUR_MODE_ARGB)
        return;
    const uint32_t size = c.size, pos = c.position, hot = c.hot_spot;
    // The size fields hold the size less one, so 63 means 64 and a cursor has at least one pixel
    // each way.
    const uint32_t w = CUR_WIDTH_M1.get(size) + 1, h = CUR_HEIGHT_M1.get(size) + 1;
    // Signed, because the hot spot can push the corner off the screen: X 5 with a hot spot of 8
    // gives -3, and the loop below skips the first three columns.
    const int64_t left = int64_t(CUR_X.get(pos)) - CUR_X.get(hot), top = int64_t(CUR_Y.get(pos)) - CUR_Y.get(hot);
    const uint64_t base = uint64_t(c.address_high) << 32 | c.address;
    std::vector<uint8_t> row(size_t(w) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const int64_t sy = top + y;
        // Rows in memory lie CURSOR_PITCH pixels of four bytes apart whatever the cursor's width.
        // Rows off the image are ruled out before the read, so their memory is not touched.
        if (sy < 0 || sy >= img.height || !d_.memory().read(ENGINE, base + uint64_t(y) * CURSOR_PITCH * 4, row.data(), row.size()))
            continue;
        for (uint32_t x = 0; x < w; ++x) {
            const int64_t sx = left + x;
            if (sx < 0 || sx >= img.width)
                continue;
            blend_cursor_pixel(&img.rgb[(size_t(sy) * img.width + size_t(sx)) * 3], &row[size_t(x) * 4]);
        }
    }
}

}  // namespace

std::unique_ptr<display_engine> install_display(device& d, model_host& host)
{
    const uint32_t family = d.family();
    // The older families get an engine of another kind, and none of the blocks below are installed
    // for them.
    if (family <= LEGACY_DISPLAY_LAST_FAMILY)
        return install_legacy_display(d, host);
    install_pixel_plls(d.regs(), family);
    // The ranges meet at family 51, which gets both the DCE4 blocks and the DCE6 fetch. Families
    // 39 to 50 get the first alone, and 52 to 56 the second alone.
    if (family >= DCE4_FIRST && family <= DCE5_LAST)
        install_dce4_blocks(d);
    if (family >= DCE8_FIRST)
        install_dce8_fetch(d);
    else if (family >= DCE6_FIRST)
        install_dce6_fetch(d);
    // The engine's constructor installs register handlers that point back to it, so the caller
    // must keep the returned object for as long as those registers can be accessed.
    return std::make_unique<engine>(d, host, family >= DCE4_FIRST ? dce4_wiring(family) : avivo_wiring(family));
}

}  // namespace sim::gpu
