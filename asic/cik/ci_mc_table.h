// The MC register table of the BONAIRE and HAWAII SMC: on each memory-clock
// change the SMC reloads the memory sequencer's timing registers from it.
// Built once when DPM is enabled from the BIOS's register table for the
// board's memory module, with the registers derived from MISC1 and MISC3
// and the known fixes of some HAWAII boards; its SMC image holds the
// register addresses and one value set per memory level.
#pragma once

#include <cstdint>

struct vazodu_device;

// The table in the power record: 0, or -12/-22 or the BIOS read's error with
// the record's dynamic-AC-timing capability turned off. -22 for a BIOS table
// of more than 16 registers or entries, a table the derived registers would
// take past 16, or a HAWAII patch on more than 15 registers.
int ci_initialize_mc_reg_table(vazodu_device* rdev);
// The values for `mclk` (10 kHz) into one 64-byte value set: those of the
// first entry whose bound is at least the clock (the last entry above every
// bound), the changing registers only, in register order, big-endian. The
// caller has cleared the set.
void ci_convert_mc_reg_table_entry_to_smc(vazodu_device* rdev, uint32_t mclk, uint8_t* set);
// The whole image (addresses, count, one value set per memory DPM level) to
// the SMC's MC register table. -22 with nothing written for more memory
// levels than the image has sets, or the copy's error.
int ci_populate_initial_mc_reg_table(vazodu_device* rdev);
// The value sets of the memory DPM levels only, the addresses in the SMC
// left as the initial upload wrote them. Errors as above.
int ci_update_and_upload_mc_reg_table(vazodu_device* rdev);
