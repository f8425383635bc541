// The display-engine clock comes with the CRTC and PLL code; until it joins
// the engine runs at the clock the BIOS left.
#include "display/outputs.h"

void atombios_display_engine_clock_init(vazodu_device*) {}
