// Runs the driver's EDID code on a file inside a simulated machine: the file
// is served block by block as a DDC read would be, so a short or damaged file
// takes the same path as a bad monitor.
#include "tools/parse_edid.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/edid/drm_edid.h"
#include "framework/drm/edid/drm_eld.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "sim/host/machine.h"
#include "tools/complain.h"
#include "tools/edid_file.h"

namespace {

// Adapts a byte vector to the block-read callback of drm_do_get_edid. ctx carries the object
// itself, and the image is borrowed, so it must stay alive for the whole call.
struct file_source {
    const std::vector<uint8_t>* image;
    static int read(void* ctx, uint8_t* buf, unsigned block, size_t len)
    {
        const auto& img = *static_cast<file_source*>(ctx)->image;
        // Bytes past the end of the file read as zero instead of failing, so the driver judges a
        // short block by its content. With a 200-byte file, block 1 starts at offset 128: its
        // first 72 bytes come from the file, the other 56 are zero.
        for (size_t i = 0; i < len; i++) {
            size_t at = size_t(block) * EDID_LENGTH + i;
            buf[i] = at < img.size() ? img[at] : 0;
        }
        return 0;
    }
};

struct quirk_name {
    uint32_t bit;
    const char* name;
};
// A quirk bit without an entry here is not printed, so a new quirk needs a line in this table.
constexpr quirk_name quirk_names[] = {
    {EDID_QUIRK_PREFER_LARGE_60, "prefer-large-60"},
    {EDID_QUIRK_135_CLOCK_TOO_HIGH, "135-clock-too-high"},
    {EDID_QUIRK_PREFER_LARGE_75, "prefer-large-75"},
    {EDID_QUIRK_DETAILED_IN_CM, "detailed-in-cm"},
    {EDID_QUIRK_DETAILED_USE_MAXIMUM_SIZE, "detailed-use-maximum-size"},
    {EDID_QUIRK_DETAILED_SYNC_PP, "detailed-sync-pp"},
    {EDID_QUIRK_FORCE_REDUCED_BLANKING, "force-reduced-blanking"},
    {EDID_QUIRK_FORCE_8BPC, "force-8bpc"},
    {EDID_QUIRK_FORCE_12BPC, "force-12bpc"},
};

// As the probe keeps them: equal modes merged, then sorted.
void print_modes(drm_connector* connector)
{
    using modes = list_range<drm_display_mode, &drm_display_mode::head>;
    // Merges the modes that drm_add_edid_modes left on probed_modes into connector->modes, the
    // list read below.
    drm_mode_connector_list_update(connector);
    for (drm_display_mode* mode : modes(&connector->modes))
        mode->vrefresh = drm_mode_vrefresh(mode);
    drm_mode_sort(&connector->modes);
    for (drm_display_mode* mode : modes(&connector->modes)) {
        // Clock in kHz, then horizontal and vertical timings, flags and type. The rate follows
        // from them: 148500 kHz with totals of 2200 by 1125 gives 148500000 / 2475000 = 60.
        printf("%dx%d%s@%d %d %d %d %d %d %d %d %d %d 0x%x 0x%x\n", mode->hdisplay, mode->vdisplay,
               (mode->flags & DRM_MODE_FLAG_INTERLACE) ? "i" : "", mode->vrefresh, mode->clock, mode->hdisplay,
               mode->hsync_start, mode->hsync_end, mode->htotal, mode->vdisplay, mode->vsync_start, mode->vsync_end,
               mode->vtotal, mode->flags, mode->type);
        // Unlinked before it is destroyed, so the list never points at freed memory. The list is
        // empty afterwards.
        list_del_init(&mode->head);
        drm_mode_destroy(connector->dev, mode);
    }
}

// Needs drm_add_edid_modes to have filled display_info, and an EDID not yet freed, because the
// HDMI, audio and quirk lines are worked out from the raw blocks.
void print_info(const drm_connector* connector, edid_view e)
{
    const drm_display_info& info = connector->display_info;
    printf("size: %ux%u mm\n", info.width_mm, info.height_mm);
    printf("bpc: %u\n", info.bpc);
    printf("color formats:%s%s%s%s\n", info.color_formats ? "" : " none",
           (info.color_formats & DRM_COLOR_FORMAT_RGB444) ? " RGB444" : "",
           (info.color_formats & DRM_COLOR_FORMAT_YCRCB444) ? " YCbCr444" : "",
           (info.color_formats & DRM_COLOR_FORMAT_YCRCB422) ? " YCbCr422" : "");
    printf("cea revision: %u\n", info.cea_rev);
    printf("hdmi: %s\n", drm_detect_hdmi_monitor(e) ? "yes" : "no");
    printf("hdmi deep colour: 0x%x\n", info.edid_hdmi_dc_modes);
    printf("audio: %s\n", drm_detect_monitor_audio(e) ? "yes" : "no");
    uint32_t quirks = edid_get_quirks(e);
    printf("quirks:");
    if (!quirks)
        printf(" none");
    for (const auto& q : quirk_names)
        if (quirks & q.bit)
            printf(" %s", q.name);
    printf("\n");
}

int parse_with_driver(const std::vector<uint8_t>& image)
{
    // Declared first so that it is destroyed last: the driver code below runs inside this machine.
    sim::machine machine{sim::machine_config{}};
    drm_device* dev = &drm_static_device;
    drm_mode_config_init(dev);
    drm_connector connector{};
    connector.dev = dev;
    connector.name = const_cast<char*>("EDID-1");
    // Zeroed list heads are not empty lists; each must link to itself before modes are added or
    // walked.
    list_init(&connector.head);
    list_init(&connector.modes);
    list_init(&connector.probed_modes);

    file_source src{&image};
    const edid_view e = drm_do_get_edid(&connector, file_source::read, &src);
    if (!e) {
        complain("parse-edid: the base block is not a valid EDID");
        return 2;
    }
    // The sizes differ when the driver keeps less than the file holds: a 300-byte file with one
    // valid extension gives a 256-byte EDID.
    if (e.size() != image.size())
        printf("note: %zu bytes read, EDID of %u extension(s) kept\n", image.size(), e->extensions);
    drm_add_edid_modes(&connector, e);
    print_modes(&connector);
    print_info(&connector, e);
    // The blocks were allocated by drm_do_get_edid and are released here, after their last reader.
    drm_edid_free(e);
    return 0;
}

}  // namespace

int parse_edid_main(const char* path)
{
    std::vector<uint8_t> image;
    if (!read_edid_file("parse-edid", path, &image))
        return 2;
    // Checked before the driver runs, since file_source::read would pad the missing bytes with
    // zeros and hide the real cause. 127 bytes are refused, 128 go on.
    if (image.size() < EDID_LENGTH) {
        complain(std::string("parse-edid: ") + path + " holds " + std::to_string(image.size()) +
                 " bytes, less than one 128-byte EDID block");
        return 2;
    }
    return parse_with_driver(image);
}
