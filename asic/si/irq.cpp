// Interrupts of the SI chips: the R600 interrupt ring with the CP's three
// rings and both DMA engines as sources, the DCE4 display's CRTCs and
// hot-plug pins (none on HAINAN, which has no display), the thermal sensor,
// and the VM fault report. Nothing is deferred: fences and vblank waiters are
// handled in interrupt context.
#include "asic/si/si.h"

#include "asic/evergreen/evergreen.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/si/regs.h"
#include "device/vazodu.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

// Microseconds si_irq_disable waits between turning interrupts off and acknowledging the display:
// 1000 is one millisecond.
constexpr uint32_t DISABLE_DELAY_US = 1000;
constexpr uint32_t CP_RINGS = 3;
constexpr uint32_t THERMAL_MASKS = r600::THERM_INT_MASK_HIGH.mask() | r600::THERM_INT_MASK_LOW.mask();

// Pairs an engine's fence ring with the offset of its register block, so one loop can reach
// DMA_CNTL on both engines through at(offset).
struct dma_engine {
    uint32_t ring;
    uint32_t offset;
};
constexpr dma_engine DMA_ENGINES[] = {
    {VAZODU_RING_DMA, si::DMA0_REGISTER_OFFSET},
    {VAZODU_RING_DMA1, si::DMA1_REGISTER_OFFSET},
};

// The calls here into the DCE4 display code all sit behind this test, so a new one needs it too.
bool has_display(const vazodu_device* rdev) { return rdev->family != CHIP_HAINAN; }

// ack and dispatch are handed this same status storage, which ties an acknowledged display state
// to the entries handled after it.
dce4_irq_display_stat& stat_of(vazodu_device* rdev) { return vazodu_irq_stat<dce4_irq_display_stat>(rdev->irq); }

// Any nonzero value counts as wanted; the load is atomic because the value can change while the
// enables are being worked out.
bool ring_wanted(vazodu_device* rdev, uint32_t ring)
{
    return __atomic_load_n(&rdev->irq.ring_int[ring], __ATOMIC_ACQUIRE) != 0;
}

// Ring 0's control keeps the RLC's GUI-idle enables.
uint32_t ring0_kept_bits(vazodu_device* rdev)
{
    // The control register is written whole, so these bits are read back and merged in; writing
    // plain zero would drop them.
    return rreg(rdev, si::CP_INT_CNTL_RING[0]) & si::CP_INT_CNTL_GUI_IDLE_BITS;
}

void ack(vazodu_device* rdev)
{
    if (has_display(rdev))
        dce4_irq_display_ack(rdev, stat_of(rdev));
}

void vm_fault(vazodu_device* rdev, uint32_t source, uint32_t data)
{
    // Address and status are read before the clear below, since they describe the fault being
    // cleared.
    const uint32_t addr = rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_ADDR);
    const uint32_t status = rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_STATUS);
    // The third argument holds the bits to clear and the fourth those to set, so this only sets
    // the clear bit. It runs even when there turns out to be nothing to report.
    wreg_mask(rdev, si::VM_CONTEXT1_CNTL2, 0, si::VM_CLEAR_PROTECTION_FAULT.mask());
    if (!addr && !status)
        return;
    print_log("Error %s GPU fault detected: %d 0x%08x\n", "si_irq_process", source, data);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x%08X\n", "si_irq_process", addr);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x%08X\n", "si_irq_process", status);
    si_vm_decode_fault(rdev, status, addr);
}

