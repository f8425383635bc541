#include "device/vazodu_ucode.h"

#include "host/firmware.h"
#include "host/lib/byte_reader.h"
#include "host/lib/errno.h"
#include "host/log.h"

namespace {

// Images are byte arrays of any alignment: fields are read through the
// bounded reader, not cast.
void print_unless_version_1(const common_firmware_header* header, const char* fmt)
{
    const byte_reader h(header, sizeof *header);
    const uint16_t major = h.le16(offsetof(common_firmware_header, header_version_major));
    const uint16_t minor = h.le16(offsetof(common_firmware_header, header_version_minor));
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
    const byte_reader image(blob->data, blob->size);
    const uint32_t size = image.le32(offsetof(common_firmware_header, size_bytes));
    return image.ok() && size == blob->size ? 0 : -EINVAL;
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
