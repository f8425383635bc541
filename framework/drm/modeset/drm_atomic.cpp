/*
 * Collects a display update in a drm_atomic_state, checks it and hands it to the driver. The
 * getters lock an object and duplicate its current state on first use, so the setters change
 * copies that can be thrown away. Setters that move a plane or connector also pull in the CRTCs
 * concerned and keep their masks in step with the links. Committing runs the core checks, then the
 * driver's check, then its commit hook. Errors from locking travel up as error pointers or codes;
 * legacy callers can then back off, retake the locks and try again.
 */
#include "framework/drm/modeset/drm_atomic.h"

#include "framework/drm/core/drm_device.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"

namespace {

constexpr uint32_t CTM_BLOB_SIZE = 72;   // 3x3 signed 32.32 coefficients

// connector_id doubles as the index into the connector arrays of a state, and must stay below 32
// for this mask.
uint32_t connector_bit(const drm_connector* connector) { return 1u << connector->connector_id; }

int blob_id(const drm_property_blob* blob) { return blob ? static_cast<int>(blob->base.id) : 0; }

// Replaces a colour blob of the crtc state by the blob of id val (0: none).
int set_color_blob(drm_device* dev, drm_property_blob** slot, uint64_t val, uint32_t expected_size,
                   bool* replaced)
{
    drm_property_blob* blob = nullptr;
    // The lookup hands over a reference, which is dropped on each path below; the slot gets its
    // own from drm_atomic_replace_property_blob.
    if (val) {
        blob = drm_property_lookup_blob(dev, static_cast<uint32_t>(val));
        if (!blob)
            return -EINVAL;
        // An expected size of 0 accepts a blob of whatever length.
        if (expected_size && blob->length != expected_size) {
            drm_property_unreference_blob(blob);
            return -EINVAL;
        }
    }
    drm_atomic_replace_property_blob(slot, blob, replaced);
    drm_property_unreference_blob(blob);
    return 0;
}

// Makes room for index and, while at it, for the connectors known by now, so that later calls
// seldom reallocate. With 3 connectors configured, index 1 gives 3 slots and index 4 gives 5.
bool grow_connectors(drm_atomic_state* state, int index)
{
    int want = index + 1;
    if (want < state->dev->mode_config.num_connector)
        want = state->dev->mode_config.num_connector;
    if (want <= state->num_connector)
        return true;
    auto* conns = static_cast<drm_connector**>(krealloc(state->connectors, sizeof(void*) * static_cast<size_t>(want)));
    if (!conns)
        return false;
    // Stored at once, since krealloc may have moved the array. If the second allocation fails,
    // num_connector still has the old value, which both arrays can hold.
    state->connectors = conns;
    auto* states = static_cast<drm_connector_state**>(
        krealloc(state->connector_states, sizeof(void*) * static_cast<size_t>(want)));
    if (!states)
        return false;
    state->connector_states = states;
    // New slots must be null: the getter and the clear path take null to mean that the connector
    // is not in the update.
    for (int i = state->num_connector; i < want; ++i) {
        conns[i] = nullptr;
        states[i] = nullptr;
    }
    state->num_connector = want;
    return true;
}

}  // namespace

drm_atomic_state* drm_atomic_state_alloc(drm_device* dev)
{
    const drm_mode_config_ops* funcs = dev->mode_config.funcs;
    if (funcs && funcs->atomic_state_alloc)
        return funcs->atomic_state_alloc(dev);
    // Zeroed memory matters here, because the init function leaves the connector arrays and their
    // count untouched.
    auto* state = static_cast<drm_atomic_state*>(kzalloc(sizeof(drm_atomic_state)));
    if (!state)
        return nullptr;
    if (drm_atomic_state_init(dev, state)) {
        kfree(state);
        return nullptr;
    }
    return state;
}

