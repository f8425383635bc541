// The reset of the CIK chips: which blocks are hung (graphics, CP, both SDMA
// engines, RLC, semaphores, IH, VM controller, display), their soft reset
// with the CP, the MEC and the hung SDMA engines halted, and the
// configuration-space reset, after which the integrated chips replay their
// memory controller's power-gating sequence. A reset that leaves blocks hung
// reports it, so the caller does not resume on a dead chip.
#include "asic/cik/cik.h"

#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/common/avivo_mc.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "asic/si/regs.h"
#include "device/ring.h"
#include "host/lib/errno.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

using evergreen::SRBM_STATUS;

constexpr uint32_t HALT_DELAY_US = 50;
// Waited on both sides of the memory controller's resume in the soft reset.
constexpr uint32_t SETTLE_US = 50;
constexpr uint32_t CONFIG_RESET_DELAY_US = 100;
// The bits that count as a hang of the graphics side. They select the GFX and CP reset in
// cik_gpu_soft_reset and are the only ones cik_gfx_is_lockup looks at. cik_gpu_check_soft_reset
// never sets the compute bit itself.
constexpr uint32_t CP_HANG_MASK = VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE | VAZODU_RESET_CP;
const char* const SOFT_RESET = "cik_gpu_soft_reset";
const char* const PCI_CONFIG_RESET = "cik_gpu_pci_config_reset";

// One line of the register dump. The format must take exactly two arguments, a string and then a
// 32-bit value, because cik_print_gpu_status_regs passes those to every entry.
struct status_reg {
    const char* format;
    reg32 reg;
};
// Dumped from top to bottom. The second SDMA engine has no register name of its own: it is the
// first engine's register at SDMA1_REGISTER_OFFSET.
constexpr status_reg STATUS_REGS[] = {
    {"Info %s   GRBM_STATUS=0x%08X\n", evergreen::GRBM_STATUS},
    {"Info %s   GRBM_STATUS2=0x%08X\n", evergreen::GRBM_STATUS2},
    {"Info %s   GRBM_STATUS_SE0=0x%08X\n", evergreen::GRBM_STATUS_SE0},
    {"Info %s   GRBM_STATUS_SE1=0x%08X\n", evergreen::GRBM_STATUS_SE1},
    {"Info %s   GRBM_STATUS_SE2=0x%08X\n", cik::GRBM_STATUS_SE2},
    {"Info %s   GRBM_STATUS_SE3=0x%08X\n", cik::GRBM_STATUS_SE3},
    {"Info %s   SRBM_STATUS=0x%08X\n", SRBM_STATUS},
    {"Info %s   SRBM_STATUS2=0x%08X\n", cik::SRBM_STATUS2},
    {"Info %s   SDMA0_STATUS_REG   = 0x%08X\n", cik::SDMA0_STATUS_REG},
    {"Info %s   SDMA1_STATUS_REG   = 0x%08X\n", cik::SDMA0_STATUS_REG.at(cik::SDMA1_REGISTER_OFFSET)},
    {"Info %s   CP_STAT = 0x%08x\n", evergreen::CP_STAT},
    {"Info %s   CP_STALLED_STAT1 = 0x%08x\n", evergreen::CP_STALLED_STAT1},
    {"Info %s   CP_STALLED_STAT2 = 0x%08x\n", evergreen::CP_STALLED_STAT2},
    {"Info %s   CP_STALLED_STAT3 = 0x%08x\n", cik::CP_STALLED_STAT3},
    {"Info %s   CP_CPF_BUSY_STAT = 0x%08x\n", cik::CP_CPF_BUSY_STAT},
    {"Info %s   CP_CPF_STALLED_STAT1 = 0x%08x\n", cik::CP_CPF_STALLED_STAT1},
    {"Info %s   CP_CPF_STATUS = 0x%08x\n", cik::CP_CPF_STATUS},
    {"Info %s   CP_CPC_BUSY_STAT = 0x%08x\n", cik::CP_CPC_BUSY_STAT},
    {"Info %s   CP_CPC_STALLED_STAT1 = 0x%08x\n", cik::CP_CPC_STALLED_STAT1},
    {"Info %s   CP_CPC_STATUS = 0x%08x\n", cik::CP_CPC_STATUS},
};

