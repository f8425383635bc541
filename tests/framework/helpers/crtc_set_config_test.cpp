// Legacy mode setting through drm_crtc_set_config and the helper set_config:
// call order, change detection, rollback, switching off, DPMS propagation.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"
#include "host/lib/list.h"

namespace modeset_test {
namespace {

using strings = std::vector<std::string>;

// Each test starts with nothing lit. The calls list records the helper hooks in the order they
// ran, so a test can tell a full mode set from a pan or from no work at all, and the knobs make
// chosen hooks fail.
class SetConfig : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        mode = make_mode();
        fb = make_fb();
    }

    // crtc-0 showing fb through HDMI-A-1 (enc0); the calls are cleared.
    void light_up()
    {
        // A failed ASSERT here returns only from light_up, not from the test that called it.
        ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
        calls.clear();
    }

    drm_display_mode mode;
    drm_framebuffer* fb = nullptr;
};

TEST_F(SetConfig, FullModeSetCallsHelpersInOrder)
{
    // Both fixups run before any prepare or disable, so a refused mode is found before the
    // hardware is touched. The commits come after both mode_set calls.
    ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
    EXPECT_EQ(calls, (strings{
                         "enc0:mode_fixup", "crtc-0:mode_fixup",
                         "enc0:prepare",
                         "enc1:disable",   // has no crtc
                         "crtc-0:prepare", "crtc-0:mode_set",
                         "enc0:mode_set",
                         "crtc-0:commit", "enc0:commit",
                         // the connector's power goes on: crtc first, then encoder
                         "crtc-0:dpms-on", "enc0:dpms-on",
                         // then everything no connector uses is switched off
                         "enc1:disable", "crtc-1:disable",
                     }));
    EXPECT_EQ(conn[0]->encoder, enc[0]);
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
    EXPECT_EQ(conn[0]->dpms, DRM_MODE_DPMS_ON);
    EXPECT_TRUE(crtc[0]->enabled);
    EXPECT_FALSE(crtc[1]->enabled);
    EXPECT_TRUE(drm_mode_equal(&crtc[0]->mode, &mode));
    EXPECT_EQ(crtc[0]->primary->fb, fb);
    EXPECT_EQ(crtc[0]->primary->crtc, crtc[0]);
    EXPECT_EQ(fb->refcount, 2);   // the creator's and the plane's
}

TEST_F(SetConfig, SameConfigurationChangesNothing)
{
    light_up();
    ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
    // The empty list shows that the request was compared with the current state and no hook ran.
    // The count of 2 shows that showing the same framebuffer again takes no extra reference.
    EXPECT_EQ(calls, strings{});
    EXPECT_EQ(fb->refcount, 2);
}

TEST_F(SetConfig, FramebufferOnlyChanges)
{
    light_up();
    // Moving the origin only pans.
    ASSERT_EQ(set_config(fb, crtc[0], &mode, 8, 0, {conn[0]}), 0);
    EXPECT_EQ(calls, strings{"crtc-0:mode_set_base"});
    EXPECT_EQ(crtc[0]->x, 8);

    // Another framebuffer of the same format: still no mode set.
    calls.clear();
    drm_framebuffer* other = make_fb();
    ASSERT_EQ(set_config(other, crtc[0], &mode, 8, 0, {conn[0]}), 0);
    EXPECT_EQ(calls, strings{"crtc-0:mode_set_base"});
    EXPECT_EQ(crtc[0]->primary->fb, other);
    EXPECT_EQ(other->refcount, 2);
    EXPECT_EQ(fb->refcount, 1);   // the plane let go of it

    // Another pixel format needs the whole mode set.
    calls.clear();
    drm_framebuffer* rgb565 = make_fb(DRM_FORMAT_RGB565);
    // The format differs from that of the framebuffer on screen, so mode_set_base is not enough.
    // Only the presence of mode_set is checked, since the full order has its own test.
    ASSERT_EQ(set_config(rgb565, crtc[0], &mode, 8, 0, {conn[0]}), 0);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "crtc-0:mode_set"), calls.end());
}

TEST_F(SetConfig, FailedPanKeepsTheOldOrigin)
{
    light_up();
    knob.mode_set_base_result = -EIO;
    EXPECT_EQ(set_config(fb, crtc[0], &mode, 16, 16, {conn[0]}), -EIO);
    // The request asked for 16, 16. After the failed pan the crtc must go back to 0, 0 and the
    // plane must still hold its reference to fb.
    EXPECT_EQ(crtc[0]->x, 0);
    EXPECT_EQ(crtc[0]->y, 0);
    EXPECT_EQ(crtc[0]->primary->fb, fb);
    EXPECT_EQ(fb->refcount, 2);
}

