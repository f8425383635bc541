/*
 * Creates the properties that mode objects carry, checks new values against them, and manages the
 * counted blobs and tile groups that go with them. Each creation helper ends in
 * drm_property_create, which gives the property an id and links it into the device's list; the
 * standard ones are then kept in mode_config slots. A value check may take a reference on a blob
 * or framebuffer, so drm_property_change_valid_get must be paired with
 * drm_property_change_valid_put. Blob registration and lookup run under blob_lock, and the tile
 * group map is guarded by idr_mutex.
 */
#include "framework/drm/modeset/drm_property.h"

#include <bit>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

// Header and data must fit in 32 bits.
constexpr uint32_t MAX_BLOB_LENGTH = 0xffffffffu - sizeof(drm_property_blob);

// Cuts the name to DRM_PROP_NAME_LEN - 1 characters and fills the rest with zeros, so the result
// is terminated and no bytes of a longer earlier name remain when an entry is renamed.
void copy_name(char* dst, const char* src)
{
    int i = 0;
    for (; i < DRM_PROP_NAME_LEN - 1 && src[i]; ++i)
        dst[i] = src[i];
    for (; i < DRM_PROP_NAME_LEN; ++i)
        dst[i] = '\0';
}

// The caller holds blob_lock and has brought the count to 0. Both links were initialised at
// creation, so unlinking works even for a blob that was never put on a file's list. The id goes
// before the memory, so that no lookup can reach a freed blob.
void free_blob_locked(drm_property_blob* blob)
{
    list_del_init(&blob->head_global);
    list_del_init(&blob->head_file);
    drm_mode_object_unregister(blob->dev, &blob->base);
    kfree(blob);
}

struct name_entry {
    int value;
    const char* name;
};

// Searches by value instead of indexing, because the tables have gaps: DVI-D is 3 although it is
// the second entry.
template <size_t N>
const char* name_of(const name_entry (&table)[N], int value)
{
    for (const name_entry& e : table)
        if (e.value == value)
            return e.name;
    return "(unknown)";
}

constexpr name_entry dpms_names[] = {{0, "On"}, {1, "Standby"}, {2, "Suspend"}, {3, "Off"}};
constexpr name_entry dvi_i_select_names[] = {{0, "Automatic"}, {3, "DVI-D"}, {4, "DVI-A"}};
constexpr name_entry dvi_i_subconnector_names[] = {{0, "Unknown"}, {3, "DVI-D"}, {4, "DVI-A"}};
constexpr name_entry tv_select_names[] = {
    {0, "Automatic"}, {5, "Composite"}, {6, "SVIDEO"}, {8, "Component"}, {9, "SCART"}};
constexpr name_entry tv_subconnector_names[] = {
    {0, "Unknown"}, {5, "Composite"}, {6, "SVIDEO"}, {8, "Component"}, {9, "SCART"}};
// Indexed directly by the order value, so the bound in drm_get_subpixel_order_name has to change
// along with the number of entries.
constexpr const char* subpixel_names[] = {"Unknown",      "Horizontal RGB", "Horizontal BGR",
                                          "Vertical RGB", "Vertical BGR",   "None"};

// These lists feed the property constructors, while the name tables above serve the drm_get_
// functions. The two repeat the same pairs, so a change in one needs the same change in the other.
constexpr drm_prop_enum_list dvi_i_select_list[] = {{0, "Automatic"}, {3, "DVI-D"}, {4, "DVI-A"}};
constexpr drm_prop_enum_list dvi_i_subconnector_list[] = {{0, "Unknown"}, {3, "DVI-D"}, {4, "DVI-A"}};
constexpr drm_prop_enum_list tv_select_list[] = {
    {0, "Automatic"}, {5, "Composite"}, {6, "SVIDEO"}, {8, "Component"}, {9, "SCART"}};
constexpr drm_prop_enum_list tv_subconnector_list[] = {
    {0, "Unknown"}, {5, "Composite"}, {6, "SVIDEO"}, {8, "Component"}, {9, "SCART"}};
constexpr drm_prop_enum_list scaling_mode_list[] = {
    {0, "None"}, {1, "Full"}, {2, "Center"}, {3, "Full aspect"}};
