// Which blocks of an Evergreen-group GPU are hung, their soft reset and the
// PCI-configuration reset, and the gfx ring's lockup test built on that
// decision. Cayman's reset is this one in its own form (the graphics bits,
// the second DMA engine, the VM fault report, the configuration reset
// without the switch); SI and CIK reuse the status print, the display test
// and the configuration reset.
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

using namespace evergreen;

namespace {

// Decides from status registers which blocks of the GPU are hung, resets those, and falls back to
// a reset through PCI configuration space if some stay hung. evergreen_hung_blocks turns busy bits
// into a VAZODU_RESET_* mask, evergreen_soft_reset turns the mask into reset bits, and
// evergreen_reset_hung_blocks runs them in turn, reading the status again after each attempt. An
// evergreen_reset_form carries what differs between chips, so detection and reset must be given
// the same form. The ring lockup test uses the same mask but resets nothing.
constexpr uint32_t HALT_DELAY_US = 50;
constexpr uint32_t SETTLE_US = 50;
// Only these blocks count for the gfx ring: a mask with nothing but DMA or display bits does not
// make evergreen_gfx_is_lockup test the ring.
constexpr uint32_t ENGINES_HUNG_MASK = VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE | VAZODU_RESET_CP;
// Register distance of each display controller from the first, by controller number.
// rdev->num_crtc is passed along as the count, so it must not exceed MAX_FROZEN_CRTCS.
constexpr uint32_t CRTC_OFFSETS[MAX_FROZEN_CRTCS] = {0, 0xC00, 0x9800, 0xA400, 0xB000, 0xBC00};

const char* const PCI_CONFIG_RESET = "evergreen_gpu_pci_config_reset";

// Covers the first DMA engine only; the second has its ring control at DMA1_REGISTER_OFFSET and is
// stopped separately in evergreen_soft_reset.
void stop_dma(vazodu_device* rdev)
{
    wreg_mask(rdev, DMA_RB_CNTL, DMA_RB_ENABLE.mask(), 0);
}

}  // namespace

