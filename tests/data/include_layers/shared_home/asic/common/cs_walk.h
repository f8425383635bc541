// The shared walk, taking its packet names from a family's map.
#include "asic/r600/regs.h"