void dispatch(vazodu_device* rdev, uint32_t source, uint32_t data, uint32_t ring_id)
{
    // The display code sees each entry first, and one it claims goes no further.
    if (has_display(rdev) && dce4_irq_display_entry(rdev, stat_of(rdev), source, data))
        return;
    switch (source) {
    case si::IH_SRC_SRBM_READ_ERROR:
        print_log("DRM Error SRBM_READ_ERROR: 0x%x\n", rreg(rdev, si::SRBM_READ_ERROR));
        wreg(rdev, si::SRBM_INT_ACK, 1);
        break;
    case r600::IH_SRC_UVD:
        vazodu_fence_process(rdev, VAZODU_RING_UVD);
        break;
    case si::IH_SRC_VM_FAULT:
    case si::IH_SRC_VM_FAULT2:
        vm_fault(rdev, source, data);
        break;
    // Here the source id itself carries the ring: IH_SRC_CP_RING0 + 2 processes the fences of ring
    // 2.
    case si::IH_SRC_CP_RING0:
    case si::IH_SRC_CP_RING0 + 1:
    case si::IH_SRC_CP_RING0 + 2:
        vazodu_fence_process(rdev, source - si::IH_SRC_CP_RING0);
        break;
    // One source id serves all three CP rings, so the ring comes from the entry; a ring_id of 3 or
    // more is ignored.
    case si::IH_SRC_CP_EOP:
        if (ring_id < CP_RINGS)
            vazodu_fence_process(rdev, ring_id);
        break;
    case si::IH_SRC_DMA0_TRAP:
        vazodu_fence_process(rdev, VAZODU_RING_DMA);
        break;
    case r600::IH_SRC_THERMAL_LOW_TO_HIGH:
    case r600::IH_SRC_THERMAL_HIGH_TO_LOW:
        // With DPM running the core enters or leaves its thermal state.
        r600_irq_handle_thermal(rdev, source == r600::IH_SRC_THERMAL_HIGH_TO_LOW);
        break;
    case si::IH_SRC_DMA1_TRAP:
        vazodu_fence_process(rdev, VAZODU_RING_DMA1);
        break;
    default:
        break;
    }
}

// The memory clients a VM fault names, by client id.
const char* client_name(const vazodu_device* rdev, uint32_t id)
{
    // Ids 0, 64, 128, 192 and 190 get a name only on Tahiti; elsewhere they are reported as
    // unknown.
    const bool tahiti = rdev->family == CHIP_TAHITI;
    // Colour and depth blocks repeat at these bases: CB, CB_FMASK,
    // CB_CMASK, CB_IMMED, DB, DB_HTILE, a gap, DB_STEN.
    static constexpr uint32_t RB_BASES[] = {16, 32, 80, 96, 144, 160, 208, 224};
    static constexpr const char* RB_CLIENTS[] = {"CB", "CB_FMASK", "CB_CMASK", "CB_IMMED",
                                                 "DB", "DB_HTILE", nullptr,    "DB_STEN"};
    // Each base covers eight ids, and the distance from it picks the name: 85 is 80 + 5, DB_HTILE.
    // An id in the gap, such as 22 = 16 + 6, falls through to the switch and ends as unknown.
    for (uint32_t base : RB_BASES)
        if (id >= base && id < base + 8 && RB_CLIENTS[id - base])
            return RB_CLIENTS[id - base];
    switch (id) {
    case 4: case 8: case 68: case 72: case 132: case 136: case 196: case 200:
        return "TC";
    case 0: case 64: case 128: case 192:
        return tahiti ? "TC" : "unknown";
    case 48: case 112:
        return "CP";
    case 49: case 50: case 177: case 178:
        return "SH";
    case 51: case 115:
        return "RLC";
    case 53:
        return "VGT";
    case 190:
        return tahiti ? "VGT" : "unknown";
    case 61:
        return "DMA1";
    case 117:
        return "IH";
    case 119: case 183:
        return "DMA0";
    case 120: case 248:
        return "HDP";
    default:
        return "unknown";
    }
}

}  // namespace

// Splits the status into protection bits, VM id, direction and client; addr is printed as a page
// number, not a byte address.
void si_vm_decode_fault(vazodu_device* rdev, uint32_t status, uint32_t addr)
{
    const uint32_t client = si::VM_FAULT_CLIENT_ID.get(status);
    print_log("VM fault (0x%02x, vmid %d) at page %u, %s from %s (%d)\n", si::VM_FAULT_PROTECTIONS.get(status),
              si::VM_FAULT_VMID.get(status), addr, si::VM_FAULT_WRITE.get(status) ? "write" : "read",
              client_name(rdev, client), client);
}

void si_disable_interrupts(vazodu_device* rdev)
{
    r600_disable_interrupts(rdev);
}

