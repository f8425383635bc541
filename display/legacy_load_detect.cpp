// Load detection on the DACs of families 0 to 17: the DAC drives a known
// level and its comparator tells whether a termination (a monitor's or a
// TV's) is there. Every probe restores what it changed.
#include "device/asic.h"
#include "device/vazodu.h"
#include "display/legacy_display_regs.h"
#include "display/legacy_encoders.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "host/lib/list.h"
#include "host/pci.h"
#include "host/time.h"

using namespace legacy_disp;

namespace {

// Boards whose primary DAC always has a load wired (no probing).
constexpr uint16_t ALWAYS_CONNECTED_DEVICES[] = {0x515E, 0x5969};
constexpr uint32_t PRIMARY_SETTLE_US = 2000;
constexpr uint32_t TV_R300_SETTLE1_US = 4000, TV_R300_SETTLE2_US = 6000, TV_SETTLE_US = 3000;
constexpr uint32_t DAC2_SETTLE_US = 10000;
// Polls come about a millisecond apart, so a port without a load costs detect_external_dac some
// 200 ms.
constexpr uint32_t EXT_DAC_POLLS = 200;

vazodu_device* device_of(drm_encoder* encoder) { return vazodu_get_device(encoder->dev); }

bool r300_class(const vazodu_device* rdev) { return rdev->family >= CHIP_R300 && rdev->family <= CHIP_RS480; }
// Two ranges with a gap: a family between CHIP_RS200 and CHIP_RV250 gets false, and the primary
// DAC probe, which asks this only after r300_class said no, then uses level 0x180F0.
bool rv100_to_rv280(const vazodu_device* rdev)
{
    return (rdev->family >= CHIP_RV100 && rdev->family <= CHIP_RS200) ||
           (rdev->family >= CHIP_RV250 && rdev->family <= CHIP_RV280);
}

// A register and the value it had when the probe began.
class saved_reg {
public:
    // The register is read here, so the object must exist before the probe's first write to it. No
    // destructor restores anything: the probe has to call restore() itself, and so chooses the
    // order.
    saved_reg(vazodu_device* rdev, reg32 r) : rdev_(rdev), r_(r), value_(rreg(rdev, r)) {}
    uint32_t value() const { return value_; }
    void restore() const { wreg(rdev_, r_, value_); }

private:
    vazodu_device* rdev_;
    reg32 r_;
    uint32_t value_;
};

// Decides which test vazodu_legacy_tv_dac_detect runs: these three types get the TV load test, any
// other type the CRT one.
bool tv_connector(const drm_connector* connector)
{
    return connector->connector_type == DRM_MODE_CONNECTOR_Composite ||
           connector->connector_type == DRM_MODE_CONNECTOR_SVIDEO ||
           connector->connector_type == DRM_MODE_CONNECTOR_9PinDIN;
}

// Bit 30 or 31 of the TV DAC control: a load on the G or B line.
bool tv_load(uint32_t tv_dac_cntl) { return TV_DAC_GDACDET.get(tv_dac_cntl) || TV_DAC_BDACDET.get(tv_dac_cntl); }

// Drives the level in two steps and finds the answer in the DAC's own control register. The pad
// register is kept as a plain value rather than a saved_reg because only its bit 0 is put back.
bool detect_tv_r300(vazodu_device* rdev)
{
    const uint32_t pad = rreg(rdev, FP2_GPIO_PAD_A);
    const saved_reg dac2(rdev, DAC_CNTL2), crtc2(rdev, CRTC2_GEN_CNTL), ext(rdev, DAC_EXT_CNTL);
    const saved_reg tv_dac(rdev, TV_DAC_CNTL), out(rdev, DISP_OUTPUT_CNTL);
    wreg(rdev, FP2_GPIO_PAD_A, pad & ~1u);
    // Written whole, not merged with the old value, so nothing but the clock select is set during
    // the probe.
    wreg(rdev, DAC_CNTL2, DAC2_DAC2_CLK_SEL);
    wreg(rdev, CRTC2_GEN_CNTL, CRTC2_CRT2_ON.mask() | 0x40);
    wreg(rdev, DISP_OUTPUT_CNTL, DISP_TVDAC_SOURCE.set(out.value(), 1));
    wreg(rdev, DAC_EXT_CNTL, 0xECC3);
    wreg(rdev, TV_DAC_CNTL, 0x680100);
    delay_us(TV_R300_SETTLE1_US);
    // Second step: the first word with 0x13 added in the low bits, after 4 ms at 0x680100. The
    // load bits are read 6 ms later, so a probe takes at least 10 ms.
    wreg(rdev, TV_DAC_CNTL, 0x680113);
    delay_us(TV_R300_SETTLE2_US);
    // Must be read before tv_dac.restore(), which writes over the register holding the answer.
    const uint32_t result = rreg(rdev, TV_DAC_CNTL);
    tv_dac.restore();
    ext.restore();
    crtc2.restore();
    out.restore();
    dac2.restore();
    wreg_mask(rdev, FP2_GPIO_PAD_A, 1, pad & 1);
    return tv_load(result);
}

// The variant for families outside r300_class. It clears the DAC 2 clock select where
// detect_tv_r300 sets it, and works through the TV master control and pre-DAC mux instead of the
// output control.
bool detect_tv_other(vazodu_device* rdev)
{
    const saved_reg dac2(rdev, DAC_CNTL2), master(rdev, TV_MASTER_CNTL), tv_dac(rdev, TV_DAC_CNTL);
    // CONFIG_CNTL is only read, for the chip revision that picks the DAC level, so it needs no
    // restore below.
    const saved_reg config(rdev, CONFIG_CNTL), mux(rdev, TV_PRE_DAC_MUX_CNTL);
    wreg(rdev, DAC_CNTL2, dac2.value() & ~DAC2_DAC2_CLK_SEL);
    wreg(rdev, TV_MASTER_CNTL, (master.value() & ~0xC609u) | 0x80000012);
    wreg(rdev, TV_DAC_CNTL, CFG_CHIP_REV_ID.get(config.value()) ? 0x480113 : 0x880113);
    wreg(rdev, TV_PRE_DAC_MUX_CNTL, 0x01096666);
    delay_us(TV_SETTLE_US);
    const uint32_t result = rreg(rdev, TV_DAC_CNTL);
    mux.restore();
    tv_dac.restore();
    master.restore();
    dac2.restore();
    return tv_load(result);
}

// Family 5's second DAC is external: a test pattern through CRTC 2 and the
// linear transform, and the monitor-id line reports the load.
bool detect_external_dac(vazodu_device* rdev)
{
    const saved_reg monid(rdev, GPIO_MONID), fp2(rdev, FP2_GEN_CNTL), out(rdev, DISP_OUTPUT_CNTL);
    const saved_reg crtc2(rdev, CRTC2_GEN_CNTL);
    const saved_reg lin[6] = {{rdev, DISP_LIN_TRANS[0]}, {rdev, DISP_LIN_TRANS[1]}, {rdev, DISP_LIN_TRANS[2]},
                              {rdev, DISP_LIN_TRANS[3]}, {rdev, DISP_LIN_TRANS[4]}, {rdev, DISP_LIN_TRANS[5]}};
    const saved_reg h_total(rdev, CRTC2_H_TOTAL_DISP), v_total(rdev, CRTC2_V_TOTAL_DISP);
    const saved_reg h_sync(rdev, CRTC2_H_SYNC_STRT_WID), v_sync(rdev, CRTC2_V_SYNC_STRT_WID);
    constexpr uint32_t LIN_TRANS[6] = {0, 0x3F0, 0, 0x3F0, 0, 0x3F0};

    wreg(rdev, GPIO_MONID, monid.value() & ~1u);
    wreg(rdev, FP2_GEN_CNTL, 0x0A000C0C);
    wreg(rdev, DISP_OUTPUT_CNTL, 0x12);
    wreg(rdev, CRTC2_GEN_CNTL, 0x06000000);
    for (int i = 0; i < 6; ++i)
        wreg(rdev, DISP_LIN_TRANS[i], LIN_TRANS[i]);
    wreg(rdev, CRTC2_H_TOTAL_DISP, 0x01000008);
    wreg(rdev, CRTC2_H_SYNC_STRT_WID, 0x800);
    wreg(rdev, CRTC2_V_TOTAL_DISP, 0x00080001);
    wreg(rdev, CRTC2_V_SYNC_STRT_WID, 0x80);
    bool found = false;
    // Ends at the first poll that sees the load. It sleeps after each miss, so the caller must be
    // in a context that may sleep.
    for (uint32_t i = 0; i < EXT_DAC_POLLS && !found; ++i) {
        found = GPIO_MONID_Y_1.get(rreg(rdev, GPIO_MONID));
        if (!found)
            sleep_ms(1);
    }
    // Transform and timing go back first; the four control registers follow in the reverse order
    // of their setup, the monitor-id line last.
    for (const saved_reg& r : lin)
        r.restore();
    h_total.restore();
    v_total.restore();
    h_sync.restore();
    v_sync.restore();
    crtc2.restore();
    out.restore();
    fp2.restore();
    monid.restore();
    return found;
}

// Turns the CRT on through CRTC_EXT_CNTL on single-CRTC chips and through CRTC 2 otherwise, then
// reads DAC 2's comparator. All registers are read up front, but only those the taken branch wrote
// are restored.
bool detect_dac2(vazodu_device* rdev)
{
    const bool single = rdev->flags & VAZODU_SINGLE_CRTC;
    const bool r300 = r300_class(rdev);
    // This is a PLL-space register, which saved_reg does not reach, so its value is kept and put
    // back by hand.
    const uint32_t pixclks = rreg_pll(rdev, PIXCLKS_CNTL);
    const saved_reg crtc_ext(rdev, CRTC_EXT_CNTL), crtc2(rdev, CRTC2_GEN_CNTL);
    const saved_reg out(rdev, DISP_OUTPUT_CNTL), debug(rdev, DISP_HW_DEBUG);
    const uint32_t pad = rreg(rdev, FP2_GPIO_PAD_A);
    const saved_reg tv_dac(rdev, TV_DAC_CNTL), ext(rdev, DAC_EXT_CNTL), dac2(rdev, DAC_CNTL2);

    wreg_pll(rdev, PIXCLKS_CNTL, pixclks & ~PIXCLK_DAC_ALWAYS_ON);
    if (single) {
        wreg(rdev, CRTC_EXT_CNTL, crtc_ext.value() | CRTC_CRT_ON);
    } else {
        // The field in bits 8 to 11 becomes 2 and bit 7 is set; the other bits keep their values.
        wreg(rdev, CRTC2_GEN_CNTL, (crtc2.value() & ~0xF00u) | 0x280);
        if (r300) {
            wreg(rdev, FP2_GPIO_PAD_A, pad | 1);
            wreg(rdev, DISP_OUTPUT_CNTL, DISP_TVDAC_SOURCE.set(out.value(), 1));
        } else {
            wreg(rdev, DISP_HW_DEBUG, debug.value() & ~CRT2_DISP1_SEL);
        }
    }
    wreg(rdev, TV_DAC_CNTL, 0x213);
    wreg(rdev, DAC_EXT_CNTL, r300 ? 0x1B6C3 : 0x180C3);
    wreg(rdev, DAC_CNTL2, dac2.value() | DAC2_DAC2_CLK_SEL | DAC2_CMP_EN);
    delay_us(DAC2_SETTLE_US);
    const uint32_t result = rreg(rdev, DAC_CNTL2);
    // The comparator's output sits in a different field on the R300 class. The result was read
    // while DAC2_CMP_EN was still set, before dac2.restore() could clear it.
    const bool found = r300 ? DAC2_CMP_OUT_R300.get(result) : DAC2_CMP_OUT.get(result);

    dac2.restore();
    ext.restore();
    tv_dac.restore();
    // Mirrors the setup branches: a register added to one of them above needs its restore in the
    // same branch here.
    if (single) {
        crtc_ext.restore();
    } else {
        crtc2.restore();
        if (r300) {
            out.restore();
            wreg_mask(rdev, FP2_GPIO_PAD_A, 1, pad & 1);
        } else {
            debug.restore();
        }
    }
    wreg_pll(rdev, PIXCLKS_CNTL, pixclks);
    return found;
}

}  // namespace

