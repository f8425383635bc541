// Stand-ins for the DIG encoder and transmitter commands, link training and
// the console's connector list until the display-path and console code
// joins; the MST glue calls them in its order.
#include "display/atombios_dig.h"

// SEAM: the DIG blocks are allocated here once the ATOM encoder code is part
// of the build; until then no block is free.
int atombios_pick_dig_encoder(drm_encoder*, int) { return -1; }
void atombios_release_dig_encoder(vazodu_device*, int) {}
void atombios_set_mst_crtc_source(drm_encoder*, int) {}
void atombios_dig_encoder_setup(drm_encoder*, int, int) {}
void atombios_dig_encoder_setup_override(drm_encoder*, int, int, int) {}
void atombios_dig_transmitter_setup_override(drm_encoder*, int, uint8_t, uint8_t, int) {}
void atombios_dp_link_train(drm_encoder*, drm_connector*) {}
void vazodu_fbdev_add_connector(vazodu_device*, drm_connector*) {}
void vazodu_fbdev_remove_connector(vazodu_device*, drm_connector*) {}
