// The ELD built from an EDID's CEA extension, the short audio descriptors,
// the speaker allocation and the audio/video sync delay of its modes.
#include <cstddef>
#include <cstdint>

#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_modes.h"
#include "fuzz/support/edid_connector.h"
#include "fuzz/support/fuzz_machine.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::edid_device();
    fuzz::run_checked("eld", [&] {
        {
            fuzz::edid_connector c;
            if (edid_view e = c.read(data, size)) {
                drm_edid_to_eld(c.get(), e);
                cea_sad* sads = nullptr;
                if (drm_edid_to_sad(e, &sads) > 0)
                    kfree(sads);
                uint8_t* sadb = nullptr;
                if (drm_edid_to_speaker_allocation(e, &sadb) > 0)
                    kfree(sadb);
                drm_detect_monitor_audio(e);
                drm_add_edid_modes(c.get(), e);
                for (drm_display_mode* mode :
                     list_range<drm_display_mode, &drm_display_mode::head>(&c.get()->probed_modes))
                    drm_av_sync_delay(c.get(), mode);
            }
        }
    });
    return 0;
}
