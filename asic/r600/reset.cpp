// Which blocks of an R600 to RV740 are hung, their soft reset, and the
// graphics ring's lockup test built on that decision.
#include "asic/r600/dma_regs.h"
#include "asic/common/avivo_mc.h"
#include "asic/r600/r600.h"
#include "asic/r600/regs.h"
#include "asic/r600/reset.h"
#include "device/vazodu.h"
#include "display/crtc_regs.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

// Turns the busy bits of the status registers into a mask of VAZODU_RESET_* bits and resets the
// blocks that the mask names. r600_asic_reset checks, soft-resets and checks again; if something
// is still busy and vazodu_hard_reset is set, it goes on to the configuration-space reset and
// checks a third time. Both resets halt the engines and stop the memory controller's clients
// before they touch a reset register. The lockup test reads the same mask but resets nothing.
int vazodu_hard_reset = 0;

namespace {

using namespace r600;

constexpr uint32_t DISPLAY_SAMPLES = 10;
constexpr uint32_t DISPLAY_SAMPLE_US = 100;
constexpr uint32_t HALT_DELAY_US = 50000;
constexpr uint32_t RESET_PULSE_US = 50;
constexpr uint32_t RESUME_DELAY_US = 1000;
constexpr uint32_t ENGINES_HUNG_MASK = VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE | VAZODU_RESET_CP;
constexpr uint32_t SRBM_RESET_GRBM = 0x100;
constexpr uint32_t SRBM_RESET_BIF_PULSE = 0x2;

const char* const SOFT_RESET = "r600_gpu_soft_reset";
const char* const PCI_CONFIG_RESET = "r600_gpu_pci_config_reset";

bool up_to_rs780(const vazodu_device* rdev) { return rdev->family <= CHIP_RS880; }

// Stops the command processor and the RLC so that no new work starts while blocks are reset. The
// prefetch parser has a halt bit of its own to set from RV770 on.
void halt_engines(vazodu_device* rdev)
{
    const uint32_t halt = rdev->family >= CHIP_RV770 ? CP_ME_HALT.mask() | CP_PFP_HALT.mask() : CP_ME_HALT.mask();
    wreg(rdev, CP_ME_CNTL, halt);
    wreg(rdev, RLC_CNTL, 0);
}

// The order matters: mark the engine hung, halt it, wait, stop the memory clients, pulse the
// resets, and only then resume memory access. The status registers are printed before and after,
// so the log shows what the reset changed.
void soft_reset(vazodu_device* rdev, uint32_t mask)
{
    r600_set_bios_scratch_engine_hung(rdev, true);
    print_log("Info %s GPU softreset: 0x%08X\n", SOFT_RESET, mask);
    r600_print_gpu_status_regs(rdev);

    halt_engines(rdev);
    // The DMA ring keeps its enable bit unless DMA itself is to be reset; pci_config_reset clears
    // it unconditionally because the whole chip goes.
    if (mask & VAZODU_RESET_DMA)
        wreg_mask(rdev, DMA_RB_CNTL, DMA_RB_ENABLE.mask(), 0);
    delay_us(HALT_DELAY_US);

    // Carries the state from rv515_mc_stop to rv515_mc_resume, so it has to outlive the pulses.
    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    // A timeout is logged and the reset goes on, since a hung block may be what keeps the
    // controller busy.
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", SOFT_RESET);

    // The mask is translated into two registers. For example, 0x9 (GFX and CP) gives the family's
    // GFX bits plus GRBM_RESET_CP here, and SRBM_RESET_GRBM (0x100) in the word below, because a
    // CP reset also resets the GRBM.
    uint32_t grbm = 0;
    if (mask & (VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE))
        grbm |= up_to_rs780(rdev) ? GRBM_RESET_R600_GFX : GRBM_RESET_RV770_GFX;
    if (mask & VAZODU_RESET_CP)
        grbm |= GRBM_RESET_CP;

    uint32_t srbm = 0;
    if (mask & (VAZODU_RESET_CP | VAZODU_RESET_GRBM))
        srbm |= SRBM_RESET_GRBM;
    if (mask & VAZODU_RESET_DMA)
        srbm |= up_to_rs780(rdev) ? SRBM_RESET_R600_DMA : SRBM_RESET_RV770_DMA;
    if (mask & VAZODU_RESET_RLC)
        srbm |= SRBM_RESET_RLC;
    if (mask & VAZODU_RESET_SEM)
        srbm |= SRBM_RESET_SEM;
    if (mask & VAZODU_RESET_IH)
        srbm |= SRBM_RESET_IH;
    if (mask & VAZODU_RESET_VMC)
        srbm |= SRBM_RESET_VMC;

    // A word that stayed 0 is skipped inside the pulse, so a mask with DMA alone touches only the
    // SRBM register.
    vazodu_reset_pulse(rdev, GRBM_SOFT_RESET, grbm, SOFT_RESET, "R_008020_GRBM_SOFT_RESET");
    vazodu_reset_pulse(rdev, SRBM_SOFT_RESET, srbm, SOFT_RESET, "SRBM_SOFT_RESET");

    delay_us(RESUME_DELAY_US);
    rv515_mc_resume(rdev, &save);
    delay_us(RESET_PULSE_US);
    r600_print_gpu_status_regs(rdev);
}

void pci_config_reset(vazodu_device* rdev)
{
    print_log("Info %s GPU pci config reset\n", PCI_CONFIG_RESET);
    halt_engines(rdev);
    wreg_mask(rdev, DMA_RB_CNTL, DMA_RB_ENABLE.mask(), 0);
    delay_us(HALT_DELAY_US);
    // The RV7xx clocks come from PLLs the reset takes away: engine and memory
    // run on the bypass across it.
    if (rdev->family >= CHIP_RV770)
        rv770_set_clk_bypass_mode(rdev);
    pci_disable_bus_master(rdev->pdev);

    rv515_mc_save save;
    rv515_mc_stop(rdev, &save);
    if (r600_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", PCI_CONFIG_RESET);

    wreg_mask(rdev, BUS_CNTL, 0, VGA_COHE_SPEC_TIMER_DIS.mask());
    (void)rreg(rdev, BIF_SCRATCH0);
    vazodu_pci_config_reset(rdev);
    delay_us(RESUME_DELAY_US);
    wreg(rdev, SRBM_SOFT_RESET, SRBM_RESET_BIF_PULSE);
    delay_us(RESUME_DELAY_US);
    wreg(rdev, SRBM_SOFT_RESET, 0);
    // A device that does not answer yet reads as all ones, so any other value means the chip is
    // back. After usec_timeout tries the loop gives up without an error, and the caller's next
    // check decides.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        if (rreg(rdev, CONFIG_MEMSIZE) != 0xFFFFFFFF)
            break;
        delay_us(1);
    }
}

}  // namespace

