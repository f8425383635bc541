#include "display/atombios_outputs.h"

// The legacy families' encoders come with their display code; until then a
// board of those families with an ATOM BIOS gets no encoders from it.
void vazodu_add_legacy_encoder(drm_device*, uint32_t, uint32_t) {}
