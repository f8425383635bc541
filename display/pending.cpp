// Stand-ins for the CRTC hooks' and MST glue's routines until their branch is
// merged; removed when it lands.
#include "display/outputs.h"

bool atombios_dp_needs_link_train(vazodu_connector*) { return false; }

#include "device/vazodu.h"
#include "display/atombios_i2c.h"
#include "display/i2c.h"

void vazodu_i2c_init(vazodu_device* rdev)
{
    if (rdev->is_atom_bios)
        vazodu_atom_i2c_init(rdev);
}
