// Object naming, indexes and connector set-up.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"

namespace modeset_test {
namespace {

class Naming : public fixture {};

TEST_F(Naming, ConnectorsAreNumberedPerType)
{
    EXPECT_STREQ(conn[0]->name, "HDMI-A-1");
    EXPECT_EQ(conn[0]->connector_id, 0);
    auto* second = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, second, &connector_ops, DRM_MODE_CONNECTOR_HDMIA), 0);
    EXPECT_STREQ(second->name, "HDMI-A-2");
    // Names count per connector type, while connector_id counts across all connectors: this is the
    // second HDMI-A but the third connector, so its index is 2.
    EXPECT_EQ(second->connector_id, 2);
    EXPECT_EQ(second->status, connector_status_unknown);

    // The first HDMI-A connector goes: its number and index are reused.
    drm_connector* first = conn[0];
    drm_connector_cleanup(first);
    delete first;
    // The fixture's slot is cleared so that nothing reaches the deleted connector through it.
    conn[0] = nullptr;
    auto* third = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, third, &connector_ops, DRM_MODE_CONNECTOR_HDMIA), 0);
    EXPECT_STREQ(third->name, "HDMI-A-1");
    EXPECT_EQ(third->connector_id, 0);
    // Two connectors from the fixture, plus the second, less the first, plus the third make 3.
    EXPECT_EQ(dev->mode_config.num_connector, 3);
}

TEST_F(Naming, TypeNamesTable)
{
    // Numbering starts at 1 for each type, so each of these connectors is the first of its kind
    // whatever was created before it.
    const std::pair<uint32_t, const char*> names[] = {
        {DRM_MODE_CONNECTOR_VGA, "VGA-1"},       {DRM_MODE_CONNECTOR_9PinDIN, "DIN-1"},
        {DRM_MODE_CONNECTOR_DisplayPort, "DP-1"}, {DRM_MODE_CONNECTOR_eDP, "eDP-1"},
        {DRM_MODE_CONNECTOR_DSI, "DSI-1"},
    };
    for (const auto& [type, name] : names) {
        auto* c = new drm_connector();
        ASSERT_EQ(drm_connector_init(dev, c, &connector_ops, type), 0);
        EXPECT_STREQ(c->name, name);
    }
    drm_connector stray = {};
    // The type count is not itself a type, so it is refused.
    EXPECT_EQ(drm_connector_init(dev, &stray, &connector_ops, DRM_CONNECTOR_TYPE_COUNT), -EINVAL);
}

TEST_F(Naming, VirtualConnectorHasNoEdid)
{
    auto* v = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, v, &connector_ops, DRM_MODE_CONNECTOR_VIRTUAL), 0);
    EXPECT_STREQ(v->name, "Virtual-1");
    // The DPMS property is the only one attached; a connector with an EDID property would have a
    // count above 1.
    ASSERT_EQ(v->properties.count, 1);
    EXPECT_EQ(v->properties.properties[0], dev->mode_config.dpms_property);
}

TEST_F(Naming, DefaultNamesOfOtherObjects)
{
    EXPECT_STREQ(crtc[0]->name, "crtc-0");
    EXPECT_STREQ(crtc[1]->name, "crtc-1");
    EXPECT_STREQ(crtc[0]->primary->name, "plane-0");
    // The mask has one bit per crtc index, so crtc 1 gives 1 << 1 = 0x2.
    EXPECT_EQ(crtc[1]->primary->possible_crtcs, 0x2u);
    EXPECT_EQ(drm_crtc_index(crtc[1]), 1);
    EXPECT_EQ(drm_plane_index(crtc[1]->primary), 1);
    EXPECT_EQ(drm_plane_from_index(dev, 1), crtc[1]->primary);
    // Only the two primary planes exist, at indexes 0 and 1, so index 2 finds nothing.
    EXPECT_EQ(drm_plane_from_index(dev, 2), nullptr);

    auto* e = new drm_encoder();
    ASSERT_EQ(drm_encoder_init(dev, e, &encoder_ops, DRM_MODE_ENCODER_TMDS, nullptr), 0);
    // Unlike connectors, an encoder takes its name's number from its object id and not from a
    // count per type.
    EXPECT_EQ(e->name, "TMDS-" + std::to_string(e->base.id));
    EXPECT_EQ(drm_encoder_index(e), 2);
}

TEST_F(Naming, AttachingEncoders)
{
    auto* c = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, c, &connector_ops, DRM_MODE_CONNECTOR_DVII), 0);
    EXPECT_EQ(drm_connector_attach_encoder(c, enc[0]), 0);
    EXPECT_EQ(drm_connector_attach_encoder(c, enc[1]), 0);
    // Attaching the same encoder again is accepted and uses up a slot: the three calls fill the
    // table, so the fourth gets -ENOMEM.
    EXPECT_EQ(drm_connector_attach_encoder(c, enc[0]), 0);
    EXPECT_EQ(drm_connector_attach_encoder(c, enc[1]), -ENOMEM);
    c->encoder = enc[0];
    EXPECT_EQ(drm_connector_attach_encoder(conn[0], enc[1]), 0);
    // The table of c is still full, yet the result is -EINVAL and not -ENOMEM: having a current
    // encoder is checked before a free slot is looked for.
    EXPECT_EQ(drm_connector_attach_encoder(c, enc[1]), -EINVAL);
    // The current encoder was set by hand for this check, so it is taken back before teardown.
    c->encoder = nullptr;
}

TEST_F(Naming, BusFormats)
{
    drm_display_info info = {};
    const uint32_t formats[] = {0x100a, 0x2011};
    // A null array is refused only together with a nonzero count; with a count of 0 it clears the
    // stored list, as the last call here does.
    EXPECT_EQ(drm_display_info_set_bus_formats(&info, nullptr, 2), -EINVAL);
    ASSERT_EQ(drm_display_info_set_bus_formats(&info, formats, 2), 0);
    EXPECT_EQ(info.num_bus_formats, 2u);
    EXPECT_EQ(info.bus_formats[1], 0x2011u);
    ASSERT_EQ(drm_display_info_set_bus_formats(&info, nullptr, 0), 0);
    EXPECT_EQ(info.bus_formats, nullptr);
    EXPECT_EQ(info.num_bus_formats, 0u);
}

}  // namespace
}  // namespace modeset_test
