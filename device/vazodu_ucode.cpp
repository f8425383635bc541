#include "device/vazodu_ucode.h"

#include "host/firmware.h"
#include "host/lib/errno.h"
#include "host/lib/string.h"
#include "host/log.h"

namespace {

// Images are byte arrays of any alignment: fields are copied out, not cast.
uint32_t le32_at(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16_at(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void print_unless_version_1(const common_firmware_header* header, const char* fmt)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    const uint16_t major = le16_at(bytes + offsetof(common_firmware_header, header_version_major));
    const uint16_t minor = le16_at(bytes + offsetof(common_firmware_header, header_version_minor));
    if (major != 1)
        print_log(fmt, major, minor);
}

}  // namespace

int vazodu_ucode_validate(const firmware_blob* blob)
{
    // The header's fields are read once the size matches: an image too short
    // to hold all of them is refused, whatever its size field says.
    if (!blob || !blob->data || blob->size < sizeof(common_firmware_header))
        return -EINVAL;
    return le32_at(blob->data) == blob->size ? 0 : -EINVAL;
}

void vazodu_ucode_print_mc_hdr(const common_firmware_header* header)
{
    print_unless_version_1(header, "DRM Error Unknown MC ucode version: %u.%u\n");
}

void vazodu_ucode_print_smc_hdr(const common_firmware_header* header)
{
    print_unless_version_1(header, "DRM Error Unknown SMC ucode version: %u.%u\n");
}

void vazodu_ucode_print_gfx_hdr(const common_firmware_header* header)
{
    print_unless_version_1(header, "DRM Error Unknown GFX ucode version: %u.%u\n");
}

void vazodu_ucode_print_rlc_hdr(const common_firmware_header* header)
{
    print_unless_version_1(header, "DRM Error Unknown RLC ucode version: %u.%u\n");
}

void vazodu_ucode_print_sdma_hdr(const common_firmware_header* header)
{
    print_unless_version_1(header, "DRM Error Unknown SDMA ucode version: %u.%u\n");
}
