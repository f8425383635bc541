/*
 * Checks proposed display updates, swaps them in as the current state and drives the driver's
 * helper hooks to program them. An update arrives holding new states; after the swap the same
 * arrays hold the old ones, and the commit steps reach the new ones through each object's state
 * pointer. The check has to run before the commit, because the commit steps act on the change
 * flags, encoder choices and adjusted modes it works out. A blocking commit goes through prepare,
 * swap, fence waits, disables, planes, enables, vblank wait and cleanup, in that order. Legacy
 * requests such as set-config, page flip, dpms and property writes become small updates run
 * through one shared build, commit and retry loop.
 */
#include "framework/drm/helpers/drm_atomic_helper.h"

#include <type_traits>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/fence/drm_fence.h"
#include "framework/drm/helpers/drm_plane_helper.h"
#include "framework/drm/irq/drm_vblank.h"
#include "framework/drm/modeset/drm_bridge.h"
#include "framework/drm/modeset/drm_connector.h"
#include "framework/drm/modeset/drm_crtc.h"
#include "framework/drm/modeset/drm_encoder.h"
#include "framework/drm/modeset/drm_framebuffer.h"
#include "framework/drm/modeset/drm_mode_config.h"
#include "framework/drm/modeset/drm_plane.h"
#include "framework/drm/modeset/drm_property.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/list.h"
#include "host/lib/string.h"
#include "platform/core.h"

