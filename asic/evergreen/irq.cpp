// Interrupts of the Evergreen and Northern Islands chips: the DCE4 display's
// six CRTC banks, six hot-plug pins and six audio-format blocks, the CP and
// DMA controls, and the handler that drains the R600 interrupt ring into
// fences, vblanks and the hot-plug, audio and thermal flags. Nothing is
// deferred: fences and vblank waiters are handled in interrupt context.
#include "asic/evergreen/evergreen.h"

#include <initializer_list>

#include "asic/evergreen/irq_regs.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/time.h"
#include "host/workqueue.h"
#include "platform/cpu.h"

namespace {

using namespace eg_ih;

// Turns the requests kept in rdev->irq into register enables, and ring entries back into fence,
// vblank and thermal handling. evergreen_irq_set rebuilds the enables, while evergreen_irq_process
// gives r600_ih_drain three callbacks: read the write pointer, latch and acknowledge status,
// dispatch one entry. The last two share one evergreen_irq_stat: the acknowledge fills it and
// dispatch clears bits as matching entries arrive. The dce4_ functions take their status struct as
// an argument, so they do not depend on that layout.
constexpr uint32_t CRTCS = dce4::MAX_CRTCS;
constexpr uint32_t HPD_PINS = 6;
constexpr uint32_t DISABLE_DELAY_US = 1000;
// Covers a pin's plug and RX enables together, because a single request flag per pin switches
// both.
constexpr uint32_t HPD_ENABLES = hpd::INT_EN.mask() | hpd::RX_INT_EN.mask();
constexpr uint32_t THERMAL_MASKS = r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask();

// What evergreen_irq_ack latches for evergreen_irq_process.
struct evergreen_irq_stat {
    dce4_irq_display_stat display;
    uint32_t afmt[AFMT_BLOCKS];
};

// Returns a reference into rdev->irq, so the bits dispatch clears are the very ones the
// acknowledge latched.
evergreen_irq_stat& stat_of(vazodu_device* rdev) { return vazodu_irq_stat<evergreen_irq_stat>(rdev->irq); }

// Relies on the order of the family enum: every family from CAYMAN on takes the Cayman paths.
bool is_cayman(const vazodu_device* rdev) { return rdev->family >= CHIP_CAYMAN; }

bool crtc_present(const vazodu_device* rdev, uint32_t n) { return dce4_crtc_present(rdev, n); }

// Moves a register to bank n. The index is not checked, so n must stay below CRTCS. The
// audio-format blocks sit at the same offsets and go through here too.
reg32 bank(reg32 r, uint32_t n) { return r.at(dce4::CRTC_OFFSETS[n]); }

// DCE8 (the CIK chips) moved the line buffer's interrupt mask and the
// vblank and vline status registers; the rest of the display's share stays.
bool dce8(const vazodu_device* rdev) { return rdev->family >= CHIP_BONAIRE; }
reg32 lb_interrupt_mask(const vazodu_device* rdev, uint32_t n)
{
    return bank(dce8(rdev) ? dce4::DCE8_LB_INTERRUPT_MASK : dce4::LB_INTERRUPT_MASK, n);
}
reg32 vblank_status(const vazodu_device* rdev, uint32_t n)
{
    return bank(dce8(rdev) ? dce4::DCE8_CRTC_VBLANK_STATUS : dce4::CRTC_VBLANK_STATUS, n);
}
reg32 vline_status(const vazodu_device* rdev, uint32_t n)
{
    return bank(dce8(rdev) ? dce4::DCE8_CRTC_VLINE_STATUS : dce4::CRTC_VLINE_STATUS, n);
}

// Both the read and the later write-back in evergreen_irq_set go through this choice, so that they
// reach the same register.
reg32 thermal_control(const vazodu_device* rdev)
{
    return rdev->family == CHIP_ARUBA ? TN_CG_THERMAL_INT : CG_THERMAL_INT;
}

// Any nonzero ring_int means the interrupt is wanted. The value can change on another CPU, hence
// the atomic load.
bool ring_wanted(vazodu_device* rdev, uint32_t ring)
{
    return __atomic_load_n(&rdev->irq.ring_int[ring], __ATOMIC_ACQUIRE) != 0;
}

void vm_fault(vazodu_device* rdev, uint32_t source, uint32_t data)
{
    // Address and status are read before the write below, which clears the recorded fault and
    // could lose the values to report.
    const uint32_t addr = rreg(rdev, VM_CONTEXT1_PROTECTION_FAULT_ADDR);
    const uint32_t status = rreg(rdev, VM_CONTEXT1_PROTECTION_FAULT_STATUS);
    wreg_mask(rdev, VM_CONTEXT1_CNTL2, 0, VM_CONTEXT1_CLEAR_PROTECTION_FAULT.mask());
    // Both are zero when there is nothing recorded, for example when an earlier entry already
    // reported and cleared the fault; such an entry is dropped silently.
    if (!addr && !status)
        return;
    print_log("Error %s GPU fault detected: %d 0x%08x\n", "evergreen_irq_process", source, data);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x%08X\n", "evergreen_irq_process", addr);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x%08X\n", "evergreen_irq_process", status);
    cayman_vm_decode_fault(rdev, status, addr);
}

