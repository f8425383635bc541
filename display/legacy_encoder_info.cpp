// The legacy BIOS's encoder records not read yet: each answers "no record",
// and the encoders run on the registers' own values.
#include "display/legacy_encoders.h"

bool vazodu_combios_get_lvds_info(vazodu_encoder*, vazodu_encoder_lvds*)
{
    return false;
}

bool vazodu_combios_get_primary_dac_info(vazodu_encoder*, vazodu_encoder_primary_dac*)
{
    return false;
}

bool vazodu_combios_get_tv_dac_info(vazodu_encoder*, vazodu_encoder_tv_dac_legacy*)
{
    return false;
}

bool vazodu_combios_get_ext_tmds_info(vazodu_encoder*, vazodu_encoder_tmds_ext*)
{
    return false;
}

bool vazodu_combios_default_ext_tmds_info(vazodu_encoder*, vazodu_encoder_tmds_ext*)
{
    return false;
}

bool vazodu_combios_run_ext_tmds_init(vazodu_encoder*)
{
    return false;
}

void vazodu_ext_tmds_setup(drm_encoder*) {}
