// Hot-plug pins, the display path's bit-depth reduction, the indirect
// register pairs, the information request's whitelist, clocks and the idle
// test of the R600 generation.
#include "asic/r600/r600.h"

#include "asic/r600/dma_regs.h"
#include "asic/r600/regs.h"
#include "display/atombios_encoder.h"
#include "display/crtc_regs.h"
#include "display/atom/object_info.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/cpu.h"

using namespace r600;

namespace {

// ---- hot-plug pins ----

struct hpd_pin {
    // The initialisers follow this order, not that of the addresses: the first DCE2 pin has its
    // control at 0x7D00, where the first DCE3 pin has its status.
    reg32 status, int_control, control;
};
// R600 to RV670: three pins.
constexpr hpd_pin DCE2_PINS[] = {
    {{0x7D04}, {0x7D08}, {0x7D00}},
    {{0x7D14}, {0x7D18}, {0x7D10}},
    {{0x7D28}, {0x7D2C}, {0x7D24}},
};
// RV620 and later: six pins.
constexpr hpd_pin DCE3_PINS[] = {
    {{0x7D00}, {0x7D04}, {0x7D08}}, {{0x7D0C}, {0x7D10}, {0x7D14}}, {{0x7D18}, {0x7D1C}, {0x7D20}},
    {{0x7D24}, {0x7D28}, {0x7D2C}}, {{0x7DC0}, {0x7DC4}, {0x7DC8}}, {{0x7DF4}, {0x7DF8}, {0x7DFC}},
};
constexpr field HPD_SENSE{1, 1};
constexpr field HPD_INT_POLARITY{8, 1};
constexpr uint32_t DCE2_HPD_ENABLE = 1;
// The rx timer sits in the upper half: 0xFA << 16 | 0x9C4.
constexpr uint32_t DCE3_HPD_CONTROL = 0x00FA09C4;   // connection timer 0x9C4, rx interrupt timer 0xFA
constexpr uint32_t DCE32_HPD_EN = 1u << 28;

// The pin's registers, NULL for a pin the generation lacks.
const hpd_pin* pin_of(const vazodu_device* rdev, int hpd)
{
    // A negative number marks a connector without a pin. It is caught before the cast, which would
    // turn -1 into a huge index.
    if (hpd < 0)
        return nullptr;
    const auto i = static_cast<uint32_t>(hpd);
    if (rdev->family >= CHIP_RV620)
        return i < 6 ? &DCE3_PINS[i] : nullptr;
    return i < 3 ? &DCE2_PINS[i] : nullptr;
}

using connector_list = list_range<drm_connector, &drm_connector::head>;

// ---- the display path's bit depth ----

constexpr uint32_t FMT_TRUNCATE_6 = crtc_regs::FMT_TRUNCATE_EN.mask();
constexpr uint32_t FMT_DITHER_6 = crtc_regs::FMT_SPATIAL_DITHER_EN.mask();
// The enable bit alone selects 6 bits; the depth bit added to it selects 8. Truncation and
// dithering follow the same pattern.
constexpr uint32_t FMT_TRUNCATE_8 = FMT_TRUNCATE_6 | crtc_regs::FMT_TRUNCATE_DEPTH.mask();
constexpr uint32_t FMT_DITHER_8 = FMT_DITHER_6 | crtc_regs::FMT_SPATIAL_DITHER_DEPTH.mask();
constexpr uint32_t LCD_DEVICES = 0x22;

// ---- index/data pairs ----

struct indirect_pair {
    reg32 index, data;
    // The index bits that are passed on: through RCU, register 0x2004 is accessed as 0x0004, as
    // 0x2004 & 0x1FFF leaves 4.
    uint32_t mask;
};
constexpr indirect_pair RCU{{0x100}, {0x104}, 0x1FFF};
constexpr indirect_pair UVD_CTX{{0xF4A0}, {0xF4A4}, 0x1FF};

uint32_t pair_read(vazodu_device* rdev, const indirect_pair& p, uint32_t reg)
{
    // The index register is shared by everyone who uses the pair, so the guard has to cover both
    // accesses. Another access in between would move the index, and the data would belong to the
    // wrong register.
    irq_guard guard;
    wreg(rdev, p.index, reg & p.mask);
    return rreg(rdev, p.data);
}

void pair_write(vazodu_device* rdev, const indirect_pair& p, uint32_t reg, uint32_t value)
{
    irq_guard guard;
    wreg(rdev, p.index, reg & p.mask);
    wreg(rdev, p.data, value);
}

// ---- clocks, information ----

constexpr reg32 INFO_REGISTERS[] = {GRBM_STATUS, GRBM_STATUS2, SRBM_STATUS, DMA_STATUS_REG, CP_STAT};

}  // namespace

bool r600_hpd_sense(vazodu_device* rdev, int hpd)
{
    const hpd_pin* pin = pin_of(rdev, hpd);
    // A pin the generation lacks reads as not connected.
    return pin && HPD_SENSE.get(rreg(rdev, pin->status));
}

void r600_hpd_set_polarity(vazodu_device* rdev, int hpd)
{
    const hpd_pin* pin = pin_of(rdev, hpd);
    if (!pin)
        return;
    // Interrupt on the change to come: unplug when connected, plug when not.
    const bool connected = r600_hpd_sense(rdev, hpd);
    wreg_mask(rdev, pin->int_control, HPD_INT_POLARITY.mask(), connected ? 0 : HPD_INT_POLARITY.mask());
}