// The memory controller's power-gating sequence of the integrated chips:
// each pair but the last is followed by five zero writes.
struct pgfsm_step {
    // The value is written to GMCON_PGFSM_WRITE before the config goes to GMCON_PGFSM_CONFIG.
    uint32_t value, config;
};
constexpr pgfsm_step PGFSM_STEPS[] = {
    {0, 0x200010FF},        {0, 0x300010FF},        {0x210000, 0xA00010FF}, {0x21003, 0xB00010FF},
    {0x2B00, 0xC00010FF},   {0, 0xD00010FF},        {0x420000, 0x100010FF}, {0x120202, 0x500010FF},
    {0x3E3E36, 0x600010FF}, {0x373F3E, 0x700010FF},
};
constexpr pgfsm_step PGFSM_LAST{0x3E1332, 0xE00010FF};
constexpr uint32_t PGFSM_ZERO_WRITES = 5;

void gating_off(vazodu_device* rdev)
{
    // No CIK chip power-gates (pg_flags is 0): only clock gating to undo.
    cik_cg_fini(rdev);
}

// Looks only at the two SDMA bits of the mask, so a caller can pass a whole reset mask. The CP and
// the MEC are halted whatever the mask says.
void halt_engines(vazodu_device* rdev, uint32_t sdma_mask)
{
    wreg(rdev, si::CP_ME_CNTL, si::CP_ME_HALT_ALL);
    wreg(rdev, cik::CP_MEC_CNTL, cik::CP_MEC_HALT_BOTH);
    if (sdma_mask & VAZODU_RESET_DMA)
        wreg_mask(rdev, cik::SDMA0_ME_CNTL, 0, cik::SDMA_HALT.mask());
    if (sdma_mask & VAZODU_RESET_DMA1)
        wreg_mask(rdev, cik::SDMA0_ME_CNTL.at(cik::SDMA1_REGISTER_OFFSET), 0, cik::SDMA_HALT.mask());
}

void replay_mc_power_gating(vazodu_device* rdev)
{
    // Each of the ten steps makes seven register writes: value, config and five zeros. With the
    // closing pair that is 10 * 7 + 2 = 72 writes, and their order is the sequence itself.
    for (const pgfsm_step& s : PGFSM_STEPS) {
        wreg(rdev, cik::GMCON_PGFSM_WRITE, s.value);
        wreg(rdev, cik::GMCON_PGFSM_CONFIG, s.config);
        for (uint32_t i = 0; i < PGFSM_ZERO_WRITES; ++i)
            wreg(rdev, cik::GMCON_PGFSM_WRITE, 0);
    }
    wreg(rdev, cik::GMCON_PGFSM_WRITE, PGFSM_LAST.value);
    wreg(rdev, cik::GMCON_PGFSM_CONFIG, PGFSM_LAST.config);
}

}  // namespace

// Builds the mask of hung blocks from the current status registers, 0 when none is found. Busy is
// taken for hung, so a chip that is merely working also yields bits. cik_asic_reset calls this
// again after each reset to learn whether it helped.
uint32_t cik_gpu_check_soft_reset(vazodu_device* rdev)
{
    using namespace evergreen;
    uint32_t mask = 0;
    const uint32_t grbm = rreg(rdev, GRBM_STATUS);
    if (grbm & cik::GRBM_GFX_BUSY_BITS)
        mask |= VAZODU_RESET_GFX;
    if (grbm & cik::GRBM_CP_BUSY_BITS)
        mask |= VAZODU_RESET_CP;
    if (cik::GRBM2_RLC_BUSY.get(rreg(rdev, GRBM_STATUS2)))
        mask |= VAZODU_RESET_RLC;

    // Read once, as it holds the busy bits of both SDMA engines.
    const uint32_t srbm2 = rreg(rdev, cik::SRBM_STATUS2);
    // The engine's own bit has the opposite sense, set when idle. An engine counts as hung if it
    // is not idle or if SRBM still shows it busy.
    if (!cik::SDMA_IDLE.get(rreg(rdev, cik::SDMA0_STATUS_REG)) || cik::SRBM2_SDMA_BUSY.get(srbm2))
        mask |= VAZODU_RESET_DMA;
    if (!cik::SDMA_IDLE.get(rreg(rdev, cik::SDMA0_STATUS_REG.at(cik::SDMA1_REGISTER_OFFSET)))
        || cik::SRBM2_SDMA1_BUSY.get(srbm2))
        mask |= VAZODU_RESET_DMA1;

    const uint32_t srbm = rreg(rdev, SRBM_STATUS);
    if (SRBM_GRBM_RQ_PENDING.get(srbm))
        mask |= VAZODU_RESET_GRBM;
    if (SRBM_SEM_BUSY.get(srbm))
        mask |= VAZODU_RESET_SEM;
    if (SRBM_IH_BUSY.get(srbm))
        mask |= VAZODU_RESET_IH;
    if (SRBM_VMC_BUSY.get(srbm))
        mask |= VAZODU_RESET_VMC;
    if (evergreen_is_display_hung(rdev))
        mask |= VAZODU_RESET_DISPLAY;
    // A busy memory controller (SRBM_STATUS bits 9-12) is most likely busy,
    // not hung: it is never reset from here.
    return mask;
}

