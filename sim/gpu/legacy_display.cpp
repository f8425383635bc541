/*
 * Models the two display controllers of the older chips as handlers on the register file, with
 * their PLLs, hot-plug pins, palettes, load detection, cursors and TV encoder words. Writes that
 * affect timing end in retime, which rebuilds a CRTC's raster and schedules its vertical blank
 * interrupt; events go through raise into one status word, and update_line turns that into the
 * host's interrupt. capture builds a picture from memory, palette and cursor. The free functions
 * at the end reach an engine through a shared map, or work out from registers which CRTC feeds an
 * output.
 */
#include "sim/gpu/legacy_display.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "display/crtc_hooks_regs.h"
#include "display/crtc_regs.h"
#include "display/legacy_cursor_regs.h"
#include "display/legacy_display_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/dvo_transmitter.h"
#include "sim/gpu/display_buses.h"
#include "sim/gpu/raster.h"
#include "sim/host/device_model.h"

namespace sim::gpu {

namespace {

using namespace legacy_disp;

// The boards' pixel PLLs run from a 27 MHz crystal (10 kHz units).
constexpr uint64_t REFERENCE_10KHZ = 2700;
constexpr uint64_t UNIT_HZ = 10'000;
// Indexed by the post divider field, whose codes are not in numeric order: code 4 divides by 3 and
// code 5 by 16.
constexpr uint32_t POST_DIVIDERS[8] = {1, 2, 4, 8, 3, 16, 6, 12};
constexpr uint32_t R200_FAMILY = 5, RS300_FAMILY = 7, R300_FIRST = 9, R420_FIRST = 13, R420_LAST = 15;
constexpr uint8_t LVDS = 0x01, TMDS1 = 0x02, DAC1 = 0x04, DAC2 = 0x05, DVO1 = 0x0B;
constexpr uint32_t LOCKED = 0xFF000000;         // the TV PLL's lock counter, run up
constexpr uint32_t TV_DAC_DETECT = 1u << 4;
constexpr uint32_t CURSOR_SIZE = 64;
constexpr const char* ENGINE = "display";

// One pixel PLL's registers, all in the PLL space; the index in PLLS is the number of the CRTC it
// clocks.
struct pll_wiring {
    uint32_t cntl, ref_div, fb_div, source;
    field source_sel;
};
constexpr pll_wiring PLLS[2] = {{PPLL_CNTL, PPLL_REF_DIV, PPLL_DIV_3, VCLK_ECP_CNTL, VCLK_SRC_SEL},
                                {P2PLL_CNTL, P2PLL_REF_DIV, P2PLL_DIV_0, PIXCLKS_CNTL, PIX2CLK_SRC_SEL}};

// What differs between the CRTCs. Registers not listed here are reached by adding offset to CRTC
// 0's address.
struct crtc_wiring {
    reg32 gen, status, vline, frame;
    field enable, interlace;
    uint32_t offset;
    uint32_t vblank_int;
};
constexpr crtc_wiring CRTCS[2] = {
    {CRTC_GEN_CNTL, CRTC_STATUS, CRTC_VLINE_CRNT_VLINE, CRTC_CRNT_FRAME, CRTC_EN, CRTC_INTERLACE_EN, 0,
     INT_CRTC_VBLANK},
    {CRTC2_GEN_CNTL, CRTC2_STATUS, CRTC_VLINE_CRNT_VLINE.at(CRTC2_OFFSET), CRTC_CRNT_FRAME.at(CRTC2_OFFSET), CRTC2_EN,
     CRTC2_INTERLACE_EN, CRTC2_OFFSET, INT_CRTC2_VBLANK}};

struct pin_wiring {
    reg32 reg;
    uint32_t int_bit;
};
constexpr pin_wiring PINS[2] = {{FP_GEN_CNTL, INT_FP_DETECT}, {FP2_GEN_CNTL, INT_FP2_DETECT}};

// Raw cursor register values as last taken while the lock was clear; drawing uses these and not
// the registers.
struct cursor_latch {
    uint32_t offset = 0, position = 0, origin = 0;
};

class legacy_engine;
// The engines of the devices, for the other blocks that raise interrupts.
std::map<const device*, legacy_engine*>& engines()
{
    // Built on first use and holding plain pointers: the engine enters itself when constructed and
    // leaves when destroyed.
    static std::map<const device*, legacy_engine*> map;
    return map;
}

// The register handlers and timers capture this engine by pointer, and it keeps references to the
// device and host, so both must outlive it.
class legacy_engine final : public display_engine {
public:
    legacy_engine(device& d, model_host& host) : d_(d), host_(host), r_(d.regs())
    {
        engines()[&d_] = this;
        // Both palettes start as an identity ramp. Channels have 10 bits, so entry 200 holds 800,
        // which the lookup shifts back to 200.
        for (auto& lut : luts_)
            for (uint32_t i = 0; i < lut.size(); ++i)
                lut[i] = crtc_regs::LUT_RED.make(i << 2) | crtc_regs::LUT_GREEN.make(i << 2) |
                         crtc_regs::LUT_BLUE.make(i << 2);
        install_interrupts();
        for (uint32_t n = 0; n < 2; ++n)
            install_crtc(n);
        install_plls();
        install_pins();
        install_palette();
        install_comparators();
        install_tv();
    }