// Handles one ring entry. The display is asked first, and an entry it claims goes no further. The
// unnamed last parameter is there only to fit the callback's signature.
void dispatch(vazodu_device* rdev, uint32_t source, uint32_t data, uint32_t)
{
    evergreen_irq_stat& st = stat_of(rdev);
    if (dce4_irq_display_entry(rdev, st.display, source, data))
        return;
    switch (source) {
    case IH_SRC_AFMT:
        // The block number comes from the ring and is used as an array index, so it is checked
        // first; with six blocks, 0 to 5 clear a bit and 6 or more is only logged.
        if (data < AFMT_BLOCKS)
            st.afmt[data] &= ~AFMT_AUDIO_FORMAT_CHANGED.mask();
        else
            print_log("DRM Error Unhandled interrupt: %d %d\n", source, data);
        break;
    case IH_SRC_SRBM_READ_ERROR:
        // The error register is read for the log before the acknowledge is written.
        print_log("DRM Error SRBM_READ_ERROR: 0x%x\n", rreg(rdev, SRBM_READ_ERROR));
        wreg(rdev, evergreen::SRBM_INT_ACK, SRBM_RDERR_INT_ACK.mask());
        break;
    case r600::IH_SRC_UVD:
        vazodu_fence_process(rdev, VAZODU_RING_UVD);
        break;
    case IH_SRC_VM_FAULT:
    case IH_SRC_VM_FAULT2:
        vm_fault(rdev, source, data);
        break;
    case r600::IH_SRC_CP_RB:
    case r600::IH_SRC_CP_IB1:
    case r600::IH_SRC_CP_IB2:
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        break;
    // On Cayman the data is used directly as the ring index, so values above VAZODU_RING_CP2 are
    // ignored.
    case r600::IH_SRC_CP_EOP:
        // Cayman's end-of-pipe names its ring in the data.
        if (!is_cayman(rdev))
            vazodu_fence_process(rdev, VAZODU_RING_GFX);
        else if (data <= VAZODU_RING_CP2)
            vazodu_fence_process(rdev, data);
        break;
    case r600::IH_SRC_DMA_TRAP:
        vazodu_fence_process(rdev, VAZODU_RING_DMA);
        break;
    case r600::IH_SRC_THERMAL_LOW_TO_HIGH:
    case r600::IH_SRC_THERMAL_HIGH_TO_LOW:
        r600_irq_handle_thermal(rdev, source == r600::IH_SRC_THERMAL_HIGH_TO_LOW);
        break;
    case IH_SRC_DMA1_TRAP:
        if (is_cayman(rdev))
            vazodu_fence_process(rdev, VAZODU_RING_DMA1);
        break;
    default:
        break;
    }
}

}  // namespace

// ---- the DCE4 display's share, also SI's ----

bool dce4_crtc_present(const vazodu_device* rdev, uint32_t n)
{
    // CRTCs 2 and 3 exist with more than three CRTCs, 4 and 5 with more than five.
    return n < 2 || (n < 4 && rdev->num_crtc > 3) || rdev->num_crtc > 5;
}

