// Stand-ins for the video decoder until it joins the build: no UVD block, so
// the bring-up leaves its ring unsized.
#include "asic/evergreen/evergreen.h"
#include "host/lib/errno.h"

int vazodu_uvd_init(vazodu_device*)
{
    return -ENODEV;
}

void vazodu_uvd_fini(vazodu_device*) {}

int rv770_uvd_resume(vazodu_device*)
{
    return -ENODEV;
}

int uvd_v1_0_init(vazodu_device*)
{
    return -ENODEV;
}

void uvd_v1_0_fini(vazodu_device*) {}