constexpr drm_prop_enum_list aspect_ratio_list[] = {{0, "Automatic"}, {1, "4:3"}, {2, "16:9"}};
constexpr drm_prop_enum_list dirty_info_list[] = {{0, "Off"}, {1, "On"}, {2, "Annotate"}};
// The values are bit positions, not masks: drm_property_create_bitmask shifts 1 by them.
constexpr drm_prop_enum_list rotation_list[] = {
    {DRM_ROTATE_0, "rotate-0"},     {DRM_ROTATE_90, "rotate-90"}, {DRM_ROTATE_180, "rotate-180"},
    {DRM_ROTATE_270, "rotate-270"}, {DRM_REFLECT_X, "reflect-x"}, {DRM_REFLECT_Y, "reflect-y"}};

// Takes the length from the array type, so passing a pointer does not compile.
template <size_t N>
constexpr uint32_t count_of(const drm_prop_enum_list (&)[N])
{
    return N;
}

// Both range kinds keep the minimum in values[0] and the maximum in values[1], the layout that
// drm_property_change_valid_get reads.
drm_property* create_range_kind(drm_device* dev, uint32_t flags, const char* name, uint64_t min, uint64_t max)
{
    drm_property* property = drm_property_create(dev, flags, name, 2);
    if (!property)
        return nullptr;
    property->values[0] = min;
    property->values[1] = max;
    return property;
}

}  // namespace

// Makes a property with num_values zeroed slots and returns null on any failure. The flags must
// already carry the type, since the value checks and drm_property_add_enum branch on it. A null
// name leaves the name empty.
drm_property* drm_property_create(drm_device* dev, uint32_t flags, const char* name, uint32_t num_values)
{
    auto* property = static_cast<drm_property*>(kzalloc(sizeof(drm_property)));
    if (!property)
        return nullptr;
    property->dev = dev;
    if (num_values) {
        property->values = static_cast<uint64_t*>(kcalloc(num_values, sizeof(uint64_t)));
        if (!property->values) {
            kfree(property);
            return nullptr;
        }
    }
    // The id is the last thing that can fail, so the error path has only memory to give back, and
    // the property is not yet on the device's list.
    if (drm_mode_object_get(dev, &property->base, DRM_MODE_OBJECT_PROPERTY)) {
        kfree(property->values);
        kfree(property);
        return nullptr;
    }
    property->flags = flags;
    property->num_values = num_values;
    list_init(&property->enum_list);
    if (name)
        copy_name(property->name, name);
    list_add_tail(&property->head, &dev->mode_config.property_list);
    return property;
}

// All or nothing: if one entry cannot be added, the whole property is destroyed. An entry's slot
// in values is its position in props.
drm_property* drm_property_create_enum(drm_device* dev, uint32_t flags, const char* name,
                                       const drm_prop_enum_list* props, uint32_t num_values)
{
    drm_property* property = drm_property_create(dev, flags | DRM_MODE_PROP_ENUM, name, num_values);
    if (!property)
        return nullptr;
    for (uint32_t i = 0; i < num_values; ++i) {
        if (drm_property_add_enum(property, static_cast<int>(i), static_cast<uint64_t>(props[i].type),
                                  props[i].name)) {
            drm_property_destroy(dev, property);
            return nullptr;
        }
    }
    return property;
}

// Makes one slot for each set bit in supported_bits and packs the matching props into them. With
// supported_bits 0x5 and props of types 0, 1 and 2 there are 2 slots: type 0 takes slot 0, type 1
// is skipped and type 2 takes slot 1.
drm_property* drm_property_create_bitmask(drm_device* dev, uint32_t flags, const char* name,
                                          const drm_prop_enum_list* props, uint32_t num_props,
                                          uint64_t supported_bits)
{
    uint32_t num_values = static_cast<uint32_t>(std::popcount(supported_bits));
    drm_property* property = drm_property_create(dev, flags | DRM_MODE_PROP_BITMASK, name, num_values);
    if (!property)
        return nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < num_props; ++i) {
        // The range test comes before the shift, because shifting by a negative amount or by 64
        // and more is undefined.
        if (props[i].type < 0 || props[i].type >= 64 || !(supported_bits & (1ull << props[i].type)))
            continue;
        // The index can run past the slots when props names a supported bit twice; the property is
        // then given up.
        if (index >= num_values ||
            drm_property_add_enum(property, static_cast<int>(index++), static_cast<uint64_t>(props[i].type),
                                  props[i].name)) {
            drm_property_destroy(dev, property);
            return nullptr;
        }
    }
    return property;
}