// Hot-plug controls are masked instead of zeroed: the polarity bit must survive, while the enables
// and all other bits go to 0.
void dce4_irq_display_off(vazodu_device* rdev)
{
    for (uint32_t n = 0; n < CRTCS; ++n) {
        // Registers of absent banks are not touched. With num_crtc 4, for example, banks 0 to 3
        // are written and 4 and 5 skipped.
        if (!crtc_present(rdev, n))
            continue;
        wreg(rdev, lb_interrupt_mask(rdev, n), 0);
        wreg(rdev, bank(dce4::GRPH_INTERRUPT_CONTROL, n), 0);
    }
    wreg(rdev, DACB_AUTODETECT_INT_CONTROL, 0);
    for (const hpd::pin_regs& pin : hpd::DCE4_PINS)
        wreg(rdev, pin.int_control, rreg(rdev, pin.int_control) & hpd::INT_POLARITY.mask());
}

// Derives every display enable afresh from rdev->irq, so one call after a request flag changes is
// enough to add or drop a source.
void dce4_irq_display_set(vazodu_device* rdev)
{
    for (uint32_t n = 0; n < CRTCS; ++n) {
        if (!crtc_present(rdev, n))
            continue;
        // A nonzero pflip keeps the vblank interrupt on even after the vblank request is dropped,
        // so a counted flip still gets its vblank.
        const bool vblank = rdev->irq.crtc_vblank_int[n] || __atomic_load_n(&rdev->irq.pflip[n], __ATOMIC_ACQUIRE);
        wreg(rdev, lb_interrupt_mask(rdev, n), dce4::VBLANK_INTERRUPT_EN.make(vblank));
    }
    // Page-flip interrupts stay on: the flip code counts on them.
    for (uint32_t n = 0; n < CRTCS; ++n)
        if (crtc_present(rdev, n))
            wreg(rdev, bank(dce4::GRPH_INTERRUPT_CONTROL, n), r600::GRPH_PFLIP_INT_MASK.mask());
    for (uint32_t i = 0; i < HPD_PINS; ++i) {
        const reg32 control = hpd::DCE4_PINS[i].int_control;
        // The read-modify-write sets or clears both enables and keeps the pin's other bits,
        // polarity included.
        wreg(rdev, control, (rreg(rdev, control) & ~HPD_ENABLES) | (rdev->irq.hpd[i] ? HPD_ENABLES : 0));
    }
}

// Copies the status first and then acknowledges only what the copy shows, so a source that was not
// yet set when read is not acknowledged unseen.
void dce4_irq_display_ack(vazodu_device* rdev, dce4_irq_display_stat& st)
{
    // All six words are read even on chips with fewer CRTCs, because word i also carries the
    // hot-plug bits of pin i, which the last loop needs.
    for (uint32_t n = 0; n < CRTCS; ++n)
        st.disp_int[n] = rreg(rdev, dce4::DISP_INTERRUPT_STATUS[n]);
    for (uint32_t n = 0; n < CRTCS; ++n)
        if (crtc_present(rdev, n))
            st.grph[n] = rreg(rdev, bank(dce4::GRPH_INTERRUPT_STATUS, n));

    for (uint32_t n = 0; n < CRTCS; ++n) {
        if (!crtc_present(rdev, n))
            continue;
        if (r600::GRPH_PFLIP_INT_OCCURRED.get(st.grph[n]))
            wreg(rdev, bank(dce4::GRPH_INTERRUPT_STATUS, n), r600::GRPH_PFLIP_INT_CLEAR.mask());
        if (dce4::VBLANK_INTERRUPT.get(st.disp_int[n]))
            wreg(rdev, vblank_status(rdev, n), r600::LINE_STATUS_ACK.mask());
        if (dce4::VLINE_INTERRUPT.get(st.disp_int[n]))
            wreg(rdev, vline_status(rdev, n), r600::LINE_STATUS_ACK.mask());
    }
    for (uint32_t i = 0; i < HPD_PINS; ++i) {
        const reg32 control = hpd::DCE4_PINS[i].int_control;
        // Plug and RX events have separate acknowledge bits, and each is written only if its own
        // status bit was latched.
        if (dce4::HPD_INTERRUPT.get(st.disp_int[i]))
            wreg_mask(rdev, control, 0, hpd::INT_ACK.mask());
        if (dce4::HPD_RX_INTERRUPT.get(st.disp_int[i]))
            wreg_mask(rdev, control, 0, hpd::RX_INT_ACK.mask());
    }
}

