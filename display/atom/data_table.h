// A data table of the image as its readers see it: a view bounded by the
// table's declared size (header included) and by the image, and its two
// revisions. Readers address fields from the table's start, as the layouts
// give them; a field beyond the table fails the view's reads.
#pragma once

#include <cstdint>

#include "device/vazodu.h"
#include "display/atom/atom.h"
#include "host/lib/byte_reader.h"

struct atom_data_view {
    byte_reader table;
    uint8_t frev;
    uint8_t crev;
};

// The device's interpreter context (NULL before the BIOS is set up).
inline atom_interp_context* atom_context_of(vazodu_device* rdev)
{
    return rdev->mode_info.atom_context;
}

// False when data table `index` is absent, or when its header or declared
// size runs past the image (a message says which table).
bool atom_data_table(atom_interp_context* ctx, int index, atom_data_view* out);

// "DRM Error Unknown table version %d, %d\n" and -EINVAL, the readers' answer
// to a revision they do not know.
int atom_unknown_revision(uint8_t frev, uint8_t crev);
