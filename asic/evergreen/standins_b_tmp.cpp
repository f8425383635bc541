// Temporary: until the reset and DMA checker code land.
#include "device/vazodu.h"
#include "host/lib/errno.h"

struct vazodu_cs_parser;
uint32_t evergreen_gpu_check_soft_reset(vazodu_device*) { return 0; }
int evergreen_dma_cs_parse(vazodu_cs_parser*) { return -EINVAL; }
