// Interrupts of the CIK chips: the R600 interrupt ring with the gfx ring,
// the compute queues (by ME and pipe) and both SDMA engines as sources, the
// DCE8 display's CRTCs and hot-plug pins (DCE4's registers), the video
// engines, the thermal sensor, the command streams' illegal accesses and the
// VM fault report. Nothing is deferred: fences and vblank waiters are handled
// in interrupt context.
#include "asic/cik/cik.h"

#include "asic/cik/regs.h"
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

constexpr uint32_t DISABLE_DELAY_US = 1000;

struct sdma_engine {
    uint32_t ring;
    uint32_t offset;
};
constexpr sdma_engine SDMA_ENGINES[] = {
    {VAZODU_RING_DMA, cik::SDMA0_REGISTER_OFFSET},
    {VAZODU_RING_DMA1, cik::SDMA1_REGISTER_OFFSET},
};
constexpr uint32_t COMPUTE_RINGS[] = {VAZODU_RING_CP1, VAZODU_RING_CP2};

dce4_irq_display_stat& stat_of(vazodu_device* rdev) { return vazodu_irq_stat<dce4_irq_display_stat>(rdev->irq); }

bool ring_wanted(vazodu_device* rdev, uint32_t ring)
{
    return __atomic_load_n(&rdev->irq.ring_int[ring], __ATOMIC_ACQUIRE) != 0;
}

// Ring 0's control keeps the RLC's GUI-idle enables.
uint32_t ring0_kept_bits(vazodu_device* rdev)
{
    return rreg(rdev, si::CP_INT_CNTL_RING0) & si::CP_INT_CNTL_GUI_IDLE_BITS;
}

void ack(vazodu_device* rdev)
{
    dce4_irq_display_ack(rdev, stat_of(rdev));
}

// The client register holds four characters, the most significant first.
void vm_decode_fault(vazodu_device* rdev, uint32_t status, uint32_t addr, uint32_t mc_client)
{
    const uint32_t client_id = rdev->family == CHIP_HAWAII ? cik::VM_FAULT_CLIENT_ID_HAWAII.get(status)
                                                           : si::VM_FAULT_CLIENT_ID.get(status);
    const char name[5] = {char(mc_client >> 24), char(mc_client >> 16), char(mc_client >> 8), char(mc_client), 0};
    print_log("VM fault (0x%02x, vmid %d) at page %u, %s from '%s' (0x%08x) (%d)\n",
              si::VM_FAULT_PROTECTIONS.get(status), si::VM_FAULT_VMID.get(status), addr,
              si::VM_FAULT_WRITE.get(status) ? "write" : "read", name, mc_client, client_id);
}

void vm_fault(vazodu_device* rdev, uint32_t source, uint32_t data)
{
    const uint32_t addr = rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_ADDR);
    const uint32_t status = rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_STATUS);
    const uint32_t mc_client = rreg(rdev, cik::VM_CONTEXT1_PROTECTION_FAULT_MCCLIENT);
    wreg_mask(rdev, si::VM_CONTEXT1_CNTL2, 0, si::VM_CLEAR_PROTECTION_FAULT.mask());
    if (!addr && !status)
        return;
    print_log("Error %s GPU fault detected: %d 0x%08x\n", "cik_irq_process", source, data);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x%08X\n", "cik_irq_process", addr);
    print_log("Error %s   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x%08X\n", "cik_irq_process", status);
    vm_decode_fault(rdev, status, addr, mc_client);
}

// An end-of-pipe entry names its ME and pipe: ME 0 is the gfx ring, MEs 1
// and 2 the compute queues, each ring on the ME and pipe it was given.
void end_of_pipe(vazodu_device* rdev, uint32_t ring_id)
{
    const uint32_t me = cik::IH_RING_ID_ME.get(ring_id);
    const uint32_t pipe = cik::IH_RING_ID_PIPE.get(ring_id);
    if (me == 0) {
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        return;
    }
    if (me > 2)
        return;
    for (uint32_t r : COMPUTE_RINGS)
        if (rdev->ring[r].me == me && rdev->ring[r].pipe == pipe)
            vazodu_fence_process(rdev, static_cast<int>(r));
}

// Only queue 0 of each engine carries a ring.
void sdma_trap(vazodu_device* rdev, uint32_t ring_id)
{
    if (cik::IH_RING_ID_SDMA_QUEUE.get(ring_id))
        return;
    const uint32_t engine = cik::IH_RING_ID_SDMA_ENGINE.get(ring_id);
    if (engine < 2)
        vazodu_fence_process(rdev, static_cast<int>(SDMA_ENGINES[engine].ring));
}

