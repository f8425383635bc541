// Stand-in for the UVD clock code of the R600 group until the UVD block
// joins the build: no UVD clocks.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

int r600_set_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    return -EINVAL;
}
