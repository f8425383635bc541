// Stand-in for the Evergreen graphics command-stream checker until it joins
// the build: every submission is refused.
#include "asic/evergreen/evergreen.h"
#include "host/lib/errno.h"

int evergreen_cs_parse(vazodu_cs_parser*)
{
    return -EINVAL;
}