// Sizes the CRTC and plane arrays from the current configuration, with at least one slot each;
// connector arrays grow on demand. On failure the arrays are already freed, so the caller releases
// just the struct, as drm_atomic_state_alloc does.
int drm_atomic_state_init(drm_device* dev, drm_atomic_state* state)
{
    drm_mode_config* config = &dev->mode_config;
    // Modesets are allowed by default; a caller that wants to refuse them clears the flag before
    // the check.
    state->flags |= DRM_ATOMIC_ALLOW_MODESET;
    size_t ncrtc = static_cast<size_t>(config->num_crtc ? config->num_crtc : 1);
    size_t nplane = static_cast<size_t>(config->num_total_plane ? config->num_total_plane : 1);
    state->crtcs = static_cast<drm_crtc**>(kcalloc(ncrtc, sizeof(void*)));
    state->crtc_states = static_cast<drm_crtc_state**>(kcalloc(ncrtc, sizeof(void*)));
    state->planes = static_cast<drm_plane**>(kcalloc(nplane, sizeof(void*)));
    state->plane_states = static_cast<drm_plane_state**>(kcalloc(nplane, sizeof(void*)));
    state->dev = dev;
    if (!state->crtcs || !state->crtc_states || !state->planes || !state->plane_states) {
        kfree(state->crtcs);
        kfree(state->crtc_states);
        kfree(state->planes);
        kfree(state->plane_states);
        return -ENOMEM;
    }
    return 0;
}

// Destroys the duplicated states but keeps the arrays, so the same update can be filled again
// after a backoff.
void drm_atomic_state_default_clear(drm_atomic_state* state)
{
    drm_mode_config* config = &state->dev->mode_config;
    for (int i = 0; i < state->num_connector; ++i) {
        drm_connector* connector = state->connectors[i];
        if (!connector)
            continue;
        drm_connector_state* cs = state->connector_states[i];
        // The destroy hook gets no connector, neither as argument nor through the state, so it has
        // to work from the state alone.
        cs->connector = nullptr;
        connector->funcs->atomic_destroy_state(nullptr, cs);
        state->connectors[i] = nullptr;
        state->connector_states[i] = nullptr;
    }
    for (int i = 0; i < config->num_crtc; ++i) {
        drm_crtc* crtc = state->crtcs[i];
        if (!crtc)
            continue;
        crtc->funcs->atomic_destroy_state(crtc, state->crtc_states[i]);
        state->crtcs[i] = nullptr;
        state->crtc_states[i] = nullptr;
    }
    for (int i = 0; i < config->num_total_plane; ++i) {
        drm_plane* plane = state->planes[i];
        if (!plane)
            continue;
        plane->funcs->atomic_destroy_state(plane, state->plane_states[i]);
        state->planes[i] = nullptr;
        state->plane_states[i] = nullptr;
    }
}

void drm_atomic_state_clear(drm_atomic_state* state)
{
    const drm_mode_config_ops* funcs = state->dev->mode_config.funcs;
    if (funcs && funcs->atomic_state_clear)
        funcs->atomic_state_clear(state);
    else
        drm_atomic_state_default_clear(state);
}

void drm_atomic_state_free(drm_atomic_state* state)
{
    if (!state)
        return;
    // Has to run before the arrays go, as it finds the duplicated states through them.
    drm_atomic_state_clear(state);
    const drm_mode_config_ops* funcs = state->dev->mode_config.funcs;
    // A driver with this hook takes over the release of the arrays and of the state itself.
    if (funcs && funcs->atomic_state_free) {
        funcs->atomic_state_free(state);
        return;
    }
    kfree(state->connectors);
    kfree(state->connector_states);
    kfree(state->crtcs);
    kfree(state->crtc_states);
    kfree(state->planes);
    kfree(state->plane_states);
    kfree(state);
}

// Null means that the CRTC is not part of the update; nothing is locked or added.
drm_crtc_state* drm_atomic_get_existing_crtc_state(drm_atomic_state* state, drm_crtc* crtc)
{
    return state->crtc_states[drm_crtc_index(crtc)];
}

drm_plane_state* drm_atomic_get_existing_plane_state(drm_atomic_state* state, drm_plane* plane)
{
    return state->plane_states[drm_plane_index(plane)];
}