// Clears the enables at each source, while si_disable_interrupts acts through the shared R600
// code. Ring 0 keeps its GUI-idle bits, DMA_CNTL loses only its trap bit, and CG_THERMAL_INT is
// not touched.
void si_disable_interrupt_state(vazodu_device* rdev)
{
    wreg(rdev, si::CP_INT_CNTL_RING[0], ring0_kept_bits(rdev));
    wreg(rdev, si::CP_INT_CNTL_RING[1], 0);
    wreg(rdev, si::CP_INT_CNTL_RING[2], 0);
    for (const dma_engine& e : DMA_ENGINES)
        wreg_mask(rdev, si::DMA_CNTL.at(e.offset), si::DMA_TRAP_ENABLE.mask(), 0);
    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    wreg(rdev, si::SRBM_INT_CNTL, 0);
    if (has_display(rdev))
        dce4_irq_display_off(rdev);
}

// Interrupts stay off while the RLC is started and the ring programmed, and the source enables are
// cleared before the final enable. Sources are then turned on by si_irq_set.
int si_irq_init(vazodu_device* rdev)
{
    int r = r600_ih_ring_alloc(rdev);
    if (r)
        return r;
    si_disable_interrupts(rdev);
    r = si_rlc_resume(rdev);
    // The ring is the only thing allocated so far, so it is released here before the error is
    // passed on.
    if (r) {
        r600_ih_ring_fini(rdev);
        return r;
    }
    r600_ih_program(rdev);
    si_disable_interrupt_state(rdev);
    // Bus mastering comes on before interrupts do, so the device can already reach host memory
    // when the first one is raised.
    pci_enable_bus_master(rdev->pdev);
    r600_enable_interrupts(rdev);
    return 0;
}

// Rebuilds the enables from the wishes held in rdev->irq, so it can be called again after any of
// them changes. It fails with -EINVAL when no handler is installed.
int si_irq_set(vazodu_device* rdev)
{
    if (!rdev->irq.installed)
        return -EINVAL;
    // With the interrupt ring off, everything is forced off and the call still succeeds; the
    // wishes in rdev->irq stay as they are.
    if (!rdev->ih.enabled) {
        si_disable_interrupts(rdev);
        si_disable_interrupt_state(rdev);
        return 0;
    }

    // Rings 1 and 2 start from zero, ring 0 from its kept bits; a wanted ring then gains the
    // time-stamp enable.
    uint32_t cp[CP_RINGS] = {ring0_kept_bits(rdev), 0, 0};
    for (uint32_t ring = 0; ring < CP_RINGS; ++ring)
        if (ring_wanted(rdev, ring))
            cp[ring] |= si::TIME_STAMP_INT_ENABLE.mask();
    // Both thermal bits are dropped and come back together only if dpm_thermal is set; the rest of
    // the register is kept.
    uint32_t thermal = rreg(rdev, si::CG_THERMAL_INT) & ~THERMAL_MASKS;
    if (rdev->irq.dpm_thermal)
        thermal |= THERMAL_MASKS;

    for (uint32_t ring = 0; ring < CP_RINGS; ++ring)
        wreg(rdev, si::CP_INT_CNTL_RING[ring], cp[ring]);
    for (const dma_engine& e : DMA_ENGINES) {
        const reg32 cntl = si::DMA_CNTL.at(e.offset);
        // Read, change one bit and write back, so the engine's other control bits survive.
        wreg(rdev, cntl, si::DMA_TRAP_ENABLE.set(rreg(rdev, cntl), ring_wanted(rdev, e.ring)));
    }
    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    if (has_display(rdev))
        dce4_irq_display_set(rdev);
    wreg(rdev, si::CG_THERMAL_INT, thermal);

    (void)rreg(rdev, r600::SRBM_STATUS);   // posts the writes
    return 0;
}

uint32_t si_get_ih_wptr(vazodu_device* rdev)
{
    return r600_ih_wptr(rdev, "si_get_ih_wptr");
}

int si_irq_process(vazodu_device* rdev)
{
    // Leaves before any register is read when the ring is off or the device is shutting down.
    if (!rdev->ih.enabled || rdev->shutdown)
        return 0;
    // The write pointer is read only under the ring's lock: its overflow
    // moves the read pointer.
    return r600_ih_drain(rdev, {si_get_ih_wptr, ack, dispatch});
}

// The order matters: interrupts stop first, the delay lets those under way settle, ack then clears
// what the display still has pending, and the source enables go last.
void si_irq_disable(vazodu_device* rdev)
{
    si_disable_interrupts(rdev);
    delay_us(DISABLE_DELAY_US);
    ack(rdev);
    si_disable_interrupt_state(rdev);
}
