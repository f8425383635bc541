// A pre-R600 checker header that reaches into R600's folder for its walk.
#include "asic/r600/cs_walk.h"
