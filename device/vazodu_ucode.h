// The common header of new-format microcode images and its checks.
#pragma once

#include <cstddef>
#include <cstdint>

struct firmware_blob;

// Little-endian, at the start of a new-format image.
struct common_firmware_header {
    uint32_t size_bytes;              // the whole image, header included
    uint32_t header_size_bytes;
    uint16_t header_version_major;
    uint16_t header_version_minor;
    uint16_t ip_version_major;
    uint16_t ip_version_minor;
    uint32_t ucode_version;           // written to the engine after the words
    uint32_t ucode_size_bytes;
    uint32_t ucode_array_offset_bytes;
};
static_assert(offsetof(common_firmware_header, size_bytes) == 0);
static_assert(offsetof(common_firmware_header, header_version_major) == 8);
static_assert(offsetof(common_firmware_header, header_version_minor) == 10);
static_assert(offsetof(common_firmware_header, ucode_version) == 16);
static_assert(offsetof(common_firmware_header, ucode_size_bytes) == 20);
static_assert(offsetof(common_firmware_header, ucode_array_offset_bytes) == 24);
static_assert(sizeof(common_firmware_header) == 28);

// 0 when the header's size equals the blob's, else -22 (also for a blob too
// small to hold the whole header).
int vazodu_ucode_validate(const firmware_blob* blob);

// Each prints its "Unknown ... ucode version" error unless the header's major
// version is 1; the load goes on either way.
void vazodu_ucode_print_mc_hdr(const common_firmware_header* header);
void vazodu_ucode_print_smc_hdr(const common_firmware_header* header);
void vazodu_ucode_print_gfx_hdr(const common_firmware_header* header);
void vazodu_ucode_print_rlc_hdr(const common_firmware_header* header);
void vazodu_ucode_print_sdma_hdr(const common_firmware_header* header);
