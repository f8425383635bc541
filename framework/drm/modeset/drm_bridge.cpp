/*
 * Keeps a list of registered bridges and passes fix-up, mode-set and power calls along a chain of
 * them. Registration uses the list links under one mutex, while the chain uses the separate next
 * pointers and is walked without that mutex, so callers must keep it stable meanwhile. Disable and
 * pre-enable run from the last bridge to the first, the other chain steps from first to last. A
 * bridge that lacks a hook is skipped.
 */
#include "framework/drm/modeset/drm_bridge.h"

#include "host/lib/errno.h"
#include "host/lib/list.h"
#include "host/mutex.h"
#include "platform/core.h"

namespace {

constinit host_mutex bridge_lock = {};
constinit bool bridge_lock_ready = false;
// A head linked to itself is an empty circular list, so it is ready for list_add_tail without any
// run-time set-up.
constinit list_links bridge_list = {&bridge_list, &bridge_list};

host_mutex& list_mutex()
{
    if (!bridge_lock_ready) {
        MutexInit(&bridge_lock);
        bridge_lock_ready = true;
    }
    return bridge_lock;
}

// Chains are short; walking back from the last needs no links of its own.
void for_each_reverse(drm_bridge* first, void (*drm_bridge_funcs::*slot)(drm_bridge*))
{
    // Ends the recursion, and also makes a null chain a no-op.
    if (!first)
        return;
    // Recursing before the call gives the reverse order: for A, B, C the hooks run C, B, A. The
    // chain must end in null, or this never returns.
    for_each_reverse(first->next, slot);
    if (first->funcs->*slot)
        (first->funcs->*slot)(first);
}

void for_each_forward(drm_bridge* first, void (*drm_bridge_funcs::*slot)(drm_bridge*))
{
    // next is read after the hook returns, so a hook must not free its own bridge.
    for (drm_bridge* b = first; b; b = b->next)
        if (b->funcs->*slot)
            (b->funcs->*slot)(b);
}

}  // namespace

void drm_bridge_add(drm_bridge* bridge)
{
    mutex_guard lock(list_mutex());
    list_add_tail(&bridge->list, &bridge_list);
}

void drm_bridge_remove(drm_bridge* bridge)
{
    mutex_guard lock(list_mutex());
    list_del_init(&bridge->list);
}

int drm_bridge_attach(drm_device* dev, drm_bridge* bridge)
{
    if (!dev || !bridge)
        return -EINVAL;
    // A non-null dev marks the bridge as taken, even when it is the same device.
    if (bridge->dev)
        return -EBUSY;
    // Set before the hook runs, so attach can already reach the device through the bridge.
    bridge->dev = dev;
    if (bridge->funcs->attach)
        return bridge->funcs->attach(bridge);
    return 0;
}

bool drm_bridge_mode_fixup(drm_bridge* bridge, const drm_display_mode* mode, drm_display_mode* adjusted_mode)
{
    // The first refusal ends the walk; changes that earlier bridges made to adjusted_mode stay in
    // place.
    for (drm_bridge* b = bridge; b; b = b->next)
        if (b->funcs->mode_fixup && !b->funcs->mode_fixup(b, mode, adjusted_mode))
            return false;
    return true;
}

void drm_bridge_disable(drm_bridge* bridge) { for_each_reverse(bridge, &drm_bridge_funcs::disable); }

void drm_bridge_post_disable(drm_bridge* bridge) { for_each_forward(bridge, &drm_bridge_funcs::post_disable); }

void drm_bridge_mode_set(drm_bridge* bridge, drm_display_mode* mode, drm_display_mode* adjusted_mode)
{
    for (drm_bridge* b = bridge; b; b = b->next)
        if (b->funcs->mode_set)
            b->funcs->mode_set(b, mode, adjusted_mode);
}

void drm_bridge_pre_enable(drm_bridge* bridge) { for_each_reverse(bridge, &drm_bridge_funcs::pre_enable); }

void drm_bridge_enable(drm_bridge* bridge) { for_each_forward(bridge, &drm_bridge_funcs::enable); }
