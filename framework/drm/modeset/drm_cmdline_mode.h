// The command-line video mode: a textual option such as "1280x720MR-24@50e"
// parsed into a record kept in every connector, and the mode built from it.
#pragma once

#include <cstdint>

struct drm_device;
struct drm_connector;
struct drm_display_mode;

struct drm_cmdline_mode {
    bool specified;
    bool refresh_specified;
    bool bpp_specified;
    int32_t xres;
    int32_t yres;
    int32_t bpp;
    int32_t refresh;
    bool rb;
    bool interlace;
    bool cvt;
    bool margins;
    int32_t force;   // drm_connector_force
};

// False (and specified cleared) for a NULL option or a parse error.
bool drm_mode_parse_command_line_for_connector(const char* mode_option, const drm_connector* connector,
                                               drm_cmdline_mode* mode);
drm_display_mode* drm_mode_create_from_cmdline_mode(drm_device* dev, const drm_cmdline_mode* cmd);

// The mode option the host gives an output by name: 0 with *option set, or 1
// when it gives none (this host never does).
int get_output_mode_option(const char* output, char** option);
