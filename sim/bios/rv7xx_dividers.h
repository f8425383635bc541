// The RV7xx boards' divider query (ComputeMemoryEnginePLL): for an engine or
// memory clock, the reference, feedback and post dividers the PLLs take, in
// the parameter layout the family's BIOS uses (RV770 its own, RV730 to RV740
// the later one with a fractional feedback divider).
#pragma once

#include <cstdint>

#include "sim/bios/atom_builder.h"

namespace sim::bios {

// Families 35 to 38.
command_table rv7xx_clock_dividers(uint32_t family);

}  // namespace sim::bios