// Notes the counter of each enabled CRTC, then compares up to ten times and drops a CRTC for good
// once its counter has moved. One CRTC that stays marked through all passes is enough for true;
// with none enabled, the first pass returns false without a delay.
bool vazodu_crtcs_frozen(vazodu_device* rdev, const uint32_t* offsets, uint32_t crtcs, reg32 control, field enable,
                         reg32 counter)
{
    uint32_t position[MAX_FROZEN_CRTCS] = {};
    bool marked[MAX_FROZEN_CRTCS] = {};
    // The two arrays hold MAX_FROZEN_CRTCS entries, so a larger count is cut rather than written
    // past them.
    if (crtcs > MAX_FROZEN_CRTCS)
        crtcs = MAX_FROZEN_CRTCS;
    for (uint32_t i = 0; i < crtcs; ++i) {
        if (enable.get(rreg(rdev, control.at(offsets[i])))) {
            position[i] = rreg(rdev, counter.at(offsets[i]));
            marked[i] = true;
        }
    }
    for (uint32_t pass = 0; pass < DISPLAY_SAMPLES; ++pass) {
        bool any = false;
        for (uint32_t i = 0; i < crtcs; ++i) {
            if (!marked[i])
                continue;
            // The comparison is with the first reading, not with the previous pass.
            if (rreg(rdev, counter.at(offsets[i])) != position[i])
                marked[i] = false;
            any = any || marked[i];
        }
        if (!any)
            return false;
        delay_us(DISPLAY_SAMPLE_US);
    }
    return true;
}

// Bits already set in the register survive the first write, while the second takes away exactly
// the requested ones. Zero bits mean no write, no log line and no delay.
void vazodu_reset_pulse(vazodu_device* rdev, reg32 reset, uint32_t bits, const char* who, const char* name)
{
    if (!bits)
        return;
    const uint32_t value = rreg(rdev, reset) | bits;
    print_log("Info %s %s=0x%08X\n", who, name, value);
    // The read after the write pushes it out to the device, so the 50 us count from when the reset
    // is in effect.
    wreg(rdev, reset, value);
    (void)rreg(rdev, reset);
    delay_us(RESET_PULSE_US);
    wreg(rdev, reset, value & ~bits);
    (void)rreg(rdev, reset);
}

