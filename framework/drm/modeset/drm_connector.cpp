/*
 * Sets up and tears down display connectors, merges their probed modes and keeps the shared tile
 * groups. A connector collects an object id, a device-wide index and a per-type number under the
 * modeset locks, gets its name from the type and number, and then joins the device list.
 * Registration publishes the object id later, and cleanup gives everything back and zeroes the
 * structure. Probed modes wait on their own list until they are merged into the connector's mode
 * list. Tile groups are reference counted and found through a device-wide id map guarded by
 * idr_mutex.
 */
#include "framework/drm/modeset/drm_connector.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_cmdline_mode.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_modeset_lock_all.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/format.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/memory.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

struct connector_type_entry {
    uint32_t type;
    const char* name;
};

// Indexed directly by type, so the rows must stay in the order of the DRM_MODE_CONNECTOR_ values;
// the type column is not searched.
constexpr connector_type_entry connector_types[DRM_CONNECTOR_TYPE_COUNT] = {
    {DRM_MODE_CONNECTOR_Unknown, "Unknown"},
    {DRM_MODE_CONNECTOR_VGA, "VGA"},
    {DRM_MODE_CONNECTOR_DVII, "DVI-I"},
    {DRM_MODE_CONNECTOR_DVID, "DVI-D"},
    {DRM_MODE_CONNECTOR_DVIA, "DVI-A"},
    {DRM_MODE_CONNECTOR_Composite, "Composite"},
    {DRM_MODE_CONNECTOR_SVIDEO, "SVIDEO"},
    {DRM_MODE_CONNECTOR_LVDS, "LVDS"},
    {DRM_MODE_CONNECTOR_Component, "Component"},
    {DRM_MODE_CONNECTOR_9PinDIN, "DIN"},
    {DRM_MODE_CONNECTOR_DisplayPort, "DP"},
    {DRM_MODE_CONNECTOR_HDMIA, "HDMI-A"},
    {DRM_MODE_CONNECTOR_HDMIB, "HDMI-B"},
    {DRM_MODE_CONNECTOR_TV, "TV"},
    {DRM_MODE_CONNECTOR_eDP, "eDP"},
    {DRM_MODE_CONNECTOR_VIRTUAL, "Virtual"},
    {DRM_MODE_CONNECTOR_DSI, "DSI"},
};

// Per-type numbers, lowest free from 1; the table lives as long as the driver.
constinit id_map connector_type_ids[DRM_CONNECTOR_TYPE_COUNT] = {};

// The pools only need a non-NULL marker per taken number.
constinit char taken_marker;

// Finds the pool through connector->dev, so it has to run before cleanup zeroes the structure.
void release_index(drm_connector* connector)
{
    id_map_remove(&connector->dev->mode_config.connector_ida, static_cast<uint32_t>(connector->connector_id));
}

void release_type_id(drm_connector* connector)
{
    id_map_remove(&connector_type_ids[connector->connector_type],
                  static_cast<uint32_t>(connector->connector_type_id));
}

}  // namespace

// An out-of-range type yields "(unknown)", which differs from the "Unknown" of type 0.
const char* drm_get_connector_name(uint32_t connector_type)
{
    if (connector_type >= DRM_CONNECTOR_TYPE_COUNT)
        return "(unknown)";
    return connector_types[connector_type].name;
}

// Belongs before the first drm_connector_init, which draws its per-type number from these pools.
void drm_connector_type_ids_init()
{
    for (id_map& map : connector_type_ids)
        id_map_init(&map);
}

// Belongs after the last drm_connector_cleanup, which still hands numbers back to the pools.
void drm_connector_type_ids_destroy()
{
    for (id_map& map : connector_type_ids)
        id_map_destroy(&map);
}