// The order matters: engines are halted first, then the memory controller is stopped and given
// time to drain, and only then are the reset bits pulsed, so that blocks are not reset in the
// middle of memory traffic. The status is printed at both ends so that the log shows what the
// reset changed.
void evergreen_soft_reset(vazodu_device* rdev, uint32_t mask, const evergreen_reset_form& form)
{
    print_log("Info %s GPU softreset: 0x%08X\n", form.who, mask);
    evergreen_print_gpu_status_regs(rdev);
    if (form.vm_fault_regs && form.vm_context0_regs) {
        print_log("Info %s   VM_CONTEXT0_PROTECTION_FAULT_ADDR   0x%08X\n", form.who,
                  rreg(rdev, VM_CONTEXT0_PROTECTION_FAULT_ADDR));
        print_log("Info %s   VM_CONTEXT0_PROTECTION_FAULT_STATUS 0x%08X\n", form.who,
                  rreg(rdev, VM_CONTEXT0_PROTECTION_FAULT_STATUS));
    }
    if (form.vm_fault_regs) {
        print_log("Info %s   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x%08X\n", form.who,
                  rreg(rdev, VM_CONTEXT1_PROTECTION_FAULT_ADDR));
        print_log("Info %s   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x%08X\n", form.who,
                  rreg(rdev, VM_CONTEXT1_PROTECTION_FAULT_STATUS));
    }

    if (form.quiesce)
        form.quiesce(rdev);
    // The command processor is halted whatever the mask says, while a DMA ring is stopped only if
    // its own bit is set.
    wreg(rdev, CP_ME_CNTL, form.cp_halt);
    if (mask & VAZODU_RESET_DMA)
        stop_dma(rdev);
    if (mask & VAZODU_RESET_DMA1)
        wreg_mask(rdev, DMA_RB_CNTL.at(DMA1_REGISTER_OFFSET), DMA_RB_ENABLE.mask(), 0);
    delay_us(HALT_DELAY_US);

    rv515_mc_save save;
    // save carries the state over to evergreen_mc_resume below, so the two calls must stay paired
    // around the pulses.
    evergreen_mc_stop(rdev, &save);
    // A timeout is only logged: a hung block may be the very thing that keeps the controller busy,
    // so the reset goes on.
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", form.who);

    // Resets are split over two registers. If GRBM_EE_BUSY alone was set, the mask is GRBM, GFX
    // and CP; the Evergreen form then puts SOFT_RESET_GFX and SOFT_RESET_CP_AND_FRONT in grbm, and
    // SOFT_RESET_GRBM in srbm.
    uint32_t grbm = 0;
    if (mask & form.gfx_reset_for)
        grbm |= form.gfx_reset;
    if (mask & VAZODU_RESET_CP)
        grbm |= SOFT_RESET_CP_AND_FRONT;
    // The form says which register holds the RLC's reset bit, so it is set either here or in srbm
    // below, never in both.
    if ((mask & VAZODU_RESET_RLC) && form.rlc_in_grbm)
        grbm |= SOFT_RESET_RLC_GRBM;

    uint32_t srbm = 0;
    // Resetting the command processor brings the GRBM reset with it, even when the GRBM bit is not
    // in the mask.
    if (mask & (VAZODU_RESET_CP | VAZODU_RESET_GRBM))
        srbm |= SOFT_RESET_GRBM;
    if (mask & VAZODU_RESET_DMA)
        srbm |= SOFT_RESET_DMA;
    if (mask & VAZODU_RESET_DMA1)
        srbm |= SOFT_RESET_DMA1;
    if (mask & VAZODU_RESET_DISPLAY)
        srbm |= SOFT_RESET_DC;
    if ((mask & VAZODU_RESET_RLC) && !form.rlc_in_grbm)
        srbm |= SOFT_RESET_RLC;
    if (mask & VAZODU_RESET_SEM)
        srbm |= SOFT_RESET_SEM;
    if (mask & VAZODU_RESET_IH)
        srbm |= SOFT_RESET_IH;
    if (mask & VAZODU_RESET_VMC)
        srbm |= SOFT_RESET_VMC;
    // The integrated chips' memory controller is the system's.
    if ((mask & VAZODU_RESET_MC) && !vazodu_is_igp(rdev))
        srbm |= SOFT_RESET_MC;

    vazodu_reset_pulse(rdev, GRBM_SOFT_RESET, grbm, form.who, "GRBM_SOFT_RESET");
    vazodu_reset_pulse(rdev, SRBM_SOFT_RESET, srbm, form.who, "SRBM_SOFT_RESET");

    delay_us(SETTLE_US);
    evergreen_mc_resume(rdev, &save);
    delay_us(SETTLE_US);
    evergreen_print_gpu_status_regs(rdev);
}

namespace {

// With all five flags off there is no VM fault report and no second DMA engine, the RLC is found
// and reset through the SRBM registers, and the configuration reset needs vazodu_hard_reset. The
// null quiesce skips that step.
constexpr evergreen_reset_form EVERGREEN_FORM{"evergreen_gpu_soft_reset",
                                              GRBM_GFX_BUSY_BITS,
                                              SOFT_RESET_GFX,
                                              VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE,
                                              CP_ME_PFP_HALT,
                                              false,
                                              false,
                                              false,
                                              false,
                                              false,
                                              nullptr,
                                              evergreen_gpu_pci_config_reset};

}  // namespace