namespace {

// Limit in timer ticks for waiting on one crtc, so a display whose counter stands still cannot
// hold up a commit forever.
constexpr uint32_t VBLANK_WAIT_TICKS = 5;
constexpr int PAGE_FLIP_ASYNC = 0x2;

drm_mode_config& config_of(drm_device* dev) { return dev->mode_config; }

int num_crtcs(drm_atomic_state* s) { return config_of(s->dev).num_crtc; }
int num_planes(drm_atomic_state* s) { return config_of(s->dev).num_total_plane; }

// Iteration over the objects an update holds, by index.
template <typename F>
void for_each_crtc(drm_atomic_state* s, F f)
{
    // An empty slot means the object is not part of the update. A return inside the callback only
    // moves on to the next object, so callers that can fail keep an error variable outside and
    // test it on entry.
    for (int i = 0; i < num_crtcs(s); ++i)
        if (s->crtcs[i])
            f(s->crtcs[i], s->crtc_states[i]);
}
template <typename F>
void for_each_plane(drm_atomic_state* s, F f)
{
    for (int i = 0; i < num_planes(s); ++i)
        if (s->planes[i])
            f(s->planes[i], s->plane_states[i]);
}
template <typename F>
void for_each_connector(drm_atomic_state* s, F f)
{
    // The bound is the update's own connector count, not a device total as for crtcs and planes.
    for (int i = 0; i < s->num_connector; ++i)
        if (s->connectors[i])
            f(s->connectors[i], s->connector_states[i]);
}

// The atomic hook sees the proposed connector state and takes precedence over the older hook,
// which sees only the connector. NULL means that no encoder is on offer.
drm_encoder* pick_encoder(drm_connector* connector, drm_connector_state* cs)
{
    const drm_connector_helper_ops* funcs = connector->helper_private;
    if (funcs->atomic_best_encoder)
        return funcs->atomic_best_encoder(connector, cs);
    return funcs->best_encoder ? funcs->best_encoder(connector) : nullptr;
}

// Changes the connector state's encoder, or clears it with NULL, and keeps the encoder_mask of its
// crtc in step. Going from encoder index 0 to index 2 turns a mask of 0b001 into 0b100. The mask
// changes only if the state has a crtc and that crtc is part of the update.
void set_best_encoder(drm_atomic_state* state, drm_connector_state* cs, drm_encoder* encoder)
{
    if (cs->best_encoder && cs->crtc) {
        drm_crtc_state* crtc_state = drm_atomic_get_existing_crtc_state(state, cs->crtc);
        if (crtc_state)
            crtc_state->encoder_mask &= ~(1u << drm_encoder_index(cs->best_encoder));
    }
    if (encoder && cs->crtc) {
        drm_crtc_state* crtc_state = drm_atomic_get_existing_crtc_state(state, cs->crtc);
        if (crtc_state)
            crtc_state->encoder_mask |= 1u << drm_encoder_index(encoder);
    }
    cs->best_encoder = encoder;
}

// Flags a crtc whose wiring changes, so that later steps run a modeset on it. NULL and crtcs
// outside the update are ignored.
void mark_connectors_changed(drm_atomic_state* state, drm_crtc* crtc)
{
    if (!crtc)
        return;
    drm_crtc_state* cs = drm_atomic_get_existing_crtc_state(state, crtc);
    if (cs)
        cs->connectors_changed = true;
}

// The connector states of the update, old or new, that use this crtc.
drm_connector_state* old_connector_state(drm_connector* connector) { return connector->state; }

// Frees an encoder that this update wants from connectors outside the update. An ordinary update
// fails with -EINVAL when such a connector exists; a legacy set-config may instead pull that
// connector in, detach it, and shut down a crtc left without connectors.
int steal_encoder(drm_atomic_state* state, drm_encoder* encoder)
{
    drm_device* dev = state->dev;
    for (drm_connector* connector :
         list_range<drm_connector, &drm_connector::head>(&config_of(dev).connector_list)) {
        // The length test comes first because the array may be shorter than the connector's id.
        // Connectors already in the update are skipped, since update_connector_routing settles
        // encoders among those.
        if (state->num_connector > connector->connector_id && state->connectors[connector->connector_id])
            continue;
        if (!connector->state || connector->state->best_encoder != encoder)
            continue;
        if (!(state->flags & DRM_ATOMIC_LEGACY_SET_CONFIG))
            return -EINVAL;
        drm_connector_state* cs = drm_atomic_get_connector_state(state, connector);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        // Saved before the detach, which clears it, because the crtc may have to be shut down as
        // well.
        drm_crtc* old_crtc = cs->crtc;
        int ret = drm_atomic_set_crtc_for_connector(cs, nullptr);
        if (ret)
            return ret;
        if (old_crtc) {
            drm_crtc_state* crtc_state = drm_atomic_get_crtc_state(state, old_crtc);
            if (IS_ERR(crtc_state))
                return PTR_ERR(crtc_state);
            // Once its last connector is gone the crtc has to lose its mode too: the modeset check
            // refuses an enabled crtc with an empty connector_mask.
            if (!crtc_state->connector_mask) {
                ret = drm_atomic_set_mode_for_crtc(crtc_state, nullptr);
                if (ret)
                    return ret;
                crtc_state->active = false;
            }
        }
    }
    return 0;
}

// Works in two passes: it first collects the encoders wanted by connectors of the update and fails
// if two want the same one, then releases those encoders from connectors outside the update.
int handle_conflicting_encoders(drm_atomic_state* state)
{
    uint32_t used = 0;
    int ret = 0;
    for_each_connector(state, [&](drm_connector* connector, drm_connector_state* cs) {
        if (ret || !cs->crtc)
            return;
        drm_encoder* encoder = pick_encoder(connector, cs);
        // A missing encoder is not reported at this point; update_connector_routing returns
        // -EINVAL for it.
        if (!encoder)
            return;
        // One bit per encoder index: after encoders 0 and 2 the mask is 0b101, and a second
        // connector asking for encoder 2 finds its bit already set.
        uint32_t bit = 1u << drm_encoder_index(encoder);
        if (used & bit)
            ret = -EINVAL;
        used |= bit;
    });
    if (ret)
        return ret;
    for (drm_encoder* encoder :
         list_range<drm_encoder, &drm_encoder::head>(&config_of(state->dev).encoder_list)) {
        if (!(used & (1u << drm_encoder_index(encoder))))
            continue;
        ret = steal_encoder(state, encoder);
        if (ret)
            return ret;
    }
    return 0;
}

// Settles the encoder for one connector of the update and flags the crtcs affected. A connector
// without a crtc simply gives up its encoder.
int update_connector_routing(drm_atomic_state* state, drm_connector* connector, drm_connector_state* cs)
{
    drm_connector_state* old = old_connector_state(connector);
    drm_crtc* old_crtc = old ? old->crtc : nullptr;
    // A move affects both ends: the old crtc loses a connector and the new one gains it, so both
    // are flagged.
    if (old_crtc != cs->crtc) {
        mark_connectors_changed(state, old_crtc);
        mark_connectors_changed(state, cs->crtc);
    }
    if (!cs->crtc) {
        set_best_encoder(state, cs, nullptr);
        return 0;
    }
    drm_encoder* encoder = pick_encoder(connector, cs);
    if (!encoder)
        return -EINVAL;
    // possible_crtcs has one bit per crtc index: a value of 0b10 allows crtc 1 and refuses crtc 0.
    if (!(encoder->possible_crtcs & (1u << drm_crtc_index(cs->crtc))))
        return -EINVAL;
    if (encoder == cs->best_encoder)
        return 0;
    // Another connector of the update can still carry this encoder from its copied state. It loses
    // the encoder here, and the crtc it currently runs on is flagged because its wiring changes
    // too.
    for_each_connector(state, [&](drm_connector* other, drm_connector_state* other_cs) {
        if (other == connector || other_cs->best_encoder != encoder)
            return;
        mark_connectors_changed(state, other->state ? other->state->crtc : nullptr);
        set_best_encoder(state, other_cs, nullptr);
    });
    set_best_encoder(state, cs, encoder);
    mark_connectors_changed(state, cs->crtc);
    return 0;
}

// Lets the drivers adjust the timings of crtcs with a changed mode or changed connectors.
// adjusted_mode restarts as a copy of the requested mode and then passes through bridge, encoder
// and crtc, so a later stage sees what an earlier one altered.
int mode_fixup(drm_atomic_state* state)
{
    for_each_crtc(state, [&](drm_crtc*, drm_crtc_state* cs) {
        if (cs->mode_changed || cs->connectors_changed)
            drm_mode_copy(&cs->adjusted_mode, &cs->mode);
    });
    int ret = 0;
    for_each_connector(state, [&](drm_connector*, drm_connector_state* conn_state) {
        if (ret || !conn_state->crtc || !conn_state->best_encoder)
            return;
        drm_crtc_state* cs = drm_atomic_get_existing_crtc_state(state, conn_state->crtc);
        if (!cs || !(cs->mode_changed || cs->connectors_changed))
            return;
        drm_encoder* encoder = conn_state->best_encoder;
        const drm_encoder_helper_ops* funcs = encoder->helper_private;
        if (!funcs)
            return;
        if (!drm_bridge_mode_fixup(encoder->bridge, &cs->mode, &cs->adjusted_mode)) {
            ret = -EINVAL;
            return;
        }
        // atomic_check replaces mode_fixup when both exist. The first returns an error code, the
        // second returns false to refuse, which becomes -EINVAL.
        if (funcs->atomic_check)
            ret = funcs->atomic_check(encoder, cs, conn_state);
        else if (funcs->mode_fixup && !funcs->mode_fixup(encoder, &cs->mode, &cs->adjusted_mode))
            ret = -EINVAL;
    });
    if (ret)
        return ret;
    for_each_crtc(state, [&](drm_crtc* crtc, drm_crtc_state* cs) {
        if (ret || !(cs->mode_changed || cs->connectors_changed))
            return;
        const drm_crtc_helper_ops* funcs = crtc->helper_private;
        if (funcs && funcs->mode_fixup && !funcs->mode_fixup(crtc, &cs->mode, &cs->adjusted_mode))
            ret = -EINVAL;
    });
    return ret;
}

// Runs at most one hook. prepare is for a crtc that stays enabled and will be brought up again;
// without it, or when the crtc is going away, disable is preferred and dpms off is the last
// resort.
void crtc_disable(drm_crtc* crtc, bool stays_enabled)
{
    const drm_crtc_helper_ops* funcs = crtc->helper_private;
    if (stays_enabled && funcs->prepare)
        funcs->prepare(crtc);
    else if (funcs->disable)
        funcs->disable(crtc);
    else if (funcs->dpms)
        funcs->dpms(crtc, DRM_MODE_DPMS_OFF);
}

// Which crtc state of the old update belongs to crtc, NULL when none.
drm_crtc_state* state_of(drm_atomic_state* state, drm_crtc* crtc)
{
    return crtc ? drm_atomic_get_existing_crtc_state(state, crtc) : nullptr;
}

// Waits for the crtc's vblank counter to move from count, in one-tick slices.
void wait_for_count_change(drm_crtc* crtc, uint32_t count)
{
    uint32_t id = 0;
    uint32_t handle = CreateEvent(nullptr, HOST_EVENT_MANUAL_DESTROY, &id);
    uint32_t start = GetTimerTicks();
    // The loop also ends on time: with a start at tick 100 it gives up at tick 105 even if the
    // count has not moved.
    while (drm_crtc_vblank_count(crtc) == count && GetTimerTicks() - start < VBLANK_WAIT_TICKS) {
        // Nothing in this function signals the event; it only gives the loop something to sleep on
        // for one tick at a time. If it could not be created, the loop polls without sleeping
        // under the same time limit.
        if (handle)
            WaitEventTimeout(handle, id, 1);
    }
    if (handle)
        DestroyEvent(handle, id);
}

void legacy_primary_restore(drm_plane* plane)
{
    // The plane's framebuffer pointer goes back to before a retried update.
    if (plane && plane->old_fb)
        plane->fb = plane->old_fb;
}

// The allocate-build-commit-retry pattern of the legacy entries.
template <typename Build>
int legacy_update(drm_device* dev, drm_acquire_ctx* ctx, drm_plane* plane, Build build, bool nonblock = false)
{
    drm_atomic_state* state = drm_atomic_state_alloc(dev);
    if (!state)
        return -ENOMEM;
    state->acquire_ctx = ctx;
    for (;;) {
        int ret = build(state);
        if (ret == 0)
            ret = nonblock ? drm_atomic_nonblocking_commit(state) : drm_atomic_commit(state);
        // A lock was contended. The copied states are dropped first, as they were taken under the
        // locks the backoff releases, and then build runs again on an emptied update. A build
        // callback must therefore be repeatable and fetch its states and set its flags anew each
        // time.
        if (ret == -EDEADLK) {
            drm_atomic_state_clear(state);
            drm_atomic_legacy_backoff(state);
            legacy_primary_restore(plane);
            continue;
        }
        // A successful commit takes over the update, as drm_atomic_helper_commit shows by freeing
        // it; after an error it still belongs to this function.
        if (ret)
            drm_atomic_state_free(state);
        return ret;
    }
}

// The update's new states become current; the old ones stay in the update
// for the commit's later steps and its final free.
template <typename Obj, typename State>
void swap_states(drm_atomic_state* state, int count, Obj** objs, State** states)
{
    for (int i = 0; i < count; ++i) {
        Obj* obj = objs[i];
        if (!obj)
            continue;
        // With current state A and proposed state B, the object ends up with B and the update's
        // slot with A. Freeing the update afterwards thus releases A and leaves B in use.
        State* old = obj->state;
        obj->state = states[i];
        // The back pointer ties a state to the update that holds it, so it is cleared on the state
        // that becomes current and set on the old one. drm_atomic_helper_commit_planes_on_crtc
        // relies on it to get from an old crtc state to its update.
        obj->state->state = nullptr;
        states[i] = old;
        if (old)
            old->state = state;
    }
}

// A new copy of obj's current state made by fill, NULL without a state or
// memory.
template <typename Obj, typename State = std::remove_pointer_t<decltype(Obj::state)>>
State* duplicate_with(Obj* obj, void (*fill)(Obj*, State*))
{
    if (!obj->state)
        return nullptr;
    // The memory is not cleared, so fill must write the whole state; the fill functions passed in
    // this code begin with a full memcpy.
    auto* state = static_cast<State*>(kmalloc(sizeof(State)));
    if (state)
        fill(obj, state);
    return state;
}

// One property write as an update of its own, under the configuration's
// acquire context.
template <typename Obj, typename State>
int set_property_in_update(Obj* obj, drm_property* property, uint64_t val,
                           State* (*get_state)(drm_atomic_state*, Obj*),
                           int (*set)(Obj*, State*, drm_property*, uint64_t))
{
    // The state is fetched inside the callback so that a retry works on a fresh copy. No plane is
    // passed, because a property write has no legacy framebuffer pointer to put back.
    return legacy_update(obj->dev, obj->dev->mode_config.acquire_ctx, nullptr, [&](drm_atomic_state* state) {
        State* obj_state = get_state(state, obj);
        if (IS_ERR(obj_state))
            return PTR_ERR(obj_state);
        return set(obj, obj_state, property, val);
    });
}

}  // namespace

