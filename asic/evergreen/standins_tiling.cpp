// Stand-in for the tiling-flag decoder of the Evergreen display code, until
// that code lands: bank width, bank height and macro-tile aspect are stored
// as 1, 2, 4 or 8 and given as their log2; the tile split as stored.
#include <cstdint>

void evergreen_tiling_fields(uint32_t tiling_flags, uint32_t* bankw, uint32_t* bankh, uint32_t* mtaspect,
                             uint32_t* tile_split)
{
    auto log2_field = [](uint32_t v) -> uint32_t { return v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : 0; };
    *bankw = log2_field((tiling_flags >> 8) & 0xF);
    *bankh = log2_field((tiling_flags >> 12) & 0xF);
    *mtaspect = log2_field((tiling_flags >> 16) & 0xF);
    *tile_split = (tiling_flags >> 24) & 0xF;
}