drm_property* drm_property_create_range(drm_device* dev, uint32_t flags, const char* name, uint64_t min,
                                        uint64_t max)
{
    return create_range_kind(dev, flags | DRM_MODE_PROP_RANGE, name, min, max);
}

drm_property* drm_property_create_signed_range(drm_device* dev, uint32_t flags, const char* name, int64_t min,
                                               int64_t max)
{
    // The cast keeps the bit pattern: -1 is stored as 0xffffffffffffffff, and the value check
    // casts it back before comparing.
    return create_range_kind(dev, flags | DRM_MODE_PROP_SIGNED_RANGE, name, static_cast<uint64_t>(min),
                             static_cast<uint64_t>(max));
}

// Only for properties flagged as atomic; otherwise null is returned. The single slot holds the
// type of object whose ids are accepted.
drm_property* drm_property_create_object(drm_device* dev, uint32_t flags, const char* name, uint32_t type)
{
    if (!(flags & DRM_MODE_PROP_ATOMIC))
        return nullptr;
    drm_property* property = drm_property_create(dev, flags | DRM_MODE_PROP_OBJECT, name, 1);
    if (!property)
        return nullptr;
    property->values[0] = type;
    return property;
}

// A boolean is a range from 0 to 1, so it is checked like any other range.
drm_property* drm_property_create_bool(drm_device* dev, uint32_t flags, const char* name)
{
    return drm_property_create_range(dev, flags, name, 0, 1);
}

// Adds a named value to an enum or bitmask property; other types are refused. The value goes both
// into values[index], used for checking, and into the list, which carries the name.
int drm_property_add_enum(drm_property* property, int index, uint64_t value, const char* name)
{
    if (!drm_property_type_is(property, DRM_MODE_PROP_ENUM) &&
        !drm_property_type_is(property, DRM_MODE_PROP_BITMASK))
        return -EINVAL;
    // A bitmask entry holds a bit number, which must fit a 64-bit value.
    if (drm_property_type_is(property, DRM_MODE_PROP_BITMASK) && value > 63)
        return -EINVAL;
    // A value that is already present is only renamed; index is then ignored and no slot is used.
    for (drm_property_enum* e : list_range<drm_property_enum, &drm_property_enum::head>(&property->enum_list)) {
        if (e->value == value) {
            copy_name(e->name, name);
            return 0;
        }
    }
    // The value array was sized at creation; an index past it would write
    // outside it.
    if (index < 0 || static_cast<uint32_t>(index) >= property->num_values)
        return -EINVAL;
    auto* e = static_cast<drm_property_enum*>(kzalloc(sizeof(drm_property_enum)));
    if (!e)
        return -ENOMEM;
    copy_name(e->name, name);
    e->value = value;
    property->values[index] = value;
    list_add_tail(&e->head, &property->enum_list);
    return 0;
}

// Frees the entries, the value array and the property. The pointer is dead afterwards, so a
// mode_config slot that still holds it must not be used.
void drm_property_destroy(drm_device* dev, drm_property* property)
{
    for (drm_property_enum* e : list_range<drm_property_enum, &drm_property_enum::head>(&property->enum_list)) {
        list_del_init(&e->head);
        kfree(e);
    }
    kfree(property->values);
    drm_mode_object_unregister(dev, &property->base);
    list_del_init(&property->head);
    kfree(property);
}

