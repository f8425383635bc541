// A small display driver for the mode-setting tests: two crtcs with primary
// planes, two encoders and two connectors whose helper tables record every
// call they get and can be told to fail.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/helpers/drm_crtc_helper.h"
#include "framework/drm/helpers/drm_plane_helper.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_fourcc.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_modes.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/heap.h"
#include "sim/host/machine.h"

namespace modeset_test {

// What the next calls should do; reset by every fixture.
struct knobs {
    // Makes the crtc's mode_set return -5. The call is still recorded, since a helper notes itself
    // before it looks at its knob.
    bool crtc_mode_set_fails = false;
    bool crtc_mode_fixup_refuses = false;
    bool encoder_mode_fixup_refuses = false;
    // Handed back unchanged by mode_set_base, so a test can pick the error code.
    int mode_set_base_result = 0;
};

// One log for crtcs and encoders, in call order, with entries such as "crtc-0:mode_set_base".
// Being inline, it is a single object shared by all test files that include this header. Tests
// that care about exact calls clear it after their own preparation.
inline std::vector<std::string> calls;
inline knobs knob;
// The connector helper indexes this directly with connector_id, so just ids 0 and 1 have a slot.
inline drm_encoder* best_encoder_of[2];   // per connector index; NULL: none
inline int fbs_destroyed;

inline void note(const char* who, const char* what) { calls.push_back(std::string(who) + ":" + what); }

// The entries are matched to the struct's members by position, so the nullptr placeholders must
// stay where they are. The lambdas capture nothing, which lets them convert to plain function
// pointers; that is why they reach the log and the knobs through globals.
inline const drm_crtc_helper_ops crtc_helpers = {
    [](drm_crtc* c, int mode) { note(c->name, mode == 0 ? "dpms-on" : "dpms-off"); },
    [](drm_crtc* c) { note(c->name, "prepare"); },
    [](drm_crtc* c) { note(c->name, "commit"); },
    [](drm_crtc* c, const drm_display_mode*, drm_display_mode*) {
        note(c->name, "mode_fixup");
        // The knob says "refuse" while the hook returns "accept", hence the negation.
        return !knob.crtc_mode_fixup_refuses;
    },
    [](drm_crtc* c, drm_display_mode*, drm_display_mode*, int, int, drm_framebuffer*) {
        note(c->name, "mode_set");
        return knob.crtc_mode_set_fails ? -5 : 0;
    },
    nullptr,
    [](drm_crtc* c, int, int, drm_framebuffer*) {
        note(c->name, "mode_set_base");
        return knob.mode_set_base_result;
    },
    nullptr,
    nullptr,
    [](drm_crtc* c) { note(c->name, "disable"); },
};

inline const drm_crtc_ops crtc_ops = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    [](drm_crtc* c) {
        // Cleanup has to come before the delete, because it still works on the object's fields and
        // its links to the device.
        drm_crtc_cleanup(c);
        delete c;
    },
    drm_crtc_helper_set_config,
};

inline const drm_encoder_helper_ops encoder_helpers = {
    [](drm_encoder* e, int mode) { note(e->name, mode == 0 ? "dpms-on" : "dpms-off"); },
    [](drm_encoder* e, const drm_display_mode*, drm_display_mode*) {
        note(e->name, "mode_fixup");
        return !knob.encoder_mode_fixup_refuses;
    },
    [](drm_encoder* e) { note(e->name, "prepare"); },
    [](drm_encoder* e) { note(e->name, "commit"); },
    [](drm_encoder* e, drm_display_mode*, drm_display_mode*) { note(e->name, "mode_set"); },
    nullptr,
    nullptr,
    [](drm_encoder* e) { note(e->name, "disable"); },
};

inline const drm_encoder_ops encoder_ops = {
    nullptr,
    [](drm_encoder* e) {
        drm_encoder_cleanup(e);
        delete e;
    },
};

inline const drm_connector_helper_ops connector_helpers = {
    nullptr,
    nullptr,
    [](drm_connector* c) { return best_encoder_of[c->connector_id]; },
};

// Dpms changes go to the common helper, so their effect shows up in the log as the dpms entries of
// the crtc and encoder helpers.
inline const drm_connector_ops connector_ops = {
    drm_helper_connector_dpms, nullptr, nullptr, nullptr, nullptr, nullptr,
    [](drm_connector* c) {
        drm_connector_cleanup(c);
        delete c;
    },
};

inline const drm_framebuffer_ops fb_ops = {
    [](drm_framebuffer* fb) {
        // Counting here lets a test tell a framebuffer that was really destroyed from one that
        // merely lost a reference.
        ++fbs_destroyed;
        drm_framebuffer_cleanup(fb);
        delete fb;
    },
};

// A 1920x1080 60 Hz mode, or one of another width.
inline drm_display_mode make_mode(int hdisplay = 1920, int clock = 148500)
{
    drm_display_mode m = {};
    // The clock is in kHz. With the defaults the totals are 2200 x 1125 = 2,475,000 pixels a
    // frame, and 148,500,000 / 2,475,000 gives 60 Hz.
    m.clock = clock;
    m.hdisplay = hdisplay;
    m.hsync_start = hdisplay + 88;
    m.hsync_end = hdisplay + 132;
    // Horizontal blanking stays at 280 pixels for any width. Another width with the default clock
    // therefore changes the refresh rate: 1280 gives a total of 1560 and about 84.6 Hz, so pass a
    // clock as well if the rate matters.
    m.htotal = hdisplay + 280;
    m.vdisplay = 1080;
    m.vsync_start = 1084;
    m.vsync_end = 1089;
    m.vtotal = 1125;
    drm_mode_set_name(&m);
    return m;
}

