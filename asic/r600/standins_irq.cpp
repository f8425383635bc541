// Stand-ins for the UVD clock and audio code of the R600 group until that
// code joins the build: no UVD clocks, no audio.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

int r600_set_uvd_clocks(vazodu_device*, uint32_t, uint32_t)
{
    return -EINVAL;
}

int r600_audio_init(vazodu_device*)
{
    return 0;
}

void r600_audio_fini(vazodu_device*) {}