    // The entry goes only if it is still this engine's own, since a later engine for the same
    // device would have replaced it.
    ~legacy_engine() override
    {
        auto it = engines().find(&d_);
        if (it != engines().end() && it->second == this)
            engines().erase(it);
    }

    // Bits are kept even while masked, so enabling one later in GEN_INT_CNTL raises the line for
    // an event already recorded.
    void raise(uint32_t bits)
    {
        status_ |= bits;
        update_line();
    }

    uint32_t tv_word(uint32_t address) const { return tv_fifo_[address % TV_FIFO_WORDS]; }

    void sense_changed(uint32_t pin) override
    {
        if (pin < 2)
            evaluate_pin(pin);
    }

    // Needs a running raster, that is an enabled CRTC with a pixel clock, and a display that is
    // not disabled; otherwise there is no signal.
    std::optional<crtc_signal> signal(uint32_t n) override
    {
        if (n >= 2 || !rasters_[n].running || display_disabled(n))
            return std::nullopt;
        const crtc_wiring& c = CRTCS[n];
        crtc_signal s;
        s.width = width(n);
        s.height = height(n);
        s.interlaced = interlaced(n);
        // The total registers hold the count minus one, the horizontal one in units of 8 pixels: a
        // field of 99 means 800 pixels per line.
        s.refresh = refresh_of(rasters_[n].hz, (CRTC_H_TOTAL.get(r_.get(CRTC_H_TOTAL_DISP.at(c.offset))) + 1) * 8,
                               CRTC_V_TOTAL.get(r_.get(CRTC_V_TOTAL_DISP.at(c.offset))) + 1, s.interlaced);
        return s;
    }

    std::optional<scanout_image> capture() override;

private:
    // ---- interrupts ----
    void install_interrupts()
    {
        r_.on_write(GEN_INT_CNTL, [this](uint32_t v) {
            r_.set(GEN_INT_CNTL, v);
            update_line();
            // The vertical blank timers exist only while their interrupt is enabled, so a new mask
            // has to start or stop them.
            for (uint32_t n = 0; n < 2; ++n)
                reschedule(n);
        });
        r_.on_read(GEN_INT_STATUS, [this]() { return status_; });
        r_.on_write(GEN_INT_STATUS, [this](uint32_t v) {
            // Writing a one clears that status bit. The trigger bit is kept out of the clearing
            // and sets INT_SW afterwards, so a write with both leaves INT_SW set.
            status_ &= ~(v & ~INT_SW_TRIGGER);
            if (v & INT_SW_TRIGGER)
                status_ |= INT_SW;
            update_line();
        });
    }

    void update_line()
    {
        // A message is sent only as the line goes from low to high; more bits arriving while it is
        // high send none until the driver has cleared or masked the pending ones.
        const bool high = (status_ & r_.get(GEN_INT_CNTL)) != 0;
        if (host_.msi_enabled()) {
            if (high && !line_)
                host_.send_msi();
        } else if (high != line_) {
            host_.set_intx(high);
        }
        line_ = high;
    }

    // ---- CRTCs ----
    void install_crtc(uint32_t n)
    {
        const crtc_wiring& c = CRTCS[n];
        // The value is stored before retime runs, because retime reads its timing back from the
        // registers.
        for (reg32 reg : {c.gen, CRTC_H_TOTAL_DISP.at(c.offset), CRTC_V_TOTAL_DISP.at(c.offset)})
            r_.on_write(reg, [this, reg, n](uint32_t v) {
                r_.set(reg, v);
                retime(n);
            });
        // Position and frame count are worked out from the host's clock at each read, so no timer
        // has to run per line.
        r_.on_read(c.status, [this, n]() { return CRTC_VBLANK_CUR.make(in_vblank(n)); });
        r_.on_read(c.vline, [this, n]() {
            return CRTC_CRNT_VLINE.make(static_cast<uint32_t>(rasters_[n].line_pixel(host_.now()).first));
        });
        r_.on_read(c.frame, [this, n]() { return rasters_[n].frames_at(host_.now()); });
        for (reg32 reg : {legacy_cursor::CUR_OFFSET.at(c.offset), legacy_cursor::CUR_HORZ_VERT_POSN.at(c.offset),
                          legacy_cursor::CUR_HORZ_VERT_OFF.at(c.offset)})
            r_.on_write(reg, [this, reg, n](uint32_t v) {
                r_.set(reg, v);
                latch_cursor(n);
            });
    }

