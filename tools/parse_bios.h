// velmor-sim --parse-bios FILE: what the driver makes of a video BIOS image.
#pragma once

// Prints whether the image passed the driver's checks (or why it was
// refused), its banner, the tables of its master tables with their revisions
// and what the firmware-info, voltage and VRAM readers return or why they
// refused; 0 when the image was accepted, 1 when it cannot be read or was
// refused.
int parse_bios_main(const char* path);
