// Firmware lookup in the built-in table. There is no file-system fallback.
#pragma once

#include <cstdint>

struct firmware_blob {
    uint32_t size;
    const uint8_t* data;   // points into the driver image
};

// Stores a new blob for `name` (exact, case-sensitive) through `out`: 0, or
// -22 with *out NULL when no image has that name, -12 when the record cannot
// be allocated. `device` is not used.
int load_firmware(const firmware_blob** out, const char* name, void* device);
// Frees the record (NULL is allowed); the image stays.
void free_firmware(const firmware_blob* blob);