    // The PLL's clock in Hz; 0 while it is held, asleep, not selected or has
    // never taken dividers.
    uint64_t pixel_hz(uint32_t n) const
    {
        const pll_wiring& p = PLLS[n];
        const uint32_t cntl = r_.get(space::pll, p.cntl);
        if ((cntl & (PPLL_RESET | PPLL_SLEEP)) || p.source_sel.get(r_.get(space::pll, p.source)) != VCLK_SRC_PPLL)
            return 0;
        // Dividers come from the latched copies, so programming new ones does not disturb the
        // clock until the update bit is written.
        const uint32_t ref = latched_ref_[n], fb = PPLL_FB_DIV.get(latched_fb_[n]);
        const uint32_t post = POST_DIVIDERS[PPLL_POST_DIV.get(latched_fb_[n])];
        // Both are zero until the first update, and a zero reference would divide by zero below.
        if (!ref || !fb)
            return 0;
        // Multiplying first keeps the precision, and needs 64 bits once the feedback divider
        // passes 159. With reference 12, feedback 112 and post code 2 (divide by 4) the clock is
        // 27 MHz * 112 / 48 = 63 MHz.
        return REFERENCE_10KHZ * UNIT_HZ * fb / (uint64_t(ref) * post);
    }

    // The first PLL has its reference divider in another field on family 7 and from family 9 on;
    // the second PLL uses the low field throughout.
    uint32_t ref_divider(uint32_t n, uint32_t value) const
    {
        const uint32_t f = d_.family();
        if (n == 0 && (f == RS300_FAMILY || f >= R300_FIRST))
            return PPLL_REF_DIV_HIGH.get(value);
        return PPLL_REF_DIV_LOW.get(value);
    }

    void install_plls()
    {
        for (uint32_t n = 0; n < 2; ++n) {
            const pll_wiring& p = PLLS[n];
            // The update bit takes the dividers and clears itself at once.
            r_.on_write(space::pll, p.ref_div, [this, n, p](uint32_t v) {
                if (v & PPLL_ATOMIC_UPDATE_W) {
                    latched_ref_[n] = ref_divider(n, v);
                    // The feedback register has no handler of its own, so its value must be
                    // written before the update bit is set here.
                    latched_fb_[n] = r_.get(space::pll, p.fb_div);
                    v &= ~PPLL_ATOMIC_UPDATE_W;
                }
                r_.set(space::pll, p.ref_div, v);
                retime(n);
            });
            for (uint32_t reg : {p.cntl, p.source})
                r_.on_write(space::pll, reg, [this, reg](uint32_t v) {
                    r_.set(space::pll, reg, v);
                    // This handler does not tell the PLLs apart, so both CRTCs are retimed, and
                    // the raster origin of the unaffected one moves to the present as well.
                    retime(0);
                    retime(1);
                });
        }
    }

    // The field counts groups of 8 pixels minus one, so 79 gives 640.
    uint32_t width(uint32_t n) const { return (CRTC_H_DISP.get(r_.get(CRTC_H_TOTAL_DISP.at(CRTCS[n].offset))) + 1) * 8; }
    uint32_t height(uint32_t n) const { return CRTC_V_DISP.get(r_.get(CRTC_V_TOTAL_DISP.at(CRTCS[n].offset))) + 1; }

    bool interlaced(uint32_t n) const { return CRTCS[n].interlace.get(r_.get(CRTCS[n].gen)); }

    // Disabling the display hides the picture but not the timing: retime ignores these bits, so
    // vertical blanks and their interrupts go on.
    bool display_disabled(uint32_t n) const
    {
        return n == 0 ? (r_.get(CRTC_EXT_CNTL) & CRTC_DISPLAY_DIS) : (r_.get(CRTC2_GEN_CNTL) & CRTC2_DISP_DIS);
    }

    // Rebuilds the raster from the registers. It must follow every change of totals, enable or
    // clock, or the line, frame and blank times would still follow the old mode.
    void retime(uint32_t n)
    {
        const crtc_wiring& c = CRTCS[n];
        raster& r = rasters_[n];
        const uint64_t now = host_.now();
        // The frames so far are counted with the old timing before any of it is replaced, so the
        // frame counter carries on across a mode change.
        r.frames = r.frames_at(now);
        r.origin = now;
        r.htotal = (CRTC_H_TOTAL.get(r_.get(CRTC_H_TOTAL_DISP.at(c.offset))) + 1) * 8;
        r.vtotal = CRTC_V_TOTAL.get(r_.get(CRTC_V_TOTAL_DISP.at(c.offset))) + 1;
        r.vblank_start = height(n);
        r.vblank_end = 0;
        r.hz = pixel_hz(n);
        // Without a pixel clock an enabled CRTC stands still, and the times below would have no
        // rate to be computed from.
        r.running = c.enable.get(r_.get(c.gen)) && r.hz;
        if (interlaced(n))
            scan_fields(r);
        reschedule(n);
    }

