// velmor-sim --parse-edid FILE: what the driver makes of a monitor's EDID.
#pragma once

// Reads the EDID as raw bytes or hex text (tools/edid_file.h) and prints the
// modes (in probe order), the display information and the quirks applied; 0
// on success, 2 when the file cannot be read or holds no usable EDID (the
// reason on stderr).
int parse_edid_main(const char* path);