// Tells whether value may be assigned to the property. For blobs and framebuffers a true result
// may also pass back a counted reference in ref, which keeps the object alive until
// drm_property_change_valid_put. ref is null whenever the result is false.
bool drm_property_change_valid_get(drm_property* property, uint64_t value, drm_mode_object** ref)
{
    *ref = nullptr;
    if (property->flags & DRM_MODE_PROP_IMMUTABLE)
        return false;
    // Both ends belong to the range, so 0 and 100 are accepted for a range from 0 to 100.
    if (drm_property_type_is(property, DRM_MODE_PROP_RANGE))
        return value >= property->values[0] && value <= property->values[1];
    // Compared as signed numbers; unsigned, -5 would be a huge value and fail a range from -10 to
    // 10.
    if (drm_property_type_is(property, DRM_MODE_PROP_SIGNED_RANGE)) {
        auto sv = static_cast<int64_t>(value);
        return sv >= static_cast<int64_t>(property->values[0]) && sv <= static_cast<int64_t>(property->values[1]);
    }
    if (drm_property_type_is(property, DRM_MODE_PROP_BITMASK)) {
        // The slots hold bit numbers, so the mask is built from them: slots 0 and 2 give 0x5,
        // which accepts 0x4 and refuses 0x2. The value 0 sets no bit and passes.
        uint64_t valid_mask = 0;
        for (uint32_t i = 0; i < property->num_values; ++i)
            valid_mask |= 1ull << property->values[i];
        return !(value & ~valid_mask);
    }
    if (drm_property_type_is(property, DRM_MODE_PROP_BLOB)) {
        // 0 means no blob, which is valid and leaves nothing to release.
        if (value == 0)
            return true;
        drm_property_blob* blob = drm_property_lookup_blob(property->dev, static_cast<uint32_t>(value));
        if (!blob)
            return false;
        *ref = &blob->base;
        return true;
    }
    if (drm_property_type_is(property, DRM_MODE_PROP_OBJECT)) {
        if (value == 0)
            return true;
        // Object ids have 32 bits. Without this test the cast below would cut a larger value down
        // to the id of some other object.
        if (value > 0xffffffffu)
            return false;
        auto type = static_cast<uint32_t>(property->values[0]);
        if (type == DRM_MODE_OBJECT_FB) {
            drm_framebuffer* fb = drm_framebuffer_lookup(property->dev, static_cast<uint32_t>(value));
            if (!fb)
                return false;
            *ref = &fb->base;
            return true;
        }
        // Other object types are only tested for existence; no reference is taken, so ref stays
        // null.
        return drm_mode_object_find(property->dev, static_cast<uint32_t>(value), type) != nullptr;
    }
    // What remains are values that must match a slot exactly, as for enums; a property with no
    // slots accepts nothing.
    for (uint32_t i = 0; i < property->num_values; ++i)
        if (property->values[i] == value)
            return true;
    return false;
}

// Releases what the matching get call took, so it needs the same property. The type decides which
// structure contains ref; a null ref needs no release.
void drm_property_change_valid_put(drm_property* property, drm_mode_object* ref)
{
    if (!ref)
        return;
    if (drm_property_type_is(property, DRM_MODE_PROP_OBJECT)) {
        if (property->values[0] == DRM_MODE_OBJECT_FB)
            drm_framebuffer_unreference(container_of(ref, drm_framebuffer, base));
    } else if (drm_property_type_is(property, DRM_MODE_PROP_BLOB)) {
        drm_property_unreference_blob(container_of(ref, drm_property_blob, base));
    }
}

// Makes a blob with its data directly behind the header, in one allocation. The caller receives
// the first reference. Failures come back as ERR_PTR, not as null, and a length of 0 is refused.
// Without data the contents stay zeroed.
drm_property_blob* drm_property_create_blob(drm_device* dev, uint32_t length, const void* data)
{
    if (!length || length > MAX_BLOB_LENGTH)
        return ERR_PTR<drm_property_blob>(-EINVAL);
    auto* blob = static_cast<drm_property_blob*>(kzalloc(sizeof(drm_property_blob) + length));
    if (!blob)
        return ERR_PTR<drm_property_blob>(-ENOMEM);
    list_init(&blob->head_file);
    list_init(&blob->head_global);
    blob->length = length;
    blob->dev = dev;
    if (data)
        memcpy(blob->data, data, length);
    drm_mode_config* config = &dev->mode_config;
    // Lookups take the same lock, so none can see the blob before its count is 1.
    mutex_guard lock(config->blob_lock);
    if (drm_mode_object_get(dev, &blob->base, DRM_MODE_OBJECT_BLOB)) {
        kfree(blob);
        return ERR_PTR<drm_property_blob>(-EINVAL);
    }
    blob->refcount = 1;
    list_add_tail(&blob->head_global, &config->property_blob_list);
    return blob;
}