// Returns the update's copy of the CRTC state, making it on first use. Later calls return the same
// copy, so changes add up. Failures come back as error pointers, never as null.
drm_crtc_state* drm_atomic_get_crtc_state(drm_atomic_state* state, drm_crtc* crtc)
{
    int index = drm_crtc_index(crtc);
    if (state->crtc_states[index])
        return state->crtc_states[index];
    // Locked before copying, so that the current state cannot change during the duplication; the
    // lock stays with the acquire context after the return.
    int ret = drm_modeset_lock(&crtc->mutex, state->acquire_ctx);
    if (ret)
        return ERR_PTR<drm_crtc_state>(ret);
    drm_crtc_state* crtc_state = crtc->funcs->atomic_duplicate_state(crtc);
    if (!crtc_state)
        return ERR_PTR<drm_crtc_state>(-ENOMEM);
    // From here on the update owns the copy, and drm_atomic_state_clear destroys it.
    state->crtc_states[index] = crtc_state;
    state->crtcs[index] = crtc;
    crtc_state->state = state;
    return crtc_state;
}

// Works like drm_atomic_get_crtc_state, but also brings in the CRTC that the plane is on, so that
// its plane_mask can be changed along with the plane.
drm_plane_state* drm_atomic_get_plane_state(drm_atomic_state* state, drm_plane* plane)
{
    int index = drm_plane_index(plane);
    if (state->plane_states[index])
        return state->plane_states[index];
    int ret = drm_modeset_lock(&plane->mutex, state->acquire_ctx);
    if (ret)
        return ERR_PTR<drm_plane_state>(ret);
    drm_plane_state* plane_state = plane->funcs->atomic_duplicate_state(plane);
    if (!plane_state)
        return ERR_PTR<drm_plane_state>(-ENOMEM);
    state->plane_states[index] = plane_state;
    state->planes[index] = plane;
    plane_state->state = state;
    if (plane_state->crtc) {
        drm_crtc_state* crtc_state = drm_atomic_get_crtc_state(state, plane_state->crtc);
        if (IS_ERR(crtc_state))
            return ERR_PTR<drm_plane_state>(PTR_ERR(crtc_state));
    }
    return plane_state;
}

// One mutex covers the connectors' routing, so it is taken on each call, even when the copy
// already exists. The CRTC in use is added as for planes.
drm_connector_state* drm_atomic_get_connector_state(drm_atomic_state* state, drm_connector* connector)
{
    drm_mode_config* config = &connector->dev->mode_config;
    int ret = drm_modeset_lock(&config->connection_mutex, state->acquire_ctx);
    if (ret)
        return ERR_PTR<drm_connector_state>(ret);
    int index = connector->connector_id;
    // Must precede the lookup below, which would otherwise read past the end for a connector with
    // a higher index than those seen before.
    if (!grow_connectors(state, index))
        return ERR_PTR<drm_connector_state>(-ENOMEM);
    if (state->connector_states[index])
        return state->connector_states[index];
    drm_connector_state* conn_state = connector->funcs->atomic_duplicate_state(connector);
    if (!conn_state)
        return ERR_PTR<drm_connector_state>(-ENOMEM);
    state->connector_states[index] = conn_state;
    state->connectors[index] = connector;
    conn_state->state = state;
    if (conn_state->crtc) {
        drm_crtc_state* crtc_state = drm_atomic_get_crtc_state(state, conn_state->crtc);
        if (IS_ERR(crtc_state))
            return ERR_PTR<drm_connector_state>(PTR_ERR(crtc_state));
    }
    return conn_state;
}

// Adds the connectors that the current state, not the update, routes to the CRTC. Those routed to
// it by the update itself are already included. The mutex is taken first because the loop reads
// connector->state.
int drm_atomic_add_affected_connectors(drm_atomic_state* state, drm_crtc* crtc)
{
    drm_mode_config* config = &state->dev->mode_config;
    int ret = drm_modeset_lock(&config->connection_mutex, state->acquire_ctx);
    if (ret)
        return ret;
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list)) {
        if (!connector->state || connector->state->crtc != crtc)
            continue;
        drm_connector_state* cs = drm_atomic_get_connector_state(state, connector);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
    }
    return 0;
}

