// The driver's command line ("-l path", "-m WxH[xR]", "-b", "-n") as the host
// passes it, and mode strings such as "1280x720MR-24@50ie" with the mode the
// timing generators build from them: NUL-terminated text of any content.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/drm/modeset/drm_cmdline_mode.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_modes.h"
#include "fuzz/support/edid_connector.h"
#include "fuzz/support/fuzz_machine.h"
#include "driver/cmdline.h"
#include "driver/entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    video_mode mode{};
    char log[LOG_PATH_SIZE];
    uint32_t modeset = 0xFFFFFFFFu;
    parse_cmdline(text.data(), &mode, log, &modeset);
    video_mode option{};
    parse_mode_option(text.data(), &option);

    drm_device* dev = fuzz::edid_device();
    fuzz::run_checked("cmdline", [&] {
        fuzz::edid_connector c;
        c.get()->connector_type = DRM_MODE_CONNECTOR_DVII;
        drm_cmdline_mode cmd{};
        if (drm_mode_parse_command_line_for_connector(text.data(), c.get(), &cmd))
            if (drm_display_mode* m = drm_mode_create_from_cmdline_mode(dev, &cmd))
                drm_mode_destroy(dev, m);
    });
    return 0;
}
