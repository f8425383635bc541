// The display interrupts of families 18 to 26 on the legacy interrupt
// controller (the CP's software interrupt, the two CRTCs' vblanks, the two
// hot-plug pins, HDMI block 0 on families 18 to 20), the hot-plug pins and
// the outputs' bit-depth reduction.
#include "asic/r100/rs600.h"

#include "asic/common/irq.h"
#include "asic/r100/regs.h"
#include "asic/r100/rs600_regs.h"
#include "display/atombios_encoder.h"
#include "display/avivo_output_regs.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/errno.h"
#include "host/lib/list.h"

namespace {

using namespace crtc_regs;

// A status that stays set must not keep the handler in its loop: after this
// many rounds the rest waits for the next interrupt.
constexpr uint32_t MAX_HANDLER_ROUNDS = 64;
constexpr uint32_t CRTCS = avivo::CRTC_COUNT;
constexpr uint32_t HDMI_LAST_FAMILY = CHIP_RS740;
constexpr uint32_t LCD_DEVICES = 0x22;

using connector_list = list_range<drm_connector, &drm_connector::head>;

// What the handler's acknowledge step recorded.
struct rs600_irq_stat {
    uint32_t display;
    uint32_t hdmi;
};

constexpr field DISPLAY_VBLANK[CRTCS] = {avivo::D1_VBLANK_INTERRUPT, avivo::D2_VBLANK_INTERRUPT};
constexpr field VBLANK_ENABLE[CRTCS] = {avivo::D1_VBLANK_INTERRUPT_EN, avivo::D2_VBLANK_INTERRUPT_EN};
constexpr field DISPLAY_HOT_PLUG[2] = {rs600::DISP_HOT_PLUG1, rs600::DISP_HOT_PLUG2};
constexpr uint32_t VBLANK_ACK_VALUE = VBLANK_ACK.mask();

const hpd::pin_regs* pin_of(int hpd)
{
    return hpd == 0 || hpd == 1 ? &hpd::R600_PINS[hpd] : nullptr;
}

bool has_hdmi(const vazodu_device* rdev)
{
    return rdev->family <= HDMI_LAST_FAMILY;
}

// Reads the general status, acknowledges at their sources the display
// events it reports, records the display and HDMI statuses, and writes the
// general status back: the software interrupt's bit.
uint32_t acknowledge(vazodu_device* rdev)
{
    rs600_irq_stat& stat = vazodu_irq_stat<rs600_irq_stat>(rdev->irq);
    const uint32_t status = rreg(rdev, r100::GEN_INT_STATUS);
    stat.display = 0;
    if (rs600::GEN_INT_DISPLAY.get(status)) {
        stat.display = rreg(rdev, avivo::R600_INTERRUPT_STATUS.status);
        for (uint32_t i = 0; i < CRTCS; i++)
            if (stat.display & DISPLAY_VBLANK[i].mask())
                wreg(rdev, avivo::CRTC_VBLANK_STATUS.at(avivo::CRTC_OFFSETS[i]), VBLANK_ACK_VALUE);
        for (uint32_t i = 0; i < 2; i++)
            if (stat.display & DISPLAY_HOT_PLUG[i].mask())
                wreg_mask(rdev, hpd::R600_PINS[i].int_control, hpd::INT_ACK.mask(), hpd::INT_ACK.mask());
    }
    stat.hdmi = 0;
    if (has_hdmi(rdev)) {
        stat.hdmi = rreg(rdev, rs600::HDMI0_STATUS) & rs600::HDMI0_INT_PENDING.mask();
        if (stat.hdmi)
            wreg_mask(rdev, rs600::HDMI0_AUDIO_PACKET_CONTROL, rs600::HDMI0_INT_ACK.mask(),
                      rs600::HDMI0_INT_ACK.mask());
    }
    if (status)
        wreg(rdev, r100::GEN_INT_STATUS, status);
    return status & r100::INT_SW_INT.mask();
}

}  // namespace

// ---- interrupts ----

int rs600_irq_set(vazodu_device* rdev)
{
    uint32_t hpd_control[2];
    for (uint32_t i = 0; i < 2; i++)
        hpd_control[i] = rreg(rdev, hpd::R600_PINS[i].int_control) & ~hpd::INT_EN.mask();
    uint32_t hdmi = 0;
    if (has_hdmi(rdev))
        hdmi = rreg(rdev, rs600::HDMI0_AUDIO_PACKET_CONTROL) & ~rs600::HDMI0_INT_EN.mask();
    if (!rdev->irq.installed) {
        wreg(rdev, r100::GEN_INT_CNTL, 0);
        return -EINVAL;
    }
    uint32_t general = 0;
    if (__atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_GFX], __ATOMIC_ACQUIRE))
        general |= r100::INT_SW_INT.mask();
    uint32_t mask = 0;
    for (uint32_t i = 0; i < CRTCS; i++) {
        if (rdev->irq.crtc_vblank_int[i] || __atomic_load_n(&rdev->irq.pflip[i], __ATOMIC_ACQUIRE))
            mask |= VBLANK_ENABLE[i].mask();
        if (rdev->irq.hpd[i])
            hpd_control[i] |= hpd::INT_EN.mask();
    }
    if (rdev->irq.afmt[0])
        hdmi |= rs600::HDMI0_INT_EN.mask();
    wreg(rdev, r100::GEN_INT_CNTL, general);
    wreg(rdev, avivo::DISP_INTERRUPT_MASK, mask);
    for (uint32_t i = 0; i < 2; i++)
        wreg(rdev, hpd::R600_PINS[i].int_control, hpd_control[i]);
    if (has_hdmi(rdev))
        wreg(rdev, rs600::HDMI0_AUDIO_PACKET_CONTROL, hdmi);
    (void)rreg(rdev, r100::GEN_INT_CNTL);
    return 0;
}