// ---- default states ----

void drm_atomic_helper_crtc_reset(drm_crtc* crtc)
{
    // The old state is released before the new one is allocated, so if memory runs out the crtc is
    // left with no state at all, and duplicating it then returns NULL.
    if (crtc->state)
        drm_atomic_helper_crtc_destroy_state(crtc, crtc->state);
    crtc->state = static_cast<drm_crtc_state*>(kzalloc(sizeof(drm_crtc_state)));
    if (crtc->state)
        crtc->state->crtc = crtc;
}

void __drm_atomic_helper_crtc_duplicate_state(drm_crtc* crtc, drm_crtc_state* state)
{
    memcpy(state, crtc->state, sizeof(*state));
    // The memcpy copied these pointers without taking references. Each state needs its own,
    // because destroying a state drops one reference per blob.
    drm_property_blob* blobs[] = {state->mode_blob, state->degamma_lut, state->ctm, state->gamma_lut};
    for (drm_property_blob* blob : blobs)
        if (blob)
            drm_property_reference_blob(blob);
    // The flags describe a single update, so a copy starts with them clear; carried over, they
    // would force needless modesets. The event likewise belongs to one commit and must not be
    // delivered a second time by the next.
    state->mode_changed = false;
    state->active_changed = false;
    state->planes_changed = false;
    state->connectors_changed = false;
    state->color_mgmt_changed = false;
    state->event = nullptr;
}

drm_crtc_state* drm_atomic_helper_crtc_duplicate_state(drm_crtc* crtc)
{
    return duplicate_with(crtc, __drm_atomic_helper_crtc_duplicate_state);
}

// Gives back the blob references taken by the duplicate step but does not free the state itself,
// which leaves the memory to the caller.
void __drm_atomic_helper_crtc_destroy_state(drm_crtc_state* state)
{
    drm_property_unreference_blob(state->mode_blob);
    drm_property_unreference_blob(state->degamma_lut);
    drm_property_unreference_blob(state->ctm);
    drm_property_unreference_blob(state->gamma_lut);
}

void drm_atomic_helper_crtc_destroy_state(drm_crtc* /*crtc*/, drm_crtc_state* state)
{
    __drm_atomic_helper_crtc_destroy_state(state);
    kfree(state);
}

void drm_atomic_helper_plane_reset(drm_plane* plane)
{
    if (plane->state)
        drm_atomic_helper_plane_destroy_state(plane, plane->state);
    plane->state = static_cast<drm_plane_state*>(kzalloc(sizeof(drm_plane_state)));
    if (plane->state) {
        plane->state->plane = plane;
        // Rotation is a bit mask in which bit 0 stands for no rotation. The zero left by kzalloc
        // would select no setting at all.
        plane->state->rotation = 1u << 0;
    }
}

void __drm_atomic_helper_plane_duplicate_state(drm_plane* plane, drm_plane_state* state)
{
    memcpy(state, plane->state, sizeof(*state));
    // The copied pointer needs a reference of its own, which
    // __drm_atomic_helper_plane_destroy_state drops again.
    if (state->fb)
        drm_framebuffer_reference(state->fb);
}

drm_plane_state* drm_atomic_helper_plane_duplicate_state(drm_plane* plane)
{
    return duplicate_with(plane, __drm_atomic_helper_plane_duplicate_state);
}

void __drm_atomic_helper_plane_destroy_state(drm_plane_state* state)
{
    if (state->fb)
        drm_framebuffer_unreference(state->fb);
}

void drm_atomic_helper_plane_destroy_state(drm_plane* /*plane*/, drm_plane_state* state)
{
    __drm_atomic_helper_plane_destroy_state(state);
    kfree(state);
}

// conn_state may be NULL, as after a failed allocation in drm_atomic_helper_connector_reset; the
// connector is then left without a state.
void __drm_atomic_helper_connector_reset(drm_connector* connector, drm_connector_state* conn_state)
{
    if (conn_state)
        conn_state->connector = connector;
    connector->state = conn_state;
}

void drm_atomic_helper_connector_reset(drm_connector* connector)
{
    kfree(connector->state);
    __drm_atomic_helper_connector_reset(connector,
                                        static_cast<drm_connector_state*>(kzalloc(sizeof(drm_connector_state))));
}

void __drm_atomic_helper_connector_duplicate_state(drm_connector* connector, drm_connector_state* state)
{
    // A plain copy is enough, since these helpers hold no counted references in a connector state.
    // The matching destroy step is empty for the same reason.
    memcpy(state, connector->state, sizeof(*state));
}

drm_connector_state* drm_atomic_helper_connector_duplicate_state(drm_connector* connector)
{
    return duplicate_with(connector, __drm_atomic_helper_connector_duplicate_state);
}

void __drm_atomic_helper_connector_destroy_state(drm_connector_state* /*state*/) {}

void drm_atomic_helper_connector_destroy_state(drm_connector* /*connector*/, drm_connector_state* state)
{
    __drm_atomic_helper_connector_destroy_state(state);
    kfree(state);
}

// ---- check ----