// Goes by the plane_mask of the update's CRTC state, so the CRTC must have been added before;
// otherwise nothing happens and the result is 0.
int drm_atomic_add_affected_planes(drm_atomic_state* state, drm_crtc* crtc)
{
    drm_crtc_state* crtc_state = drm_atomic_get_existing_crtc_state(state, crtc);
    if (!crtc_state)
        return 0;
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&state->dev->mode_config.plane_list)) {
        if (!(crtc_state->plane_mask & (1u << drm_plane_index(plane))))
            continue;
        drm_plane_state* ps = drm_atomic_get_plane_state(state, plane);
        if (IS_ERR(ps))
            return PTR_ERR(ps);
    }
    return 0;
}

// Sets mode, mode_blob and enable together, as the check for atomic drivers requires enable to
// match the presence of a blob. A null mode turns the CRTC off, and an identical mode keeps the
// existing blob.
int drm_atomic_set_mode_for_crtc(drm_crtc_state* state, const drm_display_mode* mode)
{
    if (mode && memcmp(&state->mode, mode, sizeof(*mode)) == 0)
        return 0;
    drm_property_unreference_blob(state->mode_blob);
    state->mode_blob = nullptr;
    if (mode) {
        drm_mode_modeinfo umode;
        drm_mode_convert_to_umode(&umode, mode);
        drm_device* dev = state->crtc->dev;
        drm_property_blob* blob = drm_property_create_blob(dev, sizeof(umode), &umode);
        if (IS_ERR(blob))
            return PTR_ERR(blob);
        // Keeps the reference that came with the creation, so no further one is taken.
        state->mode_blob = blob;
        drm_mode_copy(&state->mode, mode);
        state->enable = true;
    } else {
        memset(&state->mode, 0, sizeof(state->mode));
        state->enable = false;
    }
    return 0;
}

// Counterpart of drm_atomic_set_mode_for_crtc for a mode supplied as a blob from user space. The
// caller keeps its own reference to blob.
int drm_atomic_set_mode_prop_for_crtc(drm_crtc_state* state, drm_property_blob* blob)
{
    if (blob == state->mode_blob)
        return 0;
    drm_property_unreference_blob(state->mode_blob);
    state->mode_blob = nullptr;
    memset(&state->mode, 0, sizeof(state->mode));
    if (blob) {
        // The length is tested first, so the conversion never reads past a short blob.
        if (blob->length != sizeof(drm_mode_modeinfo) ||
            drm_mode_convert_umode(&state->mode, reinterpret_cast<const drm_mode_modeinfo*>(blob->data)))
            return -EINVAL;
        state->mode_blob = drm_property_reference_blob(blob);
        state->enable = true;
    } else {
        state->enable = false;
    }
    return 0;
}

// Moves the slot's reference from the old blob to the new one. Returning early for equal pointers
// matters, since dropping the old reference first could free the very blob about to be stored.
// replaced is only ever set, so the caller starts it at false.
void drm_atomic_replace_property_blob(drm_property_blob** blob, drm_property_blob* new_blob, bool* replaced)
{
    if (*blob == new_blob)
        return;
    drm_property_unreference_blob(*blob);
    if (new_blob)
        drm_property_reference_blob(new_blob);
    *blob = new_blob;
    *replaced = true;
}

// Moves the plane's bit between the CRTC masks. For plane index 2 the bit is 0x4: going from a
// CRTC with mask 0x5 to one with 0x2 leaves 0x1 and 0x6. Both CRTCs end up in the update, and a
// null crtc only detaches.
int drm_atomic_set_crtc_for_plane(drm_plane_state* plane_state, drm_crtc* crtc)
{
    drm_plane* plane = plane_state->plane;
    uint32_t bit = 1u << drm_plane_index(plane);
    if (plane_state->crtc) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(plane_state->state, plane_state->crtc);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        cs->plane_mask &= ~bit;
    }
    plane_state->crtc = crtc;
    if (crtc) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(plane_state->state, crtc);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        cs->plane_mask |= bit;
    }
    return 0;
}

