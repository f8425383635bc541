// Stand-ins for the display buses' and the CRTC hooks' routines until their
// branches are merged; removed as each lands.
#include "display/i2c.h"
#include "display/outputs.h"

// The legacy BIOS's buses come with the legacy families.
void vazodu_combios_i2c_init(vazodu_device*) {}
bool atombios_dp_needs_link_train(vazodu_connector*) { return false; }
void vazodu_crtc_gamma_set(drm_crtc*, uint16_t*, uint16_t*, uint16_t*, uint32_t, uint32_t) {}
void vazodu_crtc_load_lut(drm_crtc*) {}
int vazodu_mst_probe(vazodu_connector*) { return 0; }
int vazodu_mst_init(vazodu_connector*) { return 0; }
int vazodu_mst_check_status(vazodu_connector*) { return 0; }
