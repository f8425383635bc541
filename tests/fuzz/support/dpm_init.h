// What the DPM readers' targets share: the family's DPM init run as the
// power core runs it on a board image with one table made of the fuzz
// input, and the check that the states it leaves are ones the core may
// print, pick and program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/support/dpm_families.h"

namespace fuzz {

// The board's image with data table `index` made of `body` (at most
// board_table_image::MAX_BODY bytes), read as the power core does (power
// modes, then the family's DPM init and its print of every state, later its
// fini). Traps unless every state the init left has its record and is
// usable, the boot and UVD states are among them, and a successful init
// found a boot state: the core goes on with what a failed init left, so
// that is held to the same rule.
void run_dpm_init(const dpm_families::family& f, uint8_t index, uint8_t frev, uint8_t crev, const uint8_t* body,
                  size_t size);

}  // namespace fuzz
