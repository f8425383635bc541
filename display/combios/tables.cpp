// Finding the legacy BIOS's tables by id: the header's words, the tables
// behind the misc and mobile tables' pointers, and the RAM reset table past
// the memory configuration's end.
#include "device/vazodu.h"
#include "display/combios/combios_layout.h"
#include "display/combios/image.h"
#include "display/legacy_bios.h"

namespace combios {

byte_reader image(const vazodu_device* rdev)
{
    return rdev->bios ? byte_reader(rdev->bios, rdev->bios_size) : byte_reader();
}

byte_reader table(const vazodu_device* rdev, uint16_t offset)
{
    if (!offset) {
        byte_reader none;
        none.fail();
        return none;
    }
    return image(rdev).from(offset);
}

}  // namespace combios

namespace {

using namespace combios;

uint16_t header_table(const byte_reader& bios, uint16_t header, uint8_t id)
{
    const uint8_t length = bios.u8(uint64_t(header) + HEADER_LENGTH);
    if (!bios.ok() || HEADER_SLOT[id] >= length)
        return 0;
    const uint16_t offset = bios.le16(uint64_t(header) + HEADER_SLOT[id]);
    return bios.ok() ? offset : 0;
}

// A pointer that leads outside the image, or a word that does not lie in
// it, is no table.
uint16_t inside(const byte_reader& bios, uint16_t offset)
{
    return offset && bios.has(offset) ? offset : 0;
}

}  // namespace

uint16_t vazodu_combios_get_table_offset(vazodu_device* rdev, uint8_t id)
{
    const byte_reader bios = image(rdev);
    if (bios.empty() || id > LAST_TABLE)
        return 0;
    if (id < HEADER_TABLE_COUNT)
        return inside(bios, header_table(bios, rdev->bios_header_start, id));

    if (id == RAM_RESET) {
        const uint16_t config = vazodu_combios_get_table_offset(rdev, MEM_CONFIG);
        if (!config)
            return 0;
        // The scan for the zero byte stops at the image's end.
        for (uint64_t at = config; bios.has(at); ++at)
            if (bios.u8(at) == 0)
                return at + RAM_RESET_SKIP <= 0xFFFF ? inside(bios, static_cast<uint16_t>(at + RAM_RESET_SKIP)) : 0;
        return 0;
    }

    for (const sub_table& s : SUB_TABLES) {
        if (s.id != id)
            continue;
        const uint16_t parent = vazodu_combios_get_table_offset(rdev, s.parent);
        if (!parent)
            return 0;
        if (s.parent == MISC_INFO) {
            const uint8_t revision = bios.u8(parent);
            if (!bios.ok() || revision == 0 || (id == ASIC_INIT_5 && revision != MISC_REVISION_WITH_INIT_5))
                return 0;
        }
        byte_reader view = bios;
        const uint16_t offset = view.le16(uint64_t(parent) + s.pointer);
        return view.ok() ? inside(bios, offset) : 0;
    }
    return 0;
}

uint16_t vazodu_combios_check_dvi_link(vazodu_device* rdev, bool is_dvi_d)
{
    constexpr uint16_t SINGLE_DVI_I = 1, DUAL_DVI_I = 2, SINGLE_DVI_D = 3, DUAL_DVI_D = 4;
    constexpr uint8_t DUAL_LINK_REVISION = 2;
    bool dual = false;
    if (!(rdev->flags & VAZODU_IS_IGP)) {
        const byte_reader t = table(rdev, vazodu_combios_get_table_offset(rdev, EXT_TMDS_INFO));
        const bool has_revision = t.has(0);
        dual = (has_revision && t.u8(0) > DUAL_LINK_REVISION) || (t.has(9) && (t.u8(9) & 1));
    }
    if (is_dvi_d)
        return dual ? DUAL_DVI_D : SINGLE_DVI_D;
    return dual ? DUAL_DVI_I : SINGLE_DVI_I;
}
