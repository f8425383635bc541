// The Evergreen generation's interrupt sources beside the CP's, the DMA
// engine's and the display's vblank and hot-plug: the RLC (of the family's
// image), without which the interrupt ring delivers nothing; page flips;
// audio-format changes of the six display blocks; the thermal sensor with
// its thresholds; SRBM read errors and VM context 1 faults.
#include <algorithm>
#include <cstring>

#include "asic/evergreen/irq_regs.h"
#include "asic/evergreen/regs.h"
#include "asic/evergreen/rlc_regs.h"
#include "asic/r600/regs.h"
#include "display/crtc_regs.h"
#include "sim/gpu/device.h"
#include "sim/gpu/evergreen/knobs.h"
#include "sim/gpu/generations.h"

namespace sim::gpu {

namespace {

using namespace eg_ih;

// The bounds gate the test knobs through is_evergreen, and evergreen_rlc_image subtracts FIRST to
// index its table, so widening the range needs new table rows too.
constexpr uint32_t FIRST = 39, LAST = 51;
constexpr uint32_t JUNIPER = 41, PALM = 44, SUMO2 = 46, ARUBA = 51;

bool is_evergreen(const device& d) { return d.family() >= FIRST && d.family() <= LAST; }

// The index into CRTC_OFFSETS is not checked here: the loops stay within their block counts, and
// evergreen_audio_format_changed rejects a block out of range before it calls this.
reg32 bank(reg32 r, uint32_t n) { return r.at(dce4::CRTC_OFFSETS[n]); }

reg32 thermal_control(uint32_t family) { return family == ARUBA ? TN_CG_THERMAL_INT : CG_THERMAL_INT; }

// ---- the sensors, as the chip encodes them ----
constexpr reg32 CG_MULT_THERMAL_STATUS{0x740};
constexpr field ASIC_T{16, 11};            // half degrees, bit 9: above range, bit 10: below
constexpr uint32_t ASIC_T_ABOVE = 0x200, ASIC_T_BELOW = 0x400;
constexpr reg32 CG_THERMAL_CTRL{0x72C};
constexpr field TOFFSET{5, 9};             // bit 13 (the field's top) is the sign
constexpr reg32 CG_TS0_STATUS{0x760};
constexpr field TS0_ADC_DOUT{1, 9};
constexpr reg32 IGP_THERMAL_STATUS{0x678};
constexpr field IGP_TEMP{0, 8};
constexpr int IGP_TEMP_BIAS = 49;

// Sign-extends the nine-bit offset: a field of 0x1F0 is 496 with its top bit set, so the result is
// 496 - 512 = -16.
int juniper_offset(uint32_t ctrl)
{
    const int o = static_cast<int>(TOFFSET.get(ctrl));
    return o & 0x100 ? o - 512 : o;
}

// ARUBA's sensor is an SMC register: (degrees + 49) in bits 10:3.
constexpr uint32_t TN_SMC_THERMAL = 0x1F390;
constexpr field TN_TEMP{3, 8};
constexpr field TN_THERM_INTH{0, 8};
constexpr field TN_THERM_INTL{8, 8};

// Undoes set_sensor's encoding for the same family and returns whole degrees Celsius. The family
// branches here and there must stay matched, because set_evergreen_temperature compares readings
// taken through this function.
int temperature(register_file& r, uint32_t family)
{
    if (family == ARUBA)
        return static_cast<int>(TN_TEMP.get(r.get(space::smc, TN_SMC_THERMAL))) - IGP_TEMP_BIAS;
    if (family == JUNIPER)
        return juniper_offset(r.get(CG_THERMAL_CTRL)) + static_cast<int>(TS0_ADC_DOUT.get(r.get(CG_TS0_STATUS)));
    if (family >= PALM && family <= SUMO2)
        return static_cast<int>(IGP_TEMP.get(r.get(IGP_THERMAL_STATUS))) - IGP_TEMP_BIAS;
    const uint32_t s = ASIC_T.get(r.get(CG_MULT_THERMAL_STATUS));
    // The range flags are tested before the number, since set_sensor leaves the low nine bits zero
    // when it sets one; without these tests an out-of-range chip would read 0 degrees.
    if (s & ASIC_T_BELOW)
        return -128;
    if (s & ASIC_T_ABOVE)
        return 127;
    // Bit 8 is the sign of the half-degree count: -5 degrees is stored as 0x1F6, and 502 - 512 =
    // -10 halves back to -5.
    const int half = static_cast<int>(s & 0x1FF) - (s & 0x100 ? 512 : 0);
    return half / 2;
}

// SUMO's interrupt thresholds are kept as its sensor reads: degrees + 49.
int threshold_bias(uint32_t family)
{
    // ARUBA gets 0 here because set_evergreen_temperature decodes its thresholds separately, from
    // other fields, and takes the bias off there.
    return family >= PALM && family <= SUMO2 ? IGP_TEMP_BIAS : 0;
}

// Stores a temperature in the family's own encoding, replacing only the reading's field so that
// the register's other bits survive. What the encoding cannot hold is clamped or flagged, so a
// later reading may differ from `celsius`: with the bias of 49, the eight-bit sensors span -49 to
// 206 degrees.
void set_sensor(register_file& r, uint32_t family, int celsius)
{
    if (family == ARUBA) {
        const int t = std::clamp(celsius + IGP_TEMP_BIAS, 0, 255);
        r.set(space::smc, TN_SMC_THERMAL, TN_TEMP.set(r.get(space::smc, TN_SMC_THERMAL), static_cast<uint32_t>(t)));
        return;
    }
    if (family == JUNIPER) {
        // The reading is ADC value plus offset, so the offset is taken off first: 40 degrees with
        // an offset of -16 stores 56. A later change of the offset in CG_THERMAL_CTRL therefore
        // shifts the temperature read.
        const int t = std::clamp(celsius - juniper_offset(r.get(CG_THERMAL_CTRL)), 0, 511);
        r.set(CG_TS0_STATUS, TS0_ADC_DOUT.set(r.get(CG_TS0_STATUS), static_cast<uint32_t>(t)));
        return;
    }
    if (family >= PALM && family <= SUMO2) {
        const int t = std::clamp(celsius + IGP_TEMP_BIAS, 0, 255);
        r.set(IGP_THERMAL_STATUS, IGP_TEMP.set(r.get(IGP_THERMAL_STATUS), static_cast<uint32_t>(t)));
        return;
    }
    const int half = celsius * 2;
    uint32_t s;
    // Nine signed bits of half degrees hold -256 to 255. So -128 degrees still fits (-256), 127
    // fits (254), and 128 (256) already sets the above-range flag.
    if (half < -256)
        s = ASIC_T_BELOW;
    else if (half > 255)
        s = ASIC_T_ABOVE;
    else
        s = static_cast<uint32_t>(half) & 0x1FF;
    r.set(CG_MULT_THERMAL_STATUS, ASIC_T.set(r.get(CG_MULT_THERMAL_STATUS), s));
}

}  // namespace

const char* evergreen_rlc_image(uint32_t family)
{
    // The integrated Evergreen chips share SUMO's image, the BTC chips have
    // one of their own, HEMLOCK takes CYPRESS's.
    static constexpr const char* images[] = {
        "vazodu/CEDAR_rlc.bin", "vazodu/REDWOOD_rlc.bin", "vazodu/JUNIPER_rlc.bin", "vazodu/CYPRESS_rlc.bin",
        "vazodu/CYPRESS_rlc.bin", "vazodu/SUMO_rlc.bin", "vazodu/SUMO_rlc.bin", "vazodu/SUMO_rlc.bin",
        "vazodu/BTC_rlc.bin", "vazodu/BTC_rlc.bin", "vazodu/BTC_rlc.bin", "vazodu/CAYMAN_rlc.bin",
        "vazodu/ARUBA_rlc.bin",
    };
    // One entry per family from 39 to 51: family 47 takes index 8, the first BTC entry. Families
    // outside get a null pointer.
    return family >= FIRST && family <= LAST ? images[family - FIRST] : nullptr;
}

void install_dce4_flip_interrupts(device& d, uint32_t first_source)
{
    register_file& r = d.regs();
    // The driver flips at horizontal retrace.
    for (uint32_t n = 0; n < dce4::MAX_CRTCS; ++n) {
        // A write of the surface address counts as a completed flip at once. The occurred bit
        // latches even with the interrupt masked; the mask decides only whether the ring gets an
        // entry. Sources are two apart, so CRTC 3 raises first_source + 6.
        acting(r, bank(dce4::GRPH_PRIMARY_SURFACE_ADDRESS, n), [&d, &r, n, first_source](uint32_t) {
            const reg32 status = bank(dce4::GRPH_INTERRUPT_STATUS, n);
            r.set(status, r600::GRPH_PFLIP_INT_OCCURRED.set(r.get(status), 1));
            if (r600::GRPH_PFLIP_INT_MASK.get(r.get(bank(dce4::GRPH_INTERRUPT_CONTROL, n))))
                d.ih().push(first_source + 2 * n, 0);
        });
        // Only the clear bit acts: the handler does not store the written value, so a write cannot
        // set the occurred bit.
        r.on_write(bank(dce4::GRPH_INTERRUPT_STATUS, n), [&r, n](uint32_t v) {
            const reg32 status = bank(dce4::GRPH_INTERRUPT_STATUS, n);
            if (r600::GRPH_PFLIP_INT_CLEAR.get(v))
                r.set(status, r600::GRPH_PFLIP_INT_OCCURRED.set(r.get(status), 0));
        });
    }
}

// The starting temperature goes in through set_sensor directly, which compares no thresholds, so
// installing raises no thermal interrupt.
void install_evergreen_interrupt_sources(device& d)
{
    register_file& r = d.regs();
    install_rlc_port(d, evergreen_rlc_image(d.family()));

    install_dce4_flip_interrupts(d, IH_SRC_PFLIP_FIRST);

    // Audio-format changes: the control's acknowledge bit clears the status
    // and is not kept.
    for (uint32_t i = 0; i < AFMT_BLOCKS; ++i) {
        r.on_write(bank(AFMT_AUDIO_PACKET_CONTROL, i), [&r, i](uint32_t v) {
            // The rest of the control is kept because evergreen_audio_format_changed reads the
            // interrupt enable back from it.
            r.set(bank(AFMT_AUDIO_PACKET_CONTROL, i), AFMT_AUDIO_FORMAT_INT_ACK.set(v, 0));
            if (AFMT_AUDIO_FORMAT_INT_ACK.get(v))
                r.set(bank(AFMT_STATUS, i), AFMT_AUDIO_FORMAT_CHANGED.set(r.get(bank(AFMT_STATUS, i)), 0));
        });
    }

    // The acknowledge drops the address that evergreen_srbm_read_error latched.
    r.on_write(evergreen::SRBM_INT_ACK, [&r](uint32_t v) {
        if (SRBM_RDERR_INT_ACK.get(v))
            r.set(SRBM_READ_ERROR, 0);
    });
    acting(r, VM_CONTEXT1_CNTL2, [&r](uint32_t v) {
        if (!VM_CONTEXT1_CLEAR_PROTECTION_FAULT.get(v))
            return;
        r.set(VM_CONTEXT1_PROTECTION_FAULT_ADDR, 0);
        r.set(VM_CONTEXT1_PROTECTION_FAULT_STATUS, 0);
        // The clear bit is stored as 0, so it reads back as done and the other control bits keep
        // what was written.
        r.set(VM_CONTEXT1_CNTL2, VM_CONTEXT1_CLEAR_PROTECTION_FAULT.set(v, 0));
    });
    // A cool chip at power-on.
    set_sensor(r, d.family(), 40);
}

// Interrupts come from crossing a threshold, not from being beyond it: with the high one at 90,
// going from 85 to 95 raises an entry, and going on from 95 to 97 raises none.
void set_evergreen_temperature(device& d, int celsius)
{
    const auto lock = d.model_lock();
    if (!is_evergreen(d))
        return;
    register_file& r = d.regs();
    // Must be read before set_sensor overwrites it. Both sides of the comparison are read back
    // from the sensor, so a clamped value is compared as the driver would see it: 300 degrees on
    // ARUBA counts as 206.
    const int before = temperature(r, d.family());
    set_sensor(r, d.family(), celsius);
    const int now = temperature(r, d.family());
    const uint32_t thresholds = r.get(thermal_control(d.family()));
    const int bias = threshold_bias(d.family());
    // With SUMO's bias, a programmed 139 means 139 - 49 = 90 degrees.
    int high = static_cast<int>(r600::DIG_THERM_INTH.get(thresholds)) - bias;
    int low = static_cast<int>(r600::DIG_THERM_INTL.get(thresholds)) - bias;
    if (d.family() == ARUBA) {
        // ARUBA's comparator: high in bits 7:0, low in 15:8, both degrees + 49.
        high = static_cast<int>(TN_THERM_INTH.get(thresholds)) - IGP_TEMP_BIAS;
        low = static_cast<int>(TN_THERM_INTL.get(thresholds)) - IGP_TEMP_BIAS;
    }
    // Reaching the threshold exactly does not count as crossing it, but leaving it upwards does;
    // the low side mirrors this.
    if (r600::THERM_INT_MASK_HIGH.get(thresholds) && before <= high && now > high)
        d.ih().push(r600::IH_SRC_THERMAL_LOW_TO_HIGH, 0);
    if (r600::THERM_INT_MASK_LOW.get(thresholds) && before >= low && now < low)
        d.ih().push(r600::IH_SRC_THERMAL_HIGH_TO_LOW, 0);
}

// The status latches even while the interrupt is disabled. The six blocks share one source, and
// the entry's second value tells them apart.
void evergreen_audio_format_changed(device& d, uint32_t block)
{
    const auto lock = d.model_lock();
    if (!is_evergreen(d) || block >= AFMT_BLOCKS)
        return;
    register_file& r = d.regs();
    r.set(bank(AFMT_STATUS, block), AFMT_AUDIO_FORMAT_CHANGED.set(r.get(bank(AFMT_STATUS, block)), 1));
    if (AFMT_AUDIO_FORMAT_INT_EN.get(r.get(bank(AFMT_AUDIO_PACKET_CONTROL, block))))
        d.ih().push(IH_SRC_AFMT, block);
}

void evergreen_srbm_read_error(device& d, uint32_t address)
{
    const auto lock = d.model_lock();
    if (!is_evergreen(d))
        return;
    // The address is latched before the entry is pushed, so it is in place when the interrupt is
    // handled.
    d.regs().set(SRBM_READ_ERROR, address);
    d.ih().push(IH_SRC_SRBM_READ_ERROR, 0);
}

// Each call overwrites the latched page and status, so a second fault before the driver clears the
// first replaces it, while both leave an entry in the ring.
void evergreen_vm_fault(device& d, uint32_t page, uint32_t status)
{
    const auto lock = d.model_lock();
    if (!is_evergreen(d))
        return;
    d.regs().set(VM_CONTEXT1_PROTECTION_FAULT_ADDR, page);
    d.regs().set(VM_CONTEXT1_PROTECTION_FAULT_STATUS, status);
    d.ih().push(IH_SRC_VM_FAULT, 0);
}

}  // namespace sim::gpu
