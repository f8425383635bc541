// Stand-ins for the display buses' and the CRTC hooks' routines until their
// branches are merged; removed as each lands.
#include "display/i2c.h"
#include "display/outputs.h"

void vazodu_i2c_init(vazodu_device*) {}
void vazodu_i2c_fini(vazodu_device*) {}
vazodu_i2c_channel* vazodu_i2c_create(drm_device*, const vazodu_i2c_bus_record*, const char*) { return nullptr; }
vazodu_i2c_channel* vazodu_i2c_lookup(vazodu_device*, const vazodu_i2c_bus_record*) { return nullptr; }
bool vazodu_ddc_probe(vazodu_connector*, bool) { return false; }
void vazodu_router_select_ddc_port(vazodu_connector*) {}
bool vazodu_dp_aux_native_capable(const vazodu_i2c_channel*) { return false; }
int vazodu_dp_aux_transfer_native(drm_dp_aux*, drm_dp_aux_msg*) { return -5; }
bool atombios_dp_needs_link_train(vazodu_connector*) { return false; }
