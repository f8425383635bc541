// Atomic updates on a driver with the atomic feature and the default states.
#include "framework/modeset/modeset_test_driver.h"

#include "framework/drm/helpers/drm_atomic_helper.h"
#include "framework/drm/modeset/drm_atomic.h"
#include "host/lib/errno.h"

namespace modeset_test {
namespace {

// The objects keep pointers to these tables, so they live at namespace scope; SetUp fills them
// again for each test.
drm_crtc_ops atomic_crtc_ops;
drm_plane_ops atomic_plane_ops;
drm_connector_ops atomic_connector_ops;
const drm_mode_config_ops atomic_config_ops = {
    nullptr, nullptr, drm_atomic_helper_check, drm_atomic_helper_commit, nullptr, nullptr, nullptr,
};

class Atomic : public fixture {
protected:
    uint32_t features() override { return DRIVER_ATOMIC; }

    void SetUp() override
    {
        // Must come first: it creates the device objects and the operation tables that are copied
        // below.
        fixture::SetUp();
        atomic_crtc_ops = crtc_ops;
        atomic_crtc_ops.reset = drm_atomic_helper_crtc_reset;
        atomic_crtc_ops.atomic_duplicate_state = drm_atomic_helper_crtc_duplicate_state;
        atomic_crtc_ops.atomic_destroy_state = drm_atomic_helper_crtc_destroy_state;
        atomic_plane_ops = drm_primary_plane_ops;
        atomic_plane_ops.reset = drm_atomic_helper_plane_reset;
        atomic_plane_ops.atomic_duplicate_state = drm_atomic_helper_plane_duplicate_state;
        atomic_plane_ops.atomic_destroy_state = drm_atomic_helper_plane_destroy_state;
        atomic_connector_ops = connector_ops;
        atomic_connector_ops.reset = drm_atomic_helper_connector_reset;
        atomic_connector_ops.atomic_duplicate_state = drm_atomic_helper_connector_duplicate_state;
        atomic_connector_ops.atomic_destroy_state = drm_atomic_helper_connector_destroy_state;
        for (int i = 0; i < 2; ++i) {
            crtc[i]->funcs = &atomic_crtc_ops;
            crtc[i]->primary->funcs = &atomic_plane_ops;
            conn[i]->funcs = &atomic_connector_ops;
        }
        // All tables have to be in place before the reset that follows, since the reset hooks are
        // what give the objects their first states.
        dev->mode_config.funcs = &atomic_config_ops;
        drm_mode_config_reset(dev);
        drm_modeset_lock_all(dev);
        state = drm_atomic_state_alloc(dev);
        ASSERT_NE(state, nullptr);
        // The update borrows the context of the lock taken just above. The locks stay held until
        // TearDown, so the update must not outlive them.
        state->acquire_ctx = dev->mode_config.acquire_ctx;
    }

    void TearDown() override
    {
        drm_atomic_state_free(state);
        drm_modeset_unlock_all(dev);
        // The configuration's clean-up drops blobs and frees framebuffers
        // before it destroys crtcs and planes, so the states that hold them
        // go first, as a driver's shutdown does.
        for (drm_crtc* c : crtc) {
            drm_atomic_helper_crtc_destroy_state(c, c->state);
            // Cleared so that the base clean-up does not destroy the same state a second time.
            c->state = nullptr;
            drm_atomic_helper_plane_destroy_state(c->primary, c->primary->state);
            c->primary->state = nullptr;
        }
        fixture::TearDown();
    }

