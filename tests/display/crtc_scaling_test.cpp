// The scaling and underscan fix-up of a CRTC before a mode set: what the
// encoders on it ask for, the panel's native size and an HDMI sink's EDID
// decide the CRTC's scaling, borders and scale factors.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/crtc_hooks.h"
#include "display/vazodu_mode.h"
#include "framework/drm/core/drm_device.h"
#include "host/lib/list.h"
#include "sim/monitor/edid_eeprom.h"

namespace {

// An EDID with a CEA extension; with `hdmi` its data blocks carry the HDMI
// vendor block.
std::vector<uint8_t> sink_edid(bool hdmi)
{
    // One extension is asked for, so a second block follows the base block and can be rewritten as
    // the CEA block.
    std::vector<uint8_t> e = sim::make_test_edid(1);
    uint8_t* cea = e.data() + sim::EDID_BLOCK_SIZE;
    cea[1] = 3;
    const uint8_t vsdb[] = {0x65, 0x03, 0x0C, 0x00, 0x10, 0x00};   // tag 3, 5 bytes, OUI 00-0C-03
    const uint8_t other[] = {0x65, 0x01, 0x02, 0x03, 0x10, 0x00};  // some other vendor
    // Data blocks start at byte 4 of the extension, and both variants are 6 bytes long, so the
    // layout is the same either way.
    std::copy(std::begin(hdmi ? vsdb : other), std::end(hdmi ? vsdb : other), cea + 4);
    // Byte 2 says where the data blocks end: 4 + 6 = 10. A parser that stops there sees this one
    // block and nothing else.
    cea[2] = 4 + sizeof vsdb;
    // Must come last, as the edits above change the sum of the block.
    sim::fix_edid_checksums(e);
    return e;
}

drm_display_mode sized(int w, int h, uint32_t flags = 0)
{
    drm_display_mode m{};
    m.hdisplay = w;
    m.vdisplay = h;
    m.flags = flags;
    return m;
}

// What one encoder asks of the CRTC. Left at its defaults it wants no scaling and no underscan and
// has no native size.
struct encoder_wish {
    int rmx = RMX_OFF;
    int underscan = UNDERSCAN_OFF;
    uint32_t hborder = 0, vborder = 0;
    int native_w = 0, native_h = 0;
};

// Builds the device, one CRTC and one connector as plain members, with no GPU model behind them.
// The fix-up finds the encoders and the sink through the two lists in ddev.
class CrtcScaling : public ::testing::Test {
protected:
    void SetUp() override
    {
        ddev.dev_private = &rdev;
        // Also empties the list when a test calls SetUp() again. The tests do that before they
        // free the old encoders, so no dead entry stays linked.
        list_init(&ddev.mode_config.encoder_list);
        list_init(&ddev.mode_config.connector_list);
        crtc.base.dev = &ddev;
        connector.base.dev = &ddev;
        connector.devices = ATOM_DEVICE_DFP1_SUPPORT;
        list_add_tail(&connector.base.head, &ddev.mode_config.connector_list);
    }

    vazodu_encoder& add_encoder(const encoder_wish& w)
    {
        auto e = std::make_unique<vazodu_encoder>();
        e->base.dev = &ddev;
        e->base.crtc = &crtc.base;
        // The same device bit as the connector's, which ties this encoder to the sink whose EDID
        // is consulted.
        e->active_device = ATOM_DEVICE_DFP1_SUPPORT;
        e->rmx_type = w.rmx;
        e->underscan_type = w.underscan;
        e->underscan_hborder = w.hborder;
        e->underscan_vborder = w.vborder;
        e->native_mode = sized(w.native_w, w.native_h);
        // The list links the record itself, so the record must not move. The unique_ptr keeps its
        // address fixed while the vector grows.
        list_add_tail(&e->base.head, &ddev.mode_config.encoder_list);
        encoders.push_back(std::move(e));
        return *encoders.back();
    }

    void sink(bool hdmi)
    {
        // The bytes live in a member because the connector gets a view of them; new bytes need a
        // new view.
        edid = sink_edid(hdmi);
        connector.edid = edid_view(edid.data(), edid.size());
    }

    bool fixup(int w, int h, uint32_t flags = 0)
    {
        crtc.base.mode = sized(w, h, flags);
        drm_display_mode adjusted = crtc.base.mode;
        return vazodu_crtc_scaling_mode_fixup(&crtc.base, &crtc.base.mode, &adjusted);
    }