void cik_print_gpu_status_regs(vazodu_device* rdev)
{
    for (const status_reg& s : STATUS_REGS)
        print_log(s.format, "cik_print_gpu_status_regs", rreg(rdev, s.reg));
}

// Resets just the blocks named in the mask and returns at once when it is 0. It does not judge the
// outcome: the caller has to check the blocks again.
void cik_gpu_soft_reset(vazodu_device* rdev, uint32_t mask)
{
    using namespace evergreen;
    if (!mask)
        return;
    print_log("Info %s GPU softreset: 0x%08X\n", SOFT_RESET, mask);
    cik_print_gpu_status_regs(rdev);
    // The fault registers are read ahead of the reset, which could lose what they hold.
    print_log("Info %s   VM_CONTEXT1_PROTECTION_FAULT_ADDR   0x%08X\n", SOFT_RESET,
              rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_ADDR));
    print_log("Info %s   VM_CONTEXT1_PROTECTION_FAULT_STATUS 0x%08X\n", SOFT_RESET,
              rreg(rdev, si::VM_CONTEXT1_PROTECTION_FAULT_STATUS));

    gating_off(rdev);
    cik_rlc_stop(rdev);
    halt_engines(rdev, mask);

    // Filled by evergreen_mc_stop and needed again by evergreen_mc_resume, so it has to live
    // across the whole reset.
    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    // A timeout is only logged, and the reset goes ahead.
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timedout !\n", SOFT_RESET);

    // The mask is translated into bits for two reset registers. A mask of VAZODU_RESET_CP alone
    // gives GFX and CP in grbm and GRBM in srbm; VAZODU_RESET_DMA alone leaves grbm at 0 and sets
    // one bit in srbm.
    uint32_t grbm = 0;
    if (mask & CP_HANG_MASK)
        grbm |= cik::SOFT_RESET_GFX | SOFT_RESET_CP;
    if (mask & VAZODU_RESET_RLC)
        grbm |= SOFT_RESET_RLC_GRBM;

    uint32_t srbm = 0;
    if (mask & (VAZODU_RESET_CP | VAZODU_RESET_GRBM))
        srbm |= SOFT_RESET_GRBM;
    if (mask & VAZODU_RESET_DMA)
        srbm |= SOFT_RESET_DMA;
    if (mask & VAZODU_RESET_DMA1)
        srbm |= SOFT_RESET_DMA1;
    if (mask & VAZODU_RESET_DISPLAY)
        srbm |= SOFT_RESET_DC;
    if (mask & VAZODU_RESET_SEM)
        srbm |= SOFT_RESET_SEM;
    if (mask & VAZODU_RESET_IH)
        srbm |= SOFT_RESET_IH;
    if (mask & VAZODU_RESET_VMC)
        srbm |= SOFT_RESET_VMC;
    // The integrated chips' memory controller is the system's.
    if ((mask & VAZODU_RESET_MC) && !vazodu_is_igp(rdev))
        srbm |= SOFT_RESET_MC;

    vazodu_reset_pulse(rdev, GRBM_SOFT_RESET, grbm, SOFT_RESET, "GRBM_SOFT_RESET");
    vazodu_reset_pulse(rdev, SRBM_SOFT_RESET, srbm, SOFT_RESET, "SRBM_SOFT_RESET");

    delay_us(SETTLE_US);
    evergreen_mc_resume(rdev, &save);
    delay_us(SETTLE_US);
    cik_print_gpu_status_regs(rdev);
}

