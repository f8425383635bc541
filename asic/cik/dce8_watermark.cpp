// DCE8 line buffers, display watermarks and bit-depth reduction (being
// filled in).
#include "asic/cik/cik.h"

void cik_bandwidth_update(vazodu_device*) {}
uint32_t dce8_line_buffer_adjust(vazodu_device*, vazodu_crtc*) { return 0; }
void dce8_program_watermarks(vazodu_device*, vazodu_crtc*, uint32_t, uint32_t) {}
uint32_t cik_get_number_of_dram_channels(vazodu_device*) { return 1; }
void cik_program_fmt(drm_encoder*) {}
