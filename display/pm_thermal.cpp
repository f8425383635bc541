/*
 * Registers an i2c client for a thermal chip on the bus its BIOS id resolves to.
 */
#include "display/atom/thermal_client.h"

#include "device/vazodu.h"
#include "display/atombios_i2c.h"
#include "display/i2c.h"
#include "framework/drm/i2c/i2c_core.h"
#include "host/lib/string.h"

void vazodu_pm_add_thermal_client(vazodu_device* rdev, uint8_t i2c_id, uint8_t addr, const char* name)
{
    // An invalid record or failed lookup clears i2c_bus and leaves thermal_client untouched.
    const vazodu_i2c_bus_record rec = vazodu_atom_lookup_i2c_by_id(rdev, i2c_id);
    rdev->pm.i2c_bus = rec.valid ? vazodu_i2c_lookup(rdev, &rec) : nullptr;
    if (!rdev->pm.i2c_bus)
        return;
    i2c_board_info info{};
    kstrlcpy(info.type, name, sizeof info.type);
    // Drops the read/write bit, since i2c clients take 7-bit addresses: 0x98 becomes 0x4C.
    info.addr = addr >> 1;
    rdev->pm.thermal_client = i2c_new_client(&rdev->pm.i2c_bus->adapter, &info);
}