// The old reference goes before the new one is taken, and both may concern the same buffer, so the
// caller must hold a reference of its own during the call.
void drm_atomic_set_fb_for_plane(drm_plane_state* plane_state, drm_framebuffer* fb)
{
    if (plane_state->fb)
        drm_framebuffer_unreference(plane_state->fb);
    if (fb)
        drm_framebuffer_reference(fb);
    plane_state->fb = fb;
}

int drm_atomic_set_crtc_for_connector(drm_connector_state* conn_state, drm_crtc* crtc)
{
    uint32_t bit = connector_bit(conn_state->connector);
    if (conn_state->crtc && conn_state->crtc != crtc) {
        // The previous CRTC is not added here; drm_atomic_get_connector_state has normally done
        // that when it duplicated the connector's state.
        drm_crtc_state* cs = drm_atomic_get_existing_crtc_state(conn_state->state, conn_state->crtc);
        if (cs)
            cs->connector_mask &= ~bit;
    }
    if (crtc) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(conn_state->state, crtc);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        cs->connector_mask |= bit;
    }
    conn_state->crtc = crtc;
    return 0;
}

// Changes only the given state copy. Contradictions between properties, such as active without a
// mode, are left to drm_atomic_check_only, so the order of setting them does not matter.
int drm_atomic_crtc_set_property(drm_crtc* crtc, drm_crtc_state* state, drm_property* property, uint64_t val)
{
    drm_device* dev = crtc->dev;
    drm_mode_config* config = &dev->mode_config;
    bool replaced = false;
    int ret;
    if (property == config->prop_active) {
        state->active = val != 0;
        return 0;
    }
    if (property == config->prop_mode_id) {
        drm_property_blob* mode = drm_property_lookup_blob(dev, static_cast<uint32_t>(val));
        ret = drm_atomic_set_mode_prop_for_crtc(state, mode);
        drm_property_unreference_blob(mode);
        return ret;
    }
    // Lookup tables may have differing lengths and are not measured here, while the matrix must be
    // exactly 72 bytes.
    if (property == config->degamma_lut_property)
        ret = set_color_blob(dev, &state->degamma_lut, val, 0, &replaced);
    else if (property == config->ctm_property)
        ret = set_color_blob(dev, &state->ctm, val, CTM_BLOB_SIZE, &replaced);
    else if (property == config->gamma_lut_property)
        ret = set_color_blob(dev, &state->gamma_lut, val, 0, &replaced);
    else if (crtc->funcs->atomic_set_property)
        return crtc->funcs->atomic_set_property(crtc, state, property, val);
    else
        return -EINVAL;
    // Setting the blob that is already there leaves the flag alone, as does a failed lookup.
    if (replaced)
        state->color_mgmt_changed = true;
    return ret;
}

