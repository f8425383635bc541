// The walk, where only R600's folder offers it.
#include "asic/r600/regs.h"