int drm_atomic_helper_check_modeset(drm_device* dev, drm_atomic_state* state)
{
    // The flags are set here but not cleared, so a change that was flagged before the check stays
    // flagged. Switching enable counts as a connector change as well as a mode change.
    for_each_crtc(state, [&](drm_crtc* crtc, drm_crtc_state* cs) {
        if (!drm_mode_equal(&crtc->state->mode, &cs->mode))
            cs->mode_changed = true;
        if (crtc->state->enable != cs->enable) {
            cs->mode_changed = true;
            cs->connectors_changed = true;
        }
    });
    // Runs before routing, so that an encoder is not assigned while a connector outside the update
    // still uses it.
    int ret = handle_conflicting_encoders(state);
    if (ret)
        return ret;
    for_each_connector(state, [&](drm_connector* connector, drm_connector_state* cs) {
        if (!ret)
            ret = update_connector_routing(state, connector, cs);
    });
    if (ret)
        return ret;
    // Needs a pass of its own: routing may flag a crtc through any connector, so which crtcs need
    // a modeset is known only once all connectors have been routed.
    for_each_crtc(state, [&](drm_crtc* crtc, drm_crtc_state* cs) {
        if (ret)
            return;
        if (crtc->state->active != cs->active)
            cs->active_changed = true;
        if (!drm_atomic_crtc_needs_modeset(cs))
            return;
        // A modeset disturbs everything on the crtc, so its connectors and planes join the update
        // even if the request did not name them. Routing has already run, so connectors added here
        // keep the encoder copied from their current state.
        ret = drm_atomic_add_affected_connectors(state, crtc);
        if (!ret)
            ret = drm_atomic_add_affected_planes(state, crtc);
        // enable and connector_mask must agree. Both an enabled crtc without connectors and a
        // disabled crtc with connectors still attached are refused.
        if (!ret && cs->enable != (cs->connector_mask != 0))
            ret = -EINVAL;
    });
    if (ret)
        return ret;
    (void)dev;
    return mode_fixup(state);
}

// Driver checks run for planes first and crtcs second, so a crtc check sees plane states that have
// already been through theirs. The first error stops the remaining checks.
int drm_atomic_helper_check_planes(drm_device* /*dev*/, drm_atomic_state* state)
{
    int ret = 0;
    for_each_plane(state, [&](drm_plane* plane, drm_plane_state* ps) {
        if (ret)
            return;
        // Both the crtc the plane leaves and the one it joins are marked: a plane moving from crtc
        // 0 to crtc 1 sets planes_changed on both, provided they are in the update.
        drm_crtc_state* cs = state_of(state, plane->state ? plane->state->crtc : nullptr);
        if (cs)
            cs->planes_changed = true;
        cs = state_of(state, ps->crtc);
        if (cs)
            cs->planes_changed = true;
        const drm_plane_helper_ops* funcs = plane->helper_private;
        if (funcs && funcs->atomic_check)
            ret = funcs->atomic_check(plane, ps);
    });
    if (ret)
        return ret;
    for_each_crtc(state, [&](drm_crtc* crtc, drm_crtc_state* cs) {
        const drm_crtc_helper_ops* funcs = crtc->helper_private;
        if (!ret && funcs && funcs->atomic_check)
            ret = funcs->atomic_check(crtc, cs);
    });
    return ret;
}

// The modeset check goes first because it can add planes to the update, and the plane check has to
// cover those too.
int drm_atomic_helper_check(drm_device* dev, drm_atomic_state* state)
{
    int ret = drm_atomic_helper_check_modeset(dev, state);
    if (ret)
        return ret;
    return drm_atomic_helper_check_planes(dev, state);
}

// ---- commit ----

int drm_atomic_helper_prepare_planes(drm_device* /*dev*/, drm_atomic_state* state)
{
    int n = num_planes(state);
    for (int i = 0; i < n; ++i) {
        drm_plane* plane = state->planes[i];
        if (!plane || !plane->helper_private || !plane->helper_private->prepare_fb)
            continue;
        int ret = plane->helper_private->prepare_fb(plane, state->plane_states[i]);
        if (!ret)
            continue;
        // Undoes the earlier planes in reverse order: if plane 3 fails, planes 2, 1 and 0 are
        // cleaned up. cleanup_fb is not called for the plane that failed, so its prepare_fb must
        // leave nothing behind on error.
        for (int j = i - 1; j >= 0; --j) {
            drm_plane* p = state->planes[j];
            if (p && p->helper_private && p->helper_private->cleanup_fb)
                p->helper_private->cleanup_fb(p, state->plane_states[j]);
        }
        return ret;
    }
    return 0;
}

// From here on the update's arrays hold the previous states, which is why the steps that follow
// call the update old_state. Calling those steps before the swap would make them mix up old and
// new.
void drm_atomic_helper_swap_state(drm_device* /*dev*/, drm_atomic_state* state)
{
    swap_states(state, state->num_connector, state->connectors, state->connector_states);
    swap_states(state, num_crtcs(state), state->crtcs, state->crtc_states);
    swap_states(state, num_planes(state), state->planes, state->plane_states);
}

// Copies the new state into the older fields that legacy code reads, such as connector->encoder,
// encoder->crtc and crtc->mode. It has to run after the swap, because it takes the new values from
// the objects' current states.
void drm_atomic_helper_update_legacy_modeset_state(drm_device* dev, drm_atomic_state* old_state)
{
    drm_mode_config* config = &config_of(dev);
    for_each_connector(old_state, [&](drm_connector* connector, drm_connector_state* old_cs) {
        // All old links are cut before any new one is made. If two connectors trade encoders, a
        // single pass would let the second connector's cut wipe the crtc link that the first had
        // just set.
        if (connector->encoder) {
            connector->encoder->crtc = nullptr;
            connector->encoder = nullptr;
        }
        drm_crtc* new_crtc = connector->state->crtc;
        drm_crtc_state* new_crtc_state = new_crtc ? new_crtc->state : nullptr;
        // dpms is rewritten only when the connector's new crtc goes through a modeset or the
        // connector has lost its crtc; a plain plane update leaves it alone.
        if ((new_crtc_state && drm_atomic_crtc_needs_modeset(new_crtc_state)) || (old_cs->crtc && !new_crtc)) {
            int mode = new_crtc_state && new_crtc_state->active ? DRM_MODE_DPMS_ON : DRM_MODE_DPMS_OFF;
            connector->dpms = mode;
            drm_object_property_set_value(&connector->base, config->dpms_property, static_cast<uint64_t>(mode));
        }
    });
    for_each_connector(old_state, [&](drm_connector* connector, drm_connector_state*) {
        drm_connector_state* cs = connector->state;
        if (!cs->crtc || !cs->best_encoder)
            return;
        connector->encoder = cs->best_encoder;
        connector->encoder->crtc = cs->crtc;
    });
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state*) {
        drm_crtc_state* cs = crtc->state;
        drm_mode_copy(&crtc->mode, &cs->mode);
        crtc->enabled = cs->enable;
        drm_plane* primary = crtc->primary;
        // The position is refreshed only if the primary plane is in this update and sits on this
        // crtc. Source coordinates are 16.16 fixed point, so 0x00640000 becomes 100.
        if (primary && drm_atomic_get_existing_plane_state(old_state, primary) && primary->state->crtc == crtc) {
            crtc->x = static_cast<int32_t>(primary->state->src_x >> 16);
            crtc->y = static_cast<int32_t>(primary->state->src_y >> 16);
        }
        if (cs->enable)
            drm_calc_timestamping_constants(crtc, &cs->adjusted_mode);
    });
}