// True means the source belongs to the display, even when its data matches nothing, and the caller
// must stop there. False hands the entry back.
bool dce4_irq_display_entry(vazodu_device* rdev, dce4_irq_display_stat& st, uint32_t source, uint32_t data)
{
    if (source >= dce4::IH_SRC_CRTC_FIRST && source < dce4::IH_SRC_CRTC_FIRST + CRTCS) {
        // The CRTC number is the distance from the first CRTC source, so that source plus 2 means
        // CRTC 2; the data then tells vblank from vline.
        const uint32_t crtc = source - dce4::IH_SRC_CRTC_FIRST;
        if (data == dce4::IH_DATA_VBLANK) {
            r600_irq_handle_vblank(rdev, crtc);
            st.disp_int[crtc] &= ~dce4::VBLANK_INTERRUPT.mask();
        } else if (data == dce4::IH_DATA_VLINE) {
            st.disp_int[crtc] &= ~dce4::VLINE_INTERRUPT.mask();
        }
        return true;
    }
    if (source != dce4::IH_SRC_HPD)
        return false;
    // Plug events carry the pin number itself. RX events follow from IH_DATA_HPD_RX_FIRST, which
    // is subtracted to get the pin. Data above IH_DATA_HPD_LAST clears nothing.
    if (data < dce4::IH_DATA_HPD_RX_FIRST)
        st.disp_int[data] &= ~dce4::HPD_INTERRUPT.mask();
    else if (data <= IH_DATA_HPD_LAST)
        st.disp_int[data - dce4::IH_DATA_HPD_RX_FIRST] &= ~dce4::HPD_RX_INTERRUPT.mask();
    return true;
}

void evergreen_disable_interrupt_state(vazodu_device* rdev)
{
    if (is_cayman(rdev)) {
        // Ring 0 goes back to the default value, not to 0, as it does in evergreen_irq_set when
        // nobody wants the ring.
        cayman_cp_int_cntl_setup(rdev, VAZODU_RING_GFX, r600::CP_INT_CNTL_DEFAULT);
        cayman_cp_int_cntl_setup(rdev, VAZODU_RING_CP1, 0);
        cayman_cp_int_cntl_setup(rdev, VAZODU_RING_CP2, 0);
        wreg_mask(rdev, CAYMAN_DMA1_CNTL, r600::DMA_TRAP_ENABLE.mask(), 0);
    } else {
        wreg(rdev, r600::CP_INT_CNTL, r600::CP_INT_CNTL_DEFAULT);
    }
    wreg_mask(rdev, r600::DMA_CNTL, r600::DMA_TRAP_ENABLE.mask(), 0);
    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    wreg(rdev, evergreen::SRBM_INT_CNTL, 0);
    if (rdev->family <= CHIP_SUMO2)
        wreg(rdev, DACA_AUTODETECT_INT_CONTROL, 0);
    dce4_irq_display_off(rdev);
}