int drm_atomic_plane_set_property(drm_plane* plane, drm_plane_state* state, drm_property* property, uint64_t val)
{
    drm_device* dev = plane->dev;
    drm_mode_config* config = &dev->mode_config;
    if (property == config->prop_fb_id) {
        drm_framebuffer* fb = drm_framebuffer_lookup(dev, static_cast<uint32_t>(val));
        // The state takes its own reference, so the one from the lookup can be dropped right
        // after.
        drm_atomic_set_fb_for_plane(state, fb);
        if (fb)
            drm_framebuffer_unreference(fb);
        return 0;
    }
    if (property == config->prop_crtc_id) {
        // Asking for the CRTC type makes the container_of below valid. When no object is found,
        // the plane is detached.
        drm_mode_object* obj = drm_mode_object_find(dev, static_cast<uint32_t>(val), DRM_MODE_OBJECT_CRTC);
        return drm_atomic_set_crtc_for_plane(state, obj ? container_of(obj, drm_crtc, base) : nullptr);
    }
    // Pairs a property in the configuration with the unsigned 32-bit field it sets; a further
    // plain field needs just one more row.
    struct field {
        drm_property* drm_mode_config::*prop;
        uint32_t drm_plane_state::*slot;
    };
    static constexpr field fields[] = {
        {&drm_mode_config::prop_crtc_w, &drm_plane_state::crtc_w},
        {&drm_mode_config::prop_crtc_h, &drm_plane_state::crtc_h},
        {&drm_mode_config::prop_src_x, &drm_plane_state::src_x},
        {&drm_mode_config::prop_src_y, &drm_plane_state::src_y},
        {&drm_mode_config::prop_src_w, &drm_plane_state::src_w},
        {&drm_mode_config::prop_src_h, &drm_plane_state::src_h},
        {&drm_mode_config::rotation_property, &drm_plane_state::rotation},
    };
    // The position is signed and stays out of the table: a value of 0xfffffffffffffff6 is stored
    // as -10, which places the plane partly beyond the left edge.
    if (property == config->prop_crtc_x) {
        state->crtc_x = static_cast<int32_t>(val);
        return 0;
    }
    if (property == config->prop_crtc_y) {
        state->crtc_y = static_cast<int32_t>(val);
        return 0;
    }
    for (const field& f : fields) {
        if (property == config->*f.prop) {
            state->*f.slot = static_cast<uint32_t>(val);
            return 0;
        }
    }
    if (plane->funcs->atomic_set_property)
        return plane->funcs->atomic_set_property(plane, state, property, val);
    return -EINVAL;
}

int drm_atomic_connector_set_property(drm_connector* connector, drm_connector_state* state,
                                      drm_property* property, uint64_t val)
{
    drm_device* dev = connector->dev;
    drm_mode_config* config = &dev->mode_config;
    if (property == config->prop_crtc_id) {
        drm_mode_object* obj = drm_mode_object_find(dev, static_cast<uint32_t>(val), DRM_MODE_OBJECT_CRTC);
        return drm_atomic_set_crtc_for_connector(state, obj ? container_of(obj, drm_crtc, base) : nullptr);
    }
    // Power goes through the legacy path, never as a state value.
    if (property == config->dpms_property)
        return -EINVAL;
    if (connector->funcs->atomic_set_property)
        return connector->funcs->atomic_set_property(connector, state, property, val);
    return -EINVAL;
}

// Reads the object's current state, not an update being built, so that state must exist.
// Properties unknown to the core go to the driver's hook, or give -EINVAL without one.
int drm_atomic_get_property(drm_mode_object* obj, drm_property* property, uint64_t* val)
{
    drm_mode_config* config = &property->dev->mode_config;
    switch (obj->type) {
    case DRM_MODE_OBJECT_CRTC: {
        drm_crtc* crtc = container_of(obj, drm_crtc, base);
        const drm_crtc_state* state = crtc->state;
        if (property == config->prop_active)
            *val = state->active;
        else if (property == config->prop_mode_id)
            *val = static_cast<uint64_t>(blob_id(state->mode_blob));
        else if (property == config->degamma_lut_property)
            *val = static_cast<uint64_t>(blob_id(state->degamma_lut));
        else if (property == config->ctm_property)
            *val = static_cast<uint64_t>(blob_id(state->ctm));
        else if (property == config->gamma_lut_property)
            *val = static_cast<uint64_t>(blob_id(state->gamma_lut));
        else if (crtc->funcs->atomic_get_property)
            return crtc->funcs->atomic_get_property(crtc, state, property, val);
        else
            return -EINVAL;
        return 0;
    }
    case DRM_MODE_OBJECT_PLANE: {
        drm_plane* plane = container_of(obj, drm_plane, base);
        const drm_plane_state* state = plane->state;
        // Positions are widened through int64_t so that -10 reads back as the same 64-bit value
        // that user space would pass in; the unsigned fields need no such step.
        if (property == config->prop_fb_id)
            *val = state->fb ? state->fb->base.id : 0;
        else if (property == config->prop_crtc_id)
            *val = state->crtc ? state->crtc->base.id : 0;
        else if (property == config->prop_crtc_x)
            *val = static_cast<uint64_t>(static_cast<int64_t>(state->crtc_x));
        else if (property == config->prop_crtc_y)
            *val = static_cast<uint64_t>(static_cast<int64_t>(state->crtc_y));
        else if (property == config->prop_crtc_w)
            *val = state->crtc_w;
        else if (property == config->prop_crtc_h)
            *val = state->crtc_h;
        else if (property == config->prop_src_x)
            *val = state->src_x;
        else if (property == config->prop_src_y)
            *val = state->src_y;
        else if (property == config->prop_src_w)
            *val = state->src_w;
        else if (property == config->prop_src_h)
            *val = state->src_h;
        else if (property == config->rotation_property)
            *val = state->rotation;
        else if (plane->funcs->atomic_get_property)
            return plane->funcs->atomic_get_property(plane, state, property, val);
        else
            return -EINVAL;
        return 0;
    }
    case DRM_MODE_OBJECT_CONNECTOR: {
        drm_connector* connector = container_of(obj, drm_connector, base);
        const drm_connector_state* state = connector->state;
        // The power level comes from the connector itself, as it is not kept in the atomic state.
        if (property == config->prop_crtc_id)
            *val = state->crtc ? state->crtc->base.id : 0;
        else if (property == config->dpms_property)
            *val = static_cast<uint64_t>(connector->dpms);
        else if (connector->funcs->atomic_get_property)
            return connector->funcs->atomic_get_property(connector, state, property, val);
        else
            return -EINVAL;
        return 0;
    }
    default:
        return -EINVAL;
    }
}