// Shuts down the pipes that change and then programs the new modes while they are off. Encoders
// and their bridges go before the crtcs, so that an encoder is not left running on a stopped crtc.
void drm_atomic_helper_commit_modeset_disables(drm_device* dev, drm_atomic_state* old_state)
{
    for_each_connector(old_state, [&](drm_connector* connector, drm_connector_state* old_cs) {
        if (!old_cs->crtc || !old_cs->best_encoder)
            return;
        drm_crtc_state* old_crtc_state = state_of(old_state, old_cs->crtc);
        // Only a pipe that was running and needs a modeset is touched. The old activity comes from
        // the update, while old_cs->crtc->state is already the new state with its change flags.
        if (!old_crtc_state || !old_crtc_state->active || !drm_atomic_crtc_needs_modeset(old_cs->crtc->state))
            return;
        drm_encoder* encoder = old_cs->best_encoder;
        const drm_encoder_helper_ops* funcs = encoder->helper_private;
        drm_bridge_disable(encoder->bridge);
        // The choice follows crtc_disable: prepare if the connector will still have a crtc,
        // otherwise disable, with dpms off as the fallback. The bridge calls on either side
        // bracket the encoder's own shutdown.
        if (connector->state->crtc && funcs->prepare)
            funcs->prepare(encoder);
        else if (funcs->disable)
            funcs->disable(encoder);
        else if (funcs->dpms)
            funcs->dpms(encoder, DRM_MODE_DPMS_OFF);
        drm_bridge_post_disable(encoder->bridge);
    });
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state* old_crtc_state) {
        if (!drm_atomic_crtc_needs_modeset(crtc->state) || !old_crtc_state->active)
            return;
        crtc_disable(crtc, crtc->state->enable);
    });
    // Placed after the disable hooks, which may still follow the old legacy links, and before the
    // mode_set hooks, which should find the new ones.
    drm_atomic_helper_update_legacy_modeset_state(dev, old_state);
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state*) {
        const drm_crtc_helper_ops* funcs = crtc->helper_private;
        // Timings are written only when the mode itself changed. A crtc that merely switches
        // active keeps its programmed mode and skips this hook.
        if (crtc->state->mode_changed && crtc->state->enable && funcs->mode_set_nofb)
            funcs->mode_set_nofb(crtc);
    });
    for_each_connector(old_state, [&](drm_connector* connector, drm_connector_state*) {
        drm_connector_state* cs = connector->state;
        if (!cs->best_encoder || !cs->crtc || !cs->crtc->state->mode_changed)
            return;
        drm_encoder* encoder = cs->best_encoder;
        drm_crtc_state* crtc_state = cs->crtc->state;
        if (encoder->helper_private->mode_set)
            encoder->helper_private->mode_set(encoder, &crtc_state->mode, &crtc_state->adjusted_mode);
        drm_bridge_mode_set(encoder->bridge, &crtc_state->mode, &crtc_state->adjusted_mode);
    });
}

// Brackets the plane updates with atomic_begin and atomic_flush on the crtcs, which gives a driver
// the chance to make them take effect together. With active_only set, work for inactive crtcs is
// left out.
void drm_atomic_helper_commit_planes(drm_device* /*dev*/, drm_atomic_state* old_state, bool active_only)
{
    // slot is a pointer to member that selects the hook, so begin and flush go through the same
    // filter and a crtc is not treated differently by the two.
    auto crtc_step = [&](void (*drm_crtc_helper_ops::*slot)(drm_crtc*, drm_crtc_state*)) {
        for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state* old_crtc_state) {
            const drm_crtc_helper_ops* funcs = crtc->helper_private;
            if (!funcs || !(funcs->*slot))
                return;
            if (active_only && !crtc->state->active)
                return;
            (funcs->*slot)(crtc, old_crtc_state);
        });
    };
    crtc_step(&drm_crtc_helper_ops::atomic_begin);
    for_each_plane(old_state, [&](drm_plane* plane, drm_plane_state* old_ps) {
        const drm_plane_helper_ops* funcs = plane->helper_private;
        if (!funcs)
            return;
        drm_plane_state* ps = plane->state;
        bool disabling = old_ps->crtc && !ps->crtc;
        // A plane in use is judged by its new crtc, and one being switched off by the crtc it
        // leaves. The latter's state pointer already gives the new activity of that crtc.
        if (active_only) {
            if (!disabling && !(ps->crtc && ps->crtc->state->active))
                return;
            if (disabling && !(old_ps->crtc->state->active))
                return;
        }
        // Without an atomic_disable hook, switching off goes through atomic_update, which then has
        // to notice that the plane has no crtc. A plane without a crtc both before and after gets
        // neither call.
        if (disabling && funcs->atomic_disable)
            funcs->atomic_disable(plane, old_ps);
        else if ((ps->crtc || disabling) && funcs->atomic_update)
            funcs->atomic_update(plane, old_ps);
    });
    crtc_step(&drm_crtc_helper_ops::atomic_flush);
}

// Brings pipes up in the opposite order to the shutdown: crtcs first, so that a signal is there,
// then bridge pre-enable, encoder and bridge enable for each connector.
void drm_atomic_helper_commit_modeset_enables(drm_device* /*dev*/, drm_atomic_state* old_state)
{
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state*) {
        drm_crtc_state* cs = crtc->state;
        // A crtc can be enabled, with a mode and connectors, and still be inactive, as after dpms
        // off. Such a crtc is configured but not started.
        if (!drm_atomic_crtc_needs_modeset(cs) || !cs->active || !cs->enable)
            return;
        const drm_crtc_helper_ops* funcs = crtc->helper_private;
        if (funcs->enable)
            funcs->enable(crtc);
        else if (funcs->commit)
            funcs->commit(crtc);
    });
    for_each_connector(old_state, [&](drm_connector* connector, drm_connector_state*) {
        drm_connector_state* cs = connector->state;
        if (!cs->best_encoder || !cs->crtc || !cs->crtc->state->active ||
            !drm_atomic_crtc_needs_modeset(cs->crtc->state))
            return;
        drm_encoder* encoder = cs->best_encoder;
        drm_bridge_pre_enable(encoder->bridge);
        if (encoder->helper_private->enable)
            encoder->helper_private->enable(encoder);
        else if (encoder->helper_private->commit)
            encoder->helper_private->commit(encoder);
        drm_bridge_enable(encoder->bridge);
    });
}

// Holds the commit until the crtcs with a new framebuffer have passed a vblank, so that the old
// buffers are no longer being scanned out when drm_atomic_helper_cleanup_planes releases them. The
// wait per crtc is bounded by wait_for_count_change.
void drm_atomic_helper_wait_for_vblanks(drm_device* /*dev*/, drm_atomic_state* old_state)
{
    bool legacy_cursor = old_state->flags & DRM_ATOMIC_LEGACY_CURSOR_UPDATE;
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state* old_cs) {
        // The old state's enable field is reused as a marker from here on: true means that this
        // crtc holds a vblank reference and the second loop must wait for it. Old enable values
        // are lost, so no later step may rely on them.
        old_cs->enable = false;
        if (!crtc->state->enable || legacy_cursor)
            return;
        bool fb_changed = false;
        for_each_plane(old_state, [&](drm_plane* plane, drm_plane_state* old_ps) {
            drm_plane_state* ps = plane->state;
            if ((old_ps->crtc == crtc || ps->crtc == crtc) && ps->fb != old_ps->fb)
                fb_changed = true;
        });
        // The reference keeps the counter running during the wait. It is taken only if a
        // framebuffer changed, and if it cannot be had the crtc stays unmarked, so the put in the
        // second loop matches a successful get.
        if (!fb_changed || drm_crtc_vblank_get(crtc) != 0)
            return;
        old_cs->enable = true;
        old_cs->last_vblank_count = drm_crtc_vblank_count(crtc);
    });
    // All counts were sampled before the first wait starts, so the waits overlap: a crtc whose
    // vblank passed while another was being waited for returns at once.
    for_each_crtc(old_state, [&](drm_crtc* crtc, drm_crtc_state* old_cs) {
        if (!old_cs->enable)
            return;
        wait_for_count_change(crtc, old_cs->last_vblank_count);
        drm_crtc_vblank_put(crtc);
    });
}

