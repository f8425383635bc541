// The checker of user streams for the DMA rings of families 39 to 51.
#pragma once

#include "device/cs.h"

// 0, or -22 after one message; the IB's buffer addresses are patched.
int evergreen_dma_cs_parse(vazodu_cs_parser* p);