void r600_hpd_init(vazodu_device* rdev)
{
    // The pin control is built once for the generation: a bare enable bit before RV620, the timers
    // from there on, and a separate enable bit on top from RV730.
    uint32_t control = DCE2_HPD_ENABLE;
    if (rdev->family >= CHIP_RV620) {
        control = DCE3_HPD_CONTROL;
        if (rdev->family >= CHIP_RV730)
            control |= DCE32_HPD_EN;
    }
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list)) {
        if (connector->connector_type == DRM_MODE_CONNECTOR_eDP
            || connector->connector_type == DRM_MODE_CONNECTOR_LVDS)
            continue;
        const int hpd = to_vazodu_connector(connector)->hpd.hpd;
        const hpd_pin* pin = pin_of(rdev, hpd);
        if (pin)
            wreg(rdev, pin->control, control);
        // Called after the pin is switched on, since r600_hpd_set_polarity derives the polarity
        // from what the pin senses at that moment. It is also reached without a pin, which that
        // function ignores.
        rdev->asic->hpd.set_polarity(rdev, hpd);
    }
}

void r600_hpd_fini(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list)) {
        const hpd_pin* pin = pin_of(rdev, to_vazodu_connector(connector)->hpd.hpd);
        if (pin)
            wreg(rdev, pin->control, 0);
    }
}

// Sets how the display path reduces colour to the monitor's depth, by dithering or by cutting off
// the low bits. It needs both a connector and a controller on the encoder, because the register is
// the controller's own.
void r600_program_fmt(drm_encoder* encoder)
{
    vazodu_encoder* enc = to_vazodu_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    if (!connector || !encoder->crtc)
        return;
    const int bpc = vazodu_connector_get_monitor_bpc(connector);
    const bool dither = to_vazodu_connector(connector)->dither == VAZODU_FMT_DITHER_ENABLE;
    // These outputs, and monitors of unknown depth, leave the register as it is, which differs
    // from writing 0 to it.
    if ((enc->devices & LCD_DEVICES) || enc->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1
        || enc->encoder_id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2 || bpc == 0)
        return;
    // Stays 0 for any other depth, 10 bits for example, so the write below turns off a reduction
    // left by an earlier mode.
    uint32_t value = 0;
    if (bpc == 6)
        value = dither ? FMT_DITHER_6 : FMT_TRUNCATE_6;
    else if (bpc == 8)
        value = dither ? FMT_DITHER_8 : FMT_TRUNCATE_8;
    vazodu_device* rdev = vazodu_get_device(encoder->dev);
    wreg(rdev, avivo::FMT_BIT_DEPTH_CONTROL.at(to_vazodu_crtc(encoder->crtc)->crtc_offset), value);
}

bool r600_is_gui_idle(vazodu_device* rdev)
{
    return !GRBM_STATUS_GUI_ACTIVE.get(rreg(rdev, GRBM_STATUS));
}

int r600_set_surface_reg(vazodu_device*, int, uint32_t, uint32_t, uint32_t, uint32_t)
{
    // Nothing is programmed for surfaces here, so the call succeeds whatever its arguments are.
    return 0;
}

void r600_clear_surface_reg(vazodu_device*, int) {}

int r600_read_info_register(vazodu_device* rdev, uint32_t reg, uint32_t* val)
{
    // Only an exact match with a listed offset is read, so a caller cannot reach other registers
    // through this request. On -EINVAL the value behind val is not written.
    for (reg32 r : INFO_REGISTERS) {
        if (r.offset == reg) {
            *val = rreg(rdev, r);
            return 0;
        }
    }
    return -EINVAL;
}

uint32_t r600_get_ref_clock(vazodu_device* rdev)
{
    return rdev->clock.spll.reference_freq;
}

uint64_t r600_get_gpu_clock_counter(vazodu_device* rdev)
{
    return r600_read_gpu_clock_counter(rdev, RLC_CAPTURE_GPU_CLOCK_COUNT, RLC_GPU_CLOCK_COUNT_LSB,
                                       RLC_GPU_CLOCK_COUNT_MSB);
}

uint64_t r600_read_gpu_clock_counter(vazodu_device* rdev, reg32 capture, reg32 lsb, reg32 msb)
{
    // The latch and both halves under one lock, so no reader sees another's
    // latch between its two reads.
    mutex_guard guard(rdev->gpu_clock_mutex);
    // Writing 1 latches the running counter, so the two halves read below belong to the same
    // moment even if the low one wraps in between.
    wreg(rdev, capture, 1);
    const uint32_t lo = rreg(rdev, lsb);
    // The high half is widened before the shift, which would overflow in 32 bits: high 0x2 and low
    // 0x10 give 0x200000010.
    return lo | uint64_t(rreg(rdev, msb)) << 32;
}

uint32_t r600_rcu_rreg(vazodu_device* rdev, uint32_t reg) { return pair_read(rdev, RCU, reg); }
void r600_rcu_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { pair_write(rdev, RCU, reg, value); }
uint32_t r600_uvd_ctx_rreg(vazodu_device* rdev, uint32_t reg) { return pair_read(rdev, UVD_CTX, reg); }
void r600_uvd_ctx_wreg(vazodu_device* rdev, uint32_t reg, uint32_t value) { pair_write(rdev, UVD_CTX, reg, value); }