// Runs on the old plane states and undoes the prepare step of the commit that installed them. It
// must come after the vblank wait, as the display may read the old buffers until then.
void drm_atomic_helper_cleanup_planes(drm_device* /*dev*/, drm_atomic_state* old_state)
{
    for_each_plane(old_state, [&](drm_plane* plane, drm_plane_state* old_ps) {
        if (plane->helper_private && plane->helper_private->cleanup_fb)
            plane->helper_private->cleanup_fb(plane, old_ps);
    });
}

int drm_atomic_helper_commit(drm_device* dev, drm_atomic_state* state, bool nonblock)
{
    // Refused before anything has changed, so the update still belongs to the caller and can be
    // freed or committed again.
    if (nonblock)
        return -EBUSY;
    // The last step that can fail. Once the states are swapped there is no error path, so whatever
    // may be refused has to be refused by this point.
    int ret = drm_atomic_helper_prepare_planes(dev, state);
    if (ret)
        return ret;
    drm_atomic_helper_swap_state(dev, state);
    // After the swap plane->state is the new state, so this waits for pending work on the buffers
    // about to be shown, before any hook programs them.
    for_each_plane(state, [&](drm_plane* plane, drm_plane_state*) {
        drm_plane_state* ps = plane->state;
        if (!ps->fence)
            return;
        fence_wait_timeout(ps->fence, false, 0x7fffffff);
        fence_put(ps->fence);
        // The next update copies this state whole; a pointer left here would be waited on and put
        // a second time.
        ps->fence = nullptr;
    });
    drm_atomic_helper_commit_modeset_disables(dev, state);
    drm_atomic_helper_commit_planes(dev, state, false);
    drm_atomic_helper_commit_modeset_enables(dev, state);
    drm_atomic_helper_wait_for_vblanks(dev, state);
    drm_atomic_helper_cleanup_planes(dev, state);
    // Frees the update together with the old states it now holds. After a return of 0 the caller
    // must not touch it; after an error it still owns it.
    drm_atomic_state_free(state);
    return 0;
}

// Updates the planes of a single crtc, for commits that go crtc by crtc. It expects the old crtc
// state after the swap, when crtc->state is already the new one.
void drm_atomic_helper_commit_planes_on_crtc(drm_crtc_state* old_crtc_state)
{
    drm_crtc* crtc = old_crtc_state->crtc;
    drm_atomic_state* old_state = old_crtc_state->state;
    const drm_crtc_helper_ops* crtc_funcs = crtc->helper_private;
    // Takes the planes from before and after, so that planes leaving the crtc are visited as well:
    // an old mask of 0b011 and a new one of 0b110 cover planes 0, 1 and 2.
    uint32_t plane_mask = old_crtc_state->plane_mask | crtc->state->plane_mask;
    if (!plane_mask)
        return;
    if (crtc_funcs && crtc_funcs->atomic_begin)
        crtc_funcs->atomic_begin(crtc, old_crtc_state);
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config_of(crtc->dev).plane_list)) {
        if (!(plane_mask & (1u << drm_plane_index(plane))))
            continue;
        drm_plane_state* old_ps = drm_atomic_get_existing_plane_state(old_state, plane);
        const drm_plane_helper_ops* funcs = plane->helper_private;
        if (!old_ps || !funcs)
            continue;
        if (!old_ps->crtc && !plane->state->crtc)
            continue;
        bool disabling = old_ps->crtc && !plane->state->crtc;
        if (disabling && funcs->atomic_disable)
            funcs->atomic_disable(plane, old_ps);
        else if (funcs->atomic_update)
            funcs->atomic_update(plane, old_ps);
    }
    if (crtc_funcs && crtc_funcs->atomic_flush)
        crtc_funcs->atomic_flush(crtc, old_crtc_state);
}

// Switches off a crtc's planes outside any update, so the hooks get NULL where an old state would
// go and have to accept that. The planes are found through the legacy plane->crtc pointer, and
// atomic decides whether begin and flush bracket the work.
void drm_atomic_helper_disable_planes_on_crtc(drm_crtc* crtc, bool atomic)
{
    const drm_crtc_helper_ops* crtc_funcs = crtc->helper_private;
    if (atomic && crtc_funcs && crtc_funcs->atomic_begin)
        crtc_funcs->atomic_begin(crtc, nullptr);
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config_of(crtc->dev).plane_list)) {
        if (plane->crtc != crtc)
            continue;
        if (plane->helper_private && plane->helper_private->atomic_disable)
            plane->helper_private->atomic_disable(plane, nullptr);
    }
    if (atomic && crtc_funcs && crtc_funcs->atomic_flush)
        crtc_funcs->atomic_flush(crtc, nullptr);
}

// ---- legacy requests ----

int drm_atomic_helper_update_plane(drm_plane* plane, drm_crtc* crtc, drm_framebuffer* fb, int crtc_x, int crtc_y,
                                   uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y,
                                   uint32_t src_w, uint32_t src_h)
{
    return legacy_update(plane->dev, drm_modeset_legacy_acquire_ctx(crtc), plane, [&](drm_atomic_state* state) {
        drm_plane_state* ps = drm_atomic_get_plane_state(state, plane);
        if (IS_ERR(ps))
            return PTR_ERR(ps);
        int ret = drm_atomic_set_crtc_for_plane(ps, crtc);
        if (ret)
            return ret;
        drm_atomic_set_fb_for_plane(ps, fb);
        ps->crtc_x = crtc_x;
        ps->crtc_y = crtc_y;
        ps->crtc_w = crtc_w;
        ps->crtc_h = crtc_h;
        ps->src_x = src_x;
        ps->src_y = src_y;
        ps->src_w = src_w;
        ps->src_h = src_h;
        // The flag makes drm_atomic_helper_wait_for_vblanks skip its wait, so that a run of cursor
        // moves is not slowed to one per frame.
        if (plane == crtc->cursor)
            state->flags |= DRM_ATOMIC_LEGACY_CURSOR_UPDATE;
        return 0;
    });
}

// Empties a plane state within an update that the caller already has, so that the switch-off can
// be combined with other changes.
int __drm_atomic_helper_disable_plane(drm_plane* /*plane*/, drm_plane_state* plane_state)
{
    int ret = drm_atomic_set_crtc_for_plane(plane_state, nullptr);
    if (ret)
        return ret;
    drm_atomic_set_fb_for_plane(plane_state, nullptr);
    plane_state->crtc_x = plane_state->crtc_y = 0;
    plane_state->crtc_w = plane_state->crtc_h = 0;
    plane_state->src_x = plane_state->src_y = 0;
    plane_state->src_w = plane_state->src_h = 0;
    return 0;
}

int drm_atomic_helper_disable_plane(drm_plane* plane)
{
    // The legacy pointer decides: a plane without a crtc counts as off already, and the call
    // succeeds without building an update.
    if (!plane->crtc)
        return 0;
    drm_crtc* crtc = plane->crtc;
    return legacy_update(plane->dev, drm_modeset_legacy_acquire_ctx(crtc), plane, [&](drm_atomic_state* state) {
        drm_plane_state* ps = drm_atomic_get_plane_state(state, plane);
        if (IS_ERR(ps))
            return PTR_ERR(ps);
        if (plane->state->crtc && plane == plane->state->crtc->cursor)
            state->flags |= DRM_ATOMIC_LEGACY_CURSOR_UPDATE;
        return __drm_atomic_helper_disable_plane(plane, ps);
    });
}

