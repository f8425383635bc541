// The interrupt ring of R600 and later: its buffer, its set-up with the RLC
// microcode the interrupt controller needs, the sources the device's
// requests enable, the display acknowledgements and the handler that drains
// the ring into fences, vblanks and the hot-plug, audio and thermal flags.
#include <initializer_list>

#include "asic/common/irq.h"
#include "asic/r600/dce4_irq.h"
#include "asic/r600/dma_regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "device/vazodu.h"
#include "display/crtc_hooks.h"
#include "display/crtc_regs.h"
#include "display/hpd_regs.h"
#include "framework/drm/core/drm_device.h"
#include "framework/drm/irq/drm_irq_wait.h"
#include "framework/drm/irq/drm_vblank.h"
#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"
#include "platform/cpu.h"

namespace {

using namespace r600;

// Byte offset of the interrupt controller's write pointer in the writeback buffer. r600_ih_program
// gives the hardware the GPU address at this offset and raw_ih_wptr reads dword 2048 / 4 = 512, so
// both ends rely on the one constant.
constexpr uint32_t IH_WPTR_WB_OFFSET = 2048;
constexpr uint32_t RLC_STOP_DELAY_US = 15000;
constexpr uint32_t HPD_PINS = 6;
constexpr uint32_t HDMI_BLOCKS = 2;
constexpr uint32_t DISPLAY_WORDS = 3;
constexpr uint32_t CP_INT_CNTL_RB = 0x84180000;   // the ring's software interrupt on top of the default

// The interrupt registers of one display generation; offset 0 is absent.
struct irq_generation {
    avivo::interrupt_status_regs status;
    // Indexed by pin number, in step with rdev->irq.hpd and hpd::AVIVO_PIN_REPORTS. A pin the
    // generation lacks stays {0}, and the code that walks the pins skips it on that offset.
    reg32 hpd[HPD_PINS];                // interrupt controls
    const reg32* dac_autodetect;        // two
    const hdmi_interrupt_regs* hdmi;    // two
    // Offset 0 in R600_IRQ, the one table without it: r600_irq_set reads it through read_if and
    // writes it back only where it exists.
    reg32 thermal;
};

constexpr irq_generation R600_IRQ{avivo::R600_INTERRUPT_STATUS,
                                  {hpd::R600_PINS[0].int_control, hpd::R600_PINS[1].int_control,
                                   hpd::R600_PINS[2].int_control, {0}, {0}, {0}},
                                  R600_DAC_AUTODETECT_INT_CONTROL, R600_HDMI_INTERRUPTS, {0}};
constexpr irq_generation RV610_IRQ{R600_IRQ.status, {R600_IRQ.hpd[0], R600_IRQ.hpd[1], R600_IRQ.hpd[2], {0}, {0}, {0}},
                                   R600_DAC_AUTODETECT_INT_CONTROL, R600_HDMI_INTERRUPTS, CG_THERMAL_INT};
constexpr irq_generation RV620_IRQ{avivo::RV620_INTERRUPT_STATUS,
                                   {hpd::RV620_PINS[0].int_control, hpd::RV620_PINS[1].int_control,
                                    hpd::RV620_PINS[2].int_control, hpd::RV620_PINS[3].int_control, {0}, {0}},
                                   DCE3_DAC_AUTODETECT_INT_CONTROL, RV620_HDMI_INTERRUPTS, CG_THERMAL_INT};
constexpr irq_generation RV770_IRQ{RV620_IRQ.status,
                                   {RV620_IRQ.hpd[0], RV620_IRQ.hpd[1], RV620_IRQ.hpd[2], RV620_IRQ.hpd[3], {0}, {0}},
                                   DCE3_DAC_AUTODETECT_INT_CONTROL, RV620_HDMI_INTERRUPTS, RV770_CG_THERMAL_INT};
// The one table with all six pins filled; RV620 and RV770 stop at four, R600 and RV610 at three.
constexpr irq_generation RV730_IRQ{RV620_IRQ.status,
                                   {hpd::RV620_PINS[0].int_control, hpd::RV620_PINS[1].int_control,
                                    hpd::RV620_PINS[2].int_control, hpd::RV620_PINS[3].int_control,
                                    hpd::RV620_PINS[4].int_control, hpd::RV620_PINS[5].int_control},
                                   DCE3_DAC_AUTODETECT_INT_CONTROL, DCE32_HDMI_INTERRUPTS, RV770_CG_THERMAL_INT};

const irq_generation& generation_of(const vazodu_device* rdev)
{
    // The tests run from the newest family down and each relies on those above having returned.
    // They follow the order of the family enum, where RV770 comes before RV730 whatever the
    // numbers suggest, so a new range must be put in by enum position.
    if (rdev->family >= CHIP_RV730)
        return RV730_IRQ;
    if (rdev->family == CHIP_RV770)
        return RV770_IRQ;
    if (rdev->family >= CHIP_RV620)
        return RV620_IRQ;
    return rdev->family == CHIP_R600 ? R600_IRQ : RV610_IRQ;
}

// The status words r600_irq_ack stores for r600_irq_process.
struct r600_irq_stat {
    uint32_t display[DISPLAY_WORDS];    // status, continue, continue 2
    uint32_t grph[avivo::CRTC_COUNT];
    uint32_t hdmi[HDMI_BLOCKS];
};

r600_irq_stat& stat_of(vazodu_device* rdev) { return vazodu_irq_stat<r600_irq_stat>(rdev->irq); }

// The DCE4 display and the Evergreen RLC, up to ARUBA, have their own
// interrupt state and RLC start on this ring.
bool has_evergreen_irq(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_CEDAR && rdev->family <= CHIP_ARUBA;
}

void disable_interrupt_state(vazodu_device* rdev)
{
    if (has_evergreen_irq(rdev))
        evergreen_disable_interrupt_state(rdev);
    else
        r600_disable_interrupt_state(rdev);
}

// A register the generation lacks reads as 0, so the bits later tested in the result are clear and
// the caller needs no branch of its own.
uint32_t read_if(vazodu_device* rdev, reg32 r) { return r.offset ? rreg(rdev, r) : 0; }

// The smallest n for which 1 << n is at least v, so a value between two powers rounds up: 16384
// gives 14, 16385 gives 15. Both 0 and 1 give 0.
uint32_t order_base_2(uint32_t v)
{
    uint32_t order = 0;
    while ((1u << order) < v)
        ++order;
    return order;
}

uint32_t lo32(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t hi32(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

uint32_t rlc_ucode_dwords(const vazodu_device* rdev)
{
    return rdev->family >= CHIP_RV770 ? R700_RLC_UCODE_DWORDS : R600_RLC_UCODE_DWORDS;
}

int rlc_resume(vazodu_device* rdev)
{
    const uint32_t dwords = rlc_ucode_dwords(rdev);
    // Tested before the RLC is stopped, so absent or short microcode leaves the hardware
    // untouched. r600_rlc_upload reads dwords * 4 bytes without looking at the size, which makes
    // this the bound on that read.
    if (!rdev->rlc_fw || rdev->rlc_fw->size < dwords * 4)
        return -EINVAL;
    r600_rlc_stop(rdev);
    for (reg32 r : {RLC_HB_CNTL, RLC_HB_BASE, RLC_HB_RPTR, RLC_HB_WPTR, RLC_HB_WPTR_LSB_ADDR, RLC_HB_WPTR_MSB_ADDR,
                    RLC_MC_CNTL, RLC_UCODE_CNTL})
        wreg(rdev, r, 0);
    r600_rlc_upload(rdev, dwords);
    // Started last, when its registers are cleared and the whole microcode is loaded.
    wreg(rdev, RLC_CNTL, RLC_ENABLE.mask());
    return 0;
}

// The write pointer as the hardware reports it, overflow flag included.
uint32_t raw_ih_wptr(vazodu_device* rdev)
{
    // With writeback on, the pointer comes from the copy the hardware keeps in memory, otherwise
    // from the register. Callers must test the overflow flag and apply ptr_mask before using the
    // value as a position in the ring.
    return rdev->wb.enabled ? rdev->wb.wb[IH_WPTR_WB_OFFSET / 4] : rreg(rdev, IH_RB_WPTR);
}

// Where the hot-plug entry with this data reports: its index in the pin
// reports, or -1.
int hpd_of_data(uint32_t data)
{
    int pin = 0;
    for (const hpd::avivo_pin_report& r : hpd::AVIVO_PIN_REPORTS) {
        if (r.ih_data == data)
            return pin;
        ++pin;
    }
    return -1;
}

// Routes one ring entry by source, then by data where a source reports several events. It runs
// under ih.lock from r600_ih_drain, after r600_irq_ack has filled the status words, whose bits it
// clears as the matching entries arrive. The last argument, the ring id, plays no part here;
// unknown sources are dropped silently.
void dispatch(vazodu_device* rdev, uint32_t source, uint32_t data, uint32_t)
{
    r600_irq_stat& st = stat_of(rdev);
    switch (source) {
    case avivo::IH_SRC_D1:
    case avivo::IH_SRC_D2: {
        // D1 and D2 are two sources with the same data values, so the source picks the controller
        // and the data picks the event: IH_DATA_VBLANK for vblank, the next value for vline.
        const uint32_t crtc = source == avivo::IH_SRC_D1 ? 0 : 1;
        const field vblank = crtc ? avivo::D2_VBLANK_INTERRUPT : avivo::D1_VBLANK_INTERRUPT;
        const field vline = crtc ? avivo::D2_VLINE_INTERRUPT : avivo::D1_VLINE_INTERRUPT;
        if (data == avivo::IH_DATA_VBLANK) {
            r600_irq_handle_vblank(rdev, crtc);
            st.display[0] &= ~vblank.mask();
        } else if (data == avivo::IH_DATA_VBLANK + 1) {
            st.display[0] &= ~vline.mask();
        }
        break;
    }
    case avivo::IH_SRC_HPD: {
        const int pin = hpd_of_data(data);
        if (pin >= 0)
            st.display[hpd::AVIVO_PIN_REPORTS[pin].word] &= ~hpd::AVIVO_PIN_REPORTS[pin].bit.mask();
        break;
    }
    case IH_SRC_HDMI:
        if (data == IH_DATA_HDMI0 || data == IH_DATA_HDMI0 + 1)
            st.hdmi[data - IH_DATA_HDMI0] &= ~HDMI_AUDIO_FORMAT_CHANGED.mask();
        else
            print_log("DRM Error Unhandled interrupt: %d %d\n", source, data);
        break;
    case IH_SRC_UVD:
        vazodu_fence_process(rdev, VAZODU_RING_UVD);
        break;
    // The command processor's four sources all lead to the graphics ring's fences, so it does not
    // matter which of them announced the work.
    case IH_SRC_CP_RB:
    case IH_SRC_CP_IB1:
    case IH_SRC_CP_IB2:
    case IH_SRC_CP_EOP:
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        break;
    case IH_SRC_DMA_TRAP:
        vazodu_fence_process(rdev, VAZODU_RING_DMA);
        break;
    case IH_SRC_THERMAL_LOW_TO_HIGH:
    case IH_SRC_THERMAL_HIGH_TO_LOW:
        r600_irq_handle_thermal(rdev, source == IH_SRC_THERMAL_HIGH_TO_LOW);
        break;
    default:
        break;
    }
}

}  // namespace

void r600_rlc_upload(vazodu_device* rdev, uint32_t dwords)
{
    const uint8_t* image = rdev->rlc_fw->data;
    // The image holds big-endian dwords, put together byte by byte so that the host's byte order
    // has no influence: bytes 12 34 56 78 are written as 0x12345678. The address is set for every
    // dword and goes back to 0 at the end.
    for (uint32_t i = 0; i < dwords; i++) {
        const uint8_t* b = image + 4 * i;
        wreg(rdev, RLC_UCODE_ADDR, i);
        wreg(rdev, RLC_UCODE_DATA, uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
    wreg(rdev, RLC_UCODE_ADDR, 0);
}

void r600_irq_handle_thermal(vazodu_device* rdev, bool high_to_low)
{
    // The direction is stored before the work is queued, so that the work item finds the value of
    // this event. Without dpm the flag is still updated but nothing is queued.
    rdev->pm.dpm.thermal.high_to_low = high_to_low;
    if (rdev->dpm_enabled)
        queue_work_item(driver_workqueue, &rdev->pm.dpm.thermal.work);
}

// ---- the ring buffer ----

void r600_ih_ring_init(vazodu_device* rdev, uint32_t ring_size)
{
    // Rounds the size up to a power of two, because ptr_mask wraps offsets with a plain AND. 65536
    // bytes are 16384 dwords, order 14, and stay 65536 with mask 0xFFFF; 100000 bytes are 25000
    // dwords, order 15, and become 131072.
    const uint32_t size = 4u << order_base_2(ring_size / 4);
    rdev->ih.ring_size = size;
    rdev->ih.ptr_mask = size - 1;
    rdev->ih.rptr = 0;
}

int r600_ih_ring_alloc(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    // r600_irq_suspend keeps the buffer, so a later r600_irq_init arrives here with the ring still
    // in place and goes on using it.
    if (ih.ring_obj)
        return 0;
    int r = vazodu_bo_create(rdev, ih.ring_size, VAZODU_GPU_PAGE_SIZE, true, VAZODU_GEM_DOMAIN_GTT, 0, nullptr, nullptr,
                             &ih.ring_obj);
    if (r) {
        print_log("DRM Error vazodu: failed to create ih ring buffer (%d).\n", r);
        return r;
    }
    r = vazodu_bo_reserve(ih.ring_obj);
    if (r)
        return r;
    // Pinning fixes the address that r600_ih_program hands to the controller; the buffer must not
    // move while the hardware writes entries into it.
    r = vazodu_bo_pin(ih.ring_obj, VAZODU_GEM_DOMAIN_GTT, &ih.gpu_addr);
    if (r) {
        vazodu_bo_unreserve(ih.ring_obj);
        print_log("DRM Error vazodu: failed to pin ih ring buffer (%d).\n", r);
        return r;
    }
    void* cpu = nullptr;
    r = vazodu_bo_kmap(ih.ring_obj, &cpu);
    // Released before the result of the mapping is tested, so success and failure both leave the
    // buffer unreserved.
    vazodu_bo_unreserve(ih.ring_obj);
    if (r) {
        print_log("DRM Error vazodu: failed to map ih ring buffer (%d).\n", r);
        return r;
    }
    ih.ring = static_cast<volatile uint32_t*>(cpu);
    return 0;
}

void r600_ih_ring_fini(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    if (!ih.ring_obj)
        return;
    // Zero means the reservation was obtained, which unmapping and unpinning need. If it fails
    // those steps are skipped, but the reference is still dropped and the pointers cleared.
    if (!vazodu_bo_reserve(ih.ring_obj)) {
        vazodu_bo_kunmap(ih.ring_obj);
        vazodu_bo_unpin(ih.ring_obj);
        vazodu_bo_unreserve(ih.ring_obj);
    }
    vazodu_bo_unref(&ih.ring_obj);
    ih.ring = nullptr;
    ih.ring_obj = nullptr;
}

// ---- set-up ----

void r600_rlc_stop(vazodu_device* rdev)
{
    if (rdev->family >= CHIP_RV770 && rdev->family <= CHIP_RV740) {
        // The RLC's own reset, which the later chips need to stop it.
        wreg(rdev, SRBM_SOFT_RESET, SRBM_RESET_RLC);
        (void)rreg(rdev, SRBM_SOFT_RESET);
        delay_us(RLC_STOP_DELAY_US);
        wreg(rdev, SRBM_SOFT_RESET, 0);
        (void)rreg(rdev, SRBM_SOFT_RESET);
    }
    wreg(rdev, RLC_CNTL, 0);
}

void r600_disable_interrupts(vazodu_device* rdev)
{
    // The last two arguments of wreg_mask are the bits to clear and the bits to set. The ring and
    // its interrupt go off before the pointers are reset, and ih.rptr returns to 0 with the
    // registers, so software and hardware restart from the same entry.
    wreg_mask(rdev, IH_RB_CNTL, IH_RB_ENABLE.mask(), 0);
    wreg_mask(rdev, IH_CNTL, IH_ENABLE_INTR.mask(), 0);
    wreg(rdev, IH_RB_RPTR, 0);
    wreg(rdev, IH_RB_WPTR, 0);
    rdev->ih.enabled = false;
    rdev->ih.rptr = 0;
}

void r600_disable_interrupt_state(vazodu_device* rdev)
{
    const irq_generation& g = generation_of(rdev);
    wreg(rdev, CP_INT_CNTL, CP_INT_CNTL_DEFAULT);
    wreg_mask(rdev, DMA_CNTL, DMA_TRAP_ENABLE.mask(), 0);
    for (reg32 r : {GRBM_INT_CNTL, avivo::DISP_INTERRUPT_MASK, avivo::GRPH_INTERRUPT_CONTROL,
                    avivo::GRPH_INTERRUPT_CONTROL.at(avivo::CRTC_OFFSETS[1])})
        wreg(rdev, r, 0);
    wreg(rdev, g.dac_autodetect[0], 0);
    wreg(rdev, g.dac_autodetect[1], 0);
    // Keeps only the polarity bit of each pin, so the enable goes off while the choice between
    // waiting for a plug or an unplug survives.
    for (reg32 r : g.hpd)
        if (r.offset)
            wreg(rdev, r, rreg(rdev, r) & hpd::INT_POLARITY.mask());
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        wreg_mask(rdev, g.hdmi[i].control, HDMI_AUDIO_FORMAT_INT_EN.mask(), 0);
}

// Brings the controller up in a fixed order: buffer, everything off, RLC running, ring programmed,
// sources masked, and only then bus mastering and the enable bits. The controller thus never
// starts with stale pointers or with sources left on from before. A failed RLC start gives the
// buffer back.
int r600_irq_init(vazodu_device* rdev)
{
    int r = r600_ih_ring_alloc(rdev);
    if (r)
        return r;
    r600_disable_interrupts(rdev);

    if (rdev->family <= CHIP_RV740)
        r = rlc_resume(rdev);
    else if (has_evergreen_irq(rdev))
        r = evergreen_rlc_resume(rdev);
    else
        r = -EINVAL;   // the later families' RLC comes with their own code
    if (r) {
        r600_ih_ring_fini(rdev);
        return r;
    }

    r600_ih_program(rdev);
    disable_interrupt_state(rdev);
    // The controller delivers its entries by writing to system memory, which a PCI device may do
    // only as a bus master.
    pci_enable_bus_master(rdev->pdev);
    r600_enable_interrupts(rdev);
    return 0;
}

void r600_ih_program(vazodu_device* rdev)
{
    vazodu_ih& ih = rdev->ih;
    wreg(rdev, INTERRUPT_CNTL2, lo32(ih.gpu_addr >> IH_RB_BASE_SHIFT));
    // No dummy reads, snooped requests.
    wreg_mask(rdev, INTERRUPT_CNTL, IH_DUMMY_RD_OVERRIDE.mask() | IH_REQ_NONSNOOP_EN.mask(), 0);
    wreg(rdev, IH_RB_BASE, lo32(ih.gpu_addr >> IH_RB_BASE_SHIFT));

    // Built from nothing and written whole, so IH_RB_ENABLE is clear and the ring stays off until
    // r600_enable_interrupts. The size field takes the log2 of the ring in dwords: 14 for 65536
    // bytes.
    uint32_t cntl = IH_WPTR_OVERFLOW_ENABLE.mask() | IH_WPTR_OVERFLOW_CLEAR.mask()
                    | IH_IB_SIZE.make(order_base_2(ih.ring_size / 4));
    if (rdev->wb.enabled)
        cntl |= IH_WPTR_WRITEBACK_ENABLE.mask();
    const uint64_t wb = rdev->wb.gpu_addr + IH_WPTR_WB_OFFSET;
    wreg(rdev, IH_RB_WPTR_ADDR_LO, lo32(wb) & ~3u);
    wreg(rdev, IH_RB_WPTR_ADDR_HI, PACKET_ADDRESS_HI.make(hi32(wb)));
    wreg(rdev, IH_RB_CNTL, cntl);
    wreg(rdev, IH_RB_RPTR, 0);
    wreg(rdev, IH_RB_WPTR, 0);
    wreg(rdev, IH_CNTL, IH_CNTL_DEFAULT);
}

void r600_enable_interrupts(vazodu_device* rdev)
{
    wreg_mask(rdev, IH_CNTL, 0, IH_ENABLE_INTR.mask());
    wreg_mask(rdev, IH_RB_CNTL, 0, IH_RB_ENABLE.mask());
    // r600_irq_set and r600_irq_process both test this flag; until it is set the first keeps the
    // sources off and the second ignores the interrupt.
    rdev->ih.enabled = true;
}

// ---- sources ----

int r600_irq_set(vazodu_device* rdev)
{
    // Turns the requests recorded in rdev->irq into register values. It reads the current controls
    // with their enable bits removed, adds the bits now wanted and writes everything at the end,
    // so a source nobody asks for any more is switched off by the same call that adds others.
    if (!rdev->irq.installed)
        return -EINVAL;
    // With the controller down, requests are only remembered in rdev->irq and the hardware is held
    // quiet. This counts as success, and the call has to be repeated after r600_enable_interrupts
    // for them to take effect.
    if (!rdev->ih.enabled) {
        r600_disable_interrupts(rdev);
        r600_disable_interrupt_state(rdev);
        return 0;
    }

    const irq_generation& g = generation_of(rdev);
    uint32_t hpd[HPD_PINS];
    for (uint32_t i = 0; i < HPD_PINS; ++i)
        hpd[i] = g.hpd[i].offset ? rreg(rdev, g.hpd[i]) & ~hpd::INT_EN.mask() : 0;
    uint32_t hdmi[HDMI_BLOCKS];
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        hdmi[i] = rreg(rdev, g.hdmi[i].control) & ~HDMI_AUDIO_FORMAT_INT_EN.mask();
    uint32_t dma_cntl = rreg(rdev, DMA_CNTL) & ~DMA_TRAP_ENABLE.mask();
    uint32_t thermal = read_if(rdev, g.thermal) & ~(THERM_INT_MASK_HIGH.mask() | THERM_INT_MASK_LOW.mask());
    if (rdev->irq.dpm_thermal)
        thermal |= THERM_INT_MASK_HIGH.mask() | THERM_INT_MASK_LOW.mask();

    uint32_t cp_int_cntl = CP_INT_CNTL_DEFAULT;
    // Assigned, not ORed in, because the constant already contains the default bits.
    if (__atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_GFX], __ATOMIC_ACQUIRE))
        cp_int_cntl = CP_INT_CNTL_RB;
    if (__atomic_load_n(&rdev->irq.ring_int[VAZODU_RING_DMA], __ATOMIC_ACQUIRE))
        dma_cntl |= DMA_TRAP_ENABLE.mask();

    uint32_t mode_int = 0;
    for (uint32_t crtc = 0; crtc < avivo::CRTC_COUNT; ++crtc)
        if (rdev->irq.crtc_vblank_int[crtc] || __atomic_load_n(&rdev->irq.pflip[crtc], __ATOMIC_ACQUIRE))
            mode_int |= (crtc ? avivo::D2_VBLANK_INTERRUPT_EN : avivo::D1_VBLANK_INTERRUPT_EN).mask();
    for (uint32_t i = 0; i < HPD_PINS; ++i)
        if (rdev->irq.hpd[i])
            hpd[i] |= hpd::INT_EN.mask();
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        if (rdev->irq.afmt[i])
            hdmi[i] |= HDMI_AUDIO_FORMAT_INT_EN.mask();

    wreg(rdev, CP_INT_CNTL, cp_int_cntl);
    wreg(rdev, DMA_CNTL, dma_cntl);
    wreg(rdev, avivo::DISP_INTERRUPT_MASK, mode_int);
    // Page-flip interrupts stay on: the flip code counts on them.
    wreg(rdev, avivo::GRPH_INTERRUPT_CONTROL, GRPH_PFLIP_INT_MASK.mask());
    wreg(rdev, avivo::GRPH_INTERRUPT_CONTROL.at(avivo::CRTC_OFFSETS[1]), GRPH_PFLIP_INT_MASK.mask());
    wreg(rdev, GRBM_INT_CNTL, 0);
    for (uint32_t i = 0; i < HPD_PINS; ++i)
        if (g.hpd[i].offset)
            wreg(rdev, g.hpd[i], hpd[i]);
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        wreg(rdev, g.hdmi[i].control, hdmi[i]);
    if (g.thermal.offset)
        wreg(rdev, g.thermal, thermal);

    (void)rreg(rdev, SRBM_STATUS);   // posts the writes
    return 0;
}

void r600_irq_ack(vazodu_device* rdev)
{
    const irq_generation& g = generation_of(rdev);
    r600_irq_stat& st = stat_of(rdev);
    // The status words are all read before anything is acknowledged, because an acknowledgement
    // clears what they report. dispatch then works from this snapshot and not from the registers.
    st.display[0] = rreg(rdev, g.status.status);
    st.display[1] = rreg(rdev, g.status.status_continue);
    st.display[2] = read_if(rdev, g.status.status_continue2);
    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        st.hdmi[i] = rreg(rdev, g.hdmi[i].status);
    for (uint32_t crtc = 0; crtc < avivo::CRTC_COUNT; ++crtc)
        st.grph[crtc] = rreg(rdev, avivo::GRPH_INTERRUPT_STATUS.at(avivo::CRTC_OFFSETS[crtc]));

    for (uint32_t crtc = 0; crtc < avivo::CRTC_COUNT; ++crtc) {
        const uint32_t o = avivo::CRTC_OFFSETS[crtc];
        if (GRPH_PFLIP_INT_OCCURRED.get(st.grph[crtc]))
            wreg(rdev, avivo::GRPH_INTERRUPT_STATUS.at(o), GRPH_PFLIP_INT_CLEAR.mask());
        const field vblank = crtc ? avivo::D2_VBLANK_INTERRUPT : avivo::D1_VBLANK_INTERRUPT;
        const field vline = crtc ? avivo::D2_VLINE_INTERRUPT : avivo::D1_VLINE_INTERRUPT;
        if (st.display[0] & vblank.mask())
            wreg(rdev, avivo::CRTC_VBLANK_STATUS.at(o), LINE_STATUS_ACK.mask());
        if (st.display[0] & vline.mask())
            wreg(rdev, avivo::CRTC_VLINE_STATUS.at(o), LINE_STATUS_ACK.mask());
    }

    // Each pin on its own interrupt control, and only the pins this
    // generation has: HPD4's control does not exist before RV620, where its
    // offset is HPD3's status.
    for (uint32_t i = 0; i < HPD_PINS; ++i) {
        // word says which of the three display status words carries the pin's bit, and i is the
        // pin in both tables, so their order has to match.
        const hpd::avivo_pin_report& rep = hpd::AVIVO_PIN_REPORTS[i];
        if (g.hpd[i].offset && (st.display[rep.word] & rep.bit.mask()))
            wreg_mask(rdev, g.hpd[i], 0, hpd::INT_ACK.mask());
    }

    for (uint32_t i = 0; i < HDMI_BLOCKS; ++i)
        if (st.hdmi[i] & HDMI_AUDIO_FORMAT_CHANGED.mask())
            wreg_mask(rdev, g.hdmi[i].control, 0, HDMI_AUDIO_FORMAT_INT_ACK.mask());
}

// ---- the handler ----

uint32_t r600_ih_wptr(vazodu_device* rdev, const char* who)
{
    // Returns the write position as a byte offset into the ring with the flag removed. On overflow
    // it also moves ih.rptr, so call it with ih.lock held and read ih.rptr only afterwards; who
    // merely names the caller in the warning.
    vazodu_ih& ih = rdev->ih;
    uint32_t wptr = raw_ih_wptr(rdev);
    if (IH_RB_OVERFLOW.get(wptr)) {
        wptr &= ~IH_RB_OVERFLOW.mask();
        // The oldest entries were overwritten: go on from the one after the
        // write position.
        const uint32_t resume = (wptr + IH_ENTRY_BYTES) & ih.ptr_mask;
        print_log("Warning %s IH ring buffer overflow (0x%08X, 0x%08X, 0x%08X)\n", who, wptr, ih.rptr, resume);
        ih.rptr = resume;
        // Acknowledges the overflow, so that the flag does not make the next call skip entries
        // again.
        wreg_mask(rdev, IH_RB_CNTL, 0, IH_WPTR_OVERFLOW_CLEAR.mask());
    }
    return wptr & ih.ptr_mask;
}

uint32_t r600_get_ih_wptr(vazodu_device* rdev)
{
    return r600_ih_wptr(rdev, "r600_get_ih_wptr");
}

int r600_ih_drain(vazodu_device* rdev, const r600_ih_drainer& d)
{
    vazodu_ih& ih = rdev->ih;
    for (;;) {
        // A caller that finds the ring being drained can leave at once: the holder looks at the
        // write pointer again after releasing the lock and picks up whatever arrived in the
        // meantime.
        if (__atomic_exchange_n(&ih.lock, 1, __ATOMIC_ACQUIRE))
            return 0;
        // The read pointer is read, moved on overflow and stored back only
        // while the lock is held, so that a second drainer never sees it half way.
        const uint32_t wptr = d.get_wptr(rdev);
        // Read after get_wptr, which may have moved it past overwritten entries.
        uint32_t rptr = ih.rptr;
        // Keeps the reads of the entries behind the read of the write pointer; otherwise the CPU
        // could fetch an entry before the hardware's write of it is visible.
        mb();
        d.ack(rdev);
        while (rptr != wptr) {
            const uint32_t source = IH_ENTRY_SOURCE_ID.get(ih.ring[rptr / 4]);
            const uint32_t data = IH_ENTRY_SOURCE_DATA.get(ih.ring[rptr / 4 + 1]);
            const uint32_t ring_id = IH_ENTRY_RING_ID.get(ih.ring[rptr / 4 + 2]);
            d.dispatch(rdev, source, data, ring_id);
            // Steps one entry and wraps at the end of the ring: with 16-byte entries and mask
            // 0xFFFF, 0xFFF0 is followed by 0. Telling the hardware after each entry frees its
            // space early, which makes an overflow less likely in a long run.
            rptr = (rptr + IH_ENTRY_BYTES) & ih.ptr_mask;
            wreg(rdev, IH_RB_RPTR, rptr);
        }
        ih.rptr = rptr;
        __atomic_store_n(&ih.lock, 0, __ATOMIC_RELEASE);

        // Entries written since: go round again.
        const uint32_t again = raw_ih_wptr(rdev);
        // An overflow goes round again even when the positions look equal, since a ring written
        // full circle can end at the same offset. The next pass lets get_wptr deal with it.
        if (!IH_RB_OVERFLOW.get(again) && (again & ih.ptr_mask) == rptr)
            return 1;
    }
}

int r600_irq_process(vazodu_device* rdev)
{
    // Returns 0 when the interrupt was not handled here, which includes a device that is shutting
    // down, and 1 after a drain.
    if (!rdev->ih.enabled || rdev->shutdown)
        return 0;
    // Flushes the GPU's pending writes of entries.
    (void)rreg(rdev, IH_RB_WPTR);
    return r600_ih_drain(rdev, {r600_get_ih_wptr, r600_irq_ack, dispatch});
}

void r600_irq_disable(vazodu_device* rdev)
{
    r600_disable_interrupts(rdev);
    // Gives interrupts already under way a millisecond to land before they are acknowledged; the
    // sources themselves are masked last.
    delay_us(1000);
    if (has_evergreen_irq(rdev)) {
        evergreen_irq_ack(rdev);
        evergreen_disable_interrupt_state(rdev);
        return;
    }
    r600_irq_ack(rdev);
    r600_disable_interrupt_state(rdev);
}

void r600_irq_suspend(vazodu_device* rdev)
{
    // The ring buffer stays allocated and pinned, unlike in r600_irq_fini, ready for r600_irq_init
    // on resume.
    r600_irq_disable(rdev);
    r600_rlc_stop(rdev);
}

void r600_irq_fini(vazodu_device* rdev)
{
    // The controller and the RLC are stopped before the buffer is freed, as the hardware would
    // otherwise go on writing entries into memory that no longer belongs to the ring.
    r600_irq_disable(rdev);
    r600_rlc_stop(rdev);
    r600_ih_ring_fini(rdev);
}