// Validates the update without touching the hardware. Only objects that were added are looked at;
// the planes come first, then the CRTCs, then the driver's hook.
int drm_atomic_check_only(drm_atomic_state* state)
{
    drm_device* dev = state->dev;
    drm_mode_config* config = &dev->mode_config;
    for (int i = 0; i < config->num_total_plane; ++i) {
        drm_plane* plane = state->planes[i];
        drm_plane_state* ps = state->plane_states[i];
        if (!plane)
            continue;
        // The negations turn both pointers into truth values: a plane needs a CRTC and a
        // framebuffer, or neither.
        if (!ps->crtc != !ps->fb)
            return -EINVAL;
        if (!ps->crtc)
            continue;
        if (!(plane->possible_crtcs & (1u << drm_crtc_index(ps->crtc))))
            return -EINVAL;
        if (drm_plane_check_pixel_format(plane, ps->fb->pixel_format))
            return -EINVAL;
        // Right and bottom edges must fit a signed 32-bit integer. The sum is avoided and the
        // arithmetic done in 64 bits: with crtc_x 100, a width of 0x7fffffff exceeds the limit of
        // 0x7fffffff - 100 and gives -ERANGE.
        if (ps->crtc_w > 0x7fffffffu || static_cast<int64_t>(ps->crtc_w) > 0x7fffffffLL - ps->crtc_x ||
            ps->crtc_h > 0x7fffffffu || static_cast<int64_t>(ps->crtc_h) > 0x7fffffffLL - ps->crtc_y)
            return -ERANGE;
        // Source coordinates are 16.16 fixed point, so the framebuffer size is scaled to match:
        // 1920 pixels become 0x7800000.
        uint64_t fb_w = static_cast<uint64_t>(ps->fb->width) << 16;
        uint64_t fb_h = static_cast<uint64_t>(ps->fb->height) << 16;
        // Testing the size first keeps the unsigned subtraction from wrapping. A source as wide as
        // the framebuffer leaves 0 for src_x, so an offset of one pixel, 0x10000, is refused.
        if (ps->src_w > fb_w || ps->src_x > fb_w - ps->src_w || ps->src_h > fb_h || ps->src_y > fb_h - ps->src_h)
            return -ENOSPC;
        // A plane in use cannot jump straight to another CRTC; it has to be switched off by one
        // update and on by the next.
        if (plane->crtc && ps->crtc != plane->crtc)
            return -EINVAL;
    }
    for (int i = 0; i < config->num_crtc; ++i) {
        drm_crtc* crtc = state->crtcs[i];
        drm_crtc_state* cs = state->crtc_states[i];
        if (!crtc)
            continue;
        if (cs->active && !cs->enable)
            return -EINVAL;
        if ((dev->driver->features & DRIVER_ATOMIC) && cs->enable != (cs->mode_blob != nullptr))
            return -EINVAL;
        // An event needs a CRTC that is active before or after the update.
        if (cs->event && !cs->active && !(crtc->state && crtc->state->active))
            return -EINVAL;
    }
    int ret = 0;
    if (config->funcs && config->funcs->atomic_check)
        ret = config->funcs->atomic_check(dev, state);
    // Done after the driver's hook, which can still alter the CRTC states and so turn the update
    // into a modeset.
    if (!(state->flags & DRM_ATOMIC_ALLOW_MODESET)) {
        for (int i = 0; i < config->num_crtc; ++i)
            if (state->crtcs[i] && drm_atomic_crtc_needs_modeset(state->crtc_states[i]))
                return -EINVAL;
    }
    return ret;
}

