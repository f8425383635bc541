// The reset of the SI chips: the Evergreen group's decision and soft reset
// in SI's form (the wider graphics reset, the RLC in the graphics block, the
// constant engine halted with the others, clock and power gating off first),
// and SI's own configuration-space reset with the engine clock on its
// bypass. A reset that leaves blocks hung reports it, so the caller does not
// resume on a dead chip.
#include "asic/si/si.h"

#include "asic/evergreen/evergreen.h"
#include "asic/evergreen/regs.h"
#include "asic/r600/r600.h"
#include "asic/r600/reset.h"
#include "asic/si/regs.h"
#include "host/log.h"
#include "host/pci.h"
#include "host/time.h"

namespace {

constexpr uint32_t HALT_DELAY_US = 50;
const char* const PCI_CONFIG_RESET = "si_gpu_pci_config_reset";

void gating_off(vazodu_device* rdev)
{
    if (rdev->pg_flags)
        si_fini_pg(rdev);
    si_fini_cg(rdev);
}

void quiesce(vazodu_device* rdev)
{
    gating_off(rdev);
    si_rlc_stop(rdev);
}

constexpr evergreen_reset_form SI_FORM{"si_gpu_soft_reset",
                                       si::GRBM_GFX_BUSY_BITS,
                                       si::SOFT_RESET_GFX,
                                       VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE | VAZODU_RESET_CP,
                                       si::CP_HALT_ALL,
                                       true,
                                       true,
                                       false,
                                       true,
                                       false,
                                       quiesce,
                                       si_gpu_pci_config_reset};

// The engine clock on its bypass and the memory clock off its PLL, so the
// PLLs may go down with the chip.
void set_clk_bypass_mode(vazodu_device* rdev)
{
    using namespace si;
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL, 0, SPLL_BYPASS_EN.mask());
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL_2, 0, SPLL_CTLREQ_CHG.mask());
    // The switch goes on whether or not the PLL says it took.
    (void)vazodu_wait_reg(rdev, CG_SPLL_STATUS, SPLL_CHG_STATUS.mask(), SPLL_CHG_STATUS.mask());
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL_2, SPLL_CTLREQ_CHG.mask() | SCLK_MUX_UPDATE.mask(), 0);
    wreg_mask(rdev, MC_SEQ_MISC0_CNTL, MPLL_MCLK_SEL.mask(), 0);
    wreg_mask(rdev, SPLL_CNTL_MODE, 0, SPLL_SW_DIR_CONTROL.mask());
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL, 0, SPLL_RESET.mask());
    wreg_mask(rdev, CG_SPLL_FUNC_CNTL, 0, SPLL_SLEEP.mask());
    wreg_mask(rdev, SPLL_CNTL_MODE, SPLL_SW_DIR_CONTROL.mask(), 0);
}

}  // namespace

uint32_t si_gpu_check_soft_reset(vazodu_device* rdev)
{
    return evergreen_hung_blocks(rdev, SI_FORM);
}

void si_gpu_soft_reset(vazodu_device* rdev, uint32_t reset_mask)
{
    evergreen_soft_reset(rdev, reset_mask, SI_FORM);
}

void si_gpu_pci_config_reset(vazodu_device* rdev)
{
    print_log("Info %s GPU pci config reset\n", PCI_CONFIG_RESET);
    gating_off(rdev);
    wreg(rdev, evergreen::CP_ME_CNTL, si::CP_HALT_ALL);
    wreg_mask(rdev, si::DMA_RB_CNTL.at(si::DMA0_REGISTER_OFFSET), si::DMA_RB_ENABLE.mask(), 0);
    wreg_mask(rdev, si::DMA_RB_CNTL.at(si::DMA1_REGISTER_OFFSET), si::DMA_RB_ENABLE.mask(), 0);
    si_rlc_stop(rdev);
    delay_us(HALT_DELAY_US);

    rv515_mc_save save;
    evergreen_mc_stop(rdev, &save);
    if (evergreen_wait_mc_idle(rdev))
        print_log("Warning %s Wait for MC idle timed out !\n", PCI_CONFIG_RESET);

    set_clk_bypass_mode(rdev);
    pci_disable_bus_master(rdev->pdev);
    evergreen_config_reset_and_wait(rdev);
}

int si_asic_reset(vazodu_device* rdev)
{
    return evergreen_reset_hung_blocks(rdev, SI_FORM);
}