// Without a handler nothing is written. With the ring off, every source is disabled and 0
// returned, so the request flags take effect at the next call made with the ring on.
int evergreen_irq_set(vazodu_device* rdev)
{
    if (!rdev->irq.installed)
        return -EINVAL;
    if (!rdev->ih.enabled) {
        r600_disable_interrupts(rdev);
        evergreen_disable_interrupt_state(rdev);
        return 0;
    }

    // The thermal and audio-format values are prepared here but written last, after the CP, DMA
    // and display controls. Setting both thermal bits is what requests the interrupt; the
    // register's other bits are kept.
    uint32_t thermal = rreg(rdev, thermal_control(rdev)) & ~THERMAL_MASKS;
    if (rdev->irq.dpm_thermal)
        thermal |= THERMAL_MASKS;
    uint32_t afmt[AFMT_BLOCKS];
    for (uint32_t i = 0; i < AFMT_BLOCKS; ++i) {
        afmt[i] = rreg(rdev, bank(AFMT_AUDIO_PACKET_CONTROL, i)) & ~AFMT_AUDIO_FORMAT_INT_EN.mask();
        if (rdev->irq.afmt[i])
            afmt[i] |= AFMT_AUDIO_FORMAT_INT_EN.mask();
    }

    if (is_cayman(rdev)) {
        cayman_cp_int_cntl_setup(rdev, VAZODU_RING_GFX,
                                 ring_wanted(rdev, VAZODU_RING_GFX) ? CAYMAN_CP_INT_RING0 : r600::CP_INT_CNTL_DEFAULT);
        for (uint32_t ring : {VAZODU_RING_CP1, VAZODU_RING_CP2})
            cayman_cp_int_cntl_setup(rdev, static_cast<int>(ring), ring_wanted(rdev, ring) ? CAYMAN_CP_INT_RING12 : 0);
    } else {
        wreg(rdev, r600::CP_INT_CNTL,
             ring_wanted(rdev, VAZODU_RING_GFX) ? CP_INT_CNTL_RING0 : r600::CP_INT_CNTL_DEFAULT);
    }
    // Only the trap enable follows the request; the rest of the DMA control is written back as
    // read.
    wreg(rdev, r600::DMA_CNTL,
         r600::DMA_TRAP_ENABLE.set(rreg(rdev, r600::DMA_CNTL), ring_wanted(rdev, VAZODU_RING_DMA)));
    if (is_cayman(rdev))
        wreg(rdev, CAYMAN_DMA1_CNTL,
             r600::DMA_TRAP_ENABLE.set(rreg(rdev, CAYMAN_DMA1_CNTL), ring_wanted(rdev, VAZODU_RING_DMA1)));
    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    dce4_irq_display_set(rdev);
    wreg(rdev, thermal_control(rdev), thermal);
    for (uint32_t i = 0; i < AFMT_BLOCKS; ++i)
        wreg(rdev, bank(AFMT_AUDIO_PACKET_CONTROL, i), afmt[i]);

    (void)rreg(rdev, r600::SRBM_STATUS);   // posts the writes
    return 0;
}

// Latches the audio-format status along with the display's, then acknowledges the blocks that
// reported a change. The acknowledge bit sits in the packet control, not in the status register
// that was read.
void evergreen_irq_ack(vazodu_device* rdev)
{
    evergreen_irq_stat& st = stat_of(rdev);
    for (uint32_t i = 0; i < AFMT_BLOCKS; ++i)
        st.afmt[i] = rreg(rdev, bank(AFMT_STATUS, i));
    dce4_irq_display_ack(rdev, st.display);
    for (uint32_t i = 0; i < AFMT_BLOCKS; ++i)
        if (AFMT_AUDIO_FORMAT_CHANGED.get(st.afmt[i]))
            wreg_mask(rdev, bank(AFMT_AUDIO_PACKET_CONTROL, i), 0, AFMT_AUDIO_FORMAT_INT_ACK.mask());
}

uint32_t evergreen_get_ih_wptr(vazodu_device* rdev)
{
    return r600_ih_wptr(rdev, "evergreen_get_ih_wptr");
}

int evergreen_irq_process(vazodu_device* rdev)
{
    // A disabled ring or a device shutting down returns 0 before the ring is touched.
    if (!rdev->ih.enabled || rdev->shutdown)
        return 0;
    // The write pointer is read only under the ring's lock: its overflow
    // moves the read pointer.
    return r600_ih_drain(rdev, {evergreen_get_ih_wptr, evergreen_irq_ack, dispatch});
}

void evergreen_irq_suspend(vazodu_device* rdev)
{
    // The order matters: interrupts go off first, the delay gives those already raised time to
    // show up, the acknowledge clears them, and only then are the sources switched off.
    r600_disable_interrupts(rdev);
    delay_us(DISABLE_DELAY_US);
    evergreen_irq_ack(rdev);
    evergreen_disable_interrupt_state(rdev);
    r600_rlc_stop(rdev);
}