void dispatch(vazodu_device* rdev, uint32_t source, uint32_t data, uint32_t ring_id)
{
    if (dce4_irq_display_entry(rdev, stat_of(rdev), source, data))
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
    case cik::IH_SRC_VCE:
        if (data == 0)
            vazodu_fence_process(rdev, VAZODU_RING_VCE1);
        else if (data == 1)
            vazodu_fence_process(rdev, VAZODU_RING_VCE2);
        else
            print_log("DRM Error Unhandled interrupt: %d %d\n", source, data);
        break;
    case r600::IH_SRC_CP_RB:
    case r600::IH_SRC_CP_IB1:
        vazodu_fence_process(rdev, VAZODU_RING_GFX);
        break;
    case r600::IH_SRC_CP_EOP:
        end_of_pipe(rdev, ring_id);
        break;
    case cik::IH_SRC_PRIV_REG:
        print_log("DRM Error Illegal register access in command stream\n");
        break;
    case cik::IH_SRC_PRIV_INSTR:
        print_log("DRM Error Illegal instruction in command stream\n");
        break;
    case cik::IH_SRC_SDMA_TRAP:
        sdma_trap(rdev, ring_id);
        break;
    case r600::IH_SRC_THERMAL_LOW_TO_HIGH:
    case r600::IH_SRC_THERMAL_HIGH_TO_LOW:
        r600_irq_handle_thermal(rdev, source == r600::IH_SRC_THERMAL_HIGH_TO_LOW);
        break;
    case cik::IH_SRC_SDMA_ILLEGAL:
    case cik::IH_SRC_SDMA_ILLEGAL1:
        print_log("DRM Error Illegal instruction in SDMA command stream\n");
        break;
    default:
        break;
    }
}

}  // namespace

void cik_ih_disable(vazodu_device* rdev)
{
    r600_disable_interrupts(rdev);
}

void cik_irq_state_reset(vazodu_device* rdev)
{
    wreg(rdev, si::CP_INT_CNTL_RING0, ring0_kept_bits(rdev));
    for (const sdma_engine& e : SDMA_ENGINES)
        wreg_mask(rdev, cik::SDMA0_CNTL.at(e.offset), cik::SDMA_TRAP_ENABLE.mask(), 0);
    for (uint32_t i = 0; i < cik::CP_ME_PIPE_INT_CNTL.count; ++i)
        wreg(rdev, cik::CP_ME_PIPE_INT_CNTL[i], 0);
    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    wreg(rdev, si::SRBM_INT_CNTL, 0);
    dce4_irq_display_off(rdev);
}

int cik_irq_init(vazodu_device* rdev)
{
    int r = r600_ih_ring_alloc(rdev);
    if (r)
        return r;
    cik_ih_disable(rdev);
    if (!rdev->rlc_fw) {
        r600_ih_ring_fini(rdev);
        return -EINVAL;
    }
    r = cik_rlc_resume(rdev);
    if (r) {
        r600_ih_ring_fini(rdev);
        return r;
    }
    r600_ih_program(rdev);
    cik_irq_state_reset(rdev);
    pci_enable_bus_master(rdev->pdev);
    r600_enable_interrupts(rdev);
    return 0;
}

int cik_irq_set(vazodu_device* rdev)
{
    if (!rdev->irq.installed)
        return -EINVAL;
    if (!rdev->ih.enabled) {
        cik_ih_disable(rdev);
        cik_irq_state_reset(rdev);
        return 0;
    }

    uint32_t cp = ring0_kept_bits(rdev) | cik::CP_INT_CNTL_CNTX_BITS;
    if (ring_wanted(rdev, VAZODU_RING_GFX))
        cp |= si::TIME_STAMP_INT_ENABLE.mask();
    wreg(rdev, si::CP_INT_CNTL_RING0, cp);

    for (const sdma_engine& e : SDMA_ENGINES) {
        const reg32 cntl = cik::SDMA0_CNTL.at(e.offset);
        wreg(rdev, cntl, cik::SDMA_TRAP_ENABLE.set(rreg(rdev, cntl), ring_wanted(rdev, e.ring)));
    }

    // Both compute rings sit on ME 1, pipe 0 unless the queue set-up says
    // otherwise; the other pipes' controls stay off.
    bool compute = false;
    for (uint32_t r : COMPUTE_RINGS)
        if (ring_wanted(rdev, r) && rdev->ring[r].me == 1 && rdev->ring[r].pipe == 0)
            compute = true;
    const uint32_t pipe0 = rreg(rdev, cik::CP_ME1_PIPE0_INT_CNTL);
    wreg(rdev, cik::CP_ME1_PIPE0_INT_CNTL, cik::TIME_STAMP_INT_ENABLE.set(pipe0, compute));

    wreg(rdev, r600::GRBM_INT_CNTL, 0);
    dce4_irq_display_set(rdev);

    (void)rreg(rdev, r600::SRBM_STATUS);   // posts the writes
    return 0;
}

uint32_t cik_get_ih_wptr(vazodu_device* rdev)
{
    return r600_ih_wptr(rdev, "cik_get_ih_wptr");
}

int cik_irq_process(vazodu_device* rdev)
{
    if (!rdev->ih.enabled || rdev->shutdown)
        return 0;
    // The write pointer is read, and the read pointer moved past an
    // overflow, only under the ring's lock.
    return r600_ih_drain(rdev, {cik_get_ih_wptr, ack, dispatch});
}

void cik_irq_disable(vazodu_device* rdev)
{
    cik_ih_disable(rdev);
    delay_us(DISABLE_DELAY_US);
    ack(rdev);
    cik_irq_state_reset(rdev);
}

void cik_irq_suspend(vazodu_device* rdev)
{
    cik_irq_disable(rdev);
    cik_rlc_stop(rdev);
}

void cik_irq_fini(vazodu_device* rdev)
{
    cik_irq_suspend(rdev);
    r600_ih_ring_fini(rdev);
}
