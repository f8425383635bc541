// Stand-ins for the R600 asynchronous DMA ring until it joins the build: the
// ring cannot be started, its submissions are refused and copies go to the
// graphics ring.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

constinit const vazodu_ring_ops r600_dma_ring_ops = {};

int r600_dma_resume(vazodu_device*)
{
    return -EINVAL;
}

void r600_dma_stop(vazodu_device*) {}

void r600_dma_fini(vazodu_device*) {}

int r600_dma_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}

vazodu_fence* r600_copy_dma(vazodu_device*, uint64_t, uint64_t, uint32_t, reservation_object*)
{
    return ERR_PTR<vazodu_fence>(-EINVAL);
}