int rs600_irq_process(vazodu_device* rdev)
{
    const rs600_irq_stat& stat = vazodu_irq_stat<rs600_irq_stat>(rdev->irq);
    uint32_t software = acknowledge(rdev);
    if (!software && !stat.display && !stat.hdmi)
        return 0;
    for (uint32_t round = 0; (software || stat.display || stat.hdmi) && round < MAX_HANDLER_ROUNDS; round++) {
        if (software)
            vazodu_fence_process(rdev, VAZODU_RING_GFX);
        for (uint32_t i = 0; i < CRTCS; i++)
            if (stat.display & DISPLAY_VBLANK[i].mask())
                r600_irq_handle_vblank(rdev, i);
        // Hot-plug and HDMI were acknowledged; the connectors' polling does the rest.
        software = acknowledge(rdev);
    }
    // The device runs with line interrupts (MSI stays off), so nothing re-arms.
    return 1;
}

// ---- hot-plug (pins 0 and 1 of the connectors' records) ----

bool rs600_hpd_sense(vazodu_device* rdev, int hpd)
{
    const hpd::pin_regs* pin = pin_of(hpd);
    return pin && hpd::SENSE.get(rreg(rdev, pin->status));
}

void rs600_hpd_set_polarity(vazodu_device* rdev, int hpd)
{
    const hpd::pin_regs* pin = pin_of(hpd);
    if (!pin)
        return;
    const bool connected = rs600_hpd_sense(rdev, hpd);
    wreg_mask(rdev, pin->int_control, hpd::INT_POLARITY.mask(), connected ? 0 : hpd::INT_POLARITY.mask());
}

void rs600_hpd_init(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list)) {
        const int hpd = to_vazodu_connector(connector)->hpd.hpd;
        if (const hpd::pin_regs* pin = pin_of(hpd))
            wreg(rdev, pin->control, hpd::R600_CONTROL_ENABLE);
        rdev->asic->hpd.set_polarity(rdev, hpd);
    }
}

void rs600_hpd_fini(vazodu_device* rdev)
{
    for (drm_connector* connector : connector_list(&rdev->ddev->mode_config.connector_list))
        if (const hpd::pin_regs* pin = pin_of(to_vazodu_connector(connector)->hpd.hpd))
            wreg(rdev, pin->control, 0);
}

// ---- bit-depth reduction ----

namespace {

struct fmt_output {
    uint32_t encoder_id;
    reg32 control;
};
constexpr fmt_output FMT_OUTPUTS[] = {
    {ENCODER_OBJECT_ID_INTERNAL_LVTM1, avivo_out::LVTMA_BIT_DEPTH_CONTROL},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_TMDS1, avivo_out::TMDSA_BIT_DEPTH_CONTROL},
    {ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DVO1, avivo_out::DVOA_BIT_DEPTH_CONTROL},
    {ENCODER_OBJECT_ID_INTERNAL_DDI, avivo_out::DDIA_BIT_DEPTH_CONTROL},
};

uint32_t fmt_value(int bpc, bool dither)
{
    using namespace avivo_out;
    if (bpc == 6)
        return dither ? BIT_DEPTH_SPATIAL_DITHER_EN.mask() : BIT_DEPTH_TRUNCATE_EN.mask();
    if (bpc == 8)
        return dither ? BIT_DEPTH_SPATIAL_DITHER_EN.mask() | BIT_DEPTH_SPATIAL_DITHER_DEPTH.mask()
                      : BIT_DEPTH_TRUNCATE_EN.mask() | BIT_DEPTH_TRUNCATE_DEPTH.mask();
    return 0;
}

}  // namespace

void rs600_program_fmt(drm_encoder* encoder)
{
    const vazodu_encoder* enc = to_vazodu_encoder(encoder);
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    if (!connector)
        return;
    const int bpc = vazodu_connector_get_monitor_bpc(connector);
    if ((enc->devices & LCD_DEVICES) || bpc == 0)
        return;
    const bool dither = to_vazodu_connector(connector)->dither == VAZODU_FMT_DITHER_ENABLE;
    for (const fmt_output& o : FMT_OUTPUTS)
        if (o.encoder_id == enc->encoder_id)
            wreg(vazodu_get_device(encoder->dev), o.control, fmt_value(bpc, dither));
}