    vazodu_device rdev{};
    drm_device ddev{};
    vazodu_crtc crtc{};
    vazodu_connector connector{};
    std::vector<std::unique_ptr<vazodu_encoder>> encoders;
    std::vector<uint8_t> edid;
};

TEST_F(CrtcScaling, ScalingAndUnderscanByCase)
{
    struct scaling_case {
        const char* name;
        uint32_t family;
        encoder_wish wish;
        bool hdmi;
        int w, h;
        uint32_t flags;
        int rmx;
        uint8_t h_border, v_border;
        uint32_t hsc, vsc;
    };
    // The scale factors are source over destination in units of 1/4096: 1920 x 4096 / 1280 = 6144
    // and 800 x 4096 / 1024 = 3200. Equal sizes give 4096. For the auto underscan case 1280 over
    // 1168 gives 4488.8, expected as 4489.
    const scaling_case cases[] = {
        {"1920 wide on a 1280 x 1024 panel", CHIP_CYPRESS, {RMX_FULL, 0, 0, 0, 1280, 1024}, false, 1920, 800, 0,
         RMX_FULL, 0, 0, 6144, 3200},
        {"the panel's own size", CHIP_CYPRESS, {RMX_FULL, 0, 0, 0, 1280, 1024}, false, 1280, 1024, 0, RMX_OFF, 0, 0,
         4096, 4096},
        {"larger than the panel", CHIP_CYPRESS, {RMX_ASPECT, 0, 0, 0, 1024, 768}, false, 1280, 1024, 0, RMX_OFF, 0,
         0, 4096, 4096},
        {"the encoder does not scale", CHIP_CYPRESS, {RMX_OFF, 0, 0, 0, 1280, 1024}, false, 800, 600, 0, RMX_OFF, 0,
         0, 4096, 4096},
        // (1280 >> 5) + 16 = 56 and (720 >> 5) + 16 = 38: 1168 x 644.
        {"underscan auto, HDMI, 1280 x 720", CHIP_CYPRESS, {RMX_OFF, UNDERSCAN_AUTO}, true, 1280, 720, 0, RMX_FULL,
         56, 38, 4489, 4579},
        {"underscan auto, HDMI, not a TV size", CHIP_CYPRESS, {RMX_OFF, UNDERSCAN_AUTO}, true, 1280, 1024, 0,
         RMX_OFF, 0, 0, 4096, 4096},
        {"underscan auto, not HDMI", CHIP_CYPRESS, {RMX_OFF, UNDERSCAN_AUTO}, false, 1280, 720, 0, RMX_OFF, 0, 0,
         4096, 4096},
        {"underscan on, borders given", CHIP_R600, {RMX_OFF, UNDERSCAN_ON, 32, 24}, false, 1024, 768, 0, RMX_FULL,
         32, 24, 4369, 4369},
        {"underscan on, interlaced", CHIP_CYPRESS, {RMX_OFF, UNDERSCAN_ON}, false, 1920, 1080,
         DRM_MODE_FLAG_INTERLACE, RMX_OFF, 0, 0, 4096, 4096},
        {"underscan on, legacy display", CHIP_RV410, {RMX_OFF, UNDERSCAN_ON}, false, 1920, 1080, 0, RMX_OFF, 0, 0,
         4096, 4096},
    };
    for (const scaling_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        encoders.clear();
        rdev.family = c.family;
        // A value no case expects, so the fix-up has to write the borders even when they are zero.
        crtc.h_border = crtc.v_border = 99;
        add_encoder(c.wish);
        sink(c.hdmi);
        ASSERT_TRUE(fixup(c.w, c.h, c.flags));
        EXPECT_EQ(crtc.rmx_type, c.rmx);
        EXPECT_EQ(crtc.h_border, c.h_border);
        EXPECT_EQ(crtc.v_border, c.v_border);
        EXPECT_EQ(crtc.hsc, c.hsc);
        EXPECT_EQ(crtc.vsc, c.vsc);
    }
}

TEST_F(CrtcScaling, RefusedWhenEncodersDisagreeOrNoPictureIsLeft)
{
    rdev.family = CHIP_CYPRESS;
    add_encoder({RMX_FULL, 0, 0, 0, 1280, 1024});
    add_encoder({RMX_CENTER, 0, 0, 0, 1280, 1024});
    // Both encoders have the same native size and differ only in the kind of scaling, which is
    // enough for a refusal.
    EXPECT_FALSE(fixup(800, 600));

    // Borders of 128 on a 256-line mode leave nothing to scale to; the
    // fix-up refuses instead of dividing by zero.
    SetUp();
    encoders.clear();
    add_encoder({RMX_OFF, UNDERSCAN_ON, 128, 128});
    sink(false);
    // Twice 128 leaves 0 x 0 here. The next mode leaves 44 columns but 200 - 256 lines, so one bad
    // direction is enough. 320 x 300 still leaves 64 x 44 and passes.
    EXPECT_FALSE(fixup(256, 256));
    EXPECT_FALSE(fixup(300, 200));
    EXPECT_TRUE(fixup(320, 300));
}

}  // namespace
