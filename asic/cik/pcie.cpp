// The PCI Express link of the Sea Islands chips: SI's speed change and ASPM
// over CIK's register spaces, every one behind the PCIe-port pair but the
// bypass clocks, which are SMC registers.
#include "asic/cik/cik.h"

#include "asic/cik/regs.h"
#include "asic/evergreen/evergreen.h"
#include "asic/ni/ni.h"
#include "asic/si/si.h"
#include "device/asic.h"
#include "framework/drm/core/drm_device.h"

namespace {

template <uint32_t Base>
uint32_t port_read(vazodu_device* rdev, uint32_t reg)
{
    return rreg_pcie_port(rdev, Base | reg);
}

template <uint32_t Base>
void port_write(vazodu_device* rdev, uint32_t reg, uint32_t value)
{
    wreg_pcie_port(rdev, Base | reg, value);
}

template <uint32_t Base>
constexpr si_reg_space behind_port = {port_read<Base>, port_write<Base>};

constexpr si_pcie_link CIK_LINK = {
    behind_port<cik::PCIE_PORT_LC>,
    behind_port<cik::PCIE_CORE>,
    behind_port<cik::PCIE_PORT_LC>,
    behind_port<cik::PCIE_PHY0>,
    behind_port<cik::PCIE_PHY1>,
    {trinity_smc_rreg, trinity_smc_wreg},
    {cik::SMC_THM_CLK_CNTL, cik::SMC_MISC_CLK_CNTL, cik::SMC_CG_CLKPIN_CNTL, cik::SMC_CG_CLKPIN_CNTL_2,
     cik::SMC_MPLL_BYPASSCLK_SEL, 0},
    false,
};

}  // namespace

void cik_pcie_gen3_enable_for(vazodu_device* rdev, int (*speed_cap_mask)(drm_device* dev, uint32_t* mask))
{
    si_pcie_link_gen3(rdev, CIK_LINK, speed_cap_mask);
}

void cik_pcie_gen3_enable(vazodu_device* rdev)
{
    cik_pcie_gen3_enable_for(rdev, drm_pcie_get_speed_cap_mask);
}

void cik_program_aspm(vazodu_device* rdev)
{
    si_pcie_link_aspm(rdev, CIK_LINK);
}