// Translates a legacy mode-set request into states of the given update without committing it. It
// sets the mode and primary plane, then rebuilds the crtc's connector list, and last shuts down
// other crtcs that lost their final connector.
int drm_atomic_helper_update_output_state(drm_mode_set* set, drm_atomic_state* state)
{
    drm_crtc* crtc = set->crtc;
    drm_crtc_state* crtc_state = drm_atomic_get_crtc_state(state, crtc);
    if (IS_ERR(crtc_state))
        return PTR_ERR(crtc_state);
    drm_plane_state* primary_state = drm_atomic_get_plane_state(state, crtc->primary);
    if (IS_ERR(primary_state))
        return PTR_ERR(primary_state);
    int ret;
    if (set->mode) {
        ret = drm_atomic_set_mode_for_crtc(crtc_state, set->mode);
        if (ret)
            return ret;
        crtc_state->active = true;
        ret = drm_atomic_set_crtc_for_plane(primary_state, crtc);
        if (ret)
            return ret;
        drm_atomic_set_fb_for_plane(primary_state, set->fb);
        int hdisplay, vdisplay;
        drm_crtc_get_hv_timing(set->mode, &hdisplay, &vdisplay);
        primary_state->crtc_x = 0;
        primary_state->crtc_y = 0;
        primary_state->crtc_w = static_cast<uint32_t>(hdisplay);
        primary_state->crtc_h = static_cast<uint32_t>(vdisplay);
        // Source values are 16.16 fixed point while crtc values are whole pixels: a mode 1920 wide
        // gives a crtc_w of 1920 and, unrotated, a src_w of 0x07800000.
        primary_state->src_x = set->x << 16;
        primary_state->src_y = set->y << 16;
        // Bits 1 and 3 are the quarter turns, for which the framebuffer is read with its sides
        // exchanged: a 1920x1080 mode then takes a source 1080 wide and 1920 high.
        if (primary_state->rotation & ((1u << 1) | (1u << 3))) {
            primary_state->src_w = static_cast<uint32_t>(vdisplay) << 16;
            primary_state->src_h = static_cast<uint32_t>(hdisplay) << 16;
        } else {
            primary_state->src_w = static_cast<uint32_t>(hdisplay) << 16;
            primary_state->src_h = static_cast<uint32_t>(vdisplay) << 16;
        }
    } else {
        ret = drm_atomic_set_mode_for_crtc(crtc_state, nullptr);
        if (ret)
            return ret;
        crtc_state->active = false;
        ret = drm_atomic_set_crtc_for_plane(primary_state, nullptr);
        if (ret)
            return ret;
        drm_atomic_set_fb_for_plane(primary_state, nullptr);
    }

    // Guards the links between connectors and crtcs. It is taken through the acquire context, so
    // contention comes back as -EDEADLK for legacy_update to retry.
    ret = drm_modeset_lock(&config_of(state->dev).connection_mutex, state->acquire_ctx);
    if (ret)
        return ret;
    // Brings in the connectors now on this crtc, without which the next loop could not detach
    // those that the request leaves out.
    ret = drm_atomic_add_affected_connectors(state, crtc);
    if (ret)
        return ret;
    // Everything is detached before the requested set is attached. If the crtc drives A and B and
    // the request names B and C, all of them start without this crtc, then B and C are attached
    // and A stays off.
    for_each_connector(state, [&](drm_connector*, drm_connector_state* cs) {
        if (!ret && cs->crtc == crtc)
            ret = drm_atomic_set_crtc_for_connector(cs, nullptr);
    });
    if (ret)
        return ret;
    for (uint32_t i = 0; i < set->num_connectors; ++i) {
        drm_connector_state* cs = drm_atomic_get_connector_state(state, set->connectors[i]);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        ret = drm_atomic_set_crtc_for_connector(cs, crtc);
        if (ret)
            return ret;
    }
    // Attaching a connector here may have taken it from another crtc. A crtc left with none loses
    // its mode, since the modeset check would otherwise refuse the whole update.
    for_each_crtc(state, [&](drm_crtc* other, drm_crtc_state* cs) {
        if (ret || other == crtc || cs->connector_mask)
            return;
        ret = drm_atomic_set_mode_for_crtc(cs, nullptr);
        cs->active = false;
    });
    return ret;
}

int drm_atomic_helper_set_config(drm_mode_set* set)
{
    drm_crtc* crtc = set->crtc;
    return legacy_update(crtc->dev, drm_modeset_legacy_acquire_ctx(crtc), crtc->primary,
                         [&](drm_atomic_state* state) {
                             // Lets steal_encoder detach connectors that the request does not
                             // name. It is set inside the callback so that it holds on a retry
                             // too.
                             state->flags |= DRM_ATOMIC_LEGACY_SET_CONFIG;
                             return drm_atomic_helper_update_output_state(set, state);
                         });
}

// Makes the crtcs behind connectors with dpms on inactive, in one commit. Only active is cleared,
// so mode and routing stay in place. There is no retry here: -EDEADLK goes back to the caller, who
// owns the context and must back off.
int drm_atomic_helper_disable_all(drm_device* dev, drm_acquire_ctx* ctx)
{
    drm_atomic_state* state = drm_atomic_state_alloc(dev);
    if (!state)
        return -ENOMEM;
    state->acquire_ctx = ctx;
    int ret = 0;
    for (drm_connector* connector :
         list_range<drm_connector, &drm_connector::head>(&config_of(dev).connector_list)) {
        drm_crtc* crtc = connector->state ? connector->state->crtc : nullptr;
        if (!crtc || connector->dpms != DRM_MODE_DPMS_ON)
            continue;
        drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc);
        if (IS_ERR(cs)) {
            ret = PTR_ERR(cs);
            break;
        }
        cs->active = false;
    }
    if (!ret)
        ret = drm_atomic_commit(state);
    if (ret)
        drm_atomic_state_free(state);
    return ret;
}

// Builds an update with a copy of the current state of every crtc, plane and connector, so that
// committing it later brings that configuration back. Asking for a state is what makes the copy.
// Failure is returned as an error pointer, not NULL, and on success the caller owns the update.
drm_atomic_state* drm_atomic_helper_duplicate_state(drm_device* dev, drm_acquire_ctx* ctx)
{
    drm_atomic_state* state = drm_atomic_state_alloc(dev);
    if (!state)
        return ERR_PTR<drm_atomic_state>(-ENOMEM);
    state->acquire_ctx = ctx;
    drm_mode_config* config = &config_of(dev);
    int ret = 0;
    for (drm_crtc* crtc : list_range<drm_crtc, &drm_crtc::head>(&config->crtc_list)) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc);
        if (IS_ERR(cs)) {
            ret = PTR_ERR(cs);
            goto free;
        }
    }
    for (drm_plane* plane : list_range<drm_plane, &drm_plane::head>(&config->plane_list)) {
        drm_plane_state* ps = drm_atomic_get_plane_state(state, plane);
        if (IS_ERR(ps)) {
            ret = PTR_ERR(ps);
            goto free;
        }
    }
    for (drm_connector* connector : list_range<drm_connector, &drm_connector::head>(&config->connector_list)) {
        drm_connector_state* cs = drm_atomic_get_connector_state(state, connector);
        if (IS_ERR(cs)) {
            ret = PTR_ERR(cs);
            goto free;
        }
    }
    // The context belongs to the caller and may be gone long before the copy is used; in
    // drm_atomic_helper_suspend it is a local variable. Whoever commits the copy must set a new
    // one, as drm_atomic_helper_resume does.
    state->acquire_ctx = nullptr;
    return state;