void evergreen_print_gpu_status_regs(vazodu_device* rdev)
{
    struct line {
        const char* format;
        reg32 reg;
    };
    // Each format is given the function name and then the value, so a new row needs one %s and one
    // 0x%08X in that order.
    static constexpr line lines[] = {
        {"Info %s   GRBM_STATUS               = 0x%08X\n", GRBM_STATUS},
        {"Info %s   GRBM_STATUS_SE0           = 0x%08X\n", GRBM_STATUS_SE0},
        {"Info %s   GRBM_STATUS_SE1           = 0x%08X\n", GRBM_STATUS_SE1},
        {"Info %s   SRBM_STATUS               = 0x%08X\n", SRBM_STATUS},
        {"Info %s   SRBM_STATUS2              = 0x%08X\n", SRBM_STATUS2},
        {"Info %s   R_008674_CP_STALLED_STAT1 = 0x%08X\n", CP_STALLED_STAT1},
        {"Info %s   R_008678_CP_STALLED_STAT2 = 0x%08X\n", CP_STALLED_STAT2},
        {"Info %s   R_00867C_CP_BUSY_STAT     = 0x%08X\n", CP_BUSY_STAT},
        {"Info %s   R_008680_CP_STAT          = 0x%08X\n", CP_STAT},
        {"Info %s   R_00D034_DMA_STATUS_REG   = 0x%08X\n", DMA_STATUS_REG},
    };
    for (const line& l : lines)
        print_log(l.format, "evergreen_print_gpu_status_regs", rreg(rdev, l.reg));
    // The second engine's copy lies 0x800 higher: 0xD034 + 0x800 = 0xD834.
    if (rdev->family >= CHIP_CAYMAN)
        print_log("Info %s   R_00D834_DMA_STATUS_REG   = 0x%08X\n", "evergreen_print_gpu_status_regs",
                  rreg(rdev, DMA_STATUS_REG.at(0x800)));
}

bool evergreen_is_display_hung(vazodu_device* rdev)
{
    return vazodu_crtcs_frozen(rdev, CRTC_OFFSETS, rdev->num_crtc, CRTC_CONTROL, CRTC_MASTER_EN,
                               CRTC_STATUS_HV_COUNT);
}

uint32_t evergreen_gpu_check_soft_reset(vazodu_device* rdev)
{
    return evergreen_hung_blocks(rdev, EVERGREEN_FORM);
}

// A set busy bit is enough to report a block, so one that is merely working at that moment is
// included too. That is why evergreen_ring_lockup tests the ring itself before it reports a
// lockup.
uint32_t evergreen_hung_blocks(vazodu_device* rdev, const evergreen_reset_form& form)
{
    uint32_t mask = 0;
    const uint32_t grbm = rreg(rdev, GRBM_STATUS);
    if (grbm & form.gfx_busy)
        mask |= VAZODU_RESET_GFX;
    if (grbm & GRBM_CP_BUSY_BITS)
        mask |= VAZODU_RESET_CP;
    if (GRBM_EE_BUSY.get(grbm))
        mask |= VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP;

    // This register reports idle, not busy, hence the inverted test. Either it or the busy bit in
    // SRBM_STATUS2 marks the engine.
    if (!DMA_IDLE.get(rreg(rdev, DMA_STATUS_REG)))
        mask |= VAZODU_RESET_DMA;
    const uint32_t srbm2 = rreg(rdev, SRBM_STATUS2);
    if (SRBM2_DMA_BUSY.get(srbm2))
        mask |= VAZODU_RESET_DMA;
    if (form.second_dma) {
        if (!DMA_IDLE.get(rreg(rdev, DMA_STATUS_REG.at(DMA1_REGISTER_OFFSET))))
            mask |= VAZODU_RESET_DMA1;
        if (SRBM2_DMA1_BUSY.get(srbm2))
            mask |= VAZODU_RESET_DMA1;
    }

    if (form.rlc_in_grbm && (rreg(rdev, GRBM_STATUS2) & GRBM2_RLC_BUSY_BITS))
        mask |= VAZODU_RESET_RLC;
    const uint32_t srbm = rreg(rdev, SRBM_STATUS);
    if (!form.rlc_in_grbm && (srbm & SRBM_RLC_BUSY_BITS))
        mask |= VAZODU_RESET_RLC;
    if (SRBM_IH_BUSY.get(srbm))
        mask |= VAZODU_RESET_IH;
    if (SRBM_SEM_BUSY.get(srbm))
        mask |= VAZODU_RESET_SEM;
    if (SRBM_GRBM_RQ_PENDING.get(srbm))
        mask |= VAZODU_RESET_GRBM;
    if (SRBM_VMC_BUSY.get(srbm))
        mask |= VAZODU_RESET_VMC;
    if (SRBM_MCB_BUSY.get(srbm))
        mask |= VAZODU_RESET_MC;

    if (evergreen_is_display_hung(rdev))
        mask |= VAZODU_RESET_DISPLAY;
    if (VM_L2_BUSY.get(rreg(rdev, VM_L2_STATUS)))
        mask |= VAZODU_RESET_VMC;

    // A busy memory controller is most likely not hung, only busy.
    return mask & ~VAZODU_RESET_MC;
}

