// Bridge chains: the order of each chain operation, attach, fix-up refusal.
#include "framework/modeset/modeset_test_driver.h"

#include "framework/drm/modeset/drm_bridge.h"
#include "host/lib/errno.h"

namespace modeset_test {
namespace {

// The one-letter name behind driver_private does two jobs: it labels the entries in the call log,
// and its first character picks the bridge's slot in refuse_in.
const char* bridge_name(drm_bridge* b) { return static_cast<const char*>(b->driver_private); }

// Slot 0 belongs to "A" and slot 1 to "B", so a bridge using these hooks must have a name starting
// with one of those letters or the index leaves the array.
bool refuse_in[2];

// The hooks are given by position and must stay in the member order of drm_bridge_funcs. The
// fix-up notes its call before it decides, so a refusal is logged too.
const drm_bridge_funcs recording_bridge = {
    nullptr,
    [](drm_bridge* b, const drm_display_mode*, drm_display_mode*) {
        note(bridge_name(b), "mode_fixup");
        return !refuse_in[bridge_name(b)[0] - 'A'];
    },
    [](drm_bridge* b) { note(bridge_name(b), "disable"); },
    [](drm_bridge* b) { note(bridge_name(b), "post_disable"); },
    [](drm_bridge* b, drm_display_mode*, drm_display_mode*) { note(bridge_name(b), "mode_set"); },
    [](drm_bridge* b) { note(bridge_name(b), "pre_enable"); },
    [](drm_bridge* b) { note(bridge_name(b), "enable"); },
};

class Bridges : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        // These flags are global and outlive a test, and one test leaves slot 1 set, so each
        // set-up clears both.
        refuse_in[0] = refuse_in[1] = false;
        a.funcs = b.funcs = &recording_bridge;
        a.driver_private = const_cast<char*>("A");
        b.driver_private = const_cast<char*>("B");
        // The chain runs from A to B, so passing &a to a drm_bridge_* call covers both bridges.
        a.next = &b;
    }
    drm_bridge a = {}, b = {};
};

TEST_F(Bridges, ChainOrder)
{
    using strings = std::vector<std::string>;
    drm_display_mode m = make_mode(), adjusted = m;
    // Disable and pre_enable are expected to run from the far end (B, then A), the other three
    // from the near end (A, then B).
    drm_bridge_disable(&a);
    drm_bridge_post_disable(&a);
    drm_bridge_pre_enable(&a);
    drm_bridge_enable(&a);
    drm_bridge_mode_set(&a, &m, &adjusted);
    EXPECT_EQ(calls, (strings{"B:disable", "A:disable", "A:post_disable", "B:post_disable", "B:pre_enable",
                              "A:pre_enable", "A:enable", "B:enable", "A:mode_set", "B:mode_set"}));
    // An empty chain does nothing and accepts every mode.
    calls.clear();
    drm_bridge_disable(nullptr);
    EXPECT_TRUE(drm_bridge_mode_fixup(nullptr, &m, &adjusted));
    EXPECT_TRUE(calls.empty());
}

TEST_F(Bridges, FixupRefusedLaterInTheChain)
{
    drm_display_mode m = make_mode(), adjusted = m;
    // The accepted pass first shows that the later refusal comes from B's flag alone.
    EXPECT_TRUE(drm_bridge_mode_fixup(&a, &m, &adjusted));
    refuse_in[1] = true;
    EXPECT_FALSE(drm_bridge_mode_fixup(&a, &m, &adjusted));
}

TEST_F(Bridges, AttachOnce)
{
    EXPECT_EQ(drm_bridge_attach(nullptr, &a), -EINVAL);
    EXPECT_EQ(drm_bridge_attach(dev, &a), 0);
    EXPECT_EQ(drm_bridge_attach(dev, &a), -EBUSY);
    drm_bridge_add(&a);
    // After removal the list node points to itself, so it holds no link into the list it left.
    drm_bridge_remove(&a);
    EXPECT_EQ(a.list.next, &a.list);
}

TEST_F(Bridges, EncoderStepsWrapTheChain)
{
    enc[0]->bridge = &a;
    drm_display_mode mode = make_mode();
    drm_framebuffer* fb = make_fb();
    ASSERT_EQ(set_config(fb, crtc[0], &mode, 0, 0, {conn[0]}), 0);
    // Gives the position of the first matching entry, or calls.size() if there is none, so a
    // missing left-hand entry fails the EXPECT_LT.
    auto at = [](const char* s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
    EXPECT_LT(at("A:mode_fixup"), at("enc0:mode_fixup"));
    EXPECT_LT(at("B:disable"), at("enc0:prepare"));
    EXPECT_LT(at("enc0:prepare"), at("A:post_disable"));
    EXPECT_LT(at("enc0:mode_set"), at("A:mode_set"));
    EXPECT_LT(at("B:pre_enable"), at("enc0:commit"));
    EXPECT_LT(at("enc0:commit"), at("A:enable"));
    // The bridges are members of this fixture, so the encoder drops its pointer to them before
    // teardown starts.
    enc[0]->bridge = nullptr;
}

}  // namespace
}  // namespace modeset_test
