// velmor-sim --parse-bios FILE: what the driver makes of a video BIOS image.
#pragma once

// Reads the image (a larger ROM dump to the length its ROM header gives)
// and prints whether it passed the driver's checks (or why it was refused)
// and its banner; for an ATOM BIOS the tables of its master tables with
// their revisions and what the firmware-info, voltage and VRAM readers
// return, each asked only about a revision it reads; for a legacy BIOS the
// tables its readers find and their clock facts. A field that the table's
// revision does not carry prints as "n/a". 0 when the image was read, 2 when
// the file cannot be read or the image was refused.
int parse_bios_main(const char* path);