// Quiets the chip before all of it is reset. Unlike evergreen_soft_reset, it does not restore the
// memory controller from save afterwards.
void evergreen_gpu_pci_config_reset(vazodu_device* rdev)
{
    print_log("Info %s GPU pci config reset\n", PCI_CONFIG_RESET);
    wreg(rdev, CP_ME_CNTL, CP_ME_PFP_HALT);
    delay_us(HALT_DELAY_US);
    stop_dma(rdev);
    r600_rlc_stop(rdev);
    delay_us(HALT_DELAY_US);
    rv770_set_clk_bypass_mode(rdev);
    // From here on the device can start no transfers to host memory, so the reset does not cut one
    // off midway.
    pci_disable_bus_master(rdev->pdev);

    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timed out !\n", PCI_CONFIG_RESET);

    evergreen_config_reset_and_wait(rdev);
}

void evergreen_config_reset_and_wait(vazodu_device* rdev)
{
    vazodu_pci_config_reset(rdev);
    // The memory size reads all ones until the chip is out of reset.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        // Polls for at most usec_timeout rounds. Running out is not reported here;
        // evergreen_reset_hung_blocks judges the outcome by reading the status again.
        if (rreg(rdev, CONFIG_MEMSIZE) != CONFIG_MEMSIZE_IN_RESET)
            break;
        delay_us(1);
    }
}

int evergreen_asic_reset(vazodu_device* rdev)
{
    return evergreen_reset_hung_blocks(rdev, EVERGREEN_FORM);
}

// Goes from the mild reset to the drastic one. If the first reading gives GFX and CP and the
// second gives 0, the configuration reset is skipped, the hung flag is cleared and 0 is returned.
int evergreen_reset_hung_blocks(vazodu_device* rdev, const evergreen_reset_form& form)
{
    uint32_t mask = evergreen_hung_blocks(rdev, form);
    if (mask) {
        r600_set_bios_scratch_engine_hung(rdev, true);
        evergreen_soft_reset(rdev, mask, form);
    }
    mask = evergreen_hung_blocks(rdev, form);
    if (mask && (vazodu_hard_reset || form.config_reset_always)) {
        form.config_reset(rdev);
        mask = evergreen_hung_blocks(rdev, form);
    }
    // The configuration-space reset clears the scratch registers with the
    // rest of the chip, so the flag is written from what is left hung.
    r600_set_bios_scratch_engine_hung(rdev, mask != 0);
    return mask ? -EIO : 0;   // still hung: the caller must not resume on it
}

// With hung false the ring's lockup record is updated and the answer is false; only with hung true
// does the ring test decide.
bool evergreen_ring_lockup(vazodu_device* rdev, vazodu_ring* ring, bool hung)
{
    if (!hung) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}

bool evergreen_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    return evergreen_ring_lockup(rdev, ring, evergreen_gpu_check_soft_reset(rdev) & ENGINES_HUNG_MASK);
}