int vazodu_legacy_primary_dac_detect(drm_encoder* encoder, drm_connector*)
{
    vazodu_device* rdev = device_of(encoder);
    // A listed board is answered before any register is touched. Without a PCI device there is no
    // id to compare, and the probe runs.
    if (rdev->pdev)
        for (uint16_t id : ALWAYS_CONNECTED_DEVICES)
            if (rdev->pdev->device == id)
                return connector_status_connected;

    const uint32_t vclk = rreg_pll(rdev, VCLK_ECP_CNTL);
    const saved_reg crtc_ext(rdev, CRTC_EXT_CNTL), ext(rdev, DAC_EXT_CNTL), dac(rdev, DAC_CNTL);
    const saved_reg macro(rdev, DAC_MACRO_CNTL);

    wreg_pll(rdev, VCLK_ECP_CNTL, vclk & ~PIXCLK_DAC_ALWAYS_ON);
    wreg(rdev, CRTC_EXT_CNTL, crtc_ext.value() | CRTC_CRT_ON);
    const uint32_t level = r300_class(rdev) ? 0x1B6F0 : rv100_to_rv280(rdev) ? 0x1ACF0 : 0x180F0;
    wreg(rdev, DAC_EXT_CNTL, level);
    // The range field is replaced, the power-down bit cleared and the comparator enabled in one
    // write; DAC_CNTL also returns the result, so it is read before dac.restore().
    wreg(rdev, DAC_CNTL, (dac.value() & ~(DAC_RANGE_CNTL_MASK | DAC_PDWN)) | DAC_RANGE_CNTL_PS2 | DAC_CMP_EN);
    wreg(rdev, DAC_MACRO_CNTL, macro.value() & ~DAC_PDWN_RGB);
    delay_us(PRIMARY_SETTLE_US);
    const bool found = DAC_CMP_OUTPUT.get(rreg(rdev, DAC_CNTL));

    dac.restore();
    macro.restore();
    ext.restore();
    crtc_ext.restore();
    wreg_pll(rdev, VCLK_ECP_CNTL, vclk);
    return found ? connector_status_connected : connector_status_disconnected;
}

