/*
 * Keeps a growable array of pointers indexed by id, where a non-null slot marks the id as taken.
 * Allocation scans upward from the larger of the floor and the hint, and grows the array when the
 * scan runs off its end. Removal clears the slot and pulls the hint back if needed.
 */
#include "host/lib/id_map.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"

namespace {

constexpr uint32_t ID_MAP_MIN_SLOTS = 16;
constexpr uint32_t ID_MAP_MAX_ID = 0x7fffffff;

int grow(id_map* map, uint32_t needed)
{
    uint32_t cap = map->capacity ? map->capacity : ID_MAP_MIN_SLOTS;
    while (cap < needed) {
        // Tested before doubling, so cap cannot wrap to 0 and loop forever.
        if (cap > ID_MAP_MAX_ID / 2)
            return -ENOSPC;
        cap *= 2;
    }
    void** slots = static_cast<void**>(krealloc(map->slots, static_cast<size_t>(cap) * sizeof(void*)));
    if (!slots)
        return -ENOMEM;
    // The added slots must read as free: growing from 16 to 32 clears slots 16 to 31.
    memset(slots + map->capacity, 0, static_cast<size_t>(cap - map->capacity) * sizeof(void*));
    map->slots = slots;
    map->capacity = cap;
    return 0;
}

}  // namespace

void id_map_init(id_map* map)
{
    map->slots = nullptr;
    map->capacity = 0;
    map->used = 0;
    map->free_hint = 0;
}

void id_map_destroy(id_map* map)
{
    kfree(map->slots);
    id_map_init(map);
}

int id_map_alloc(id_map* map, void* ptr, uint32_t floor)
{
    uint32_t id = floor > map->free_hint ? floor : map->free_hint;
    while (id < map->capacity && map->slots[id])
        ++id;
    if (id > ID_MAP_MAX_ID)
        return -ENOSPC;
    if (id >= map->capacity) {
        int err = grow(map, id + 1);
        if (err)
            return err;
    }
    map->slots[id] = ptr;
    ++map->used;
    // Ids below the floor may still be free, so the hint only moves when the
    // search started at it.
    if (floor <= map->free_hint)
        map->free_hint = id + 1;
    return static_cast<int>(id);
}

void* id_map_remove(id_map* map, uint32_t id)
{
    if (id >= map->capacity || !map->slots[id])
        return nullptr;
    void* ptr = map->slots[id];
    map->slots[id] = nullptr;
    --map->used;
    // Lowering the hint keeps every free id at or above it; otherwise later allocations would skip
    // this one.
    if (id < map->free_hint)
        map->free_hint = id;
    return ptr;
}

int id_map_for_each(const id_map* map, int (*fn)(uint32_t id, void* ptr, void* arg), void* arg)
{
    for (uint32_t id = 0; id < map->capacity; ++id) {
        if (map->slots[id]) {
            int r = fn(id, map->slots[id], arg);
            if (r)
                return r;
        }
    }
    return 0;
}