    // Keeps at most one pending timer per CRTC: the old one is cancelled first, and a new one is
    // made only if the raster runs, has a blank and its interrupt is enabled.
    void reschedule(uint32_t n)
    {
        raster& r = rasters_[n];
        if (r.timer)
            host_.cancel(r.timer);
        r.timer = 0;
        if (!r.running || !r.reaches_vblank() || !(r_.get(GEN_INT_CNTL) & CRTCS[n].vblank_int))
            return;
        r.timer = host_.schedule_at(r.time_of(r.next_vblank(host_.now())), [this, n]() {
            // The timer has fired, so its handle is cleared before reschedule, which would
            // otherwise cancel a handle no longer pending.
            rasters_[n].timer = 0;
            raise(CRTCS[n].vblank_int);
            reschedule(n);
        });
    }

    bool in_vblank(uint32_t n) const
    {
        const raster& r = rasters_[n];
        return r.running && r.line_pixel(host_.now()).first >= r.vblank_start;
    }

    // ---- hot-plug ----
    bool sense(uint32_t pin) const
    {
        // Several outputs may share a pin, and one sensed output is enough; a pin that no output
        // uses reads as unplugged.
        return std::any_of(d_.outputs().begin(), d_.outputs().end(), [pin](const std::unique_ptr<display_output>& o) {
            return o->config().hpd_pin == static_cast<int>(pin) && o->sensed();
        });
    }

    bool condition(uint32_t pin) const
    {
        // The polarity picks the event: 1 waits for a plug, 0 for an unplug.
        return sense(pin) == static_cast<bool>(FP_DETECT_INT_POL.get(r_.get(PINS[pin].reg)));
    }

    void install_pins()
    {
        for (uint32_t pin = 0; pin < 2; ++pin) {
            // Recording the state at start keeps a monitor that is already connected from counting
            // as a new event.
            pin_condition_[pin] = condition(pin);
            const reg32 reg = PINS[pin].reg;
            r_.on_read(reg, [this, pin, reg]() { return FP_DETECT_SENSE.set(r_.get(reg), sense(pin)); });
            r_.on_write(reg, [this, pin, reg](uint32_t v) {
                r_.set(reg, v);
                // A polarity write can itself interrupt: with a monitor plugged in, going from 0
                // to 1 makes the condition true. Drivers therefore set the polarity opposite to
                // the present sense to wait for a change.
                evaluate_pin(pin);
            });
        }
    }

    // The pin interrupts as its sense comes to match the polarity.
    void evaluate_pin(uint32_t pin)
    {
        const bool now = condition(pin);
        const bool rising = now && !pin_condition_[pin];
        pin_condition_[pin] = now;
        if (rising)
            raise(PINS[pin].int_bit);
    }

    // ---- palette ----
    void install_palette()
    {
        using namespace crtc_hooks;
        // The handler sits on the whole 32-bit register that contains the index, hence the
        // rounding down to a multiple of four.
        r_.on_write(reg32{PALETTE_INDEX.offset & ~3u}, [this](uint32_t v) {
            r_.set(reg32{PALETTE_INDEX.offset & ~3u}, v);
            palette_index_ = v & 0xFF;
        });
        r_.on_write(PALETTE_30_DATA, [this](uint32_t v) {
            // The entry is written at the current index and the index then advances, wrapping at
            // the end, so a driver sets it once and streams the table. Reads advance the same
            // index.
            palette_entry() = v & 0x3FFFFFFF;
            palette_index_ = (palette_index_ + 1) % crtc_regs::LUT_ENTRIES;
        });
        r_.on_read(PALETTE_30_DATA, [this]() {
            const uint32_t v = palette_entry();
            palette_index_ = (palette_index_ + 1) % crtc_regs::LUT_ENTRIES;
            return v;
        });
    }

    uint32_t& palette_entry()
    {
        // The palette is selected at each access, while the index is shared, so switching palettes
        // continues at the same entry.
        const size_t lut = (r_.get(legacy_disp::DAC_CNTL2) & crtc_hooks::DAC2_PALETTE_ACCESS_CRTC2) ? 1 : 0;
        return luts_[lut][palette_index_];
    }

    // ---- DAC comparators ----
    bool load_on(uint8_t encoder) const
    {
        // The low byte of the encoder id names the encoder. Outputs on the same one are combined,
        // so a single plugged one is a load.
        return std::any_of(d_.outputs().begin(), d_.outputs().end(), [encoder](const std::unique_ptr<display_output>& o) {
            return (o->config().encoder_id & 0xFF) == encoder && o->plugged();
        });
    }

    bool tv_dac_powered() const
    {
        const uint32_t f = d_.family();
        // Families 13 to 15 have other power-down bits; any one of them set counts as powered
        // down.
        const uint32_t pdwn = f >= R420_FIRST && f <= R420_LAST ? TV_DAC_PDWN_R420 : TV_DAC_PDWN;
        return !(r_.get(TV_DAC_CNTL) & pdwn);
    }

