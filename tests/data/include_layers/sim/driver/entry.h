#include "sim/host/machine.h"
