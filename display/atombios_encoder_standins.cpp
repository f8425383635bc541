// The ATOM encoder, DIG transmitter, DisplayPort link and audio routines the
// display core calls. The display path brings the encoders, links and audio
// up; until it does there is nothing to switch, so each does nothing and
// reports what an idle output reports.
#include "display/atombios_crtc.h"
#include "display/outputs.h"

void atombios_encoder_init_all(vazodu_device*) {}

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

// Until the encoder code joins, a DisplayPort connector with a DP sink is
// driven in DP mode, a DAC drives an analog sink and everything else a DVI
// sink.
int atombios_get_encoder_mode(drm_encoder* encoder)
{
    const uint32_t id = to_vazodu_encoder(encoder)->encoder_id;
    if (id == ENCODER_OBJECT_ID_INTERNAL_DAC1 || id == ENCODER_OBJECT_ID_INTERNAL_DAC2 ||
        id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC1 || id == ENCODER_OBJECT_ID_INTERNAL_KLDSCP_DAC2)
        return 15;
    drm_connector* connector = vazodu_get_connector_for_encoder(encoder);
    const vazodu_connector_digital* dig = connector ? to_vazodu_connector(connector)->con_priv : nullptr;
    if (dig && (dig->dp_sink_type == CONNECTOR_OBJECT_ID_DISPLAYPORT || dig->dp_sink_type == CONNECTOR_OBJECT_ID_eDP))
        return 0;
    return 2;
}
