// Stand-in for the Evergreen DMA command-stream checker until it joins the
// build: every submission is refused.
#include "asic/evergreen/evergreen.h"
#include "host/lib/errno.h"

int evergreen_dma_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}
