// Stand-ins for the interrupt ring, reset, power-profile and audio code of
// the R600 group until that code joins the build: no interrupt ring (fences
// are polled), no reset, no profiles, no audio.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

void r600_ih_ring_init(vazodu_device* rdev, uint32_t ring_size)
{
    rdev->ih.ring_size = ring_size;
    rdev->ih.ptr_mask = ring_size - 1;
    rdev->ih.rptr = 0;
}

int r600_irq_init(vazodu_device*)
{
    return 0;
}

void r600_irq_fini(vazodu_device*) {}

void r600_irq_disable(vazodu_device*) {}

int r600_irq_set(vazodu_device*)
{
    return 0;
}

int r600_irq_process(vazodu_device*)
{
    return 0;
}

int r600_asic_reset(vazodu_device*)
{
    return -EINVAL;
}

bool r600_gfx_is_lockup(vazodu_device* rdev, vazodu_ring* ring)
{
    return vazodu_ring_test_lockup(rdev, ring);
}

void r600_pm_misc(vazodu_device*) {}
void r600_pm_init_profile(vazodu_device*) {}
void rs780_pm_init_profile(vazodu_device*) {}
void r600_pm_get_dynpm_state(vazodu_device*) {}

int r600_get_pcie_lanes(vazodu_device*)
{
    return 16;
}

void r600_set_pcie_lanes(vazodu_device*, int) {}

int r600_get_temperature(vazodu_device*)
{
    return 0;
}

int r600_set_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    return -EINVAL;
}

int r600_audio_init(vazodu_device*)
{
    return 0;
}

void r600_audio_fini(vazodu_device*) {}

uint32_t r600_gpu_check_soft_reset(vazodu_device*)
{
    return 0;
}
