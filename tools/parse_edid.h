// velmor-sim --parse-edid FILE: what the driver makes of a monitor's EDID.
#pragma once

// Prints the modes (in probe order), the display information and the quirks
// applied; 0 on success, 1 when the file cannot be read or holds no usable
// EDID (the reason is printed).
int parse_edid_main(const char* path);
