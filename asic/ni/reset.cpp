// The reset of CAYMAN and ARUBA: the Evergreen group's decision and soft
// reset with a wider graphics reset, the second DMA engine and the VM fault
// registers in the report, and the configuration-space reset whenever the
// soft reset left blocks hung. A reset that leaves blocks hung reports it,
// so the caller does not resume on a dead chip.
#include "asic/ni/ni.h"

#include "asic/evergreen/regs.h"
#include "asic/r600/reset.h"

namespace {

constexpr uint32_t GRBM_GFX_BUSY = 0x477EC000;   // the graphics blocks of GRBM_STATUS
constexpr uint32_t SOFT_RESET_GFX = 0xDF7A;      // and their reset bits
constexpr uint32_t GFX_ENGINES = VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE | VAZODU_RESET_CP;

constexpr evergreen_reset_form CAYMAN_FORM{"cayman_gpu_soft_reset",
                                           GRBM_GFX_BUSY,
                                           SOFT_RESET_GFX,
                                           VAZODU_RESET_GFX | VAZODU_RESET_COMPUTE,
                                           evergreen::CP_ME_PFP_HALT,
                                           true,
                                           true,
                                           true,
                                           false,
                                           true,
                                           nullptr,
                                           evergreen_gpu_pci_config_reset};

}  // namespace

uint32_t cayman_gpu_check_soft_reset(vazodu_device* rdev)
{
    return evergreen_hung_blocks(rdev, CAYMAN_FORM);
}

int cayman_asic_reset(vazodu_device* rdev)
{
    return evergreen_reset_hung_blocks(rdev, CAYMAN_FORM);
}

bool cayman_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    return evergreen_ring_lockup(rdev, ring, cayman_gpu_check_soft_reset(rdev) & GFX_ENGINES);
}