// Returns 0 or a negative errno, with the modeset locks held from the object id to the last
// property. A failure gives back what was taken so far, and the connector is not on the device
// list then.
int drm_connector_init(drm_device* dev, drm_connector* connector, const drm_connector_ops* funcs,
                       uint32_t connector_type)
{
    // The type indexes the per-type pools and the name table.
    if (connector_type >= DRM_CONNECTOR_TYPE_COUNT)
        return -EINVAL;
    drm_mode_config* config = &dev->mode_config;
    drm_modeset_lock_all(dev);
    // The final false only reserves the id; drm_connector_register publishes it once the driver
    // has finished its setup.
    int ret = drm_mode_object_add(dev, &connector->base, DRM_MODE_OBJECT_CONNECTOR, false);
    if (ret)
        goto out;
    connector->base.properties = &connector->properties;
    connector->dev = dev;
    connector->funcs = funcs;

    // This pool starts at 0, so 0 is a valid index and just negative results are errors.
    ret = id_map_alloc(&config->connector_ida, &taken_marker, 0);
    if (ret < 0)
        goto out_put;
    connector->connector_id = ret;

    connector->connector_type = connector_type;
    ret = id_map_alloc(&connector_type_ids[connector_type], &taken_marker, 1);
    if (ret < 0)
        goto out_put_id;
    connector->connector_type_id = ret;

    // The second DisplayPort connector gets number 2 while the first still holds 1, and is named
    // "DP-2".
    connector->name = kasprintf("%s-%d", connector_types[connector_type].name, connector->connector_type_id);
    if (!connector->name) {
        ret = -ENOMEM;
        goto out_put_type_id;
    }

    // Cleanup walks all three lists, so they have to be valid even if no probe ever runs.
    list_init(&connector->probed_modes);
    list_init(&connector->modes);
    list_init(&connector->pruned_modes);
    connector->edid_blob_ptr = nullptr;
    connector->status = connector_status_unknown;

    {
        // The separate scope lets the gotos above jump past this initialised variable, which C++
        // would otherwise reject.
        char* option = nullptr;
        // The name must exist by now because options are looked up by it. A parsed option with
        // force 0 leaves connector->force as it was.
        if (get_output_mode_option(connector->name, &option) == 0 && option &&
            drm_mode_parse_command_line_for_connector(option, connector, &connector->cmdline_mode) &&
            connector->cmdline_mode.force)
            connector->force = static_cast<drm_connector_force>(connector->cmdline_mode.force);
    }

    list_add_tail(&connector->head, &config->connector_list);
    config->num_connector++;

    // A virtual connector goes without the EDID property.
    if (connector_type != DRM_MODE_CONNECTOR_VIRTUAL)
        drm_object_attach_property(&connector->base, config->edid_property, 0);
    drm_object_attach_property(&connector->base, config->dpms_property, 0);
    if (dev->driver->features & DRIVER_ATOMIC)
        drm_object_attach_property(&connector->base, config->prop_crtc_id, 0);
    ret = 0;
    // Success skips the labels below. They fall through into each other and undo the steps in
    // reverse, so a new step needs its label at the matching place.
    goto out;

out_put_type_id:
    release_type_id(connector);
out_put_id:
    release_index(connector);
out_put:
    drm_mode_object_unregister(dev, &connector->base);
out:
    drm_modeset_unlock_all(dev);
    return ret;
}

// Publishes before notifying, so a listener can already look the object up.
int drm_connector_register(drm_connector* connector)
{
    drm_mode_object_publish(connector->dev, &connector->base);
    return drm_notify_connector_added(connector);
}

void drm_connector_unregister(drm_connector* connector) { drm_notify_connector_removed(connector); }

// Notifies without unlinking anything, so the list stays intact during the walk;
// drm_connector_cleanup takes connectors off it.
void drm_connector_unregister_all(drm_device* dev)
{
    for (drm_connector* connector :
         list_range<drm_connector, &drm_connector::head>(&dev->mode_config.connector_list))
        drm_connector_unregister(connector);
}

// Expects a connector that drm_connector_init completed, since it returns both numbers and lowers
// the count unconditionally. The structure's own memory stays with the caller.
void drm_connector_cleanup(drm_connector* connector)
{
    drm_device* dev = connector->dev;
    if (connector->tile_group) {
        drm_mode_put_tile_group(dev, connector->tile_group);
        connector->tile_group = nullptr;
    }
    drm_mode_destroy_list(dev, &connector->probed_modes);
    drm_mode_destroy_list(dev, &connector->modes);
    drm_mode_destroy_list(dev, &connector->pruned_modes);
    release_type_id(connector);
    release_index(connector);
    kfree(connector->display_info.bus_formats);
    drm_mode_object_unregister(dev, &connector->base);
    kfree(connector->name);
    list_del_init(&connector->head);
    dev->mode_config.num_connector--;
    // Needs both state and funcs, so it must come before the memset erases them.
    if (connector->state && connector->funcs->atomic_destroy_state)
        connector->funcs->atomic_destroy_state(connector, connector->state);
    memset(connector, 0, sizeof(*connector));
}