namespace {
// Nothing reaches the driver unless the check returns 0. Unlike the check hook, atomic_commit is
// called without a test, so a driver using this path must provide it.
int commit(drm_atomic_state* state, bool nonblock)
{
    int ret = drm_atomic_check_only(state);
    if (ret)
        return ret;
    return state->dev->mode_config.funcs->atomic_commit(state->dev, state, nonblock);
}
}  // namespace

int drm_atomic_commit(drm_atomic_state* state) { return commit(state, false); }

int drm_atomic_nonblocking_commit(drm_atomic_state* state) { return commit(state, true); }

// Resolves a lock conflict for legacy callers: gives up the context's locks, then takes the full
// set again before the caller retries. Copies in the state are not touched, and since the locks
// were let go they may be stale, so the caller has to clear them.
void drm_atomic_legacy_backoff(drm_atomic_state* state)
{
    drm_device* dev = state->dev;
    drm_mode_config* config = &dev->mode_config;
    drm_acquire_ctx* ctx = state->acquire_ctx;
    uint32_t held = 0;
    int i = 0;
    // Remembers by list position which CRTCs pointed to this context and detaches them, so that
    // none refers to it while its locks are being dropped.
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list)) {
        if (crtc->acquire_ctx == ctx && i < 32) {
            crtc->acquire_ctx = nullptr;
            held |= 1u << i;
        }
        ++i;
    }
    bool global = config->acquire_ctx == ctx;
    if (global)
        config->acquire_ctx = nullptr;
    // Taking the whole set can run into a conflict too, so this repeats until the result is
    // something other than -EDEADLK.
    for (;;) {
        drm_modeset_backoff(ctx);
        if (drm_modeset_lock_all_ctx(dev, ctx) != -EDEADLK)
            break;
    }
    // Counts from zero again over the same list, so that each bit meets the CRTC it was recorded
    // for.
    i = 0;
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list)) {
        if (held & (1u << i))
            crtc->acquire_ctx = ctx;
        ++i;
    }
    if (global)
        config->acquire_ctx = ctx;
}

// Brings the legacy fb and crtc pointers of the masked planes in line with the outcome of a
// commit, where ret is its result. old_fb stands for the buffer that the plane showed before.
void drm_atomic_clean_old_fb(drm_device* dev, uint32_t plane_mask, int ret)
{
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&dev->mode_config.plane_list)) {
        if (!(plane_mask & (1u << drm_plane_index(plane))))
            continue;
        // On success plane->fb gets a reference to the new buffer before the one behind old_fb is
        // dropped, so an unchanged buffer survives. On failure the plane keeps its buffer, and
        // therefore the reference too.
        if (ret == 0) {
            drm_framebuffer* new_fb = plane->state->fb;
            if (new_fb)
                drm_framebuffer_reference(new_fb);
            plane->fb = new_fb;
            plane->crtc = plane->state->crtc;
            if (plane->old_fb)
                drm_framebuffer_unreference(plane->old_fb);
        }
        // Cleared in both cases, so that a later call cannot drop the same reference a second
        // time.
        plane->old_fb = nullptr;
    }
}