TEST_F(SetConfig, FailingModeSetRollsBack)
{
    light_up();
    // The request changes mode, connector and pixel format together, so the rollback has routing,
    // timing and framebuffer to restore.
    drm_display_mode narrow = make_mode(1280, 74250);
    knob.crtc_mode_set_fails = true;
    drm_framebuffer* other = make_fb(DRM_FORMAT_RGB565);
    EXPECT_EQ(set_config(other, crtc[0], &narrow, 0, 0, {conn[1]}), -EINVAL);

    // Routing, power and the crtc's mode are those of before.
    EXPECT_EQ(conn[0]->encoder, enc[0]);
    EXPECT_EQ(conn[1]->encoder, nullptr);
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
    EXPECT_EQ(enc[1]->crtc, nullptr);
    EXPECT_EQ(conn[0]->dpms, DRM_MODE_DPMS_ON);
    EXPECT_EQ(conn[1]->dpms, DRM_MODE_DPMS_OFF);
    EXPECT_TRUE(drm_mode_equal(&crtc[0]->mode, &mode));
    EXPECT_EQ(crtc[0]->primary->fb, fb);
    EXPECT_EQ(fb->refcount, 2);
    // Only the creator's reference is left; one more would mean that the failed request kept the
    // new framebuffer.
    EXPECT_EQ(other->refcount, 1);
    // The records' own fields are untouched by the restore.
    EXPECT_STREQ(enc[1]->name, "enc1");
    EXPECT_STREQ(conn[1]->name, "DVI-D-1");
    EXPECT_EQ(dev->mode_config.num_encoder, 2);

    // The old mode was programmed again after the failure.
    size_t failed = std::find(calls.begin(), calls.end(), "crtc-0:mode_set") - calls.begin();
    EXPECT_NE(std::find(calls.begin() + static_cast<long>(failed) + 1, calls.end(), "crtc-0:mode_set"), calls.end());
}

TEST_F(SetConfig, RefusedFixupRollsBack)
{
    light_up();
    // The encoder's fixup is the first hook of a mode set, so the refusal comes before the crtc is
    // programmed with the narrow mode.
    knob.encoder_mode_fixup_refuses = true;
    drm_display_mode narrow = make_mode(1280, 74250);
    EXPECT_EQ(set_config(fb, crtc[0], &narrow, 0, 0, {conn[0]}), -EINVAL);
    EXPECT_TRUE(drm_mode_equal(&crtc[0]->mode, &mode));
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
}

TEST_F(SetConfig, NoEncoderForAConnector)
{
    light_up();
    // The first connector can be routed and the second cannot. The request must fail as a whole,
    // leaving the first on its old route.
    best_encoder_of[1] = nullptr;
    EXPECT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0], conn[1]}), -EINVAL);
    EXPECT_EQ(conn[0]->encoder, enc[0]);
    EXPECT_EQ(conn[1]->encoder, nullptr);
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
}

TEST_F(SetConfig, EncoderThatCannotReachTheCrtc)
{
    // Bit n of possible_crtcs stands for crtc n, so 0x2 allows crtc-1 alone. Nothing was lit
    // before, so the failed request must leave both links null.
    enc[0]->possible_crtcs = 0x2;
    EXPECT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), -EINVAL);
    EXPECT_EQ(conn[0]->encoder, nullptr);
    EXPECT_EQ(enc[0]->crtc, nullptr);
}

TEST_F(SetConfig, SwitchingOffWithoutFramebuffer)
{
    light_up();
    // A null framebuffer with no mode and no connectors means off.
    ASSERT_EQ(set_config(nullptr, crtc[0], nullptr, 0, 0, {}), 0);
    EXPECT_EQ(conn[0]->encoder, nullptr);
    EXPECT_EQ(conn[0]->dpms, DRM_MODE_DPMS_OFF);
    EXPECT_EQ(enc[0]->crtc, nullptr);
    EXPECT_FALSE(crtc[0]->enabled);
    EXPECT_EQ(crtc[0]->primary->fb, nullptr);
    EXPECT_EQ(fb->refcount, 1);
    // Encoders are disabled before crtcs. The idle enc1 and crtc-1 are disabled too, because the
    // pass covers everything that no connector uses.
    EXPECT_EQ(calls, (strings{"enc0:disable", "enc1:disable", "crtc-0:disable", "crtc-1:disable"}));
}

TEST_F(SetConfig, TakingOverAConnectorSwitchesTheOtherCrtcOff)
{
    light_up();
    drm_framebuffer* other = make_fb();
    // The connector brings enc0 along to crtc-1. That leaves crtc-0 with no connector, so it is
    // switched off and its plane lets go of fb.
    ASSERT_EQ(set_config(other, crtc[1], &mode, 0, 0, {conn[0]}), 0);
    EXPECT_EQ(enc[0]->crtc, crtc[1]);
    EXPECT_FALSE(crtc[0]->enabled);
    EXPECT_TRUE(crtc[1]->enabled);
    EXPECT_EQ(crtc[0]->primary->fb, nullptr);
    EXPECT_EQ(fb->refcount, 1);   // crtc-0's plane dropped its reference
    EXPECT_EQ(other->refcount, 2);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "crtc-0:disable"), calls.end());
}

