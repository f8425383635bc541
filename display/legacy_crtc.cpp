// The register-driven CRTCs of the families before the ATOM display engine.
// Their timing and scan-out code joins with the legacy display path; until
// then a legacy CRTC gets only what the set-up records: its register block.
#include "display/outputs.h"
#include "display/vazodu_mode.h"

namespace {
constexpr uint32_t CRTC2_OFFSET = 0x100;
}

void vazodu_legacy_init_crtc(vazodu_device*, vazodu_crtc* crtc)
{
    crtc->crtc_offset = crtc->crtc_id == 1 ? CRTC2_OFFSET : 0;
}
