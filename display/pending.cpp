// A stand-in for the display buses' set-up until their branch defines it;
// removed when it lands.
#include "device/vazodu.h"
#include "display/atombios_i2c.h"
#include "display/i2c.h"

void vazodu_i2c_init(vazodu_device* rdev)
{
    if (rdev->is_atom_bios)
        vazodu_atom_i2c_init(rdev);
}
