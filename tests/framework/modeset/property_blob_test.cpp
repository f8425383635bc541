// Properties, blobs and tile groups; mode-object ids and lookups.
#include "framework/modeset/modeset_test_driver.h"

#include "host/lib/errno.h"
#include "host/lib/list.h"

namespace modeset_test {
namespace {

// Needs the full fixture: the properties made by the mode config's init and the two crtcs,
// encoders and connectors already hold ids when a test body starts. Properties and connectors a
// test adds are left for TearDown.
class Properties : public fixture {};

TEST_F(Properties, IdsAreLowestFreeAndShared)
{
    drm_mode_config* config = &dev->mode_config;
    // Every object kind draws from the one id space.
    EXPECT_NE(crtc[0]->base.id, enc[0]->base.id);
    drm_display_mode* a = drm_mode_create(dev);
    drm_display_mode* b = drm_mode_create(dev);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Saved first, since a cannot be read once it is destroyed. b stays alive, so getting this id
    // again shows that the gap is filled before a higher id is used.
    uint32_t freed = a->base.id;
    drm_mode_destroy(dev, a);
    drm_display_mode* c = drm_mode_create(dev);
    EXPECT_EQ(c->base.id, freed);
    drm_mode_destroy(dev, b);
    drm_mode_destroy(dev, c);
    EXPECT_EQ(config->edid_property->base.id, 1u);   // the first object made
}

TEST_F(Properties, LookupsByTypeAndNeverCountedObjects)
{
    uint32_t crtc_id = crtc[0]->base.id;
    EXPECT_EQ(drm_mode_object_find(dev, crtc_id, DRM_MODE_OBJECT_CRTC), &crtc[0]->base);
    EXPECT_EQ(drm_mode_object_find(dev, crtc_id, DRM_MODE_OBJECT_ANY), &crtc[0]->base);
    EXPECT_EQ(drm_mode_object_find(dev, crtc_id, DRM_MODE_OBJECT_ENCODER), nullptr);
    EXPECT_EQ(drm_mode_object_find(dev, 9999, DRM_MODE_OBJECT_ANY), nullptr);

    drm_framebuffer* fb = make_fb();
    // Framebuffers and blobs are reference counted, and this lookup takes no reference, so it
    // refuses them even when asked for the right type. Blobs have drm_property_lookup_blob, which
    // does count.
    EXPECT_EQ(drm_mode_object_find(dev, fb->base.id, DRM_MODE_OBJECT_ANY), nullptr);
    EXPECT_EQ(drm_mode_object_find(dev, fb->base.id, DRM_MODE_OBJECT_FB), nullptr);
    // Four bytes: the three letters and the terminator.
    drm_property_blob* blob = drm_property_create_blob(dev, 4, "abc");
    ASSERT_FALSE(IS_ERR(blob));
    EXPECT_EQ(drm_mode_object_find(dev, blob->base.id, DRM_MODE_OBJECT_ANY), nullptr);
    EXPECT_EQ(drm_mode_object_find(dev, blob->base.id, DRM_MODE_OBJECT_BLOB), nullptr);
    drm_property_unreference_blob(blob);
}

TEST_F(Properties, ConnectorIdIsPublishedAtRegistration)
{
    auto* c = new drm_connector();
    ASSERT_EQ(drm_connector_init(dev, c, &connector_ops, DRM_MODE_CONNECTOR_DisplayPort), 0);
    ASSERT_NE(c->base.id, 0u);
    // Init reserves the id, but lookups find nothing until registration, so a connector that is
    // still being set up cannot be reached by id.
    EXPECT_EQ(drm_mode_object_find(dev, c->base.id, DRM_MODE_OBJECT_ANY), nullptr);
    // The reserved id is not handed out again.
    drm_display_mode* m = drm_mode_create(dev);
    EXPECT_NE(m->base.id, c->base.id);
    drm_mode_destroy(dev, m);
    ASSERT_EQ(drm_connector_register(c), 0);
    EXPECT_EQ(drm_mode_object_find(dev, c->base.id, DRM_MODE_OBJECT_CONNECTOR), &c->base);
}

TEST_F(Properties, AttachLimitAndValues)
{
    drm_mode_config* config = &dev->mode_config;
    drm_object_properties* props = crtc[0]->base.properties;
    std::vector<drm_property*> extra;
    // Fills the slots left over by the properties the crtc already carries. Each new property
    // starts with its own slot number as value.
    while (props->count < DRM_OBJECT_MAX_PROPERTY) {
        extra.push_back(drm_property_create_range(dev, 0, "x", 0, 10));
        drm_object_attach_property(&crtc[0]->base, extra.back(), props->count);
    }
    drm_property* one_too_many = drm_property_create_range(dev, 0, "y", 0, 10);
    // Attaching reports nothing to the caller. That it failed shows in the unchanged count and in
    // the -EINVAL from both set and get afterwards.
    drm_object_attach_property(&crtc[0]->base, one_too_many, 7);
    EXPECT_EQ(props->count, DRM_OBJECT_MAX_PROPERTY);
    EXPECT_EQ(drm_object_property_set_value(&crtc[0]->base, one_too_many, 1), -EINVAL);
    uint64_t v = 0;
    EXPECT_EQ(drm_object_property_get_value(&crtc[0]->base, one_too_many, &v), -EINVAL);
    // 9 lies within the property's range of 0 to 10; reading it back shows that the right slot was
    // written.
    ASSERT_EQ(drm_object_property_set_value(&crtc[0]->base, extra[3], 9), 0);
    ASSERT_EQ(drm_object_property_get_value(&crtc[0]->base, extra[3], &v), 0);
    EXPECT_EQ(v, 9u);
    // Connectors carry EDID and DPMS, in that order.
    EXPECT_EQ(conn[0]->base.properties->properties[0], config->edid_property);
    EXPECT_EQ(conn[0]->base.properties->properties[1], config->dpms_property);
}

TEST_F(Properties, ValueLimitsByKind)
{
    drm_mode_config* config = &dev->mode_config;
    struct limit_case {
        drm_property* property;
        uint64_t value;
        bool valid;
    };
    // 0x5 supports bits 0 and 2, so the value 0x5 passes below while 0x2 does not. One enum entry
    // is made per supported bit, hence the two values checked at the end.
    drm_property* rotation = drm_mode_create_rotation_property(dev, 0x5);
    ASSERT_NE(rotation, nullptr);
    // The x position is a signed range carried in 64 unsigned bits: -5 is valid after the cast,
    // while 0x80000000 is one above the largest positive value. The width is unsigned but ends at
    // the same 0x7fffffff.
    const limit_case cases[] = {
        {config->prop_crtc_x, static_cast<uint64_t>(-5), true},
        {config->prop_crtc_x, 0x80000000u, false},
        {config->prop_crtc_w, 0x7fffffff, true},
        {config->prop_crtc_w, 0x80000000u, false},
        {config->prop_active, 2, false},
        {config->dpms_property, 3, true},
        {config->dpms_property, 4, false},
        {config->edid_property, 0, false},    // immutable
        {config->prop_mode_id, 0, true},      // no blob
        {config->prop_mode_id, 4242, false},  // unknown blob
        {config->prop_crtc_id, crtc[0]->base.id, true},
        {config->prop_crtc_id, enc[0]->base.id, false},
        {rotation, 0x5, true},
        {rotation, 0x2, false},
    };
    for (const limit_case& c : cases) {
        // A value that names an object or blob may come back with a reference in ref. The put is
        // called for every case, so it has to accept the null left by refused values and plain
        // numbers.
        drm_mode_object* ref = nullptr;
        EXPECT_EQ(drm_property_change_valid_get(c.property, c.value, &ref), c.valid)
            << c.property->name << " " << c.value;
        drm_property_change_valid_put(c.property, ref);
    }
    EXPECT_EQ(rotation->num_values, 2u);
}

TEST_F(Properties, NamesAndEnums)
{
    drm_property* p = drm_property_create(dev, DRM_MODE_PROP_ENUM, "0123456789012345678901234567890123456789", 2);
    // The 40 characters given are cut to 31, leaving room for the terminator in a 32-byte name.
    EXPECT_STREQ(p->name, "0123456789012345678901234567890");
    ASSERT_EQ(drm_property_add_enum(p, 0, 7, "seven"), 0);
    ASSERT_EQ(drm_property_add_enum(p, 1, 7, "SEVEN"), 0);   // same value: renamed
    int entries = 0;
    for (drm_property_enum* e : list_range<drm_property_enum, &drm_property_enum::head>(&p->enum_list)) {
        EXPECT_STREQ(e->name, "SEVEN");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // The property was created with room for two values, so index 2 is out of range.
    EXPECT_EQ(drm_property_add_enum(p, 2, 8, "past the values"), -EINVAL);
    drm_property* range = drm_property_create_range(dev, 0, "r", 0, 1);
    // A range property has no enum list, so adding an entry is refused whatever the index.
    EXPECT_EQ(drm_property_add_enum(range, 0, 1, "no"), -EINVAL);
    // With flags 0 the object property is refused, and the refusal is a null pointer, not an error
    // pointer.
    EXPECT_EQ(drm_property_create_object(dev, 0, "o", DRM_MODE_OBJECT_CRTC), nullptr);

    EXPECT_STREQ(drm_get_dpms_name(2), "Suspend");
    // Values outside the table get a fallback text, so callers can print the result without
    // checking for null.
    EXPECT_STREQ(drm_get_dpms_name(9), "(unknown)");
    EXPECT_STREQ(drm_get_tv_subconnector_name(0), "Unknown");
    EXPECT_STREQ(drm_get_connector_status_name(3), "unknown");
    EXPECT_STREQ(drm_get_subpixel_order_name(5), "None");

    EXPECT_EQ(drm_mode_create_tv_properties(dev, 0, nullptr), 0);
    drm_property* tv_hue = dev->mode_config.tv_hue_property;
    ASSERT_NE(tv_hue, nullptr);
    // A second call succeeds but creates nothing. The unchanged pointer matters because objects
    // may already carry the first property.
    EXPECT_EQ(drm_mode_create_tv_properties(dev, 0, nullptr), 0);
    EXPECT_EQ(dev->mode_config.tv_hue_property, tv_hue);
}

TEST_F(Properties, RotationSimplify)
{
    constexpr uint32_t R0 = 0x1, R90 = 0x2, R180 = 0x4, R270 = 0x8, RX = 0x10, RY = 0x20;
    // R90 is not supported, so it is turned by a further 180 degrees and both reflections are
    // flipped, which gives the same picture. The result is not tested against the mask: R270 is
    // not in it. In the next case R180 is supported and comes back unchanged.
    EXPECT_EQ(drm_rotation_simplify(R90, R0 | R180 | RX | RY), R270 | RX | RY);
    EXPECT_EQ(drm_rotation_simplify(R180, R0 | R180), R180);
}

TEST_F(Properties, BlobCountsAndLookups)
{
    // An empty blob is refused, and so is a length just 40 below 2^32, where adding a header in
    // 32-bit arithmetic would wrap to a small size. Failures arrive as error pointers, so they are
    // tested with IS_ERR and not against null.
    EXPECT_EQ(PTR_ERR(drm_property_create_blob(dev, 0, nullptr)), -EINVAL);
    EXPECT_EQ(PTR_ERR(drm_property_create_blob(dev, 0xffffffd8u, nullptr)), -EINVAL);
    drm_property_blob* blob = drm_property_create_blob(dev, 3, "hi");
    ASSERT_FALSE(IS_ERR(blob));
    // Kept apart because the blob is gone by the time the id is looked up again.
    uint32_t id = blob->base.id;
    EXPECT_EQ(blob->refcount, 1);
    drm_property_blob* found = drm_property_lookup_blob(dev, id);
    EXPECT_EQ(found, blob);
    EXPECT_EQ(blob->refcount, 2);
    // Returns the reference the lookup added. The next call drops the creator's, which frees the
    // blob, removes it from the list and makes its id unknown.
    drm_property_unreference_blob(found);
    drm_property_unreference_blob(blob);
    EXPECT_EQ(drm_property_lookup_blob(dev, id), nullptr);
    EXPECT_TRUE(list_empty(&dev->mode_config.property_blob_list));
}

TEST_F(Properties, GlobalBlobReplacement)
{
    drm_mode_config* config = &dev->mode_config;
    uint8_t edid[256] = {};
    // Byte 126 holds the number of 128-byte extension blocks, so the blob's length is (1 + 1) *
    // 128 = 256. The buffer must be at least that long.
    edid[126] = 1;   // one extension block
    ASSERT_EQ(drm_connector_update_edid_property(conn[0], reinterpret_cast<const struct edid*>(edid)), 0);
    drm_property_blob* first = conn[0]->edid_blob_ptr;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->length, 256u);
    uint64_t value = 0;
    drm_object_property_get_value(&conn[0]->base, config->edid_property, &value);
    // The property's value is the id of the current blob, and 0 stands for none.
    EXPECT_EQ(value, first->base.id);
    uint32_t first_id = first->base.id;

    // Without extensions the length falls to 128. The new blob replaces the old one, whose
    // reference is dropped.
    edid[126] = 0;
    ASSERT_EQ(drm_connector_update_edid_property(conn[0], reinterpret_cast<const struct edid*>(edid)), 0);
    EXPECT_EQ(conn[0]->edid_blob_ptr->length, 128u);
    EXPECT_EQ(drm_property_lookup_blob(dev, first_id), nullptr);   // the old one is gone

    // A null EDID clears both the pointer and the property value, and creates no new blob.
    ASSERT_EQ(drm_connector_update_edid_property(conn[0], nullptr), 0);
    EXPECT_EQ(conn[0]->edid_blob_ptr, nullptr);
    drm_object_property_get_value(&conn[0]->base, config->edid_property, &value);
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(list_empty(&config->property_blob_list));

    // A property the object does not carry: the slot stays as it was.
    ASSERT_EQ(drm_connector_set_path_property(conn[0], "mst:5-1"), -EINVAL);
    EXPECT_EQ(conn[0]->path_blob_ptr, nullptr);
    EXPECT_TRUE(list_empty(&config->property_blob_list));
    // The same call succeeds once the connector carries the property, so attaching has to come
    // before setting.
    drm_object_attach_property(&conn[0]->base, config->path_property, 0);
    ASSERT_EQ(drm_connector_set_path_property(conn[0], "mst:5-1"), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(conn[0]->path_blob_ptr->data), "mst:5-1");

    // With the override set, an update returns 0 but changes nothing, so the pointer stays null
    // from the clearing above.
    conn[0]->override_edid = true;
    ASSERT_EQ(drm_connector_update_edid_property(conn[0], reinterpret_cast<const struct edid*>(edid)), 0);
    EXPECT_EQ(conn[0]->edid_blob_ptr, nullptr);
}

TEST_F(Properties, TileGroupsAndTileText)
{
    // A group is looked up by these eight bytes, so two different arrays give two groups with ids
    // of their own.
    const uint8_t topo_a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t topo_b[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    drm_tile_group* a = drm_mode_create_tile_group(dev, topo_a);
    drm_tile_group* b = drm_mode_create_tile_group(dev, topo_b);
    ASSERT_FALSE(IS_ERR(a));
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(drm_mode_get_tile_group(dev, topo_b), b);
    EXPECT_EQ(b->refcount, 2);
    // One put answers the lookup and the other the creation; after both, the topology is no longer
    // found.
    drm_mode_put_tile_group(dev, b);
    drm_mode_put_tile_group(dev, b);
    EXPECT_EQ(drm_mode_get_tile_group(dev, topo_b), nullptr);

    // The connector does not carry the tile property by default, and setting a property it lacks
    // fails.
    drm_object_attach_property(&conn[0]->base, dev->mode_config.tile_property, 0);
    conn[0]->has_tile = true;
    // The reference from creating the group passes to the connector here, so the test does not put
    // it itself.
    conn[0]->tile_group = a;
    conn[0]->tile_is_single_monitor = true;
    conn[0]->num_h_tile = 2;
    conn[0]->num_v_tile = 1;
    conn[0]->tile_h_loc = 1;
    conn[0]->tile_h_size = 1920;
    conn[0]->tile_v_size = 2160;
    ASSERT_EQ(drm_connector_set_tile_property(conn[0]), 0);
    // The fields are group id, single-monitor flag, tile counts across and down, tile position
    // across and down, then tile width and height. The position down was never set, hence the 0.
    EXPECT_STREQ(reinterpret_cast<const char*>(conn[0]->tile_blob_ptr->data), "1:1:2:1:1:0:1920:2160");
    // Clearing the flag is enough to drop the blob; the other tile fields may keep their old
    // values.
    conn[0]->has_tile = false;
    ASSERT_EQ(drm_connector_set_tile_property(conn[0]), 0);
    EXPECT_EQ(conn[0]->tile_blob_ptr, nullptr);
    // The connector's cleanup drops its group reference.
}

}  // namespace
}  // namespace modeset_test
