// EDID parsing and mode derivation: the base block with its header repair,
// CEA extensions with the HDMI vendor block, DisplayID tiles, and every mode
// the driver derives from them (detailed, standard, established, CVT, GTF,
// CEA and HDMI VICs), merged and sorted as the probe keeps them.
#include <cstddef>
#include <cstdint>

#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_modes.h"
#include "fuzz/support/edid_connector.h"
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::edid_device();
    fuzz::run_checked("edid", [&] {
        {
            fuzz::edid_connector c;
            if (edid_view e = c.read(data, size)) {
                drm_add_edid_modes(c.get(), e);
                drm_get_displayid(c.get(), e);
                drm_mode_connector_list_update(c.get());
                drm_mode_sort(&c.get()->modes);
                edid_get_quirks(e);
                drm_detect_hdmi_monitor(e);
                drm_rgb_quant_range_selectable(e);
            }
        }
    });
    return 0;
}