int vazodu_legacy_tv_dac_detect(drm_encoder* encoder, drm_connector* connector)
{
    vazodu_device* rdev = device_of(encoder);
    vazodu_encoder* re = to_vazodu_encoder(encoder);

    // The probe borrows CRTC 2: not while it drives another output.
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&encoder->dev->mode_config.crtc_list)) {
        const vazodu_crtc* c = to_vazodu_crtc(crtc);
        // Disconnected here means "not probed". An encoder that itself runs on CRTC 2 passes this
        // check and is probed.
        if (c->crtc_id == 1 && c->enabled && crtc != encoder->crtc)
            return connector_status_disconnected;
    }

    if (tv_connector(connector)) {
        // The DAC is already active for something other than a TV, so the probe would disturb that
        // output. With active_device 0 the probe goes ahead.
        if (re->active_device && !(re->active_device & ATOM_DEVICE_TV_SUPPORT))
            return connector_status_disconnected;
        const bool tv = r300_class(rdev) ? detect_tv_r300(rdev) : detect_tv_other(rdev);
        // A load alone is not enough: the TV standard lives in enc_priv, and without that record
        // vazodu_legacy_tv_mode_set would return without programming anything.
        return tv && re->enc_priv ? connector_status_connected : connector_status_disconnected;
    }

    if (re->active_device && !(re->active_device & ATOM_DEVICE_CRT_SUPPORT))
        return connector_status_disconnected;
    const bool found = rdev->family == CHIP_R200 ? detect_external_dac(rdev) : detect_dac2(rdev);
    return found ? connector_status_connected : connector_status_disconnected;
}
