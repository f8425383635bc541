// The ATOM encoder, DIG transmitter, DisplayPort link and audio routines the
// display core calls. The display path brings the encoders, links and audio
// up; until it does there is nothing to switch, so each does nothing and
// reports what an idle output reports.
#include "display/outputs.h"

void atombios_encoder_init_all(vazodu_device*) {}

void atombios_display_engine_clock_init(vazodu_device*) {}

void atombios_ext_encoder_setup_ddc(drm_encoder*) {}

// No panel power switch yet: the panel stays as the BIOS left it.
bool atombios_set_edp_panel_power(drm_connector*, int)
{
    return false;
}

// Without link training every mode the sink offers is taken as it comes;
// the link-rate limit joins with the link code.
drm_mode_status atombios_dp_mode_valid(drm_connector*, drm_display_mode*)
{
    return MODE_OK;
}

void vazodu_audio_detect(drm_connector*, drm_encoder*, drm_connector_status) {}

// No link is trained yet, so none needs training again.
bool atombios_dp_needs_link_train(vazodu_connector*)
{
    return false;
}