// Gives each test a new machine and a new device. SetUp resets the shared globals, initialises the
// mode config and then adds crtcs, encoders and connectors; TearDown undoes this in reverse.
// Derived fixtures change the device by overriding features() and with_objects(), both of which
// SetUp calls, or extend SetUp and call this one first.
class fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        knob = {};
        fbs_destroyed = 0;
        // Made before the device and reset after it in TearDown, so the drm calls of a test run
        // while the machine exists.
        machine = std::make_unique<sim::machine>();
        dev = new drm_device();
        std::memset(dev, 0, sizeof(*dev));
        driver.features = DRIVER_MODESET | features();
        dev->driver = &driver;
        drm_connector_type_ids_init();
        drm_mode_config_init(dev);
        dev->mode_config.max_width = 4096;
        dev->mode_config.max_height = 4096;
        // The mode config is already initialised here, so TearDown works the same with or without
        // objects; crtc, enc and conn then stay null.
        if (!with_objects())
            return;
        for (int i = 0; i < 2; ++i) {
            crtc[i] = new drm_crtc();
            ASSERT_EQ(drm_crtc_init_with_primary_plane(dev, crtc[i], &crtc_ops), 0);
            crtc[i]->helper_private = &crtc_helpers;
        }
        for (int i = 0; i < 2; ++i) {
            enc[i] = new drm_encoder();
            ASSERT_EQ(drm_encoder_init(dev, enc[i], &encoder_ops, DRM_MODE_ENCODER_TMDS, "enc%d", i), 0);
            // One bit per crtc index: 0x3 lets either encoder drive either crtc.
            enc[i]->possible_crtcs = 0x3;
            enc[i]->helper_private = &encoder_helpers;
        }
        const uint32_t types[2] = {DRM_MODE_CONNECTOR_HDMIA, DRM_MODE_CONNECTOR_DVID};
        for (int i = 0; i < 2; ++i) {
            conn[i] = new drm_connector();
            ASSERT_EQ(drm_connector_init(dev, conn[i], &connector_ops, types[i]), 0);
            conn[i]->helper_private = &connector_helpers;
            conn[i]->dpms = DRM_MODE_DPMS_OFF;
            ASSERT_EQ(drm_connector_attach_encoder(conn[i], enc[i]), 0);
            // Registration comes last, once the helpers and the encoder are in place, because it
            // is what makes the connector's id visible to lookups.
            ASSERT_EQ(drm_connector_register(conn[i]), 0);
            // Restores the one-to-one pairing, so a choice made by an earlier test does not carry
            // over.
            best_encoder_of[i] = enc[i];
        }
    }

    void TearDown() override
    {
        // Must run while dev is still valid: the destroy callbacks of the remaining objects are
        // reached from here, and they use the device.
        drm_mode_config_cleanup(dev);
        drm_connector_type_ids_destroy();
        delete dev;
        machine.reset();
    }

    virtual uint32_t features() { return 0; }
    virtual bool with_objects() { return true; }

    // Returns a framebuffer with one reference, which belongs to the caller. Showing it on a crtc
    // adds another.
    drm_framebuffer* make_fb(uint32_t format = DRM_FORMAT_XRGB8888, uint32_t width = 1920, uint32_t height = 1080)
    {
        auto* fb = new drm_framebuffer();
        drm_mode_fb_cmd2 cmd = {};
        cmd.width = width;
        cmd.height = height;
        cmd.pixel_format = format;
        // Four bytes a pixel whatever the format, so 1920 pixels give 7680. For a 16-bit format
        // such as RGB565 the row is simply longer than needed.
        cmd.pitches[0] = width * 4;
        drm_fb_fill_from_mode_cmd(fb, &cmd);
        EXPECT_EQ(drm_framebuffer_init(dev, fb, &fb_ops), 0);
        return fb;
    }

    // A set of one crtc with the given connectors, under every mode-set lock.
    int set_config(drm_framebuffer* fb, drm_crtc* c, drm_display_mode* mode, uint32_t x, uint32_t y,
                   std::vector<drm_connector*> connectors)
    {
        drm_mode_set set = {};
        set.fb = fb;
        set.crtc = c;
        set.mode = mode;
        set.x = x;
        set.y = y;
        // The set just borrows this array. The vector is a by-value parameter, so it outlives the
        // call below.
        set.connectors = connectors.data();
        set.num_connectors = static_cast<uint32_t>(connectors.size());
        drm_modeset_lock_all(dev);
        int ret = drm_crtc_set_config(&set);
        // Runs on failure too; the result is kept in ret so that the locks are always dropped
        // before returning.
        drm_modeset_unlock_all(dev);
        return ret;
    }

    std::unique_ptr<sim::machine> machine;
    drm_driver driver = {};
    drm_device* dev = nullptr;
    drm_crtc* crtc[2] = {};
    drm_encoder* enc[2] = {};
    drm_connector* conn[2] = {};
};

}  // namespace modeset_test
