// Reserving lists of buffer objects at once with wound/wait back-off, and
// fencing and releasing them after the GPU work has been queued.
#pragma once

#include "framework/ttm/ttm_bo.h"
#include "host/ww_lock.h"

struct ttm_validation_entry {
    list_links head;
    ttm_buffer_object* bo;
    bool shared;   // only read: gets a shared fence; else the exclusive one
    // The LRU list references of the buffer taken off its lists by the
    // reservation, held by the entry until it goes back on them: a buffer
    // that goes back as it came off costs no atomic step either way.
    uint32_t lru_refs;
};

int ttm_val_list_reserve(ww_acquire_context* ticket, list_links* list, bool interruptible, list_links* dups);
void ttm_val_list_backoff(ww_acquire_context* ticket, list_links* list);
void ttm_val_list_fence(ww_acquire_context* ticket, list_links* list, fence* f);