// Resets the whole chip, so it takes no mask and halts both SDMA engines whether they hang or not.
// Unlike the soft reset, it does not call evergreen_mc_resume afterwards.
void cik_gpu_pci_config_reset(vazodu_device* rdev)
{
    print_log("Info %s GPU pci config reset\n", PCI_CONFIG_RESET);
    gating_off(rdev);
    halt_engines(rdev, VAZODU_RESET_DMA | VAZODU_RESET_DMA1);
    cik_rlc_stop(rdev);
    delay_us(HALT_DELAY_US);

    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timed out !\n", PCI_CONFIG_RESET);

    const bool igp = vazodu_is_igp(rdev);
    uint32_t reng_execute = 0, misc = 0, misc3 = 0;
    // These three registers are saved before the reset and written back after it. The
    // execute-on-power-up, execute-on-register-update and stutter bits are cleared meanwhile, so
    // that they are off when the chip goes into reset.
    if (igp) {
        reng_execute = rreg(rdev, cik::GMCON_RENG_EXECUTE);
        misc = rreg(rdev, cik::GMCON_MISC);
        misc3 = rreg(rdev, cik::GMCON_MISC3);
        wreg(rdev, cik::GMCON_RENG_EXECUTE, reng_execute & ~cik::RENG_EXECUTE_ON_PWR_UP.mask());
        wreg(rdev, cik::GMCON_MISC,
             misc & ~(cik::RENG_EXECUTE_ON_REG_UPDATE.mask() | cik::STCTRL_STUTTER_EN.mask()));
    }

    // With bus mastering off, the device cannot start DMA of its own while it is being reset.
    pci_disable_bus_master(rdev->pdev);
    vazodu_pci_config_reset(rdev);
    delay_us(CONFIG_RESET_DELAY_US);
    // The memory size reads all ones until the chip is out of reset.
    for (uint32_t i = 0; i < rdev->usec_timeout; i++) {
        // Polls at most usec_timeout times, about a microsecond apart. If the polls run out the
        // function still goes on, and the check in cik_asic_reset decides whether the chip came
        // back.
        if (rreg(rdev, evergreen::CONFIG_MEMSIZE) != evergreen::CONFIG_MEMSIZE_IN_RESET)
            break;
        delay_us(1);
    }

    if (igp) {
        // The replay comes before the saved values return, since those may switch the execute and
        // stutter bits on again. They are restored in the reverse order of saving.
        replay_mc_power_gating(rdev);
        wreg(rdev, cik::GMCON_MISC3, misc3);
        wreg(rdev, cik::GMCON_MISC, misc);
        wreg(rdev, cik::GMCON_RENG_EXECUTE, reng_execute);
    }
}

// Escalates from the soft reset to the configuration-space reset. If only an SDMA engine hangs and
// the soft reset frees it, the second check gives 0, the heavier reset is skipped and 0 is
// returned.
int cik_asic_reset(vazodu_device* rdev)
{
    uint32_t mask = cik_gpu_check_soft_reset(rdev);
    if (mask) {
        // The flag is raised before the reset starts, and only if something was found hung.
        r600_set_bios_scratch_engine_hung(rdev, true);
        cik_gpu_soft_reset(rdev, mask);
        mask = cik_gpu_check_soft_reset(rdev);
    }
    // Needs both a block that is still hung and vazodu_hard_reset. With that setting off, a failed
    // soft reset leads straight to -EIO.
    if (mask && vazodu_hard_reset) {
        cik_gpu_pci_config_reset(rdev);
        mask = cik_gpu_check_soft_reset(rdev);
    }
    // The configuration-space reset clears the scratch registers with the
    // rest of the chip, so the flag is written from what is left hung.
    r600_set_bios_scratch_engine_hung(rdev, mask != 0);
    return mask ? -EIO : 0;   // still hung: the caller must not resume on it
}

bool cik_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    // Only the graphics and CP bits are passed on. If the check finds an SDMA engine and the
    // display hung but nothing else, the value is 0; with the CP hung as well it is
    // VAZODU_RESET_CP.
    return evergreen_ring_lockup(rdev, ring, cik_gpu_check_soft_reset(rdev) & CP_HANG_MASK);
}
