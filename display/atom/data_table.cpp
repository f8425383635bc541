/*
 * Looks a data table up by index and hands it out as a view limited to its declared size, with one
 * shared reply for unhandled revisions.
 */
#include "display/atom/data_table.h"

#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "host/log.h"

bool atom_data_table(atom_interp_context* ctx, int index, atom_data_view* out)
{
    uint16_t size = 0, start = 0;
    uint8_t frev = 0, crev = 0;
    if (!ctx || !atom_parse_data_header(ctx, index, &size, &frev, &crev, &start))
        return false;
    const byte_reader image = atom_image(ctx);
    // A size smaller than the header cannot be genuine, so it is refused like an overrun.
    if (size < atom::TABLE_HEADER_SIZE || !image.has(start, size)) {
        print_log("DRM Error ATOM: data table %d (%u bytes at 0x%04x) runs past the image\n", index, size, start);
        return false;
    }
    *out = {image.sub(start, size), frev, crev};
    return true;
}

int atom_unknown_revision(uint8_t frev, uint8_t crev)
{
    print_log("DRM Error Unknown table version %d, %d\n", frev, crev);
    return -EINVAL;
}
