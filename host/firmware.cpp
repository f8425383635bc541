/*
 * Looks up a firmware image by exact name in the table built into the driver and returns a small
 * heap record that points at the image without copying it.
 */
#include "host/firmware.h"

#include "firmware/builtin_firmware.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"

int load_firmware(const firmware_blob** out, const char* name, void* device)
{
    if (!out)
        return -EINVAL;
    auto* blob = kzalloc_record<firmware_blob>();
    *out = blob;
    if (!blob)
        return -ENOMEM;
    if (name) {
        for (const builtin_firmware_entry& entry : builtin_firmware_table) {
            if (strcmp(entry.name, name) != 0)
                continue;
            print_log("firmware: using built-in firmware %s\n", name);
            print_log("firmware size %d\n", static_cast<int>(entry.size));
            blob->size = entry.size;
            blob->data = entry.data;
            return 0;
        }
    }
    // A null name ends here as well. The unused record is freed and *out cleared, so the caller is
    // not left with a dangling pointer.
    kfree(blob);
    *out = nullptr;
    return -EINVAL;
}

void free_firmware(const firmware_blob* blob)
{
    kfree(const_cast<firmware_blob*>(blob));
}