    void install_comparators()
    {
        r_.on_read(DAC_CNTL, [this]() {
            const uint32_t v = r_.get(DAC_CNTL);
            // The comparator reports a load only while it is enabled and the DAC is powered; the
            // result replaces whatever the stored register has in that bit.
            const bool load = (v & DAC_CMP_EN) && !(v & DAC_PDWN) && load_on(DAC1);
            return DAC_CMP_OUTPUT.set(v, load);
        });
        r_.on_read(DAC_CNTL2, [this]() {
            const uint32_t v = r_.get(DAC_CNTL2);
            const bool load = (v & DAC2_CMP_EN) && tv_dac_powered() && load_on(DAC2);
            // The second DAC's result is in a different bit from family 9 on.
            return d_.family() >= R300_FIRST ? DAC2_CMP_OUT_R300.set(v, load) : DAC2_CMP_OUT.set(v, load);
        });
        r_.on_read(TV_DAC_CNTL, [this]() {
            // The detect bits are results, so values a driver wrote there are removed before the
            // outcome is added.
            const uint32_t v = r_.get(TV_DAC_CNTL) & ~(TV_DAC_GDACDET.mask() | TV_DAC_BDACDET.mask());
            // Detection needs its enable bit and both the blank and hold bits set; one of the two
            // is not enough.
            const bool detect = (v & TV_DAC_DETECT) && (v & (TV_DAC_NBLANK | TV_DAC_NHOLD)) == (TV_DAC_NBLANK | TV_DAC_NHOLD);
            return detect && load_on(DAC2) ? v | TV_DAC_GDACDET.mask() | TV_DAC_BDACDET.mask() : v;
        });
        // The external DAC of family 5 reports its load on the monitor-id
        // line's data pin while CRTC 2 drives it; otherwise the pin reads
        // the DDC wire.
        r_.on_read(GPIO_MONID, [this]() {
            display_buses* buses = d_.find_part<display_buses>();
            const uint32_t v = buses ? buses->read_pads(GPIO_MONID) : r_.get(GPIO_MONID);
            const bool sensing = d_.family() == R200_FAMILY && CRTC2_EN.get(r_.get(CRTC2_GEN_CNTL)) &&
                                 (r_.get(FP2_GEN_CNTL) & FP2_ON);
            return sensing ? GPIO_MONID_Y_1.set(v, load_on(DAC2)) : v;
        });
    }

    // ---- TV encoder ----
    void install_tv()
    {
        // The data register must be written before the request, since the word is copied from it
        // at this moment. Addresses wrap at the store's size.
        r_.on_write(TV_HOST_RD_WT_CNTL, [this](uint32_t v) {
            // The word goes in at once, so the acknowledge never reads busy.
            if (v & TV_HOST_WT_REQ)
                tv_fifo_[TV_HOST_ADDR.get(v) % TV_FIFO_WORDS] = r_.get(TV_HOST_WRITE_DATA);
            r_.set(TV_HOST_RD_WT_CNTL, v & ~TV_HOST_WT_ACK);
        });
        r_.on_read(space::pll, PLL_TEST_CNTL, [this]() {
            const uint32_t v = r_.get(space::pll, PLL_TEST_CNTL) & ~LOCKED;
            // The PLL counts as locked as soon as its reset bit is clear, so a driver's wait ends
            // at the first read.
            return (r_.get(space::pll, TV_PLL_CNTL1) & TVPLL_RESET) ? v : v | LOCKED;
        });
    }

    // ---- cursor ----
    void latch_cursor(uint32_t n)
    {
        const uint32_t o = CRTCS[n].offset;
        const uint32_t offset = r_.get(legacy_cursor::CUR_OFFSET.at(o));
        // While the lock bit is set, new values stay in the registers and the old cursor remains.
        // The write of CUR_OFFSET that clears the bit takes offset, position and origin together,
        // so no picture mixes old and new.
        if (legacy_cursor::CUR_LOCK.get(offset))
            return;
        cursors_[n] = {offset, r_.get(legacy_cursor::CUR_HORZ_VERT_POSN.at(o)), r_.get(legacy_cursor::CUR_HORZ_VERT_OFF.at(o))};
    }

    // Each 8-bit channel indexes the table separately, and the 10-bit result drops its two low
    // bits.
    std::array<uint8_t, 3> through_lut(uint32_t n, uint32_t r8, uint32_t g8, uint32_t b8) const
    {
        const auto& lut = luts_[n];
        return {uint8_t(crtc_regs::LUT_RED.get(lut[r8]) >> 2), uint8_t(crtc_regs::LUT_GREEN.get(lut[g8]) >> 2),
                uint8_t(crtc_regs::LUT_BLUE.get(lut[b8]) >> 2)};
    }