TEST_F(SetConfig, PoweredOffConnectorForcesAFullModeSet)
{
    light_up();
    drm_helper_connector_dpms(conn[0], DRM_MODE_DPMS_OFF);
    calls.clear();
    // The request equals the current configuration, which would normally cause no calls. The
    // connector being off is what forces the full mode set, and that also turns its power on
    // again.
    ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "crtc-0:mode_set"), calls.end());
    EXPECT_EQ(conn[0]->dpms, DRM_MODE_DPMS_ON);
}

TEST_F(SetConfig, ConnectorDpmsOrder)
{
    light_up();
    drm_helper_connector_dpms(conn[0], DRM_MODE_DPMS_OFF);
    // Power goes off from the encoder back to the crtc and comes on in the opposite order, so the
    // encoder is on only while its crtc is on.
    EXPECT_EQ(calls, (strings{"enc0:dpms-off", "crtc-0:dpms-off"}));
    calls.clear();
    drm_helper_connector_dpms(conn[0], DRM_MODE_DPMS_ON);
    EXPECT_EQ(calls, (strings{"crtc-0:dpms-on", "enc0:dpms-on"}));
    calls.clear();
    drm_helper_connector_dpms(conn[0], DRM_MODE_DPMS_ON);
    // Asking for the state the connector already has calls no hook.
    EXPECT_EQ(calls, strings{});
}

TEST_F(SetConfig, DisableUnusedSwitchesOffWhatNoConnectorUses)
{
    light_up();
    // An encoder left pointing at a crtc without any connector.
    enc[1]->crtc = crtc[1];
    crtc[1]->enabled = true;
    // No connector leads to enc1, so it is disabled and unlinked, and then crtc-1 has no user
    // either. crtc-0 is reached through conn[0] and stays on.
    drm_helper_disable_unused(dev);
    EXPECT_EQ(enc[1]->crtc, nullptr);
    EXPECT_FALSE(crtc[1]->enabled);
    EXPECT_TRUE(crtc[0]->enabled);
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
    EXPECT_EQ(calls, (strings{"enc1:disable", "crtc-1:disable"}));
}

TEST_F(SetConfig, RemovingAShownFramebufferSwitchesTheCrtcOff)
{
    light_up();
    drm_framebuffer_remove(fb);   // drops the creator's reference
    EXPECT_FALSE(crtc[0]->enabled);
    EXPECT_EQ(crtc[0]->primary->fb, nullptr);
    // Removal drops the plane's reference by switching the crtc off, then the creator's, so the
    // count goes from 2 to 0. The pointer fb must not be used after this.
    EXPECT_EQ(fbs_destroyed, 1);
}

TEST_F(SetConfig, RestoreModesAfterReset)
{
    light_up();
    // Only crtcs that were enabled are programmed again, so crtc-1 stays off.
    drm_crtc_helper_restore_modes(dev);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "crtc-0:mode_set"), calls.end());
    EXPECT_TRUE(crtc[0]->enabled);
    EXPECT_FALSE(crtc[1]->enabled);
}

TEST_F(SetConfig, ViewportMustFitTheFramebuffer)
{
    drm_display_mode xga = make_mode(1024, 65000);
    // The mode becomes 1024 by 768, exactly the size of the framebuffer below.
    xga.vdisplay = 768;
    drm_framebuffer* small = make_fb(DRM_FORMAT_XRGB8888, 1024, 768);
    EXPECT_EQ(drm_crtc_check_viewport(crtc[0], 0, 0, &xga, small), 0);
    // At x = 1 the view ends at 1025, one pixel past the width of 1024. A negative y is refused
    // with the same error.
    EXPECT_EQ(drm_crtc_check_viewport(crtc[0], 1, 0, &xga, small), -ENOSPC);
    EXPECT_EQ(drm_crtc_check_viewport(crtc[0], 0, -1, &xga, small), -ENOSPC);
}

TEST_F(SetConfig, PanelsMoveToTheHead)
{
    auto* panel = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, panel, &connector_ops, DRM_MODE_CONNECTOR_LVDS), 0);
    // The LVDS connector was added last, so it would be at the tail. The move puts it first and
    // keeps the order of the other two.
    drm_helper_move_panel_connectors_to_head(dev);
    std::vector<drm_connector*> order;
    for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list))
        order.push_back(c);
    EXPECT_EQ(order, (std::vector<drm_connector*>{panel, conn[0], conn[1]}));
}

}  // namespace
}  // namespace modeset_test
