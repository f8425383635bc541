// The outputs of the legacy BIOS (families 0 to 17): its i2c buses, its
// connector table, the built-in board layouts, its hard-coded EDID, TV
// standard, TMDS settings and scratch registers. The legacy BIOS readers join with the legacy display
// path; until then a legacy board has no described outputs.
#include "device/vazodu.h"
#include "display/i2c.h"
#include "display/legacy_encoders.h"
#include "display/outputs.h"
#include "host/memory.h"

void vazodu_combios_i2c_init(vazodu_device*) {}

bool vazodu_combios_connectors_from_bios(vazodu_device*)
{
    return false;
}

bool vazodu_combios_connectors_from_board_table(vazodu_device*)
{
    return false;
}

bool vazodu_combios_read_hardcoded_edid(vazodu_device*)
{
    return false;
}

// Whichever BIOS reader stored it (the ATOM panel records store theirs too).
edid_view vazodu_combios_get_hardcoded_edid(vazodu_device* rdev)
{
    const vazodu_display_info& info = rdev->mode_info;
    if (!info.bios_hardcoded_edid || !info.bios_hardcoded_edid_size)
        return {};
    void* copy = dup_memory(info.bios_hardcoded_edid, info.bios_hardcoded_edid_size);
    return copy ? edid_view(copy, info.bios_hardcoded_edid_size) : edid_view();
}

int vazodu_combios_get_tv_std(vazodu_device*)
{
    return TV_STD_NTSC;
}

void vazodu_combios_update_connected_scratch(drm_connector*, drm_encoder*, bool) {}

bool vazodu_combios_get_tmds_info(vazodu_encoder*, vazodu_encoder_tmds_int*)
{
    return false;
}

bool vazodu_combios_default_tmds_info(vazodu_encoder*, vazodu_encoder_tmds_int*)
{
    return false;
}

// The legacy BIOS's encoder records and scratch bits. These answer "no
// record" until the legacy table readers fill them.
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

void vazodu_combios_output_lock(drm_encoder*, bool) {}
void vazodu_combios_update_encoder_dpms_scratch(vazodu_encoder*, bool) {}
void vazodu_combios_update_encoder_crtc_scratch(drm_encoder*, int) {}
void vazodu_ext_tmds_setup(drm_encoder*) {}