uint32_t r600_gpu_check_soft_reset(vazodu_device* rdev)
{
    uint32_t mask = 0;
    const uint32_t grbm = rreg(rdev, GRBM_STATUS);
    // Some graphics busy bits differ between the families up to RS880 and the later ones, so they
    // are tested through a mask picked by family.
    const field gfx_extra = up_to_rs780(rdev) ? GRBM_STATUS_R600_GFX : GRBM_STATUS_RV770_GFX;
    if ((grbm & GRBM_GFX_BUSY_BITS) || (grbm & gfx_extra.mask()))
        mask |= VAZODU_RESET_GFX;
    if (grbm & GRBM_CP_BUSY_BITS)
        mask |= VAZODU_RESET_CP;
    // This one bit asks for three resets: GRBM, GFX and CP.
    if (GRBM_STATUS_GRBM_EE_BUSY.get(grbm))
        mask |= VAZODU_RESET_GRBM | VAZODU_RESET_GFX | VAZODU_RESET_CP;

    // The DMA register reports idle rather than busy, so the test is inverted.
    if (!DMA_IDLE.get(rreg(rdev, DMA_STATUS_REG)))
        mask |= VAZODU_RESET_DMA;

    const uint32_t srbm = rreg(rdev, SRBM_STATUS);
    if (srbm & SRBM_RLC_BUSY_BITS)
        mask |= VAZODU_RESET_RLC;
    if (SRBM_IH_BUSY.get(srbm))
        mask |= VAZODU_RESET_IH;
    if (SRBM_SEM_BUSY.get(srbm))
        mask |= VAZODU_RESET_SEM;
    if (SRBM_GRBM_RQ_PENDING.get(srbm))
        mask |= VAZODU_RESET_GRBM;
    if (SRBM_VMC_BUSY.get(srbm))
        mask |= VAZODU_RESET_VMC;
    if (srbm & SRBM_MC_BUSY_BITS)
        mask |= VAZODU_RESET_MC;

    // Keeps the index within CRTC_OFFSETS even if the device claims more CRTCs.
    const uint32_t crtcs = rdev->num_crtc < avivo::CRTC_COUNT ? rdev->num_crtc : avivo::CRTC_COUNT;
    if (vazodu_crtcs_frozen(rdev, avivo::CRTC_OFFSETS, crtcs, avivo::CRTC_CONTROL, CRTC_MASTER_EN,
                            CRTC_STATUS_HV_COUNT))
        mask |= VAZODU_RESET_DISPLAY;

    // A busy memory controller is most likely not hung, only busy.
    return mask & ~VAZODU_RESET_MC;
}

void r600_print_gpu_status_regs(vazodu_device* rdev)
{
    // Each format must take one string and one 32-bit value, in that order, because the loop
    // passes exactly those.
    struct line {
        const char* format;
        reg32 reg;
    };
    static constexpr line lines[] = {
        {"Info %s   R_008010_GRBM_STATUS      = 0x%08X\n", GRBM_STATUS},
        {"Info %s   R_008014_GRBM_STATUS2     = 0x%08X\n", GRBM_STATUS2},
        {"Info %s   R_000E50_SRBM_STATUS      = 0x%08X\n", SRBM_STATUS},
        {"Info %s   R_008674_CP_STALLED_STAT1 = 0x%08X\n", CP_STALLED_STAT1},
        {"Info %s   R_008678_CP_STALLED_STAT2 = 0x%08X\n", CP_STALLED_STAT2},
        {"Info %s   R_00867C_CP_BUSY_STAT     = 0x%08X\n", CP_BUSY_STAT},
        {"Info %s   R_008680_CP_STAT          = 0x%08X\n", CP_STATUS},
        {"Info %s   R_00D034_DMA_STATUS_REG   = 0x%08X\n", DMA_STATUS_REG},
    };
    for (const line& l : lines)
        print_log(l.format, "r600_print_gpu_status_regs", rreg(rdev, l.reg));
}

void r600_set_bios_scratch_engine_hung(vazodu_device* rdev, bool hung)
{
    wreg_mask(rdev, BIOS_SCRATCH_3, ATOM_S3_ASIC_GUI_ENGINE_HUNG.mask(),
              hung ? ATOM_S3_ASIC_GUI_ENGINE_HUNG.mask() : 0);
}

// Returns 0 when the last check finds nothing hung, including when the first check already found
// nothing; the flag is written in both cases.
int r600_asic_reset(vazodu_device* rdev)
{
    uint32_t mask = r600_gpu_check_soft_reset(rdev);
    if (mask)
        soft_reset(rdev, mask);

    mask = r600_gpu_check_soft_reset(rdev);
    if (mask && vazodu_hard_reset) {
        pci_config_reset(rdev);
        mask = r600_gpu_check_soft_reset(rdev);
    }
    // The configuration-space reset clears the scratch registers with the
    // rest of the chip, so the flag is written from what is left hung.
    r600_set_bios_scratch_engine_hung(rdev, mask != 0);
    return mask ? -EIO : 0;   // still hung: the caller must not resume on it
}

bool r600_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    // Only GFX, COMPUTE or CP bits count here. With just DMA or IH busy, for instance, the ring's
    // lockup tracking is refreshed and no lockup is reported.
    if (!(r600_gpu_check_soft_reset(rdev) & ENGINES_HUNG_MASK)) {
        vazodu_ring_lockup_update(rdev, ring);
        return false;
    }
    return vazodu_ring_test_lockup(rdev, ring);
}