// Stores the encoder's object id in the first slot holding 0. It returns -EINVAL once
// connector->encoder is set and -ENOMEM when the slots are full.
int drm_connector_attach_encoder(drm_connector* connector, drm_encoder* encoder)
{
    if (connector->encoder)
        return -EINVAL;
    for (uint32_t& id : connector->encoder_ids) {
        if (id == 0) {
            id = encoder->base.id;
            return 0;
        }
    }
    return -ENOMEM;
}

// Replaces the format list with a private copy. A zero count clears the list, while NULL with a
// non-zero count is refused.
int drm_display_info_set_bus_formats(drm_display_info* info, const uint32_t* formats, uint32_t num_formats)
{
    if (!formats && num_formats)
        return -EINVAL;
    uint32_t* copy = nullptr;
    if (formats && num_formats) {
        // Copying before freeing keeps the old list when memory runs out, and lets formats point
        // at the old list itself.
        copy = static_cast<uint32_t*>(dup_memory(formats, sizeof(uint32_t) * num_formats));
        if (!copy)
            return -ENOMEM;
    }
    kfree(info->bus_formats);
    info->bus_formats = copy;
    info->num_bus_formats = copy ? num_formats : 0;
    return 0;
}

// The blob includes the terminating NUL, hence the + 1; path must not be NULL.
int drm_connector_set_path_property(drm_connector* connector, const char* path)
{
    drm_device* dev = connector->dev;
    return drm_property_replace_global_blob(dev, &connector->path_blob_ptr, static_cast<uint32_t>(strlen(path) + 1),
                                            path, &connector->base, dev->mode_config.path_property);
}

// Without a tile the blob is replaced by none. Otherwise it holds text: group 1, single monitor,
// 2x1 tiles, the tile at column 1 and row 0, 1920x2160 in size, gives "1:1:2:1:1:0:1920:2160".
int drm_connector_set_tile_property(drm_connector* connector)
{
    drm_device* dev = connector->dev;
    if (!connector->has_tile)
        return drm_property_replace_global_blob(dev, &connector->tile_blob_ptr, 0, nullptr, &connector->base,
                                                dev->mode_config.tile_property);
    char tile[256];
    ksnprintf(tile, sizeof(tile), "%d:%d:%d:%d:%d:%d:%d:%d", connector->tile_group ? connector->tile_group->id : 0,
              connector->tile_is_single_monitor, connector->num_h_tile, connector->num_v_tile,
              connector->tile_h_loc, connector->tile_v_loc, connector->tile_h_size, connector->tile_v_size);
    return drm_property_replace_global_blob(dev, &connector->tile_blob_ptr, static_cast<uint32_t>(strlen(tile) + 1),
                                            tile, &connector->base, dev->mode_config.tile_property);
}

// Nothing on this host listens for connectors coming and going.
int drm_notify_connector_added(drm_connector*) { return 0; }
void drm_notify_connector_removed(drm_connector*) {}

// ---- tile groups ----

drm_tile_group* drm_mode_create_tile_group(drm_device* dev, const uint8_t topology[8])
{
    auto* tg = static_cast<drm_tile_group*>(kzalloc(sizeof(drm_tile_group)));
    if (!tg)
        return ERR_PTR<drm_tile_group>(-ENOMEM);
    // This first reference belongs to the caller and is returned with drm_mode_put_tile_group.
    tg->refcount = 1;
    memcpy(tg->group_data, topology, 8);
    tg->dev = dev;
    int ret;
    {
        // The count and the topology bytes are filled in before this point, because the group can
        // be found by drm_mode_get_tile_group once it is in the map.
        mutex_guard lock(dev->mode_config.idr_mutex);
        ret = id_map_alloc(&dev->mode_config.tile_idr, tg, 1);
    }
    if (ret < 0) {
        kfree(tg);
        return ERR_PTR<drm_tile_group>(ret);
    }
    tg->id = ret;
    return tg;
}