    drm_atomic_state* state = nullptr;
};

TEST_F(Atomic, StatesAreGotOnce)
{
    drm_crtc_state* a = drm_atomic_get_crtc_state(state, crtc[0]);
    ASSERT_FALSE(IS_ERR(a));
    // A second request returns the same copy, so changes made earlier in the update are kept. The
    // copy is distinct from the crtc's current state, which stays untouched until a commit.
    EXPECT_EQ(drm_atomic_get_crtc_state(state, crtc[0]), a);
    EXPECT_EQ(a->state, state);
    EXPECT_NE(a, crtc[0]->state);
    EXPECT_EQ(state->crtcs[0], crtc[0]);
}

TEST_F(Atomic, PlaneChecks)
{
    drm_framebuffer* fb = make_fb();
    drm_plane_state* ps = drm_atomic_get_plane_state(state, crtc[0]->primary);
    ASSERT_FALSE(IS_ERR(ps));
    drm_atomic_set_fb_for_plane(ps, fb);
    EXPECT_EQ(drm_atomic_check_only(state), -EINVAL);   // framebuffer without crtc

    ASSERT_EQ(drm_atomic_set_crtc_for_plane(ps, crtc[0]), 0);
    // Source sizes are 16.16 fixed point: this is 1921 pixels, one more than 1920, and so reaches
    // past the framebuffer.
    ps->src_w = (1920u << 16) + (1u << 16);
    ps->src_h = 1080u << 16;
    EXPECT_EQ(drm_atomic_check_only(state), -ENOSPC);
    // One reference belongs to the creator and one to the plane state; the failed checks must not
    // change that.
    EXPECT_EQ(fb->refcount, 2);
}

TEST_F(Atomic, PropertyWrites)
{
    drm_mode_config* config = &dev->mode_config;
    drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc[0]);
    ASSERT_FALSE(IS_ERR(cs));
    uint8_t bytes[72] = {};
    drm_property_blob* short_ctm = drm_property_create_blob(dev, 64, bytes);
    // A colour matrix is nine 64-bit coefficients, 72 bytes; the 64-byte blob is one short and
    // must be refused without marking the state as changed.
    drm_property_blob* ctm = drm_property_create_blob(dev, 72, bytes);
    EXPECT_EQ(drm_atomic_crtc_set_property(crtc[0], cs, config->ctm_property, short_ctm->base.id), -EINVAL);
    EXPECT_FALSE(cs->color_mgmt_changed);
    EXPECT_EQ(drm_atomic_crtc_set_property(crtc[0], cs, config->ctm_property, ctm->base.id), 0);
    EXPECT_TRUE(cs->color_mgmt_changed);
    EXPECT_EQ(cs->ctm, ctm);
    // 4242 is not the id of an existing blob.
    EXPECT_EQ(drm_atomic_crtc_set_property(crtc[0], cs, config->gamma_lut_property, 4242), -EINVAL);
    // Gives back the creation references; the crtc state holds its own on ctm.
    drm_property_unreference_blob(short_ctm);
    drm_property_unreference_blob(ctm);

    drm_connector_state* conn_state = drm_atomic_get_connector_state(state, conn[0]);
    ASSERT_FALSE(IS_ERR(conn_state));
    // DPMS cannot be written through the connector state.
    EXPECT_EQ(drm_atomic_connector_set_property(conn[0], conn_state, config->dpms_property, 0), -EINVAL);
}

TEST_F(Atomic, ModeSetRefusedWhenNotAllowed)
{
    drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc[0]);
    drm_display_mode mode = make_mode();
    ASSERT_EQ(drm_atomic_set_mode_for_crtc(cs, &mode), 0);
    ASSERT_NE(cs->mode_blob, nullptr);
    // The blob holds the mode in its user-space layout, not as a drm_display_mode.
    EXPECT_EQ(cs->mode_blob->length, sizeof(drm_mode_modeinfo));
    cs->mode_changed = true;
    // Without this flag, an update that changes a mode must be rejected by the check.
    state->flags &= ~DRM_ATOMIC_ALLOW_MODESET;
    EXPECT_EQ(drm_atomic_check_only(state), -EINVAL);
}

TEST_F(Atomic, NonblockingCommitIsRefused)
{
    EXPECT_EQ(drm_atomic_helper_commit(dev, state, true), -EBUSY);
    // The refusal comes before any crtc has been added to the update.
    EXPECT_EQ(state->crtcs[0], nullptr);
}

TEST_F(Atomic, SetConfigThroughAnUpdate)
{
    drm_display_mode mode = make_mode();
    drm_framebuffer* fb = make_fb();
    drm_connector* list[] = {conn[0]};
    drm_mode_set set = {fb, crtc[0], &mode, 0, 0, list, 1};
    // The helper builds and commits an update of its own; the fixture's state is not passed in.
    // The checks below cover both the legacy links (encoder, crtc, enabled) and the new atomic
    // state.
    ASSERT_EQ(drm_atomic_helper_set_config(&set), 0);
    EXPECT_EQ(conn[0]->encoder, enc[0]);
    EXPECT_EQ(enc[0]->crtc, crtc[0]);
    EXPECT_TRUE(crtc[0]->enabled);
    EXPECT_TRUE(crtc[0]->state->active);
    EXPECT_EQ(conn[0]->dpms, DRM_MODE_DPMS_ON);
    EXPECT_EQ(crtc[0]->primary->state->fb, fb);
    // Looks for a hook anywhere in the call log, so the order of the calls is not tested here.
    auto has = [](const char* s) { return std::find(calls.begin(), calls.end(), s) != calls.end(); };
    EXPECT_TRUE(has("enc0:mode_fixup"));
    EXPECT_TRUE(has("crtc-0:commit"));
    EXPECT_TRUE(has("enc0:commit"));

    // Two connectors of one update wanting the same encoder.
    best_encoder_of[1] = enc[0];
    drm_connector* both[] = {conn[0], conn[1]};
    drm_mode_set clash = {fb, crtc[0], &mode, 0, 0, both, 2};
    // Both connectors go to the same crtc, but one encoder cannot drive two connectors, so the
    // whole update fails.
    EXPECT_EQ(drm_atomic_helper_set_config(&clash), -EINVAL);
}

}  // namespace
}  // namespace modeset_test