    std::array<uint8_t, 3> pixel(uint32_t n, const uint8_t* p, uint32_t format) const;
    void blend_cursor(uint32_t n, scanout_image& img);

    device& d_;
    model_host& host_;
    register_file& r_;
    // Pending interrupt bits, masked or not; the mask itself is in GEN_INT_CNTL.
    uint32_t status_ = 0;
    // The level last given to update_line's edge test, tracked with MSI on or off.
    bool line_ = false;
    raster rasters_[2];
    // The dividers in force, taken from the registers at the last update; the feedback word also
    // carries the post divider.
    uint32_t latched_ref_[2] = {}, latched_fb_[2] = {};
    // Each pin's condition at its last evaluation; an interrupt needs a change from false to true.
    bool pin_condition_[2] = {};
    std::array<std::array<uint32_t, crtc_regs::LUT_ENTRIES>, 2> luts_{};
    uint32_t palette_index_ = 0;
    cursor_latch cursors_[2];
    std::array<uint32_t, TV_FIFO_WORDS> tv_fifo_{};
};

// Zero marks a format that cannot be scanned out, and capture skips such a CRTC.
uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case PIX_8BPP: return 1;
    case PIX_15BPP:
    case PIX_16BPP: return 2;
    case PIX_24BPP: return 3;
    case PIX_32BPP: return 4;
    default: return 0;
    }
}

// Channels of fewer bits widen to 8 by replicating their top bits.
uint32_t widen(uint32_t v, uint32_t bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

std::array<uint8_t, 3> legacy_engine::pixel(uint32_t n, const uint8_t* p, uint32_t format) const
{
    switch (format) {
    case PIX_8BPP: {
        // One byte selects a single entry for all three channels, unlike the direct colour
        // formats, which look up each channel by itself.
        const uint32_t e = luts_[n][p[0]];
        return {uint8_t(crtc_regs::LUT_RED.get(e) >> 2), uint8_t(crtc_regs::LUT_GREEN.get(e) >> 2),
                uint8_t(crtc_regs::LUT_BLUE.get(e) >> 2)};
    }
    case PIX_15BPP: {
        const uint32_t v = p[0] | p[1] << 8;
        // Five bits widen before the lookup: 17 becomes 136 | 4 = 140, and 31 becomes 255, so full
        // intensity reaches the last entry.
        return through_lut(n, widen(v >> 10 & 31, 5), widen(v >> 5 & 31, 5), widen(v & 31, 5));
    }
    case PIX_16BPP: {
        const uint32_t v = p[0] | p[1] << 8;
        return through_lut(n, widen(v >> 11 & 31, 5), widen(v >> 5 & 63, 6), widen(v & 31, 5));
    }
    case PIX_24BPP:
    // Bytes lie in memory as blue, green, red; the fourth byte of a 32-bit pixel is ignored.
    case PIX_32BPP: return through_lut(n, p[2], p[1], p[0]);
    default: return {0, 0, 0};
    }
}

// Returns the picture of the first CRTC that is enabled, not disabled for display and in a known
// format, so CRTC 0 wins when both qualify. The pixel clock is not consulted, so a picture can
// exist where signal reports none.
std::optional<scanout_image> legacy_engine::capture()
{
    for (uint32_t n = 0; n < 2; ++n) {
        const crtc_wiring& c = CRTCS[n];
        const uint32_t gen = r_.get(c.gen);
        const uint32_t format = CRTC_PIX_WIDTH.get(gen);
        const uint32_t bytes = bytes_per_pixel(format);
        if (!c.enable.get(gen) || display_disabled(n) || !bytes)
            continue;
        scanout_image img;
        img.crtc = n;
        img.width = width(n);
        img.height = height(n);
        img.rgb.assign(size_t(img.width) * img.height * 3, 0);
        // The pitch field counts 8 pixels: 80 at 4 bytes per pixel gives 2560 bytes per row.
        const uint64_t pitch = uint64_t(CRTC_PITCH_UNITS.get(r_.get(CRTC_PITCH.at(c.offset)))) * 8 * bytes;
        const uint64_t base = uint64_t(r_.get(DISPLAY_BASE_ADDR.at(c.offset))) +
                              CRTC_OFFSET_BASE.get(r_.get(CRTC_OFFSET.at(c.offset)));
        std::vector<uint8_t> row(size_t(img.width) * bytes);
        for (uint32_t y = 0; y < img.height; ++y) {
            // The image started out black, so a row that cannot be read stays black and the rest
            // is still drawn.
            if (!d_.memory().read(ENGINE, base + y * pitch, row.data(), row.size()))
                continue;
            for (uint32_t x = 0; x < img.width; ++x) {
                const auto rgb = pixel(n, &row[size_t(x) * bytes], format);
                std::copy(rgb.begin(), rgb.end(), &img.rgb[(size_t(y) * img.width + x) * 3]);
            }
        }
        // The cursor is blended last, over pixels that have already been through the palette; its
        // own colours do not pass through it.
        blend_cursor(n, img);
        return img;
    }
    return std::nullopt;
}

void legacy_engine::blend_cursor(uint32_t n, scanout_image& img)
{
    using namespace legacy_cursor;
    const uint32_t gen = r_.get(CRTCS[n].gen);
    // Cursor modes other than ARGB are not drawn.
    if (!CRTC_CUR_EN.get(gen) || CRTC_CUR_MODE.get(gen) != CRTC_CUR_MODE_ARGB)
        return;
    const cursor_latch& c = cursors_[n];
    // The limit keeps the unsigned row count below from wrapping: an origin of 64 or more leaves
    // no rows or columns.
    const uint32_t x_origin = std::min(CUR_HORZ.get(c.origin), CURSOR_SIZE);
    const uint32_t y_origin = std::min(CUR_VERT.get(c.origin), CURSOR_SIZE);
    const int64_t left = CUR_HORZ.get(c.position), top = CUR_VERT.get(c.position);
    // The image's address already skips the rows above the origin.
    const uint64_t base = uint64_t(r_.get(DISPLAY_BASE_ADDR.at(CRTCS[n].offset))) + (c.offset & ~CUR_LOCK.mask());
    std::vector<uint8_t> row(CURSOR_ROW_BYTES);
    // With a vertical origin of 10, 54 rows remain, and the first one read lands on the line at
    // top.
    for (uint32_t y = 0; y < CURSOR_SIZE - y_origin; ++y) {
        const int64_t sy = top + y;
        // Rows outside the picture are skipped before memory is read; an unreadable row leaves the
        // picture beneath it unchanged.
        if (sy < 0 || sy >= img.height || !d_.memory().read(ENGINE, base + uint64_t(y) * CURSOR_ROW_BYTES, row.data(), row.size()))
            continue;
        // The address skips rows but not columns, so the horizontal origin is applied here: with
        // an origin of 10, column 10 lands at left.
        for (uint32_t x = x_origin; x < CURSOR_SIZE; ++x) {
            const int64_t sx = left + x - x_origin;
            if (sx < 0 || sx >= img.width)
                continue;
            blend_cursor_pixel(&img.rgb[(size_t(sy) * img.width + size_t(sx)) * 3], &row[size_t(x) * 4]);
        }
    }
}

bool r300_class(uint32_t family) { return family >= R300_FIRST; }
// Family 5 shares the later source fields, while families 6 to 8 keep the older select bits.
bool newer_routing(uint32_t family) { return family == R200_FAMILY || r300_class(family); }

// A flat panel behind CRTC 0's scaler gets the panel size the scaler makes.
output_route through_scaler(device& d, output_route route)
{
    const register_file& r = d.regs();
    const uint32_t h = r.get(FP_HORZ_STRETCH), v = r.get(FP_VERT_STRETCH);
    // Each axis is scaled separately, and one without its enable bit keeps the route's own size. A
    // horizontal field of 127 means 1024 pixels.
    if (h & FP_HORZ_STRETCH_ENABLE)
        route.width = (FP_HORZ_PANEL_SIZE.get(h) + 1) * 8;
    if (v & FP_VERT_STRETCH_ENABLE)
        route.height = FP_VERT_PANEL_SIZE.get(v) + 1;
    return route;
}

}  // namespace