namespace {
struct tile_match {
    const uint8_t* topology;
    drm_tile_group* found;
};
// Visitor for the group walk: 0 for other topology bytes, 1 after recording the match.
int match_tile(uint32_t, void* ptr, void* arg)
{
    auto* m = static_cast<tile_match*>(arg);
    auto* tg = static_cast<drm_tile_group*>(ptr);
    if (memcmp(tg->group_data, m->topology, 8) != 0)
        return 0;
    m->found = tg;
    return 1;
}
}  // namespace

drm_tile_group* drm_mode_get_tile_group(drm_device* dev, const uint8_t topology[8])
{
    mutex_guard lock(dev->mode_config.idr_mutex);
    tile_match m = {topology, nullptr};
    id_map_for_each(&dev->mode_config.tile_idr, match_tile, &m);
    // drm_mode_put_tile_group lowers the count before it takes the mutex, so a group on its way
    // out may still be in the map; its count of 0 rules it out.
    if (!m.found || m.found->refcount <= 0)
        return nullptr;
    m.found->refcount++;
    return m.found;
}

// The last reference removes the group from the map before freeing it, so a lookup cannot return
// freed memory.
void drm_mode_put_tile_group(drm_device* dev, drm_tile_group* tg)
{
    if (--tg->refcount > 0)
        return;
    {
        mutex_guard lock(dev->mode_config.idr_mutex);
        id_map_remove(&dev->mode_config.tile_idr, static_cast<uint32_t>(tg->id));
    }
    kfree(tg);
}

// ---- mode lists ----

void drm_mode_probed_add(drm_connector* connector, drm_display_mode* mode)
{
    // The connector owns the mode from here on: the merge moves or destroys it, and cleanup
    // destroys what is left.
    list_add_tail(&mode->head, &connector->probed_modes);
}

// Reads the interlace flag, so set flags first: 1920x1080 becomes "1920x1080i" with it and
// "1920x1080" without.
void drm_mode_set_name(drm_display_mode* mode)
{
    bool interlaced = mode->flags & DRM_MODE_FLAG_INTERLACE;
    ksnprintf(mode->name, DRM_DISPLAY_MODE_LEN, "%dx%d%s", mode->hdisplay, mode->vdisplay,
              interlaced ? "i" : "");
}

// Copies everything except the list links and object id, so dst stays in its own list under its
// own id.
void drm_mode_copy(drm_display_mode* dst, const drm_display_mode* src)
{
    list_links head = dst->head;
    uint32_t id = dst->base.id;
    memcpy(dst, src, sizeof(*dst));
    dst->head = head;
    dst->base.id = id;
}

// Empties probed_modes into modes: an unknown mode is moved over, and a known one updates its
// match and is destroyed.
void drm_mode_connector_list_update(drm_connector* connector)
{
    drm_device* dev = connector->dev;
    // Each pass takes pmode off this list, so the walk depends on list_range tolerating the loss
    // of the current entry.
    for (drm_display_mode* pmode :
         list_range<drm_display_mode, &drm_display_mode::head>(&connector->probed_modes)) {
        drm_display_mode* found = nullptr;
        for (drm_display_mode* mode : list_range<drm_display_mode, &drm_display_mode::head>(&connector->modes)) {
            if (drm_mode_equal(pmode, mode)) {
                found = mode;
                break;
            }
        }
        if (!found) {
            list_move_tail(&pmode->head, &connector->modes);
            continue;
        }
        // A stale entry comes from before this probe, so the new mode replaces it whole, status
        // and type included.
        if (found->status == MODE_STALE) {
            drm_mode_copy(found, pmode);
        } else if (!(found->type & DRM_MODE_TYPE_PREFERRED) && (pmode->type & DRM_MODE_TYPE_PREFERRED)) {
            // The preferred mode's details win, but the bits of the older entry are merged in
            // first because the copy overwrites found->type.
            pmode->type |= found->type;
            drm_mode_copy(found, pmode);
        } else {
            found->type |= pmode->type;
        }
        list_del_init(&pmode->head);
        drm_mode_destroy(dev, pmode);
    }
}
