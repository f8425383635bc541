#include "display/outputs.h"

bool vazodu_combios_get_clock_info(vazodu_device*)
{
    // SEAM: the legacy BIOS's PLL table is read here once the legacy table
    // parser is part of the build; until then every legacy board takes the
    // built-in clock values.
    return false;
}
