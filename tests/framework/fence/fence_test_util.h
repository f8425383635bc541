// A software fence for framework tests: signalled by the test, or by its own
// wait when told to complete there (as GPU work finishing during the wait).
#pragma once

#include "framework/drm/fence/drm_fence.h"
#include "host/lib/heap.h"

struct test_fence {
    fence base;
    bool complete_on_wait;   // the wait finds the work done
    int waits;
    int enables;
};
static_assert(offsetof(test_fence, base) == 0);

inline test_fence* to_test_fence(fence* f) { return reinterpret_cast<test_fence*>(f); }

inline const char* test_fence_driver_name(fence*) { return "test"; }
inline const char* test_fence_timeline_name(fence*) { return "test-timeline"; }
inline bool test_fence_enable_signaling(fence* f)
{
    ++to_test_fence(f)->enables;
    return true;
}
inline long test_fence_wait(fence* f, bool, long timeout)
{
    test_fence* tf = to_test_fence(f);
    ++tf->waits;
    if (tf->complete_on_wait && !fence_is_signaled_flag(f))
        fence_signal(f);
    if (fence_is_signaled_flag(f))
        return timeout > 0 ? timeout : 1;
    return 0;   // the test's fences never complete on their own
}
inline bool test_fence_signaled(fence* f) { return fence_is_signaled_flag(f); }

// Without a `signaled` test: the release path must enable signalling.
inline constexpr fence_ops test_fence_ops_untestable = {
    test_fence_driver_name, test_fence_timeline_name, test_fence_enable_signaling, nullptr, test_fence_wait, nullptr,
};
inline constexpr fence_ops test_fence_ops = {
    test_fence_driver_name, test_fence_timeline_name, test_fence_enable_signaling, test_fence_signaled,
    test_fence_wait, nullptr,
};

inline int test_fence_lock_word;

inline fence* make_test_fence(uint32_t context, uint32_t seqno = 1, const fence_ops* ops = &test_fence_ops)
{
    auto* tf = static_cast<test_fence*>(kzalloc(sizeof(test_fence)));
    fence_init(&tf->base, ops, &test_fence_lock_word, context, seqno);
    return &tf->base;
}