free:
    drm_atomic_state_free(state);
    return ERR_PTR<drm_atomic_state>(ret);
}

// Saves the configuration and then turns the display off, all under the same locks. The copy has
// to come first, or it would record the display as already off. The result is an error pointer on
// failure, and otherwise is meant for drm_atomic_helper_resume.
drm_atomic_state* drm_atomic_helper_suspend(drm_device* dev)
{
    drm_acquire_ctx ctx;
    drm_modeset_acquire_init(&ctx, 0);
    drm_atomic_state* state;
    for (;;) {
        int ret = drm_modeset_lock_all_ctx(dev, &ctx);
        if (ret == 0) {
            state = drm_atomic_helper_duplicate_state(dev, &ctx);
            if (IS_ERR(state)) {
                ret = PTR_ERR(state);
            } else {
                ret = drm_atomic_helper_disable_all(dev, &ctx);
                if (ret) {
                    // The copy is dropped even when a retry follows, because the state may change
                    // while the locks are released and has to be copied again.
                    drm_atomic_state_free(state);
                    state = ERR_PTR<drm_atomic_state>(ret);
                }
            }
        } else {
            state = ERR_PTR<drm_atomic_state>(ret);
        }
        if (ret == -EDEADLK) {
            drm_modeset_backoff(&ctx);
            continue;
        }
        break;
    }
    drm_modeset_drop_locks(&ctx);
    drm_modeset_acquire_fini(&ctx);
    return state;
}

int drm_atomic_helper_resume(drm_device* dev, drm_atomic_state* state)
{
    // The reset comes first so that the saved states are compared with freshly reset ones. The
    // differences then show up as changes and lead to a modeset.
    drm_mode_config_reset(dev);
    drm_modeset_lock_all(dev);
    // The saved update carries no context, so it borrows the one set up by taking all the locks;
    // the commit must therefore happen before they are released.
    state->acquire_ctx = config_of(dev).acquire_ctx;
    int ret = drm_atomic_commit(state);
    drm_modeset_unlock_all(dev);
    return ret;
}

int drm_atomic_helper_crtc_set_property(drm_crtc* crtc, drm_property* property, uint64_t val)
{
    return set_property_in_update(crtc, property, val, drm_atomic_get_crtc_state, drm_atomic_crtc_set_property);
}

int drm_atomic_helper_plane_set_property(drm_plane* plane, drm_property* property, uint64_t val)
{
    return set_property_in_update(plane, property, val, drm_atomic_get_plane_state, drm_atomic_plane_set_property);
}

int drm_atomic_helper_connector_set_property(drm_connector* connector, drm_property* property, uint64_t val)
{
    return set_property_in_update(connector, property, val, drm_atomic_get_connector_state,
                                  drm_atomic_connector_set_property);
}

int drm_atomic_helper_page_flip(drm_crtc* crtc, drm_framebuffer* fb, drm_pending_vblank_event* event,
                                uint32_t flags)
{
    // A flip that asks not to wait for the vblank is refused before anything is allocated.
    if (flags & PAGE_FLIP_ASYNC)
        return -EINVAL;
    drm_plane* plane = crtc->primary;
    return legacy_update(
        plane->dev, drm_modeset_legacy_acquire_ctx(crtc), plane,
        [&](drm_atomic_state* state) {
            drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc);
            if (IS_ERR(cs))
                return PTR_ERR(cs);
            drm_plane_state* ps = drm_atomic_get_plane_state(state, plane);
            if (IS_ERR(ps))
                return PTR_ERR(ps);
            cs->event = event;
            int ret = drm_atomic_set_crtc_for_plane(ps, crtc);
            if (ret)
                return ret;
            drm_atomic_set_fb_for_plane(ps, fb);
            // A flip may only exchange buffers. With this bit clear, the core refuses the update
            // if it turns out to need a modeset.
            state->flags &= ~DRM_ATOMIC_ALLOW_MODESET;
            // An inactive crtc has no vblank on which the flip could complete, so the request is
            // refused.
            return cs->active ? 0 : -EINVAL;
        },
        true);
}

int drm_atomic_helper_connector_dpms(drm_connector* connector, int mode)
{
    int old_mode = connector->dpms;
    // Levels other than on are all treated as off. The value is stored before the update is built
    // because the callback reads it when it looks over the crtc's connectors; a failed update puts
    // the old value back.
    connector->dpms = mode == DRM_MODE_DPMS_ON ? DRM_MODE_DPMS_ON : DRM_MODE_DPMS_OFF;
    drm_crtc* crtc = connector->state ? connector->state->crtc : nullptr;
    if (!crtc)
        return 0;
    drm_device* dev = connector->dev;
    int ret = legacy_update(dev, config_of(dev).acquire_ctx, nullptr, [&](drm_atomic_state* state) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        // The crtc stays active as long as one of its connectors is on. With two connectors on it,
        // switching the first off leaves active true, and switching the second off makes it false.
        bool active = false;
        for (drm_connector* c : list_range<drm_connector, &drm_connector::head>(&config_of(dev).connector_list))
            if (c->state && c->state->crtc == crtc && c->dpms == DRM_MODE_DPMS_ON)
                active = true;
        cs->active = active;
        return 0;
    });
    if (ret)
        connector->dpms = old_mode;
    return ret;
}

void drm_atomic_helper_legacy_gamma_set(drm_crtc* crtc, uint16_t* red, uint16_t* green, uint16_t* blue,
                                        uint32_t start, uint32_t size)
{
    drm_device* dev = crtc->dev;
    drm_mode_config* config = &config_of(dev);
    // An entry takes 8 bytes, and the limit keeps the byte count within 32 bits: the largest size
    // let through, 0x1fffffff, gives 0xfffffff8.
    if (size == 0 || size > 0xffffffffu / 8)
        return;
    drm_property_blob* blob = drm_property_create_blob(dev, size * 8, nullptr);
    if (IS_ERR(blob))
        return;
    auto* lut = reinterpret_cast<uint16_t*>(blob->data);
    // An entry is four 16-bit words: red, green, blue and a zero pad. Entry 2 therefore starts at
    // word 8.
    for (uint32_t i = 0; i < size; ++i) {
        lut[i * 4 + 0] = red[i];
        lut[i * 4 + 1] = green[i];
        lut[i * 4 + 2] = blue[i];
        lut[i * 4 + 3] = 0;
    }
    (void)start;
    legacy_update(dev, config->acquire_ctx, nullptr, [&](drm_atomic_state* state) {
        drm_crtc_state* cs = drm_atomic_get_crtc_state(state, crtc);
        if (IS_ERR(cs))
            return PTR_ERR(cs);
        // A value of 0 removes the blob. An earlier degamma table or colour matrix would otherwise
        // still be applied on top of the new gamma table.
        int ret = drm_atomic_crtc_set_property(crtc, cs, config->degamma_lut_property, 0);
        if (!ret)
            ret = drm_atomic_crtc_set_property(crtc, cs, config->ctm_property, 0);
        if (!ret)
            ret = drm_atomic_crtc_set_property(crtc, cs, config->gamma_lut_property, blob->base.id);
        return ret;
    });
    // Drops the reference from creation. After a successful update the crtc state holds its own
    // and keeps the table alive; after a failure this lets the blob go.
    drm_property_unreference_blob(blob);
}