std::unique_ptr<display_engine> install_legacy_display(device& d, model_host& host)
{
    return std::make_unique<legacy_engine>(d, host);
}

void legacy_raise_interrupt(device& d, uint32_t bits)
{
    // Without an engine for the device the event is dropped. No lock is taken here, unlike in
    // legacy_tv_code_word.
    auto it = engines().find(&d);
    if (it != engines().end())
        it->second->raise(bits);
}

uint32_t legacy_tv_code_word(device& d, uint32_t address)
{
    // Held across both the lookup and the read, so the word cannot change while it is fetched. A
    // device without an engine reads as 0.
    auto lock = d.model_lock();
    auto it = engines().find(&d);
    return it == engines().end() ? 0 : it->second->tv_word(address);
}

// Works from registers alone, without an engine. No route means that the output's own path is off;
// whether the chosen CRTC is running is not tested.
std::optional<output_route> legacy_route_of(device& d, const display_output& o)
{
    const register_file& r = d.regs();
    const uint32_t family = d.family();
    const bool newer = newer_routing(family);
    switch (o.config().encoder_id & 0xFF) {
    case DAC1: {
        if ((r.get(DAC_CNTL) & DAC_PDWN) || (r.get(DAC_MACRO_CNTL) & DAC_PDWN_RGB) || !(r.get(CRTC_EXT_CNTL) & CRTC_CRT_ON))
            return std::nullopt;
        // Source value 1 selects CRTC 1, and any other value falls back to CRTC 0.
        const uint32_t crtc = newer ? (DISP_DAC_SOURCE.get(r.get(DISP_OUTPUT_CNTL)) == 1 ? 1 : 0)
                                    : (r.get(DAC_CNTL2) & DAC2_DAC_CLK_SEL ? 1 : 0);
        return output_route{crtc, "vga", -1};
    }
    case DAC2: {
        const uint32_t pdwn = family >= R420_FIRST && family <= R420_LAST ? TV_DAC_PDWN_R420 : TV_DAC_PDWN;
        if (r.get(TV_DAC_CNTL) & pdwn)
            return std::nullopt;
        // A TV and a monitor share this DAC, so the output's configured load decides which enable
        // bit and which source select apply.
        if (o.config().load == output_load::tv) {
            if (!(r.get(TV_MASTER_CNTL) & TV_ON))
                return std::nullopt;
            // The older bit works the other way round: set, it means CRTC 0, while the newer one
            // means CRTC 1.
            const uint32_t crtc = family >= R200_FAMILY ? (r.get(DISP_TV_OUT_CNTL) & DISP_TV_PATH_SRC_CRTC2 ? 1 : 0)
                                                        : (r.get(DISP_HW_DEBUG) & CRT2_DISP1_SEL ? 0 : 1);
            return output_route{crtc, "tv", -1};
        }
        if (!CRTC2_CRT2_ON.get(r.get(CRTC2_GEN_CNTL)))
            return std::nullopt;
        uint32_t crtc;
        // The source select has three homes: the output control from family 9 on, the second panel
        // register on family 5, and the inverted debug bit on the others.
        if (r300_class(family))
            crtc = DISP_TVDAC_SOURCE.get(r.get(DISP_OUTPUT_CNTL)) == 1 ? 1 : 0;
        else if (family == R200_FAMILY)
            crtc = FP2_SOURCE_SEL.get(r.get(FP2_GEN_CNTL)) == 1 ? 1 : 0;
        else
            crtc = r.get(DISP_HW_DEBUG) & CRT2_DISP1_SEL ? 0 : 1;
        return output_route{crtc, "vga", -1};
    }
    case TMDS1: {
        const uint32_t fp = r.get(FP_GEN_CNTL);
        if ((fp & (FP_FPON | FP_TMDS_EN)) != (FP_FPON | FP_TMDS_EN))
            return std::nullopt;
        const uint32_t crtc = newer ? (FP_SOURCE_SEL.get(fp) == 1 ? 1 : 0) : (fp & FP_SEL_CRTC2 ? 1 : 0);
        // On newer families CRTC 0's picture passes the scaler only with source 2; on older ones
        // it passes whenever CRTC 0 is the source.
        const bool scaled = crtc == 0 && (!newer || FP_SOURCE_SEL.get(fp) == 2);
        const output_route route{crtc, "dvi", -1};
        return scaled ? through_scaler(d, route) : route;
    }
    case DVO1: {
        const uint32_t fp2 = r.get(FP2_GEN_CNTL);
        if (!(fp2 & FP2_ON) || !(fp2 & FP2_DVO_EN) || (fp2 & FP2_BLANK_EN))
            return std::nullopt;
        // The port's picture reaches the socket through the board's
        // transmitter, which passes it only while powered up.
        if (const dvo_transmitter* t = d.find_part<dvo_transmitter>(); t && !t->powered())
            return std::nullopt;
        // This path does not use the scaler, so the route keeps no panel size even for CRTC 0.
        const uint32_t crtc = newer ? (FP2_SOURCE_SEL.get(fp2) == 1 ? 1 : 0) : (fp2 & FP2_SRC_SEL_CRTC2 ? 1 : 0);
        return output_route{crtc, "dvi", -1};
    }
    case LVDS: {
        const uint32_t gen = r.get(LVDS_GEN_CNTL), pll = r.get(LVDS_PLL_CNTL);
        constexpr uint32_t LIT = LVDS_ON | LVDS_EN | LVDS_DIGON | LVDS_BLON;
        // The panel shows a picture only with all four bits of LIT set, the display not disabled,
        // and its PLL enabled and out of reset.
        if ((gen & LIT) != LIT || (gen & LVDS_DISPLAY_DIS) || !(pll & LVDS_PLL_EN) || (pll & LVDS_PLL_RESET))
            return std::nullopt;
        const uint32_t source = LVDS_SRC_SEL.get(pll);
        // The test here is for family 9 and later, so family 5 uses the older select bit for this
        // panel although its TMDS output uses the newer field.
        const uint32_t crtc = r300_class(family) ? (source == 1 ? 1 : 0) : (gen & LVDS_SEL_CRTC2 ? 1 : 0);
        const bool scaled = crtc == 0 && (!r300_class(family) || source == 2);
        const output_route route{crtc, "lvds", -1};
        return scaled ? through_scaler(d, route) : route;
    }
    default: return std::nullopt;
    }
}

}  // namespace sim::gpu