// The caller must already hold a reference; starting from an id, use drm_property_lookup_blob.
drm_property_blob* drm_property_reference_blob(drm_property_blob* blob)
{
    blob->refcount++;
    return blob;
}

void drm_property_unreference_blob(drm_property_blob* blob)
{
    if (!blob)
        return;
    // Only the last drop needs the lock: lookups raise the count under it.
    if (blob->refcount > 1) {
        blob->refcount--;
        return;
    }
    // The count is lowered and tested again under the lock, since a lookup may have come in
    // between: if it raised 1 to 2, this brings it back to 1 and the blob stays.
    mutex_guard lock(blob->dev->mode_config.blob_lock);
    if (--blob->refcount == 0)
        free_blob_locked(blob);
}

// Finds a blob by id and takes a reference for the caller, or returns null. Finding and counting
// happen under one hold of the lock, so the blob cannot be freed between the two steps.
drm_property_blob* drm_property_lookup_blob(drm_device* dev, uint32_t id)
{
    drm_mode_config* config = &dev->mode_config;
    mutex_guard lock(config->blob_lock);
    drm_mode_object* obj = drm_mode_object_find_counted(dev, id, DRM_MODE_OBJECT_BLOB);
    drm_property_blob* blob = obj ? container_of(obj, drm_property_blob, base) : nullptr;
    if (!blob || blob->refcount <= 0)
        return nullptr;
    blob->refcount++;
    return blob;
}

// Drops the reference that each blob on a file's list stands for. A blob that is still referenced
// elsewhere leaves the list but lives on.
void drm_property_destroy_user_blobs(drm_device* dev, list_links* file_blobs)
{
    mutex_guard lock(dev->mode_config.blob_lock);
    for (drm_property_blob* blob : list_range<drm_property_blob, &drm_property_blob::head_file>(file_blobs)) {
        list_del_init(&blob->head_file);
        // The blob lock is held: drop the count here rather than through
        // drm_property_unreference_blob, which would take it again.
        if (--blob->refcount == 0)
            free_blob_locked(blob);
    }
}

// Swaps the blob in *replace for a new one and, if an object is given, stores the new id in its
// property. A zero length or null data clears instead: *replace becomes null and the property 0.
// On failure *replace stays as it was. The caller must not hold blob_lock, which creating and
// releasing blobs take.
int drm_property_replace_global_blob(drm_device* dev, drm_property_blob** replace, uint32_t length,
                                     const void* data, drm_mode_object* obj_holds_id,
                                     drm_property* prop_holds_id)
{
    drm_property_blob* new_blob = nullptr;
    if (length && data) {
        new_blob = drm_property_create_blob(dev, length, data);
        if (IS_ERR(new_blob))
            return static_cast<int>(PTR_ERR(new_blob));
    }
    if (obj_holds_id) {
        int ret = drm_object_property_set_value(obj_holds_id, prop_holds_id, new_blob ? new_blob->base.id : 0);
        if (ret) {
            drm_property_unreference_blob(new_blob);
            return ret;
        }
    }
    // The old blob goes last, when the property already names the new one, so the property is not
    // left with the id of a freed blob.
    drm_property_unreference_blob(*replace);
    *replace = new_blob;
    return 0;
}

