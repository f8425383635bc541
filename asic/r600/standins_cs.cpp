// Stand-in for the R600 graphics command-stream checker until it joins the
// build: every submission is refused.
#include "asic/r600/r600.h"

#include "host/lib/errno.h"

int r600_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}
