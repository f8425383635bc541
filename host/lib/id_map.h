// Small-integer ids mapped to pointers: each allocation takes the smallest
// free id at or above a floor. A zero-initialised map is empty and valid.
// The map takes no lock; its owners serialise access.
#pragma once

#include <cstdint>

struct id_map {
    void** slots;        // slots[id] is the pointer of id, NULL when free
    uint32_t capacity;   // number of slots
    uint32_t used;       // ids in use
    uint32_t free_hint;  // no free id lies below this one
};

// Resets the map to empty (the storage of a map in use is not given back).
void id_map_init(id_map* map);
// Gives the storage back; the map is then empty.
void id_map_destroy(id_map* map);
// Smallest free id >= floor bound to ptr (non-NULL): the id, or -12 when no
// memory, -28 when the id space is exhausted.
int id_map_alloc(id_map* map, void* ptr, uint32_t floor);
// The pointer of id, NULL when free.
inline void* id_map_find(const id_map* map, uint32_t id) { return id < map->capacity ? map->slots[id] : nullptr; }
// Frees id; returns its former pointer, NULL when it was not in use.
void* id_map_remove(id_map* map, uint32_t id);
// Calls fn(id, ptr, arg) for every id in ascending order; stops at a non-zero
// result and returns it.
int id_map_for_each(const id_map* map, int (*fn)(uint32_t id, void* ptr, void* arg), void* arg);