// Makes a tile group identified by the 8 topology bytes, with one reference for the caller. It
// does not look for an existing group with the same bytes; drm_mode_get_tile_group does that.
// Failures come back as ERR_PTR.
drm_tile_group* drm_mode_create_tile_group(drm_device* dev, const uint8_t topology[8])
{
    auto* tg = static_cast<drm_tile_group*>(kzalloc(sizeof(drm_tile_group)));
    if (!tg)
        return ERR_PTR<drm_tile_group>(-ENOMEM);
    tg->refcount = 1;
    memcpy(tg->group_data, topology, 8);
    tg->dev = dev;
    int ret;
    {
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
// Carries the search key into the map walk and the match back out, because the callback has a
// single untyped argument.
struct tile_match {
    const uint8_t* topology;
    drm_tile_group* found;
};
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

// Returns the group with the same 8 bytes and a new reference, or null if there is none. Unlike
// creation, it does not use ERR_PTR.
drm_tile_group* drm_mode_get_tile_group(drm_device* dev, const uint8_t topology[8])
{
    mutex_guard lock(dev->mode_config.idr_mutex);
    tile_match m = {topology, nullptr};
    id_map_for_each(&dev->mode_config.tile_idr, match_tile, &m);
    // A group whose count has reached 0 can still be in the map until drm_mode_put_tile_group
    // removes it; it must not be revived.
    if (!m.found || m.found->refcount <= 0)
        return nullptr;
    m.found->refcount++;
    return m.found;
}

// Drops one reference on a group that must not be null. The last drop takes it out of the map
// under the lock before freeing it, so a search cannot meet freed memory.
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

int drm_mode_create_dvi_i_properties(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    // A filled slot means that an earlier call did the work, so repeated calls do not create
    // duplicates.
    if (config->dvi_i_select_subconnector_property)
        return 0;
    config->dvi_i_select_subconnector_property = drm_property_create_enum(
        dev, 0, "select subconnector", dvi_i_select_list, count_of(dvi_i_select_list));
    config->dvi_i_subconnector_property = drm_property_create_enum(
        dev, DRM_MODE_PROP_IMMUTABLE, "subconnector", dvi_i_subconnector_list, count_of(dvi_i_subconnector_list));
    return 0;
}

// Fills the TV slots of mode_config. modes must hold num_modes names; a mode's position in it
// becomes its property value.
int drm_mode_create_tv_properties(drm_device* dev, uint32_t num_modes, const char* const modes[])
{
    drm_mode_config* config = &dev->mode_config;
    if (config->tv_select_subconnector_property)
        return 0;
    config->tv_select_subconnector_property =
        drm_property_create_enum(dev, 0, "select subconnector", tv_select_list, count_of(tv_select_list));
    if (!config->tv_select_subconnector_property)
        return -ENOMEM;
    config->tv_subconnector_property = drm_property_create_enum(
        dev, DRM_MODE_PROP_IMMUTABLE, "subconnector", tv_subconnector_list, count_of(tv_subconnector_list));
    if (!config->tv_subconnector_property)
        return -ENOMEM;

    // A pointer to member names the slot, so one loop can create each property and store it in its
    // own field.
    struct range_prop {
        drm_property* drm_mode_config::*slot;
        const char* name;
    };
    constexpr range_prop margins[] = {
        {&drm_mode_config::tv_left_margin_property, "left margin"},
        {&drm_mode_config::tv_right_margin_property, "right margin"},
        {&drm_mode_config::tv_top_margin_property, "top margin"},
        {&drm_mode_config::tv_bottom_margin_property, "bottom margin"},
    };
    for (const range_prop& p : margins) {
        config->*p.slot = drm_property_create_range(dev, 0, p.name, 0, 100);
        if (!(config->*p.slot))
            return -ENOMEM;
    }

    config->tv_mode_property = drm_property_create(dev, DRM_MODE_PROP_ENUM, "mode", num_modes);
    if (!config->tv_mode_property)
        return -ENOMEM;
    // Slot and value are both i, so for two modes the accepted values are 0 and 1.
    for (uint32_t i = 0; i < num_modes; ++i)
        drm_property_add_enum(config->tv_mode_property, static_cast<int>(i), i, modes[i]);

    constexpr range_prop pictures[] = {
        {&drm_mode_config::tv_brightness_property, "brightness"},
        {&drm_mode_config::tv_contrast_property, "contrast"},
        {&drm_mode_config::tv_flicker_reduction_property, "flicker reduction"},
        {&drm_mode_config::tv_overscan_property, "overscan"},
        {&drm_mode_config::tv_saturation_property, "saturation"},
        {&drm_mode_config::tv_hue_property, "hue"},
    };
    for (const range_prop& p : pictures) {
        config->*p.slot = drm_property_create_range(dev, 0, p.name, 0, 100);
        if (!(config->*p.slot))
            return -ENOMEM;
    }
    return 0;
}

int drm_create_scaling_mode_property(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (config->scaling_mode_property)
        return 0;
    config->scaling_mode_property =
        drm_property_create_enum(dev, 0, "scaling mode", scaling_mode_list, count_of(scaling_mode_list));
    return 0;
}

int drm_mode_create_aspect_ratio_property(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (config->aspect_ratio_property)
        return 0;
    config->aspect_ratio_property =
        drm_property_create_enum(dev, 0, "aspect ratio", aspect_ratio_list, count_of(aspect_ratio_list));
    return config->aspect_ratio_property ? 0 : -ENOMEM;
}

int drm_mode_create_dirty_info_property(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (config->dirty_info_property)
        return 0;
    config->dirty_info_property = drm_property_create_enum(dev, DRM_MODE_PROP_IMMUTABLE, "dirty", dirty_info_list,
                                                           count_of(dirty_info_list));
    return 0;
}

int drm_mode_create_suggested_offset_properties(drm_device* dev)
{
    drm_mode_config* config = &dev->mode_config;
    if (config->suggested_x_property && config->suggested_y_property)
        return 0;
    // Immutable, so drm_property_change_valid_get refuses any value offered for them; the range
    // spans the full 32 bits.
    config->suggested_x_property =
        drm_property_create_range(dev, DRM_MODE_PROP_IMMUTABLE, "suggested X", 0, 0xffffffff);
    config->suggested_y_property =
        drm_property_create_range(dev, DRM_MODE_PROP_IMMUTABLE, "suggested Y", 0, 0xffffffff);
    if (!config->suggested_x_property || !config->suggested_y_property)
        return -ENOMEM;
    return 0;
}

// supported_rotations is a mask of the bit positions in rotation_list; rotations outside it get no
// entry.
drm_property* drm_mode_create_rotation_property(drm_device* dev, uint32_t supported_rotations)
{
    return drm_property_create_bitmask(dev, 0, "rotation", rotation_list, count_of(rotation_list),
                                       supported_rotations);
}

// Replaces an unsupported rotation by an equal one: turning by 180 degrees more and flipping both
// reflections gives the same picture. The result is not compared with supported_rotations again,
// so the caller has to test it.
uint32_t drm_rotation_simplify(uint32_t rotation, uint32_t supported_rotations)
{
    if (!(rotation & ~supported_rotations))
        return rotation;
    uint32_t rotate = rotation & DRM_ROTATE_MASK;
    uint32_t k = rotate ? static_cast<uint32_t>(std::countr_zero(rotate)) : 0;
    // The four rotations are bits 0 to 3, and two steps on, modulo 4, is the opposite one: bit 3
    // gives (3 + 2) % 4 = 1. A plain half turn, bit 2, becomes bit 0 with both reflections set.
    uint32_t turned = rotate ? 1u << ((k + 2) % 4) : 1u << 1;
    return (rotation & ~DRM_ROTATE_MASK & ~DRM_REFLECT_MASK) | ((rotation & DRM_REFLECT_MASK) ^ DRM_REFLECT_MASK) |
           turned;
}

const char* drm_get_dpms_name(int val) { return name_of(dpms_names, val); }
const char* drm_get_dvi_i_select_name(int val) { return name_of(dvi_i_select_names, val); }
const char* drm_get_dvi_i_subconnector_name(int val) { return name_of(dvi_i_subconnector_names, val); }
const char* drm_get_tv_select_name(int val) { return name_of(tv_select_names, val); }
const char* drm_get_tv_subconnector_name(int val) { return name_of(tv_subconnector_names, val); }

// Values other than 1 and 2 read as "unknown", including 0 and negative ones.
const char* drm_get_connector_status_name(int status)
{
    if (status == 1)
        return "connected";
    if (status == 2)
        return "disconnected";
    return "unknown";
}

const char* drm_get_subpixel_order_name(int order)
{
    // The order is used as an index below, so negative values must be stopped as well as those
    // past the end.
    if (order < 0 || order >= 6)
        return "(unknown)";
    return subpixel_names[order];
}
