// Stand-ins for the CRTC hooks' and MST glue's routines until their branch is
// merged; removed when it lands.
#include "display/outputs.h"

bool atombios_dp_needs_link_train(vazodu_connector*) { return false; }
void vazodu_crtc_gamma_set(drm_crtc*, uint16_t*, uint16_t*, uint16_t*, uint32_t, uint32_t) {}
void vazodu_crtc_load_lut(drm_crtc*) {}
int vazodu_mst_probe(vazodu_connector*) { return 0; }
int vazodu_mst_init(vazodu_connector*) { return 0; }
int vazodu_mst_check_status(vazodu_connector*) { return 0; }

#include "device/vazodu.h"
#include "display/atombios_i2c.h"
#include "display/i2c.h"

void vazodu_i2c_init(vazodu_device* rdev)
{
    if (rdev->is_atom_bios)
        vazodu_atom_i2c_init(rdev);
}
